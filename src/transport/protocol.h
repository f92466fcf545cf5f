// What both sides write into and check in the records of the protocol: the
// values of its enumerations that they use, the security policy None, and
// the header every request and response starts with.
#pragma once

#include <cstring>

#include "ua_transport.h"

namespace ua {

// MessageSecurityMode
constexpr UA_UInt32 kSecurityModeNone = 1;
// SecurityTokenRequestType
constexpr UA_UInt32 kTokenIssue = 0;
constexpr UA_UInt32 kTokenRenew = 1;
// UserTokenType
constexpr UA_UInt32 kUserTokenAnonymous = 0;
constexpr UA_UInt32 kUserTokenUserName = 1;
constexpr UA_UInt32 kUserTokenCertificate = 2;
// ApplicationType
constexpr UA_UInt32 kApplicationTypeServer = 0;
constexpr UA_UInt32 kApplicationTypeClient = 1;

constexpr UA_Int32 kPolicyNoneLength = sizeof UA_SECURITY_POLICY_NONE_URI - 1;

// Whether the `length` bytes at `uri` are the URI of the security policy None.
inline bool is_policy_none(const UA_Byte* uri, UA_Int32 length) {
    return length == kPolicyNoneLength && uri != nullptr &&
           std::memcmp(uri, UA_SECURITY_POLICY_NONE_URI, kPolicyNoneLength) == 0;
}

// Whether `type` is a record that starts with a record of `header_type`
// (UA_REQUESTHEADER or UA_RESPONSEHEADER), as requests and responses do.
bool starts_with_header(UA_Int32 type, UA_Int32 header_type);

// The bytes of the service message of `record` (of type index `type`): the
// node id of its encoding and the record. BADENCODINGERROR for a type
// without an encoding id or a record whose size cannot be told.
UA_StatusCode service_message_size(UA_Int32 type, const void* record, UA_Int32* size);
// Writes that message into `out`, a block of exactly `size` bytes.
UA_StatusCode service_message_write(UA_Int32 type, const void* record, UA_Byte* out, UA_Int32 size);

}  // namespace ua
