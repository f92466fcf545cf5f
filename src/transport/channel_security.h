// The security state of a secure channel (UA_SecureChannel.security) and
// what the chunk code does with it: the asymmetric security header, the
// sizes that signing and encryption leave, sealing chunks sent and opening
// chunks received under the keys of their token.
#pragma once

#include <cstddef>

#include "security/symmetric.h"
#include "transport/bytes.h"
#include "transport/securechannel.h"
#include "ua_security.h"

namespace ua {

// The keys of one token, both ways, made ready once for all its chunks.
struct TokenKeys {
    SymmetricContext send;     // HMAC and encryption
    SymmetricContext receive;  // HMAC and decryption
};

struct ChannelSecurity {
    const UA_SecurityPolicy* policy;  // null: a server's channel before its first OPN
    UA_UInt32 mode;
    bool acceptNone;
    const UA_Certificate* ownCertificate;
    const UA_PrivateKey* ownKey;
    UA_Byte ownThumbprint[UA_THUMBPRINT_LENGTH];
    UA_Certificate peer;  // empty until known
    UA_Byte peerThumbprint[UA_THUMBPRINT_LENGTH];
    UA_ByteString localNonce;
    TokenKeys current;   // of channel.tokenId
    TokenKeys previous;  // of channel.previousTokenId
};

inline ChannelSecurity* security_of(const UA_SecureChannel& channel) {
    return static_cast<ChannelSecurity*>(channel.security);
}

// Whether chunks of this channel are secured: a policy other than None.
bool channel_secured(const UA_SecureChannel& channel);
void release_security(UA_SecureChannel* channel);
// Forgets the keys of the token a renewal replaced.
void forget_previous_keys(UA_SecureChannel* channel);

// The asymmetric security header this side sends, and its size.
UA_Int32 asymmetric_header_size(const UA_SecureChannel& channel);
void write_asymmetric_header(ByteWriter* out, const UA_SecureChannel& channel);
// Reads a received asymmetric header: the policy (which a server's channel
// takes from its first OPN), the sender's certificate (parsed into *sender
// when secured) and the receiver's thumbprint.
UA_StatusCode read_asymmetric_header(UA_SecureChannel* channel, ByteReader* in, UA_Certificate* sender);

// The most plaintext (sequence header and body) a chunk of this type holds
// within chunk_size, and the sealed length of a chunk of plain bytes.
UA_StatusCode max_chunk_plain(const UA_SecureChannel& channel, UA_UInt32 type, std::size_t chunk_size,
                              std::size_t header, std::size_t* max_plain);
UA_StatusCode sealed_length(const UA_SecureChannel& channel, UA_UInt32 type, std::size_t header, std::size_t plain,
                            std::size_t* length);
// Seals a chunk written in place; previous: under the token a renewal
// replaced. The token's contexts are used again for each chunk: a channel
// is sealed and opened by one thread at a time.
UA_StatusCode seal_chunk(const UA_SecureChannel& channel, UA_UInt32 type, bool previous, UA_Byte* chunk,
                         std::size_t length, std::size_t header, std::size_t plain);
// Opens a received chunk in place: *plain gets the length of its plaintext.
// An OPN's signature is checked with sender's key.
UA_StatusCode open_chunk(const UA_SecureChannel& channel, UA_UInt32 type, bool previous, const UA_Certificate& sender,
                         UA_Byte* chunk, std::size_t length, std::size_t header, std::size_t* plain);
// After an OPN checked out: the sender's certificate becomes the peer's
// (moved out of *sender) unless the channel knows it already, in which
// case it must be the same one (BadSecurityChecksFailed).
UA_StatusCode accept_sender(UA_SecureChannel* channel, UA_Certificate* sender);

}  // namespace ua
