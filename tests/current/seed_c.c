/* A C program on the seed's types alone: a read request encoded and decoded
 * again. Linked against the static archive, it must hold nothing of the
 * second table. Exit status 0 when the request comes back. */
#include <stdio.h>

#include <ua_namespace_0.h>

int main(void) {
    UA_ReadRequest request, back;
    UA_Byte buffer[256];
    UA_ByteString bytes;
    UA_Int32 pos = 0, rc;

    UA_ReadRequest_init(&request);
    request.maxAge = 250.0;
    request.timestampsToReturn = 2;
    bytes.length = UA_ReadRequest_calcSize(&request);
    bytes.data = buffer;
    rc = UA_ReadRequest_encodeBinary(&request, &pos, &bytes);
    pos = 0;
    rc |= UA_ReadRequest_decodeBinary(&bytes, &pos, &back);
    if (rc != UA_RETVAL_OK || back.maxAge != 250.0 || back.timestampsToReturn != 2 || pos != bytes.length) {
        fprintf(stderr, "seed_c: the read request did not come back\n");
        return 1;
    }
    UA_ReadRequest_deleteMembers(&back);
    return 0;
}
