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
UA_StatusCode message_size(const UA_ConnectionLimits& limits, UA_UInt32 type, UA_Int32 length, UA_Int32* total);
// Writes the chunks of that message into `out`, a block of at least the
// size message_size gave; encode_message without the allocation.
void write_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                   const UA_ByteString& body, UA_Byte* out);
// Gives the block of a message's body, once handled, back to the channel,
// which reassembles the next message in it: when no message is being
// reassembled and the body is no longer than one chunk of the peer's.
// Otherwise the body stays the caller's to release.
void keep_body(UA_SecureChannel* channel, UA_ByteString* body);
// Whether a message of `type` with a body of `length` bytes can be sent
// within the peer's limits: false where encode_message would answer
// BADTCPMESSAGETOOLARGE.
bool message_fits(const UA_ConnectionLimits& limits, UA_UInt32 type, UA_Int32 length);

}  // namespace ua
