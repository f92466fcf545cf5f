// The server's security: its certificate, key and certificate store, the
// channel security every new connection starts with, the checks of a
// client's certificate.
#include <cstring>

#include "core/heap.h"
#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/securechannel.h"

namespace ua {
namespace {

// Gives the server its identity and judges the clients'. security_load allocates one block, has
// load_files fill it with certificate, key and store, and keeps it on the server; without a
// configured certificate there is no block, and the other functions take its absence as a server
// without security. security_connection lends the certificate and key to each new channel, and
// security_check_client holds a client's certificate against the store.
UA_StatusCode load_files(UA_Server* s, UA_ServerSecurity* sec) {
    const UA_ServerConfig& c = s->config;
    UA_StatusCode status = UA_Certificate_load(c.certificateFile, &sec->certificate);
    if (status == UA_STATUSCODE_GOOD) status = UA_PrivateKey_load(c.privateKeyFile, &sec->key);
    // Covers both loads above: a file that fails this way is reported as an invalid certificate.
    if (status == UA_STATUSCODE_BADSECURITYCHECKSFAILED) status = UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (status == UA_STATUSCODE_GOOD && !UA_PrivateKey_matches(&sec->key, &sec->certificate))
        status = UA_STATUSCODE_BADCERTIFICATEINVALID;
    // Done even after an error, because security_release clears the store whatever went wrong
    // before.
    UA_CertificateStore_init(&sec->store, c.pkiDirectory);
    if (status == UA_STATUSCODE_GOOD) status = UA_CertificateStore_makeLayout(&sec->store);
    if (status == UA_STATUSCODE_GOOD) status = UA_CertificateStore_load(&sec->store);
    return status;
}

}  // namespace

UA_StatusCode security_load(UA_Server* s) {
    const UA_ServerConfig& c = s->config;
    if (c.certificateFile == nullptr) return UA_STATUSCODE_GOOD;
    if (!UA_Security_available()) return UA_STATUSCODE_BADNOTSUPPORTED;
    if (c.privateKeyFile == nullptr || c.pkiDirectory == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto* sec = static_cast<UA_ServerSecurity*>(heap_alloc(sizeof(UA_ServerSecurity)));
    if (sec == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    // Initialised before any file is read, so security_release can clear them if the loading stops
    // halfway.
    UA_Certificate_init(&sec->certificate);
    UA_PrivateKey_init(&sec->key);
    // Attached before loading, since security_release finds the block through the server.
    s->security = sec;
    const UA_StatusCode status = load_files(s, sec);
    if (status != UA_STATUSCODE_GOOD) {
        log(c.logger, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_CHANNEL, "the server's certificate, key or store: %s",
            UA_StatusCode_name(status));
        security_release(s);
    }
    return status;
}

void security_release(UA_Server* s) {
    UA_ServerSecurity* sec = server_security(s);
    if (sec == nullptr) return;
    UA_Certificate_clear(&sec->certificate);
    UA_PrivateKey_clear(&sec->key);
    UA_CertificateStore_clear(&sec->store);
    heap_free(sec);
    s->security = nullptr;
}

// The channel gets pointers into the block, not copies, so connections must be closed before
// security_release, as UA_Server_deleteMembers does.
UA_StatusCode security_connection(UA_Server* s, UA_SecureChannel* channel) {
    UA_ServerSecurity* sec = server_security(s);
    if (sec == nullptr) return UA_STATUSCODE_GOOD;
    // A channel without security is always taken, for discovery: sessions
    // on it need an endpoint of the policy None (sessions.cpp).
    return secure_channel(channel, {nullptr, 0, &sec->certificate, &sec->key, nullptr, true});
}

UA_StatusCode security_check_client(UA_Server* s, const UA_SecureChannel& channel, const UA_String* uri) {
    UA_ServerSecurity* sec = server_security(s);
    const UA_ByteString peer = channel_peer_certificate(channel);
    // A client that showed no certificate has nothing to check here; whether it may go on without
    // one is decided by policy and mode.
    if (sec == nullptr || peer.length <= 0) return UA_STATUSCODE_GOOD;
    const UA_CertificateCheck check{channel_policy(channel), uri, nullptr, UA_CERTIFICATEROLE_CLIENT};
    const UA_StatusCode status =
        UA_CertificateStore_verify(&sec->store, peer.data, static_cast<std::size_t>(peer.length), &check);
    if (status != UA_STATUSCODE_GOOD)
        log(s->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_CHANNEL, "a client's certificate refused: %s",
            UA_StatusCode_name(status));
    return status;
}

}  // namespace ua
