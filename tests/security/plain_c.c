/* The security library from C: a channel's keys from two nonces, a chunk
 * sealed with the client's keys and opened again. */
#include <stdio.h>
#include <string.h>

#include "ua_security.h"

/* Each stage has its own exit code, 1 to 4, so the code alone tells which one failed. */
int main(void) {
    const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_AES256_SHA256_RSAPSS);
    UA_Byte client_nonce[32], server_nonce[32], chunk[256];
    UA_ByteString cn = {32, client_nonce}, sn = {32, server_nonce};
    UA_SymmetricKeys client, server;
    size_t length = 0, plain = 0;
    if (p == NULL || UA_Security_random(client_nonce, 32) != UA_STATUSCODE_GOOD ||
        UA_Security_random(server_nonce, 32) != UA_STATUSCODE_GOOD)
        return 1;
    if (UA_Security_deriveChannelKeys(p, &cn, &sn, &client, &server) != UA_STATUSCODE_GOOD) return 2;
    memset(chunk, 0, sizeof chunk);
    memcpy(chunk, "MSGF", 4);
    /* Offset 24 is the 16 header bytes plus 8 for sequence number and request id. */
    memcpy(chunk + 24, "hello", 5);
    /* The plaintext is 13 bytes: those 8 and the 5 of "hello". The rest of chunk is room for
       padding and signature. */
    if (UA_Security_symmetricSeal(p, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, &client, chunk, sizeof chunk, 16, 13,
                                  &length) != UA_STATUSCODE_GOOD)
        return 3;
    /* The client's keys open what they sealed, and length, not the buffer's size, bounds the
       chunk. */
    if (UA_Security_symmetricOpen(p, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, &client, chunk, length, 16, &plain) !=
            UA_STATUSCODE_GOOD ||
        plain != 13 || memcmp(chunk + 24, "hello", 5) != 0)
        return 4;
    UA_SymmetricKeys_clear(&client);
    UA_SymmetricKeys_clear(&server);
    printf("sealed and opened %zu bytes\n", length);
    return 0;
}
