// The security of a secure channel: what its owner sets up, the nonces and
// the keys of its tokens, the asymmetric security header, and sealing and
// opening chunks with the security library.
#include "transport/channel_security.h"

#include "transport/protocol.h"

namespace ua {
namespace {

const UA_SecurityPolicy* policy_none() {
    return UA_SecurityPolicy_byId(UA_SECURITYPOLICY_NONE);
}

// A null policy counts as None here, so callers that must tell "not chosen yet" from "None" test
// the pointer themselves.
bool is_none(const UA_SecurityPolicy* policy) {
    return policy == nullptr || policy->id == UA_SECURITYPOLICY_NONE;
}

void clear_keys(TokenKeys* keys) {
    clear_context(&keys->send);
    clear_context(&keys->receive);
}

// The contexts of a token from the keys of both sides.
UA_StatusCode make_token_keys(const UA_SecurityPolicy* policy, const UA_SymmetricKeys& send,
                              const UA_SymmetricKeys& receive, TokenKeys* out) {
    *out = TokenKeys{empty_context(), empty_context()};
    // Both contexts were set to empty just above, so clear_keys can run on the pair even when the
    // first make_context fails and the second was never tried.
    UA_StatusCode status = make_context(&out->send, policy, &send, CipherUse::kEncrypt);
    if (status == UA_STATUSCODE_GOOD) status = make_context(&out->receive, policy, &receive, CipherUse::kDecrypt);
    if (status != UA_STATUSCODE_GOOD) clear_keys(out);
    return status;
}

// Whether the policy can sign with the key and encrypt for the peer's.
bool key_fits(const UA_SecurityPolicy* policy, UA_UInt32 bits) {
    // Besides the policy's range of key sizes, a signature length of 0 for this size also counts
    // as no fit.
    return bits >= policy->minAsymmetricKeyBits && bits <= policy->maxAsymmetricKeyBits &&
           UA_SecurityPolicy_asymmetricSizes(policy, bits).signatureLength != 0;
}

// With no policy the checks end after the own certificate and key. With a policy, the mode must be
// Sign or SignAndEncrypt and the peer's certificate must be given, since the first OPN sent is
// already encrypted for it.
UA_StatusCode check_setup(const ChannelSecuritySetup& setup) {
    if (setup.ownCertificate == nullptr || setup.ownKey == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!UA_PrivateKey_matches(setup.ownKey, setup.ownCertificate)) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (setup.policy == nullptr) return UA_STATUSCODE_GOOD;  // a server's, checked per OPN
    if (!key_fits(setup.policy, UA_PrivateKey_keyBits(setup.ownKey))) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (setup.mode != UA_MESSAGESECURITYMODE_SIGN && setup.mode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return UA_STATUSCODE_BADSECURITYMODEREJECTED;
    if (setup.peerCertificate == nullptr || setup.peerCertificate->length <= 0)
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    return UA_STATUSCODE_GOOD;
}

// Any parsing failure is reported as an invalid certificate. If only the thumbprint fails, the
// parsed certificate stays in sec->peer and is freed by the release_security that follows in
// secure_channel.
UA_StatusCode set_peer(ChannelSecurity* sec, const UA_Byte* der, std::size_t length) {
    UA_StatusCode status = UA_Certificate_fromBytes(der, length, &sec->peer);
    if (status != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    return UA_Security_thumbprint(sec->peer.der.data, static_cast<std::size_t>(sec->peer.der.length),
                                  sec->peerThumbprint);
}

}  // namespace

// A server's channel whose policy is still null counts as unsecured, so until
// read_asymmetric_header has set the policy the functions below take their plain branch.
bool channel_secured(const UA_SecureChannel& channel) {
    const ChannelSecurity* sec = security_of(channel);
    return sec != nullptr && !is_none(sec->policy);
}

// The state is raw heap memory without a destructor, so each owned member is cleared by hand
// before the block is freed. ownCertificate and ownKey are borrowed and left alone: their owner
// must keep them alive as long as the channel uses them. Calling this twice is harmless, because
// the pointer is reset.
void release_security(UA_SecureChannel* channel) {
    ChannelSecurity* sec = security_of(*channel);
    if (sec == nullptr) return;
    UA_Certificate_clear(&sec->peer);
    release_bytes(&sec->localNonce);
    clear_keys(&sec->current);
    clear_keys(&sec->previous);
    heap_free(sec);
    channel->security = nullptr;
}

UA_StatusCode secure_channel(UA_SecureChannel* channel, const ChannelSecuritySetup& setup) {
    if (channel == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // A null policy is tested first because is_none would also accept it, and a null policy means
    // a server waiting for its first OPN.
    if (setup.policy != nullptr && is_none(setup.policy) && !setup.acceptNone) {
        release_security(channel);  // the policy None: nothing to keep
        return UA_STATUSCODE_GOOD;
    }
    if (!UA_Security_available()) return UA_STATUSCODE_BADNOTSUPPORTED;
    UA_StatusCode status = check_setup(setup);
    if (status != UA_STATUSCODE_GOOD) return status;
    auto* sec = static_cast<ChannelSecurity*>(heap_alloc(sizeof(ChannelSecurity)));
    if (sec == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    *sec = ChannelSecurity{};
    sec->policy = setup.policy;
    // Without a policy the mode starts as Invalid, which set_channel_mode reads as "not chosen
    // yet".
    sec->mode = setup.policy != nullptr ? setup.mode : UA_MESSAGESECURITYMODE_INVALID;
    sec->acceptNone = setup.acceptNone;
    sec->ownCertificate = setup.ownCertificate;
    sec->ownKey = setup.ownKey;
    // The peer and the nonce are put in their empty state before anything can fail, so
    // release_security can clear them at any point from here on.
    UA_Certificate_init(&sec->peer);
    sec->localNonce = UA_ByteString{-1, nullptr};
    const UA_ByteString& own = setup.ownCertificate->der;
    status = UA_Security_thumbprint(own.data, static_cast<std::size_t>(own.length), sec->ownThumbprint);
    if (status == UA_STATUSCODE_GOOD && setup.peerCertificate != nullptr && setup.peerCertificate->length > 0)
        status = set_peer(sec, setup.peerCertificate->data, static_cast<std::size_t>(setup.peerCertificate->length));
    // The former state is dropped only once the new one is allocated and filled, so the earlier
    // error returns leave it in place. Attaching the new state even when status is bad lets a
    // single release_security free it together with any peer certificate already parsed.
    release_security(channel);
    channel->security = sec;
    if (status != UA_STATUSCODE_GOOD) release_security(channel);
    return status;
}

// Falls back to the policy None both without security state and before a server's first OPN, so
// callers need not handle the undecided case.
const UA_SecurityPolicy* channel_policy(const UA_SecureChannel& channel) {
    const ChannelSecurity* sec = security_of(channel);
    return sec != nullptr && sec->policy != nullptr ? sec->policy : policy_none();
}

// On a server's channel this can still be Invalid between reading the first OPN's header and
// set_channel_mode.
UA_UInt32 channel_mode(const UA_SecureChannel& channel) {
    const ChannelSecurity* sec = security_of(channel);
    return channel_secured(channel) ? sec->mode : UA_MESSAGESECURITYMODE_NONE;
}

// The mode can be chosen once: the first accepted call replaces Invalid, and later calls, such as
// for a renewal, succeed only with the same mode. For example, Sign followed by SignAndEncrypt is
// rejected and leaves Sign in force.
UA_StatusCode set_channel_mode(UA_SecureChannel* channel, UA_UInt32 mode) {
    ChannelSecurity* sec = security_of(*channel);
    if (!channel_secured(*channel))
        return mode == UA_MESSAGESECURITYMODE_NONE ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYMODEREJECTED;
    if (mode != UA_MESSAGESECURITYMODE_SIGN && mode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return UA_STATUSCODE_BADSECURITYMODEREJECTED;
    if (sec->mode != UA_MESSAGESECURITYMODE_INVALID && sec->mode != mode) return UA_STATUSCODE_BADSECURITYMODEREJECTED;
    sec->mode = mode;
    return UA_STATUSCODE_GOOD;
}

// The bytes returned are borrowed from the channel, so they must not be released and last only
// until release_security.
UA_ByteString channel_peer_certificate(const UA_SecureChannel& channel) {
    const ChannelSecurity* sec = security_of(channel);
    return sec != nullptr && sec->peer.der.length > 0 ? sec->peer.der : UA_ByteString{0, nullptr};
}

// Makes a new local nonce and hands the caller a copy of its own to release. The channel keeps the
// original because install_token derives the keys from it, so this must run before install_token
// for the same token. An unsecured channel gives an empty nonce.
UA_StatusCode make_channel_nonce(UA_SecureChannel* channel, UA_ByteString* nonce, NonceSource source, void* context) {
    *nonce = UA_ByteString{0, nullptr};
    if (!channel_secured(*channel)) return UA_STATUSCODE_GOOD;
    ChannelSecurity* sec = security_of(*channel);
    const auto length = static_cast<UA_Int32>(sec->policy->nonceLength);
    release_bytes(&sec->localNonce);
    if (!allocate_bytes(&sec->localNonce, length)) return UA_STATUSCODE_BADOUTOFMEMORY;
    // A caller's source, when given, replaces the library's random bytes and must fill exactly
    // `length` bytes.
    UA_StatusCode status = source != nullptr
                               ? source(context, sec->localNonce.data, length)
                               : UA_Security_random(sec->localNonce.data, static_cast<std::size_t>(length));
    if (status == UA_STATUSCODE_GOOD && !copy_bytes(sec->localNonce.data, length, nonce))
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    return status;
}

// Derives the keys of a new token and makes it current. Everything that can fail is done on the
// side in `fresh`, so an error leaves the channel's current and previous keys as they were.
UA_StatusCode install_token(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 channel_id, UA_UInt32 token_id,
                            const UA_ByteString& peer_nonce) {
    if (!channel_secured(*channel)) return install_token(channel, channel_id, token_id);
    ChannelSecurity* sec = security_of(*channel);
    const bool client = side == ChannelSide::kClient;
    // Both sides must pass the nonces in the same client, server order to derive the same keys. On
    // a client the local nonce is the client's; on a server it is the peer's nonce that takes that
    // place.
    const UA_ByteString& client_nonce = client ? sec->localNonce : peer_nonce;
    const UA_ByteString& server_nonce = client ? peer_nonce : sec->localNonce;
    UA_SymmetricKeys client_keys{}, server_keys{};
    UA_StatusCode status =
        UA_Security_deriveChannelKeys(sec->policy, &client_nonce, &server_nonce, &client_keys, &server_keys);
    TokenKeys fresh{empty_context(), empty_context()};
    if (status == UA_STATUSCODE_GOOD)
        status = client ? make_token_keys(sec->policy, client_keys, server_keys, &fresh)
                        : make_token_keys(sec->policy, server_keys, client_keys, &fresh);
    // The raw keys are cleared whether or not the contexts were made, as nothing reads them
    // afterwards.
    UA_SymmetricKeys_clear(&client_keys);
    UA_SymmetricKeys_clear(&server_keys);
    // The token ids change only after the contexts exist, so the channel does not name a token it
    // has no keys for.
    if (status == UA_STATUSCODE_GOOD) status = install_token(channel, channel_id, token_id);
    if (status != UA_STATUSCODE_GOOD) {
        clear_keys(&fresh);
        return status;
    }
    // The current token's contexts move to previous after a renewal and
    // are released otherwise; fresh's move to current.
    clear_keys(&sec->previous);
    if (channel->previousTokenId != 0) {
        // A struct assignment that hands over the contexts: for a moment both members refer to the
        // same ones, so current must be overwritten next and not cleared, or previous would lose
        // its keys.
        sec->previous = sec->current;
    } else {
        clear_keys(&sec->current);
    }
    sec->current = fresh;
    return UA_STATUSCODE_GOOD;
}

// Does nothing without security state, so it can be called on unsecured channels too.
void forget_previous_keys(UA_SecureChannel* channel) {
    if (ChannelSecurity* sec = security_of(*channel)) clear_keys(&sec->previous);
}

// Must agree byte for byte with write_asymmetric_header, because ByteWriter does not check its
// room. Each of the three fields has a 4-byte length: a policy URI of 50 bytes and a certificate
// of 1000 take 4 + 50 + 4 + 1000 + 4 = 1062 bytes, plus the thumbprint.
UA_Int32 asymmetric_header_size(const UA_SecureChannel& channel) {
    if (!channel_secured(channel)) return 4 + kPolicyNoneLength + 4 + 4;
    const ChannelSecurity* sec = security_of(channel);
    return 4 + static_cast<UA_Int32>(std::strlen(sec->policy->uri)) + 4 + sec->ownCertificate->der.length + 4 +
           UA_THUMBPRINT_LENGTH;
}

void write_asymmetric_header(ByteWriter* out, const UA_SecureChannel& channel) {
    if (!channel_secured(channel)) {
        out->string(UA_String{kPolicyNoneLength, (UA_Byte*)UA_SECURITY_POLICY_NONE_URI});
        out->u32(UINT32_MAX);  // no sender certificate
        out->u32(UINT32_MAX);  // no receiver certificate thumbprint
        return;
    }
    const ChannelSecurity* sec = security_of(channel);
    out->string(UA_String{static_cast<UA_Int32>(std::strlen(sec->policy->uri)), (UA_Byte*)sec->policy->uri});
    out->string(sec->ownCertificate->der);
    // The thumbprint is the peer's, telling the receiver which of its certificates the chunk is
    // encrypted for; the peer must therefore be known before an OPN is written.
    out->string(UA_ByteString{UA_THUMBPRINT_LENGTH, const_cast<UA_Byte*>(sec->peerThumbprint)});
}

namespace {

// Accepts None without any security state, when None is already the policy, or when no policy is
// set and acceptNone allows it. A channel that has settled on another policy cannot fall back to
// None.
UA_StatusCode read_none_header(ChannelSecurity* sec, UA_Int32 certificate, UA_Int32 thumbprint) {
    if (sec != nullptr && (sec->policy != nullptr ? !is_none(sec->policy) : !sec->acceptNone))
        return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (certificate > 0 || thumbprint > 0) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // Fixes the choice, so a later OPN with another policy is rejected.
    if (sec != nullptr) sec->policy = policy_none();
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_StatusCode read_asymmetric_header(UA_SecureChannel* channel, ByteReader* in, UA_Certificate* sender) {
    UA_Int32 uri_length = 0, certificate_length = 0, thumbprint_length = 0;
    // The three fields are read before any is judged: the reader's failure flag sticks, so one
    // ok() check covers them all. The pointers lead into the received bytes and are valid only as
    // long as those are.
    const UA_Byte* uri = in->string(UA_TCP_MAX_URL_LENGTH, &uri_length);
    const UA_Byte* certificate = in->string(INT32_MAX, &certificate_length);
    const UA_Byte* thumbprint = in->string(INT32_MAX, &thumbprint_length);
    if (!in->ok()) return UA_STATUSCODE_BADDECODINGERROR;
    ChannelSecurity* sec = security_of(*channel);
    if (is_policy_none(uri, uri_length)) return read_none_header(sec, certificate_length, thumbprint_length);
    const UA_String uri_string{uri_length, const_cast<UA_Byte*>(uri)};
    const UA_SecurityPolicy* policy = UA_SecurityPolicy_byUri(&uri_string);
    // Policies are compared by address. A channel with a policy accepts only that one again, while
    // a server's channel without one takes any policy its own key fits.
    if (sec == nullptr || policy == nullptr || is_none(policy) || (sec->policy != nullptr && sec->policy != policy) ||
        !key_fits(policy, UA_PrivateKey_keyBits(sec->ownKey)))
        return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (certificate_length <= 0 ||
        UA_Certificate_fromBytes(certificate, static_cast<std::size_t>(certificate_length), sender) !=
            UA_STATUSCODE_GOOD ||
        !key_fits(policy, UA_Certificate_keyBits(sender)))
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (thumbprint_length != UA_THUMBPRINT_LENGTH ||
        std::memcmp(thumbprint, sec->ownThumbprint, UA_THUMBPRINT_LENGTH) != 0)
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;  // not encrypted for this side's certificate
    // Set before the chunk is opened because open_chunk goes by the channel's policy; with a null
    // policy it would treat the chunk as unsecured.
    sec->policy = policy;
    return UA_STATUSCODE_GOOD;
}

// A sender without a handle comes from an unsecured OPN and leaves nothing to accept. This belongs
// after open_chunk has succeeded, since until then nothing shows that the sender holds the
// certificate's key.
UA_StatusCode accept_sender(UA_SecureChannel* channel, UA_Certificate* sender) {
    ChannelSecurity* sec = security_of(*channel);
    if (sec == nullptr || sender->handle == nullptr) return UA_STATUSCODE_GOOD;
    if (sec->peer.handle == nullptr) {
        sec->peer = *sender;
        // The struct was copied, so the sender is emptied to leave the peer as the only owner;
        // otherwise clearing both would free the certificate twice.
        UA_Certificate_init(sender);
        return UA_Security_thumbprint(sec->peer.der.data, static_cast<std::size_t>(sec->peer.der.length),
                                      sec->peerThumbprint);
    }
    // The lengths are compared first, so memcmp never reads past the shorter certificate.
    const bool same =
        sec->peer.der.length == sender->der.length &&
        std::memcmp(sec->peer.der.data, sender->der.data, static_cast<std::size_t>(sender->der.length)) == 0;
    return same ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

// The unsecured case stops at 0 when the header alone fills the chunk, since the unsigned
// difference would wrap to a huge size. With a chunk of 8192 bytes and a header of 24, 8168 bytes
// remain.
UA_StatusCode max_chunk_plain(const UA_SecureChannel& channel, UA_UInt32 type, std::size_t chunk_size,
                              std::size_t header, std::size_t* max_plain) {
    if (!channel_secured(channel)) {
        *max_plain = chunk_size > header ? chunk_size - header : 0;
        return UA_STATUSCODE_GOOD;
    }
    const ChannelSecurity* sec = security_of(channel);
    // An OPN is sized by both keys, the own one for the signature and the peer's for the
    // encryption, so the peer's certificate must be known.
    if (type == UA_MESSAGETYPE_OPN)
        return UA_Security_asymmetricMaxPlain(sec->policy, UA_PrivateKey_keyBits(sec->ownKey),
                                              UA_Certificate_keyBits(&sec->peer), chunk_size, header, max_plain);
    return UA_Security_symmetricMaxPlain(sec->policy, sec->mode, chunk_size, header, max_plain);
}

// The counterpart of max_chunk_plain: it gives the total length that seal_chunk expects as
// `length`, and so must be asked with the same type, header and plain sizes.
UA_StatusCode sealed_length(const UA_SecureChannel& channel, UA_UInt32 type, std::size_t header, std::size_t plain,
                            std::size_t* length) {
    if (!channel_secured(channel)) {
        *length = header + plain;
        return UA_STATUSCODE_GOOD;
    }
    const ChannelSecurity* sec = security_of(channel);
    if (type == UA_MESSAGETYPE_OPN)
        return UA_Security_asymmetricChunkLength(sec->policy, UA_PrivateKey_keyBits(sec->ownKey),
                                                 UA_Certificate_keyBits(&sec->peer), header, plain, length);
    return UA_Security_symmetricChunkLength(sec->policy, sec->mode, header, plain, length);
}

// An unsecured chunk is left as written. For an OPN `previous` has no effect, because it is sealed
// with the certificates' keys and not with a token's.
UA_StatusCode seal_chunk(const UA_SecureChannel& channel, UA_UInt32 type, bool previous, UA_Byte* chunk,
                         std::size_t length, std::size_t header, std::size_t plain) {
    if (!channel_secured(channel)) return UA_STATUSCODE_GOOD;
    const ChannelSecurity* sec = security_of(channel);
    std::size_t sealed = 0;
    const UA_StatusCode status =
        type == UA_MESSAGETYPE_OPN
            ? UA_Security_asymmetricSeal(sec->policy, sec->ownKey, &sec->peer, chunk, length, header, plain, &sealed)
            : seal_symmetric(previous ? sec->previous.send : sec->current.send, sec->mode, chunk, length, header, plain,
                             &sealed);
    if (status != UA_STATUSCODE_GOOD) return status;
    // The chunk was laid out for a length worked out beforehand; a different sealed size would
    // contradict it, so it is an error even though the sealing succeeded.
    return sealed == length ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

// Takes the sender's certificate as an argument and not sec->peer, because on a first OPN the peer
// is unknown until accept_sender has run. The unsecured branch needs header <= length, as its
// subtraction is unsigned.
UA_StatusCode open_chunk(const UA_SecureChannel& channel, UA_UInt32 type, bool previous, const UA_Certificate& sender,
                         UA_Byte* chunk, std::size_t length, std::size_t header, std::size_t* plain) {
    if (!channel_secured(channel)) {
        *plain = length - header;
        return UA_STATUSCODE_GOOD;
    }
    const ChannelSecurity* sec = security_of(channel);
    const UA_StatusCode status =
        type == UA_MESSAGETYPE_OPN
            ? UA_Security_asymmetricOpen(sec->policy, sec->ownKey, &sender, chunk, length, header, plain)
            : open_symmetric(previous ? sec->previous.receive : sec->current.receive, sec->mode, chunk, length, header,
                             plain);
    // One answer for every failure: nothing tells what did not check out.
    return status == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

namespace {

// The data a session signature covers: a certificate, then a nonce.
bool joined(const UA_ByteString& certificate, const UA_ByteString& nonce, UA_ByteString* out) {
    // Null and empty strings both count as 0 bytes, so a missing nonce leaves just the
    // certificate, and two empty inputs give an empty string that still succeeds.
    const UA_Int32 a = certificate.length > 0 ? certificate.length : 0;
    const UA_Int32 b = nonce.length > 0 ? nonce.length : 0;
    if (!allocate_bytes(out, a + b)) return false;
    if (a > 0) std::memcpy(out->data, certificate.data, static_cast<std::size_t>(a));
    if (b > 0) std::memcpy(out->data + a, nonce.data, static_cast<std::size_t>(b));
    return true;
}

// b must be a terminated string. Comparing the lengths first rejects a mere prefix and keeps
// memcmp inside both buffers.
bool equals(const UA_String& a, const char* b) {
    const auto n = static_cast<UA_Int32>(std::strlen(b));
    return a.length == n && a.data != nullptr && std::memcmp(a.data, b, static_cast<std::size_t>(n)) == 0;
}

}  // namespace

// On an unsecured channel *out is left untouched. Otherwise its signature is overwritten without
// being released, so it should come in empty; after a failure, whatever was allocated stays in
// *out for the caller to release.
UA_StatusCode sign_session(const UA_SecureChannel& channel, const UA_ByteString& certificate,
                           const UA_ByteString& nonce, UA_SignatureData* out) {
    if (!channel_secured(channel)) return UA_STATUSCODE_GOOD;
    const ChannelSecurity* sec = security_of(channel);
    UA_ByteString data{-1, nullptr};
    if (!joined(certificate, nonce, &data)) return UA_STATUSCODE_BADOUTOFMEMORY;
    // Room for a signature as long as the key: 2048 bits give 256 bytes. The actual length
    // replaces this capacity at the end.
    const auto capacity = static_cast<UA_Int32>(UA_PrivateKey_keyBits(sec->ownKey) / 8);
    UA_StatusCode status =
        allocate_bytes(&out->signature, capacity) ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
    std::size_t length = 0;
    if (status == UA_STATUSCODE_GOOD)
        status = UA_Security_asymmetricSign(sec->policy, sec->ownKey, data.data, static_cast<std::size_t>(data.length),
                                            out->signature.data, static_cast<std::size_t>(capacity), &length);
    release_bytes(&data);
    if (status == UA_STATUSCODE_GOOD &&
        UA_String_copycstring(sec->policy->asymmetricSignatureUri, &out->algorithm) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    if (status != UA_STATUSCODE_GOOD) return status;
    out->signature.length = static_cast<UA_Int32>(length);
    return UA_STATUSCODE_GOOD;
}

// Succeeds at once on an unsecured channel. Otherwise `certificate` and `nonce` must be the very
// bytes the peer signed, in that order, and the signature is checked against the certificate
// accepted for the channel.
UA_StatusCode verify_session(const UA_SecureChannel& channel, const UA_ByteString& certificate,
                             const UA_ByteString& nonce, const UA_SignatureData& signature) {
    if (!channel_secured(channel)) return UA_STATUSCODE_GOOD;
    const ChannelSecurity* sec = security_of(channel);
    UA_ByteString data{-1, nullptr};
    if (!joined(certificate, nonce, &data)) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The conditions run from left to right, so the verification is reached only with a known
    // peer, the policy's own algorithm URI and a non-empty signature. Failing any of them gives
    // the same status.
    const bool good =
        sec->peer.handle != nullptr && equals(signature.algorithm, sec->policy->asymmetricSignatureUri) &&
        signature.signature.length > 0 &&
        UA_Security_asymmetricVerify(sec->policy, &sec->peer, data.data, static_cast<std::size_t>(data.length),
                                     signature.signature.data,
                                     static_cast<std::size_t>(signature.signature.length)) == UA_STATUSCODE_GOOD;
    release_bytes(&data);
    return good ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADAPPLICATIONSIGNATUREINVALID;
}

}  // namespace ua
