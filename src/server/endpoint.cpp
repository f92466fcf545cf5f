// The server's one endpoint (the security policy None, the user tokens the
// configuration allows) and GetEndpoints, which offers it.
#include <cstring>

#include "server/server_internal.h"
#include "transport/protocol.h"
#include "transport/status.h"

namespace ua {
namespace {

constexpr char kTransportProfile[] = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

bool equals(const UA_String& a, const char* b) {
    const auto n = static_cast<UA_Int32>(std::strlen(b));
    return a.length == n && (n == 0 || (a.data != nullptr && std::memcmp(a.data, b, static_cast<std::size_t>(n)) == 0));
}

}  // namespace

const char kAnonymousPolicy[] = "anonymous";
const char kUserNamePolicy[] = "username";
const char kCertificatePolicy[] = "certificate";

namespace {

// The user token policies the configuration allows: anonymous, user name
// and certificate, in that order.
UA_Int32 add_token_policies(const UA_Server* s, UA_EndpointDescription* e) {
    const UA_UserTokenChecker& users = s->config.users;
    struct Policy {
        bool offered;
        UA_UserTokenType type;
        const char* id;
        const char* securityPolicy;
    } const policies[] = {
        {s->config.allowAnonymous != 0, static_cast<UA_UserTokenType>(kUserTokenAnonymous), kAnonymousPolicy, nullptr},
        {users.userName != nullptr, static_cast<UA_UserTokenType>(kUserTokenUserName), kUserNamePolicy,
         users.securityPolicyUri},
        {users.certificate != nullptr, static_cast<UA_UserTokenType>(kUserTokenCertificate), kCertificatePolicy,
         users.securityPolicyUri},
    };
    UA_Int32 count = 0;
    for (const Policy& p : policies) count += p.offered;
    if (count == 0) return UA_RETVAL_OK;
    UA_Int32 rc = UA_Array_new(reinterpret_cast<void***>(&e->userIdentityTokens), count, UA_USERTOKENPOLICY);
    if (rc != UA_RETVAL_OK) return rc;
    e->userIdentityTokensSize = count;
    UA_Int32 i = 0;
    for (const Policy& p : policies) {
        if (!p.offered) continue;
        UA_UserTokenPolicy& t = *e->userIdentityTokens[i++];
        t.tokenType = p.type;
        rc |= UA_String_copycstring(p.id, &t.policyId);
        if (p.securityPolicy != nullptr) rc |= UA_String_copycstring(p.securityPolicy, &t.securityPolicyUri);
    }
    if (rc == UA_RETVAL_OK && users.serverCertificate.length > 0)
        rc = UA_ByteString_copy(&users.serverCertificate, &e->serverCertificate);
    return rc;
}

}  // namespace

UA_StatusCode build_endpoint(UA_Server* s) {
    UA_EndpointDescription& e = s->endpoint;
    UA_EndpointDescription_deleteMembers(&e);
    UA_EndpointDescription_init(&e);
    UA_Int32 rc = UA_String_copy(&s->endpointUrl, &e.endpointUrl);
    rc |= UA_String_copycstring("urn:uatypes:server", &e.server.applicationUri);
    rc |= UA_String_copycstring("urn:uatypes", &e.server.productUri);
    rc |= UA_LocalizedText_copycstring("uatypes server", &e.server.applicationName);
    e.server.applicationType = kApplicationTypeServer;
    rc |= UA_Array_new(reinterpret_cast<void***>(&e.server.discoveryUrls), 1, UA_STRING);
    if (rc == UA_RETVAL_OK) {
        e.server.discoveryUrlsSize = 1;
        rc |= UA_String_copy(&s->endpointUrl, e.server.discoveryUrls[0]);
    }
    e.securityMode = kSecurityModeNone;
    rc |= UA_String_copycstring(UA_SECURITY_POLICY_NONE_URI, &e.securityPolicyUri);
    if (rc == UA_RETVAL_OK) rc = add_token_policies(s, &e);
    rc |= UA_String_copycstring(kTransportProfile, &e.transportProfileUri);
    e.securityLevel = 0;
    if (rc == UA_RETVAL_OK) return UA_STATUSCODE_GOOD;
    UA_EndpointDescription_deleteMembers(&e);
    UA_EndpointDescription_init(&e);
    return UA_STATUSCODE_BADOUTOFMEMORY;
}

UA_StatusCode copy_endpoint(const UA_Server* s, UA_EndpointDescription*** list, UA_Int32* size) {
    const void* const one[1] = {&s->endpoint};
    void** copy = nullptr;
    const UA_Int32 rc = UA_Array_copy(one, 1, UA_ENDPOINTDESCRIPTION, &copy);
    if (copy != nullptr) {
        *list = reinterpret_cast<UA_EndpointDescription**>(copy);
        *size = 1;
    }
    return status_of(rc, UA_STATUSCODE_BADOUTOFMEMORY);
}

// The endpoint, unless the client asks only for transport profiles the
// server does not offer.
UA_StatusCode get_endpoints(ServiceCall& call, const UA_GetEndpointsRequest& r, UA_GetEndpointsResponse* response) {
    bool offered = r.profileUrisSize <= 0;
    for (UA_Int32 i = 0; i < r.profileUrisSize && !offered; ++i) offered = equals(*r.profileUris[i], kTransportProfile);
    if (!offered) return UA_STATUSCODE_GOOD;
    return copy_endpoint(call.server, &response->endpoints, &response->endpointsSize);
}

}  // namespace ua
