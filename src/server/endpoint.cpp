// The server's endpoints (one per security policy and mode offered, each
// with the user tokens the configuration allows) and GetEndpoints, which
// offers them.
#include <cstring>

#include "server/server_internal.h"
#include "transport/protocol.h"
#include "transport/status.h"

namespace ua {
namespace {

// Builds the list of endpoint descriptions held by the server and copies it out to clients.
// endpoint_offered decides whether a pair of policy and mode is offered; build_endpoint applies it
// twice, first to count and then to fill, so the configuration must not change between the two
// passes. Fill errors are collected by OR into one code, and a failure releases the whole list, so
// a half-filled one is never served. get_endpoints answers from a copy, which the response can
// release without touching the server's list.
constexpr char kTransportProfile[] = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// The length is compared first because a UA_String has no terminator to rely on. A string of
// length -1 does not equal even an empty b.
bool equals(const UA_String& a, const char* b) {
    const auto n = static_cast<UA_Int32>(std::strlen(b));
    return a.length == n && (n == 0 || (a.data != nullptr && std::memcmp(a.data, b, static_cast<std::size_t>(n)) == 0));
}

// The modes offered: the configured ones, or None and, with a
// certificate, Sign and SignAndEncrypt.
UA_UInt32 modes_offered(const UA_Server* s) {
    // Zero means not configured. Configured modes are taken as they are, even without a
    // certificate; policy_offered then still keeps the secured policies out.
    if (s->config.securityModes != 0) return s->config.securityModes;
    return UA_SERVERSECURITY_NONE |
           (s->security != nullptr ? UA_SERVERSECURITY_SIGN | UA_SERVERSECURITY_SIGNANDENCRYPT : 0u);
}

bool policy_offered(const UA_Server* s, const UA_SecurityPolicy* p) {
    // The policy mask has no say over None; the mode bits in endpoint_offered decide whether it is
    // offered.
    if (p->id == UA_SECURITYPOLICY_NONE) return true;
    const UA_UInt32 policies = s->config.securityPolicies;
    // A mask indexed by policy id: id 3 is tested with 1 << 3 = 8. An empty mask allows every
    // policy, but none of them without the server's own certificate.
    return s->security != nullptr && (policies == 0 || (policies & (1u << p->id)) != 0);
}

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
    // With nothing offered the token list stays as it was initialised, and that is no error.
    if (count == 0) return UA_RETVAL_OK;
    UA_Int32 rc = UA_Array_new(reinterpret_cast<void***>(&e->userIdentityTokens), count, UA_USERTOKENPOLICY);
    if (rc != UA_RETVAL_OK) return rc;
    // Set only once the array exists, so that a later release of the description sees a size that
    // matches it.
    e->userIdentityTokensSize = count;
    UA_Int32 i = 0;
    for (const Policy& p : policies) {
        if (!p.offered) continue;
        // i moves on only for offered rows, so the array has no gaps: without anonymous, user name
        // takes slot 0 and certificate slot 1.
        UA_UserTokenPolicy& t = *e->userIdentityTokens[i++];
        t.tokenType = p.type;
        rc |= UA_String_copycstring(p.id, &t.policyId);
        if (p.securityPolicy != nullptr) rc |= UA_String_copycstring(p.securityPolicy, &t.securityPolicyUri);
    }
    return rc;
}

// An unknown mode gives no bit, so the mask test in endpoint_offered refuses it.
UA_UInt32 mode_bit(UA_UInt32 mode) {
    return mode == UA_MESSAGESECURITYMODE_NONE             ? UA_SERVERSECURITY_NONE
           : mode == UA_MESSAGESECURITYMODE_SIGN           ? UA_SERVERSECURITY_SIGN
           : mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT ? UA_SERVERSECURITY_SIGNANDENCRYPT
                                                           : 0u;
}

// The application URI: the certificate's, else the server's own.
UA_Int32 copy_application_uri(const UA_Server* s, UA_String* out) {
    // A certificate that yields no URI is not an error; the fixed URI is used instead.
    const UA_ServerSecurity* sec = server_security(s);
    if (sec != nullptr && UA_Certificate_applicationUri(&sec->certificate, out) == UA_STATUSCODE_GOOD)
        return UA_RETVAL_OK;
    return UA_String_copycstring("urn:uatypes:server", out);
}

// Fills a freshly initialised description and carries on after a failed copy, since the caller
// releases everything on a nonzero result. The security level is ten times the mode plus the
// policy id, so mode 3 with policy id 2 ranks as 32, and it is 0 for mode None.
UA_Int32 fill_endpoint(const UA_Server* s, const UA_SecurityPolicy* policy, UA_UInt32 mode, UA_EndpointDescription& e) {
    UA_Int32 rc = UA_String_copy(&s->endpointUrl, &e.endpointUrl);
    rc |= copy_application_uri(s, &e.server.applicationUri);
    rc |= UA_String_copycstring("urn:uatypes", &e.server.productUri);
    rc |= UA_LocalizedText_copycstring("uatypes server", &e.server.applicationName);
    e.server.applicationType = kApplicationTypeServer;
    rc |= UA_Array_new(reinterpret_cast<void***>(&e.server.discoveryUrls), 1, UA_STRING);
    // discoveryUrls[0] exists only if the allocation worked, so it must not be touched otherwise.
    if (rc == UA_RETVAL_OK) {
        e.server.discoveryUrlsSize = 1;
        rc |= UA_String_copy(&s->endpointUrl, e.server.discoveryUrls[0]);
    }
    e.securityMode = static_cast<UA_MessageSecurityMode>(mode);
    rc |= UA_String_copycstring(policy->uri, &e.securityPolicyUri);
    // The certificate: on a secured endpoint, and on any endpoint whose user
    // tokens are encrypted or signed with it.
    const UA_UserTokenChecker& users = s->config.users;
    const bool tokens_need_it = users.userName != nullptr || users.certificate != nullptr;
    const UA_ServerSecurity* sec = server_security(s);
    // The server's own certificate comes first; the one configured with the user checker serves
    // only when there is none and tokens need it.
    if (sec != nullptr && (policy->id != UA_SECURITYPOLICY_NONE || tokens_need_it))
        rc |= UA_ByteString_copy(&sec->certificate.der, &e.serverCertificate);
    else if (tokens_need_it && users.serverCertificate.length > 0)
        rc |= UA_ByteString_copy(&users.serverCertificate, &e.serverCertificate);
    // Assigning instead of OR-ing loses no error here, as rc is known to be OK.
    if (rc == UA_RETVAL_OK) rc = add_token_policies(s, &e);
    rc |= UA_String_copycstring(kTransportProfile, &e.transportProfileUri);
    // More for encryption, and for the newer policies.
    e.securityLevel = static_cast<UA_Byte>(mode == UA_MESSAGESECURITYMODE_NONE ? 0 : mode * 10 + policy->id);
    return rc;
}

}  // namespace

const char kAnonymousPolicy[] = "anonymous";
const char kUserNamePolicy[] = "username";
const char kCertificatePolicy[] = "certificate";

bool endpoint_offered(const UA_Server* s, const UA_SecurityPolicy* policy, UA_UInt32 mode) {
    if (policy == nullptr || (modes_offered(s) & mode_bit(mode)) == 0 || !policy_offered(s, policy)) return false;
    // None pairs only with None: policy None with mode Sign is refused, and so is a secured policy
    // with mode None.
    return (policy->id == UA_SECURITYPOLICY_NONE) == (mode == UA_MESSAGESECURITYMODE_NONE);
}

// Leaves an empty list behind, so it can run again at any time, as build_endpoint does both before
// it starts and when it fails.
void release_endpoints(UA_Server* s) {
    if (s->endpoints != nullptr)
        UA_Array_delete(reinterpret_cast<void***>(&s->endpoints), s->endpointsSize, UA_ENDPOINTDESCRIPTION);
    s->endpoints = nullptr;
    s->endpointsSize = 0;
}

UA_StatusCode build_endpoint(UA_Server* s) {
    release_endpoints(s);
    size_t count = 0;
    const UA_SecurityPolicy* policies = UA_SecurityPolicy_list(&count);
    const UA_UInt32 modes[] = {UA_MESSAGESECURITYMODE_NONE, UA_MESSAGESECURITYMODE_SIGN,
                               UA_MESSAGESECURITYMODE_SIGNANDENCRYPT};
    UA_Int32 n = 0;
    for (size_t i = 0; i < count; ++i)
        for (UA_UInt32 mode : modes) n += endpoint_offered(s, &policies[i], mode);
    // For example, a configuration that allows only Sign on a server without a certificate. The
    // earlier list is already gone by then.
    if (n == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (UA_Array_new(reinterpret_cast<void***>(&s->endpoints), n, UA_ENDPOINTDESCRIPTION) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    // Set before filling, so that release_endpoints frees all n descriptions if one of them fails.
    s->endpointsSize = n;
    UA_Int32 rc = UA_RETVAL_OK, at = 0;
    for (size_t i = 0; i < count; ++i)
        for (UA_UInt32 mode : modes)
            if (endpoint_offered(s, &policies[i], mode))
                rc |= fill_endpoint(s, &policies[i], mode, *s->endpoints[at++]);
    if (rc == UA_RETVAL_OK) return UA_STATUSCODE_GOOD;
    release_endpoints(s);
    return UA_STATUSCODE_BADOUTOFMEMORY;
}

UA_StatusCode copy_endpoint(const UA_Server* s, UA_EndpointDescription*** list, UA_Int32* size) {
    void** copy = nullptr;
    const UA_Int32 rc = UA_Array_copy(reinterpret_cast<const void* const*>(s->endpoints), s->endpointsSize,
                                      UA_ENDPOINTDESCRIPTION, &copy);
    // Whatever block came back goes to the caller's record, which then owns it. With no block,
    // list and size keep their values.
    if (copy != nullptr) {
        *list = reinterpret_cast<UA_EndpointDescription**>(copy);
        *size = s->endpointsSize;
    }
    return status_of(rc, UA_STATUSCODE_BADOUTOFMEMORY);
}

// The endpoint, unless the client asks only for transport profiles the
// server does not offer.
UA_StatusCode get_endpoints(ServiceCall& call, const UA_GetEndpointsRequest& r, UA_GetEndpointsResponse* response) {
    // An empty or absent list of profiles asks for everything.
    bool offered = r.profileUrisSize <= 0;
    for (UA_Int32 i = 0; i < r.profileUrisSize && !offered; ++i) offered = equals(*r.profileUris[i], kTransportProfile);
    // No match is a good answer with no endpoints, not a fault.
    if (!offered) return UA_STATUSCODE_GOOD;
    return copy_endpoint(call.server, &response->endpoints, &response->endpointsSize);
}

}  // namespace ua
