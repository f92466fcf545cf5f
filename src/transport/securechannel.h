// What the library's client and server do with a secure channel beyond its
// public functions: install the tokens an OpenSecureChannel response issues
// and renews, pick the token that secures what a side sends, and tell
// whether a message fits the peer's limits before it is made.
#pragma once

#include "ua_transport.h"

namespace ua {

// The end of the channel a side holds. After a renewal a client secures
// what it sends with the new token at once; a server goes on with the token
// the renewal replaced while that one is accepted, until a chunk from the
// client bears the new token.
enum class ChannelSide : UA_Byte { kClient, kServer };

// Installs the token of an OpenSecureChannel response: the first one, which
// opens the channel under channel_id, or a renewed one of the channel open
// under that id. After a renewal the token it replaces is accepted until a
// chunk bears the new one, and the one before that no longer.
// BADSECURECHANNELIDINVALID for the id 0 or an id other than the open
// channel's; nothing is changed then.
UA_StatusCode install_token(UA_SecureChannel* channel, UA_UInt32 channel_id, UA_UInt32 token_id);
// Forgets the token the latest renewal replaced: its lifetime is over.
void forget_previous_token(UA_SecureChannel* channel);
// The token id of the MSG and CLO chunks that `side` sends.
UA_UInt32 send_token(const UA_SecureChannel& channel, ChannelSide side);
// UA_SecureChannel_encodeMessage, its MSG and CLO chunks under the token
// that `side` sends with.
UA_StatusCode encode_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                             const UA_ByteString& body, UA_ByteString* out);
// The bytes of all chunks of a message of `type` (OPN, MSG or CLO) with a
// body of `length` bytes: BADTCPMESSAGETOOLARGE beyond the peer's limits.
UA_StatusCode message_size(const UA_SecureChannel& channel, UA_UInt32 type, UA_Int32 length, UA_Int32* total);
// Writes the chunks of that message into `out`, a block of at least the
// size message_size gave, sealed under the channel's security;
// encode_message without the allocation.
UA_StatusCode write_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                            const UA_ByteString& body, UA_Byte* out);
// Gives the block of a message's body, once handled, back to the channel,
// which reassembles the next message in it: when no message is being
// reassembled and the body is no longer than one chunk of the peer's.
// Otherwise the body stays the caller's to release.
void keep_body(UA_SecureChannel* channel, UA_ByteString* body);

}  // namespace ua

#include "ua_security.h"

namespace ua {

// ---- Security of a channel ----
// A channel without security (UA_SecureChannel.security null) speaks the
// policy None. secure_channel gives it what its owner chose: a client names
// the policy, the mode, its own certificate and key and the server's
// certificate; a server its own certificate and key and leaves the policy
// null, to take the one of the first OPN that arrives (or None, when
// accept_none). The certificate and key stay the owner's and must outlive
// the channel.
struct ChannelSecuritySetup {
    const UA_SecurityPolicy* policy;  // null: the first OPN's (a server)
    UA_UInt32 mode;                   // UA_MESSAGESECURITYMODE_; a server sets it later
    const UA_Certificate* ownCertificate;
    const UA_PrivateKey* ownKey;
    const UA_ByteString* peerCertificate;  // a client: the server's, DER
    bool acceptNone;                       // a server: an OPN of the policy None opens a channel without security
};

// BadSecurityPolicyRejected for a policy without its key; BadCertificateInvalid
// for a certificate that does not parse or a key that is not its own;
// BadNotSupported in a build without security.
UA_StatusCode secure_channel(UA_SecureChannel* channel, const ChannelSecuritySetup& setup);
// The policy in force: None without security or before the first OPN.
const UA_SecurityPolicy* channel_policy(const UA_SecureChannel& channel);
UA_UInt32 channel_mode(const UA_SecureChannel& channel);
// The mode of a server's channel, from the OpenSecureChannel request:
// BadSecurityModeRejected when it does not go with the policy (None with
// None, Sign or SignAndEncrypt with any other) or differs from the one set.
UA_StatusCode set_channel_mode(UA_SecureChannel* channel, UA_UInt32 mode);
// The certificate the peer sent (DER), an empty string when none.
UA_ByteString channel_peer_certificate(const UA_SecureChannel& channel);
// A fresh nonce of the policy's length for an OpenSecureChannel request or
// response, kept for the keys and copied into *nonce (the caller's); an
// empty string under None. Its bytes come from `source` when given (a
// server's configured source of random numbers), from OpenSSL otherwise.
using NonceSource = UA_StatusCode (*)(void* context, UA_Byte* out, UA_Int32 length);
UA_StatusCode make_channel_nonce(UA_SecureChannel* channel, UA_ByteString* nonce, NonceSource source = nullptr,
                                 void* context = nullptr);
// install_token, and under a policy other than None the keys of the new
// token from the nonce kept and the peer's: BadNonceInvalid for a nonce not
// of the policy's length (nothing changed then).
UA_StatusCode install_token(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 channel_id, UA_UInt32 token_id,
                            const UA_ByteString& peer_nonce);
// The signatures of CreateSession and ActivateSession: of a certificate
// followed by a nonce, with this side's key under the channel's policy
// (nothing under None), and the check of the peer's with its certificate
// (BadApplicationSignatureInvalid).
UA_StatusCode sign_session(const UA_SecureChannel& channel, const UA_ByteString& certificate,
                           const UA_ByteString& nonce, UA_SignatureData* out);
UA_StatusCode verify_session(const UA_SecureChannel& channel, const UA_ByteString& certificate,
                             const UA_ByteString& nonce, const UA_SignatureData& signature);
// Whether a message of `type` with a body of `length` bytes can be sent
// within the peer's limits, with what security adds: false where
// encode_message would answer BADTCPMESSAGETOOLARGE.
bool message_fits(const UA_SecureChannel& channel, UA_UInt32 type, UA_Int32 length);

}  // namespace ua
