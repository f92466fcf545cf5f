// The default binary encodings of the records that travel as service
// messages or inside extension objects, produced from the catalogue.
#pragma once

#include "ua_namespace_0.h"

namespace ua {

struct BinaryEncoding {
    UA_Int32 encodingId;  // namespace-zero id of the encoding node
    UA_Int32 type;        // type index of the record it encodes
};

// Ascending by encoding id.
extern const int binary_encoding_count;
extern const BinaryEncoding binary_encodings[];

}  // namespace ua
