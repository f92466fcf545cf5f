// The policy None, which every build has, with or without OpenSSL: chunks
// pass through unchanged, modes are checked, and a build without OpenSSL
// refuses all the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ua_security.h"

namespace {

using Bytes = std::vector<UA_Byte>;

// Checks what the security functions do under the policy None and, at the end, in a build without
// OpenSSL. One chunk is sealed and opened in place several times, with null where keys would go,
// and must keep its content; a bad mode, a short header and a small capacity must each give their
// own code. Signing, encrypting and key derivation are refused under None, with a code that
// depends on whether the build has cryptography.
TEST(SecurityNone, ChunksPassThrough) {
    const UA_SecurityPolicy* none = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_NONE);
    ASSERT_NE(none, nullptr);
    UA_String uri{47, (UA_Byte*)"http://opcfoundation.org/UA/SecurityPolicy#None"};
    EXPECT_EQ(UA_SecurityPolicy_byUri(&uri), none);
    // 26 bytes: a header of 16, the length passed to the calls below, and 10 of plaintext. Bytes 4
    // to 7 hold the message size and start at zero; sealing writes 26 there.
    Bytes chunk = {'M', 'S', 'G', 'F', 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 42, 43};
    const Bytes before = chunk;
    for (UA_UInt32 mode :
         {UA_MESSAGESECURITYMODE_NONE, UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
        size_t length = 0, plain = 0, max = 0;
        ASSERT_EQ(UA_Security_symmetricSeal(none, mode, nullptr, chunk.data(), chunk.size(), 16, 10, &length),
                  UA_STATUSCODE_GOOD);
        EXPECT_EQ(length, chunk.size());
        EXPECT_EQ(chunk[4], chunk.size());  // the message size, set
        ASSERT_EQ(UA_Security_symmetricOpen(none, mode, nullptr, chunk.data(), length, 16, &plain), UA_STATUSCODE_GOOD);
        EXPECT_EQ(plain, 10u);
        // None adds no signature or padding, so everything but the header is left for plaintext:
        // 8192 - 16 = 8176.
        ASSERT_EQ(UA_Security_symmetricMaxPlain(none, mode, 8192, 16, &max), UA_STATUSCODE_GOOD);
        EXPECT_EQ(max, 8192u - 16);
    }
    size_t length = 0, plain = 0;
    ASSERT_EQ(UA_Security_asymmetricSeal(none, nullptr, nullptr, chunk.data(), chunk.size(), 16, 10, &length),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Security_asymmetricOpen(none, nullptr, nullptr, chunk.data(), length, 16, &plain), UA_STATUSCODE_GOOD);
    EXPECT_EQ(plain, 10u);
    // Starts at 8 because sealing has rewritten the size in bytes 4 to 7.
    EXPECT_TRUE(std::equal(chunk.begin() + 8, chunk.end(), before.begin() + 8));
    // A mode outside the enumeration, and a header too short for the size.
    for (UA_UInt32 mode : {UA_MESSAGESECURITYMODE_INVALID, 4u})
        EXPECT_EQ(UA_Security_symmetricSeal(none, mode, nullptr, chunk.data(), chunk.size(), 16, 10, &length),
                  UA_STATUSCODE_BADSECURITYMODEREJECTED);
    EXPECT_EQ(UA_Security_symmetricSeal(none, UA_MESSAGESECURITYMODE_NONE, nullptr, chunk.data(), chunk.size(), 4, 10,
                                        &length),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    // The capacity of 20 is less than the 16 + 10 = 26 bytes that the sealed chunk takes.
    EXPECT_EQ(UA_Security_symmetricSeal(none, UA_MESSAGESECURITYMODE_NONE, nullptr, chunk.data(), 20, 16, 10, &length),
              UA_STATUSCODE_BADINTERNALERROR);
}

TEST(SecurityNone, NoCryptographyUnderNone) {
    const UA_SecurityPolicy* none = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_NONE);
    const UA_StatusCode refused =
        UA_Security_available() ? UA_STATUSCODE_BADSECURITYPOLICYREJECTED : UA_STATUSCODE_BADNOTSUPPORTED;
    UA_SymmetricKeys keys{};
    UA_Byte data[32] = {0};
    UA_Byte signature[32];
    EXPECT_EQ(UA_Security_symmetricSign(none, &keys, data, sizeof data, signature), refused);
    EXPECT_EQ(UA_Security_symmetricEncrypt(none, &keys, data, sizeof data), refused);
    // Borrows data, which lives on the stack, so nonce must not be released.
    UA_ByteString nonce{32, data};
    EXPECT_EQ(UA_Security_deriveKeys(none, &nonce, &nonce, &keys), refused);
}

TEST(SecurityNone, ABuildWithoutOpenSslOffersNoneAlone) {
    // The skip leaves the test at once, so nothing below runs in a build with OpenSSL.
    if (UA_Security_available()) GTEST_SKIP() << "this build has OpenSSL";
    size_t count = 0;
    UA_SecurityPolicy_list(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256), nullptr);
    UA_Byte der[4] = {0x30, 0x02, 0x05, 0x00};
    // Not initialised here: the null handle expected below has to come from the refused call
    // itself.
    UA_Certificate cert;
    EXPECT_EQ(UA_Certificate_fromBytes(der, sizeof der, &cert), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(cert.handle, nullptr);
    UA_CertificateStore store;
    UA_CertificateStore_init(&store, "/nonexistent");
    EXPECT_EQ(UA_CertificateStore_load(&store), UA_STATUSCODE_BADNOTSUPPORTED);
    // Verifying after the failed load must still give the build's answer, not a verdict on the
    // certificate.
    EXPECT_EQ(UA_CertificateStore_verify(&store, der, sizeof der, nullptr), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(UA_CertificateStore_verifyAsTrusted(&store, der, sizeof der, nullptr), UA_STATUSCODE_BADNOTSUPPORTED);
    UA_CertificateStore_clear(&store);
    UA_Byte random[8];
    EXPECT_EQ(UA_Security_random(random, sizeof random), UA_STATUSCODE_BADNOTSUPPORTED);
}

}  // namespace
