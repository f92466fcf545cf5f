// The client's security: its certificate, key and certificate store, the
// endpoint it picks from the server's list, the check of the server's
// certificate, and the nonces and signatures of its session.
#include "client/security.h"

#include <cstring>

#include "core/heap.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/securechannel.h"

namespace ua {
namespace {

// Keeps the client's key material and the server's chosen identity, and applies them at each step
// of connecting. The order matters: client_security_load creates the state, client_security_choose
// picks and verifies an endpoint, client_security_channel secures the channel with it, and the
// session calls then exchange nonces and signatures. Until an endpoint is chosen the policy is
// null, and the channel and session calls return GOOD without doing anything, so callers can run
// the same sequence for an unsecured connection. Each server nonce replaces the one before and
// feeds the next signature.
constexpr UA_Int32 kSessionNonceBytes = 32;

// Allocated by client_security_load and owned by the client through its `security` pointer. The
// byte strings are copies, because the responses they come from do not live as long as this state.
struct ClientSecurity {
    UA_Certificate certificate;
    UA_PrivateKey key;
    UA_CertificateStore store;
    const UA_SecurityPolicy* policy;  // of the endpoint picked; null: none yet
    UA_UInt32 mode;
    UA_ByteString serverCertificate;  // DER, of that endpoint
    UA_ByteString clientNonce;        // of CreateSession
    UA_ByteString serverNonce;        // the latest the server issued for the session
};

ClientSecurity* security_of(const UA_Client* c) {
    return static_cast<ClientSecurity*>(c->security);
}

// Each step runs only if those before it succeeded, except for the initialization of the store, so
// the first failure is the one returned.
UA_StatusCode load_files(const UA_ClientConfig& config, ClientSecurity* sec) {
    UA_StatusCode status = UA_Certificate_load(config.certificateFile, &sec->certificate);
    if (status == UA_STATUSCODE_GOOD) status = UA_PrivateKey_load(config.privateKeyFile, &sec->key);
    // A certificate or key that cannot be used is reported as an invalid certificate, so that the
    // caller can tell a bad file from a failed check of the server.
    if (status == UA_STATUSCODE_BADSECURITYCHECKSFAILED) status = UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (status == UA_STATUSCODE_GOOD && !UA_PrivateKey_matches(&sec->key, &sec->certificate))
        status = UA_STATUSCODE_BADCERTIFICATEINVALID;
    // Runs even after a failure, because client_security_release clears the store in every case
    // and needs it initialized.
    UA_CertificateStore_init(&sec->store, config.pkiDirectory);
    if (status == UA_STATUSCODE_GOOD) status = UA_CertificateStore_makeLayout(&sec->store);
    if (status == UA_STATUSCODE_GOOD) status = UA_CertificateStore_load(&sec->store);
    return status;
}

bool equals(const UA_String& a, const char* b) {
    // UA strings carry a length and no terminator, so the lengths are compared first and memcmp
    // then stays within both strings.
    const auto n = static_cast<UA_Int32>(std::strlen(b));
    return a.length == n && a.data != nullptr && std::memcmp(a.data, b, static_cast<std::size_t>(n)) == 0;
}

// Whether the endpoint is one the configuration asks for, with a policy of
// this build and a certificate.
const UA_SecurityPolicy* usable(const UA_ClientConfig& config, const UA_EndpointDescription& e) {
    // A URI this build does not know gives null, and None is turned down as well: an endpoint
    // without security is never picked here, whatever the configuration says.
    const UA_SecurityPolicy* policy = UA_SecurityPolicy_byUri(&e.securityPolicyUri);
    if (policy == nullptr || policy->id == UA_SECURITYPOLICY_NONE || e.serverCertificate.length <= 0) return nullptr;
    if (e.securityMode != UA_MESSAGESECURITYMODE_SIGN && e.securityMode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return nullptr;
    // Mode 0 and a null policy URI mean no preference. With mode 0, Sign and SignAndEncrypt
    // endpoints both remain candidates and client_security_choose decides by security level.
    if (config.securityMode != 0 && e.securityMode != config.securityMode) return nullptr;
    if (config.securityPolicyUri != nullptr && !equals(e.securityPolicyUri, config.securityPolicyUri)) return nullptr;
    return policy;
}

}  // namespace

bool client_security_wanted(const UA_Client* c) {
    const UA_ClientConfig& config = c->config;
    // An explicit mode None wins over everything else, even a configured certificate. Otherwise a
    // certificate file, a mode or a policy other than None is each enough: mode 0 with only the
    // None URI gives false, mode 0 with only a certificate file gives true.
    if (config.securityMode == UA_MESSAGESECURITYMODE_NONE) return false;
    const bool none_policy =
        config.securityPolicyUri != nullptr && std::strcmp(config.securityPolicyUri, UA_SECURITY_POLICY_NONE_URI) == 0;
    return config.certificateFile != nullptr || config.securityMode != 0 ||
           (config.securityPolicyUri != nullptr && !none_policy);
}

UA_StatusCode client_security_load(UA_Client* c) {
    // Drops the state of an earlier load first, so loading again neither leaks it nor keeps an
    // endpoint chosen before.
    client_security_release(c);
    const UA_ClientConfig& config = c->config;
    if (!UA_Security_available()) return UA_STATUSCODE_BADNOTSUPPORTED;
    if (config.certificateFile == nullptr || config.privateKeyFile == nullptr || config.pkiDirectory == nullptr ||
        config.securityMode > UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto* sec = static_cast<ClientSecurity*>(heap_alloc(sizeof(ClientSecurity)));
    if (sec == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    *sec = ClientSecurity{};
    UA_Certificate_init(&sec->certificate);
    UA_PrivateKey_init(&sec->key);
    // Null byte strings let client_security_release run at any point, before the later steps have
    // filled them.
    sec->serverCertificate = sec->clientNonce = sec->serverNonce = UA_ByteString{-1, nullptr};
    // Attached before the files are loaded, because client_security_release finds the state
    // through the client; that is how the failure path below frees it.
    c->security = sec;
    const UA_StatusCode status = load_files(config, sec);
    if (status != UA_STATUSCODE_GOOD) {
        log(config.logger, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_CHANNEL, "the client's certificate, key or store: %s",
            UA_StatusCode_name(status));
        client_security_release(c);
    }
    return status;
}

// Does nothing when no state is attached, and resets the pointer at the end, so it can be called
// repeatedly.
void client_security_release(UA_Client* c) {
    ClientSecurity* sec = security_of(c);
    if (sec == nullptr) return;
    UA_Certificate_clear(&sec->certificate);
    UA_PrivateKey_clear(&sec->key);
    UA_CertificateStore_clear(&sec->store);
    release_bytes(&sec->serverCertificate);
    release_bytes(&sec->clientNonce);
    release_bytes(&sec->serverNonce);
    heap_free(sec);
    c->security = nullptr;
}

// Needs the state of a successful client_security_load, since `sec` is used without a null check.
// The chosen endpoint is stored only after its certificate has passed.
UA_StatusCode client_security_choose(UA_Client* c, const UA_GetEndpointsResponse& endpoints, const char* host) {
    ClientSecurity* sec = security_of(c);
    const UA_EndpointDescription* best = nullptr;
    const UA_SecurityPolicy* policy = nullptr;
    for (UA_Int32 i = 0; i < endpoints.endpointsSize; ++i) {
        const UA_EndpointDescription& e = *endpoints.endpoints[i];
        const UA_SecurityPolicy* p = usable(c->config, e);
        // The strict comparison keeps the first of equals: with usable endpoints of levels 10, 30
        // and 30, the second is taken. The level is the server's own ranking, so it decides only
        // among endpoints that the configuration already allows.
        if (p != nullptr && (best == nullptr || e.securityLevel > best->securityLevel)) {
            best = &e;
            policy = p;
        }
    }
    if (best == nullptr) {
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_CHANNEL,
            "the server offers no endpoint of the security policy and mode asked for");
        return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    }
    // Besides the certificate itself, the check covers the application URI the endpoint claims,
    // the host that was asked for and the server role. It only borrows these pointers for the
    // calls below.
    const UA_CertificateCheck check{policy, &best->server.applicationUri, host, UA_CERTIFICATEROLE_SERVER};
    UA_StatusCode status = UA_CertificateStore_verify(&sec->store, best->serverCertificate.data,
                                                      static_cast<std::size_t>(best->serverCertificate.length), &check);
    // Only the untrusted code leads to the second check. A certificate refused for another reason
    // stays refused even when the configuration accepts server certificates.
    if (status == UA_STATUSCODE_BADCERTIFICATEUNTRUSTED && c->config.acceptServerCertificate) {
        // Trusted for this run, and still checked for all the rest.
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_CHANNEL,
            "the server's certificate is not trusted; taking it as trusted as asked");
        status = UA_CertificateStore_verifyAsTrusted(&sec->store, best->serverCertificate.data,
                                                     static_cast<std::size_t>(best->serverCertificate.length), &check);
    }
    if (status != UA_STATUSCODE_GOOD) {
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_CHANNEL, "the server's certificate is refused: %s",
            UA_StatusCode_name(status));
        return status;
    }
    // `best` points into the endpoints response, so the certificate is copied for the later
    // channel and session steps.
    release_bytes(&sec->serverCertificate);
    if (UA_ByteString_copy(&best->serverCertificate, &sec->serverCertificate) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    // Setting the policy switches on the channel and session functions below, so it comes after
    // the verification and the copy.
    sec->policy = policy;
    sec->mode = best->securityMode;
    log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL, "endpoint chosen: %s, mode %s", policy->uri,
        sec->mode == UA_MESSAGESECURITYMODE_SIGN ? "Sign" : "SignAndEncrypt");
    return UA_STATUSCODE_GOOD;
}

// Hands the channel pointers to the certificate, key and server certificate held in this state.
UA_StatusCode client_security_channel(UA_Client* c) {
    ClientSecurity* sec = security_of(c);
    if (sec == nullptr || sec->policy == nullptr) return UA_STATUSCODE_GOOD;
    return secure_channel(&c->channel,
                          {sec->policy, sec->mode, &sec->certificate, &sec->key, &sec->serverCertificate, false});
}

UA_StatusCode client_security_create_session(UA_Client* c, UA_CreateSessionRequest* request) {
    ClientSecurity* sec = security_of(c);
    if (sec == nullptr || sec->policy == nullptr) return UA_STATUSCODE_GOOD;
    // Every CreateSession gets a fresh random nonce. It is kept here as well as sent, because
    // client_security_session_created needs the same bytes to verify the server's signature.
    release_bytes(&sec->clientNonce);
    if (!allocate_bytes(&sec->clientNonce, kSessionNonceBytes)) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode status = UA_Security_random(sec->clientNonce.data, kSessionNonceBytes);
    if (status != UA_STATUSCODE_GOOD) return status;
    // The application URI from the client's certificate replaces the one in the request, as
    // servers compare the two. The old string is released first because the call below overwrites
    // it.
    UA_String_deleteMembers(&request->clientDescription.applicationUri);
    if (UA_Certificate_applicationUri(&sec->certificate, &request->clientDescription.applicationUri) !=
            UA_STATUSCODE_GOOD ||
        UA_ByteString_copy(&sec->clientNonce, &request->clientNonce) != UA_RETVAL_OK ||
        UA_ByteString_copy(&sec->certificate.der, &request->clientCertificate) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode client_security_session_created(UA_Client* c, const UA_CreateSessionResponse& response) {
    ClientSecurity* sec = security_of(c);
    if (sec == nullptr || sec->policy == nullptr) return UA_STATUSCODE_GOOD;
    const UA_ByteString& server = response.serverCertificate;
    // The session must present the same certificate that was verified when the endpoint was
    // chosen; otherwise the earlier check would say nothing about this server. The lengths are
    // compared first, so memcmp reads no further than either certificate.
    if (server.length != sec->serverCertificate.length ||
        std::memcmp(server.data, sec->serverCertificate.data, static_cast<std::size_t>(server.length)) != 0)
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // The signature is checked against the client's own certificate and the nonce sent in
    // CreateSession, which shows that the server holds the key to its certificate. The server's
    // nonce is stored only once this has passed.
    UA_StatusCode status = verify_session(c->channel, sec->certificate.der, sec->clientNonce, response.serverSignature);
    if (status != UA_STATUSCODE_GOOD) return status;
    release_bytes(&sec->serverNonce);
    if (UA_ByteString_copy(&response.serverNonce, &sec->serverNonce) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode client_security_activate_session(UA_Client* c, UA_ActivateSessionRequest* request) {
    ClientSecurity* sec = security_of(c);
    if (sec == nullptr || sec->policy == nullptr) return UA_STATUSCODE_GOOD;
    // Signs over the server's certificate and its latest nonce, so a nonce must have been stored
    // by client_security_session_created or by the previous activation.
    return sign_session(c->channel, sec->serverCertificate, sec->serverNonce, &request->clientSignature);
}

UA_StatusCode client_security_session_activated(UA_Client* c, const UA_ActivateSessionResponse& response) {
    ClientSecurity* sec = security_of(c);
    if (sec == nullptr || sec->policy == nullptr) return UA_STATUSCODE_GOOD;
    // The server issues a new nonce with each activation, and the next signature has to use it;
    // keeping the old one would make a later activation fail.
    release_bytes(&sec->serverNonce);
    return UA_ByteString_copy(&response.serverNonce, &sec->serverNonce) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                        : UA_STATUSCODE_BADOUTOFMEMORY;
}

}  // namespace ua
