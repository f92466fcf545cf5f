// The policies' primitives and secured chunks: known answers computed
// independently (vectors.inc, and published vectors), round trips for every
// policy and mode, and every region of a chunk tampered with.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pki.h"
#include "ua_security.h"

namespace {

// Inputs and output as hex. The length of output also decides how many bytes the test asks for.
struct PHashVector {
    UA_KeyDerivation kdf;
    const char* secret;
    const char* seed;
    const char* output;
};
// One side's keys as hex; keys_of turns them into a record, and ChannelKeysFromTheNonces compares
// derived keys with them.
struct KeyTriple {
    const char* signing;
    const char* encrypting;
    const char* iv;
};
// The nonces and the keys that both sides must derive from them. The client's triple also seals
// the chunk vectors of the same policy.
struct KeyVector {
    UA_SecurityPolicyId policy;
    const char* clientNonce;
    const char* serverNonce;
    KeyTriple client;
    KeyTriple server;
};
// body holds only what follows the sequence number and request id, while chunk is the complete
// sealed result, starting with its 16 clear header bytes.
struct ChunkVector {
    UA_SecurityPolicyId policy;
    UA_UInt32 mode;
    const char* body;
    const char* chunk;
};
// All signatures are over the one message kSignatureMessage and are checked with the one key
// kSignaturePublicKey.
struct SignatureVector {
    UA_SecurityPolicyId policy;
    const char* signature;
};
#include "vectors.inc"

using pki::Bytes;
using pki::from_hex;
using pki::to_hex;

// These bytes are signed but stay unencrypted; encryption starts right after them. They are 8
// bytes of message header and 4 for each id.
constexpr std::size_t kHeader = 16;  // message header, channel id, token id
constexpr UA_UInt32 kModes[] = {UA_MESSAGESECURITYMODE_NONE, UA_MESSAGESECURITYMODE_SIGN,
                                UA_MESSAGESECURITYMODE_SIGNANDENCRYPT};

// Borrows the vector's memory: b must outlive the result and must not be resized while it is in
// use.
UA_ByteString view(Bytes& b) {
    return UA_ByteString{static_cast<UA_Int32>(b.size()), b.data()};
}

// The pointers lead into the library's own table, so nothing is freed. Deprecated policies are
// included when the library is built with them.
std::vector<const UA_SecurityPolicy*> secured_policies() {
    size_t count = 0;
    const UA_SecurityPolicy* list = UA_SecurityPolicy_list(&count);
    std::vector<const UA_SecurityPolicy*> out;
    for (size_t i = 0; i < count; ++i)
        if (list[i].id != UA_SECURITYPOLICY_NONE) out.push_back(&list[i]);
    return out;
}

std::string name_of(const UA_SecurityPolicy* p) {
    // Gives the part after the last '#', such as "Basic256Sha256". The URI must contain one, since
    // strrchr would otherwise return null.
    return std::strrchr(p->uri, '#') + 1;
}

// An unsealed chunk: header (MSG F, size 0, channel 7, token 3), sequence
// number 51, request id 9, then the body; room for sealing after it.
Bytes chunk_of(const Bytes& body, std::size_t room = 2048) {
    // Numbers are little-endian. Of the 24 bytes the first 16 are the clear header; the last 8
    // count as plaintext, which is why the tests pass 8 + n as the plaintext length. The size
    // stays 0 until sealing fills it in.
    const Bytes header = {'M', 'S', 'G', 'F', 0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 51, 0, 0, 0, 9, 0, 0, 0};
    // Sized once and copied into: g++ 12 at -O2 warns falsely (-Warray-bounds)
    // on an insert after an initializer list.
    Bytes c(header.size() + body.size() + room, 0);
    std::copy(header.begin(), header.end(), c.begin());
    std::copy(body.begin(), body.end(), c.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return c;
}

// Byte i is i * mul + add modulo 256, so the defaults start 1, 8, 15. Neighbouring bytes differ,
// which makes a shifted or lost byte show up in a comparison.
Bytes pattern(std::size_t n, unsigned mul = 7, unsigned add = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * mul + add);
    return b;
}

UA_SymmetricKeys keys_of(const UA_SecurityPolicy* p, const KeyTriple& k) {
    UA_SymmetricKeys keys{};
    const Bytes s = from_hex(k.signing), e = from_hex(k.encrypting), iv = from_hex(k.iv);
    std::copy(s.begin(), s.end(), keys.signingKey);
    std::copy(e.begin(), e.end(), keys.encryptingKey);
    std::copy(iv.begin(), iv.end(), keys.iv);
    // The lengths come from the policy and not from the hex strings, so a vector's keys must have
    // the sizes its policy names.
    keys.signingKeyLength = p->signingKeyLength;
    keys.encryptingKeyLength = p->encryptingKeyLength;
    keys.ivLength = p->encryptingBlockSize;
    return keys;
}

// Both sides' keys from fresh nonces.
struct ChannelKeys {
    UA_SymmetricKeys client{};
    UA_SymmetricKeys server{};
    // The checks are EXPECT and not ASSERT because a fatal assertion returns from the function,
    // which gtest doesn't support in a constructor.
    explicit ChannelKeys(const UA_SecurityPolicy* p) {
        Bytes cn(p->nonceLength), sn(p->nonceLength);
        EXPECT_EQ(UA_Security_random(cn.data(), cn.size()), UA_STATUSCODE_GOOD);
        EXPECT_EQ(UA_Security_random(sn.data(), sn.size()), UA_STATUSCODE_GOOD);
        UA_ByteString c = view(cn), s = view(sn);
        EXPECT_EQ(UA_Security_deriveChannelKeys(p, &c, &s, &client, &server), UA_STATUSCODE_GOOD);
    }
    // Clearing here also covers a test that leaves early through a failed ASSERT.
    ~ChannelKeys() {
        UA_SymmetricKeys_clear(&client);
        UA_SymmetricKeys_clear(&server);
    }
};

// The library's records of a key and its certificate.
struct Party {
    // Both records are released by the destructor, so pass a Party by reference: a copy would
    // clear the same handles twice.
    UA_PrivateKey key;
    UA_Certificate cert;
    explicit Party(EVP_PKEY* pkey) {
        key = pki::to_private_key(pkey);
        // The OpenSSL object may go at the end of the constructor, since the record is built from
        // its DER encoding.
        pki::Cert x509 = pki::make_cert(pki::CertFields{}, pkey);
        cert = pki::to_certificate(x509.get());
    }
    ~Party() {
        UA_PrivateKey_clear(&key);
        UA_Certificate_clear(&cert);
    }
};

// ---- The table ----

TEST(SecurityPolicies, LookupByIdAndUri) {
    size_t count = 0;
    const UA_SecurityPolicy* list = UA_SecurityPolicy_list(&count);
    // The two deprecated policies are in the table only when the library is built with them: 6
    // entries with, 4 without.
    ASSERT_EQ(count, UA_SECURITY_WITH_DEPRECATED ? 6u : 4u);
    EXPECT_EQ(list[0].id, UA_SECURITYPOLICY_NONE);
    for (size_t i = 0; i < count; ++i) {
        // A UA_String carries its length and needs no terminating zero. The cast drops const only
        // because its data member is not const.
        UA_String uri{static_cast<UA_Int32>(std::strlen(list[i].uri)), (UA_Byte*)list[i].uri};
        // Pointers are compared, so both lookups must return the table's own entry and not merely
        // an equal one.
        EXPECT_EQ(UA_SecurityPolicy_byUri(&uri), &list[i]) << list[i].uri;
        EXPECT_EQ(UA_SecurityPolicy_byId(list[i].id), &list[i]);
        EXPECT_EQ(list[i].deprecated,
                  list[i].id == UA_SECURITYPOLICY_BASIC128RSA15 || list[i].id == UA_SECURITYPOLICY_BASIC256);
    }
    // One character longer than a real URI. Taking that character off again gives prefix, which
    // must be found, while the long form must not. A lookup that ignored the length, or accepted a
    // matching beginning, would fail one of the two checks.
    const char* near = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha2566";
    UA_String other{static_cast<UA_Int32>(std::strlen(near)), (UA_Byte*)near};
    UA_String prefix{other.length - 1, other.data};
    EXPECT_EQ(UA_SecurityPolicy_byUri(&other), nullptr);
    EXPECT_NE(UA_SecurityPolicy_byUri(&prefix), nullptr);
    EXPECT_EQ(UA_SecurityPolicy_byUri(&UA_String_null), nullptr);
    // In a build without the deprecated policies the lookup by id gives null, which is why tests
    // that list policies by hand skip a null result.
    EXPECT_EQ(UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256) != nullptr, UA_SECURITY_WITH_DEPRECATED != 0);
}

// Signature and cipher block are as long as the RSA modulus: 2048 bits give 256 bytes. The plain
// block is smaller by the padding scheme's overhead: 42 bytes for OAEP with SHA-1 (256 - 42 =
// 214), 66 for OAEP with SHA-256 (256 - 66 = 190) and 11 for PKCS #1 v1.5 (128 - 11 = 117).
TEST(SecurityPolicies, AsymmetricSizesPerKey) {
    struct Case {
        UA_SecurityPolicyId policy;
        UA_UInt32 bits;
        size_t signature, cipher, plain;
        // Set for keys above 2048 bits, whose blocks can need more than 255 bytes of padding, too
        // many for a single size byte.
        bool extra;
    };
    const Case cases[] = {
        {UA_SECURITYPOLICY_NONE, 2048, 0, 0, 0, false},
        {UA_SECURITYPOLICY_BASIC256SHA256, 2048, 256, 256, 214, false},
        {UA_SECURITYPOLICY_BASIC256SHA256, 3072, 384, 384, 342, true},
        {UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP, 4096, 512, 512, 470, true},
        {UA_SECURITYPOLICY_AES256_SHA256_RSAPSS, 2048, 256, 256, 190, false},
        {UA_SECURITYPOLICY_AES256_SHA256_RSAPSS, 4096, 512, 512, 446, true},
        {UA_SECURITYPOLICY_BASIC128RSA15, 1024, 128, 128, 117, false},
        {UA_SECURITYPOLICY_BASIC256, 2048, 256, 256, 214, false},
    };
    for (const Case& c : cases) {
        const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(c.policy);
        if (p == nullptr) continue;
        const UA_AsymmetricSizes s = UA_SecurityPolicy_asymmetricSizes(p, c.bits);
        EXPECT_EQ(s.signatureLength, c.signature) << p->uri << " " << c.bits;
        EXPECT_EQ(s.cipherBlockSize, c.cipher) << p->uri << " " << c.bits;
        EXPECT_EQ(s.plainBlockSize, c.plain) << p->uri << " " << c.bits;
        EXPECT_EQ(s.extraPaddingByte, c.extra) << p->uri << " " << c.bits;
    }
}

// ---- Known answers ----

TEST(KnownAnswers, PHash) {
    for (const PHashVector& v : kPHashVectors) {
        const Bytes secret = from_hex(v.secret), seed = from_hex(v.seed), expected = from_hex(v.output);
        // The buffer has exactly the expected length, so the function has to stop there, even in
        // the middle of a hash block.
        Bytes out(expected.size());
        ASSERT_EQ(
            UA_Security_pHash(v.kdf, secret.data(), secret.size(), seed.data(), seed.size(), out.data(), out.size()),
            UA_STATUSCODE_GOOD);
        EXPECT_EQ(to_hex(out.data(), out.size()), v.output);
    }
    // The published test vector of the TLS 1.2 PRF with SHA-256: P_SHA256
    // of the secret over the label "test label" and the seed.
    const Bytes secret = from_hex("9b63232436de25e783fae7d5b7c17e88");
    // The function has no parameter for a label, so label and seed are joined into one seed of 10
    // + 16 bytes.
    Bytes seed = {'t', 'e', 's', 't', ' ', 'l', 'a', 'b', 'e', 'l'};
    const Bytes tail = from_hex("a0ba9f936cda311827a6f796ffd5198c");
    seed.insert(seed.end(), tail.begin(), tail.end());
    // 100 bytes are three whole SHA-256 outputs and 4 bytes of a fourth, so the cut at the end is
    // tested too.
    Bytes out(100);
    ASSERT_EQ(UA_Security_pHash(UA_KEYDERIVATION_P_SHA256, secret.data(), secret.size(), seed.data(), seed.size(),
                                out.data(), out.size()),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(to_hex(out.data(), out.size()),
              "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af0fa022f7"
              "077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff70187347b66");
}

TEST(KnownAnswers, ChannelKeysFromTheNonces) {
    for (const KeyVector& v : kKeyVectors) {
        const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(v.policy);
        ASSERT_NE(p, nullptr);
        Bytes cn = from_hex(v.clientNonce), sn = from_hex(v.serverNonce);
        UA_ByteString c = view(cn), s = view(sn);
        UA_SymmetricKeys client, server;
        // The argument order matters: client before server, for the nonces as for the keys. The
        // separate checks below would show the two sides swapped.
        ASSERT_EQ(UA_Security_deriveChannelKeys(p, &c, &s, &client, &server), UA_STATUSCODE_GOOD);
        EXPECT_EQ(to_hex(client.signingKey, client.signingKeyLength), v.client.signing) << name_of(p);
        EXPECT_EQ(to_hex(client.encryptingKey, client.encryptingKeyLength), v.client.encrypting) << name_of(p);
        EXPECT_EQ(to_hex(client.iv, client.ivLength), v.client.iv) << name_of(p);
        EXPECT_EQ(to_hex(server.signingKey, server.signingKeyLength), v.server.signing) << name_of(p);
        EXPECT_EQ(to_hex(server.encryptingKey, server.encryptingKeyLength), v.server.encrypting) << name_of(p);
        EXPECT_EQ(to_hex(server.iv, server.ivLength), v.server.iv) << name_of(p);
        // A nonce one byte short is refused and leaves no keys behind.
        UA_ByteString short_nonce{c.length - 1, c.data};
        // The shortened client nonce stands in for either side, since only its length is being
        // tested.
        EXPECT_EQ(UA_Security_deriveChannelKeys(p, &short_nonce, &s, &client, &server), UA_STATUSCODE_BADNONCEINVALID);
        EXPECT_EQ(UA_Security_deriveChannelKeys(p, &c, &short_nonce, &client, &server), UA_STATUSCODE_BADNONCEINVALID);
        // The last derivations were refused, so this also requires that such a call leaves records
        // that can be cleared.
        UA_SymmetricKeys_clear(&client);
        UA_SymmetricKeys_clear(&server);
    }
}

// Gives null for a policy without key vectors. The chunk test uses the result unchecked, so each
// policy in kChunkVectors needs an entry in kKeyVectors.
const KeyVector* key_vector(UA_SecurityPolicyId id) {
    for (const KeyVector& v : kKeyVectors)
        if (v.policy == id) return &v;
    return nullptr;
}

// Checks both directions: our sealed chunk must equal the vector byte for byte, and the vector
// must open to the body. An exact comparison is possible because symmetric sealing adds nothing
// random; the IV is part of the keys.
TEST(KnownAnswers, SealedChunksMatchAnIndependentImplementation) {
    for (const ChunkVector& v : kChunkVectors) {
        const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(v.policy);
        ASSERT_NE(p, nullptr);
        UA_SymmetricKeys keys = keys_of(p, key_vector(v.policy)->client);
        const Bytes body = from_hex(v.body);
        Bytes chunk = chunk_of(body);
        size_t length = 0;
        ASSERT_EQ(
            UA_Security_symmetricSeal(p, v.mode, &keys, chunk.data(), chunk.size(), kHeader, 8 + body.size(), &length),
            UA_STATUSCODE_GOOD);
        EXPECT_EQ(to_hex(chunk.data(), length), v.chunk) << name_of(p) << " mode " << v.mode << " body " << body.size();
        // The vector is opened from its own copy because opening decrypts in place.
        Bytes theirs = from_hex(v.chunk);
        size_t plain = 0;
        ASSERT_EQ(UA_Security_symmetricOpen(p, v.mode, &keys, theirs.data(), theirs.size(), kHeader, &plain),
                  UA_STATUSCODE_GOOD);
        ASSERT_EQ(plain, 8 + body.size());
        // The body starts at offset 24, after the header and the 8 bytes of sequence number and
        // request id.
        EXPECT_EQ(Bytes(theirs.begin() + kHeader + 8, theirs.begin() + kHeader + 8 + body.size()), body);
    }
}

// The vectors of NIST SP 800-38A, F.2.1 and F.2.5 (and their decryption).
TEST(KnownAnswers, AesCbc) {
    struct Case {
        UA_SecurityPolicyId policy;
        const char* key;
        const char* cipher;
    };
    // The policies are chosen for their key lengths: 16 bytes selects AES-128 and 32 bytes
    // AES-256. Both rows share the plaintext of four 16-byte blocks and the IV.
    const Case cases[] = {
        {UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681f"
         "ac09120eca307586e1a7"},
        {UA_SECURITYPOLICY_BASIC256SHA256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39b"
         "e9fcda6c19078c6a9d1b"},
    };
    const char* plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
        "17ad2b417be66c3710";
    for (const Case& c : cases) {
        const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(c.policy);
        UA_SymmetricKeys keys = keys_of(p, KeyTriple{"", c.key, "000102030405060708090a0b0c0d0e0f"});
        Bytes data = from_hex(plain);
        ASSERT_EQ(UA_Security_symmetricEncrypt(p, &keys, data.data(), data.size()), UA_STATUSCODE_GOOD);
        EXPECT_EQ(to_hex(data.data(), data.size()), c.cipher);
        // The same record decrypts, so encrypting must not have moved on the IV stored in it.
        ASSERT_EQ(UA_Security_symmetricDecrypt(p, &keys, data.data(), data.size()), UA_STATUSCODE_GOOD);
        EXPECT_EQ(to_hex(data.data(), data.size()), plain);
        // 63 bytes are no whole number of blocks. The primitive refuses them because it adds no
        // padding itself; that is the work of the sealing function.
        EXPECT_EQ(UA_Security_symmetricEncrypt(p, &keys, data.data(), data.size() - 1),
                  UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    }
}

// A certificate made here around the public key of the vectors.
pki::Cert certificate_around(const Bytes& spki) {
    // d2i_PUBKEY moves the pointer it is given past the key, so it gets a separate one.
    const unsigned char* p = spki.data();
    pki::Key pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    pki::Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), pub.get());
    // Only the public half of the vectors' key is at hand, so an unrelated key signs. The
    // certificate just carries the public key; its own signature plays no part in verifying the
    // vectors.
    X509_sign(cert.get(), pki::shared_key(2048), EVP_sha256());
    return cert;
}

TEST(KnownAnswers, AsymmetricSignatures) {
    pki::Cert x509 = certificate_around(from_hex(kSignaturePublicKey));
    UA_Certificate cert = pki::to_certificate(x509.get());
    Bytes message = from_hex(kSignatureMessage);
    for (const SignatureVector& v : kSignatureVectors) {
        const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(v.policy);
        const Bytes signature = from_hex(v.signature);
        EXPECT_EQ(
            UA_Security_asymmetricVerify(p, &cert, message.data(), message.size(), signature.data(), signature.size()),
            UA_STATUSCODE_GOOD)
            << name_of(p);
        // Flipping one bit of the message must break the signature. The same flip further down
        // restores it, since the next vector uses this buffer again.
        message[17] ^= 0x01;
        EXPECT_EQ(
            UA_Security_asymmetricVerify(p, &cert, message.data(), message.size(), signature.data(), signature.size()),
            UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        message[17] ^= 0x01;
        // The message is intact here, so the refusal is due only to the signature being one byte
        // short.
        EXPECT_EQ(UA_Security_asymmetricVerify(p, &cert, message.data(), message.size(), signature.data(),
                                               signature.size() - 1),
                  UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    }
    UA_Certificate_clear(&cert);
}

// ---- Symmetric chunks ----

TEST(SymmetricChunks, RoundTripForEveryPolicyModeAndLength) {
    size_t count = 0;
    const UA_SecurityPolicy* list = UA_SecurityPolicy_list(&count);
    std::vector<size_t> lengths;
    // 41 lengths in a row meet each remainder modulo the 16-byte block at least twice, and so each
    // possible padding length, including an empty body. The larger sizes add chunks of many
    // blocks.
    for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {255, 256, 1000, 8000});
    for (size_t i = 0; i < count; ++i) {
        const UA_SecurityPolicy* p = &list[i];
        UA_SymmetricKeys keys{};
        // Any keys will do, because the same record seals and opens. Constant inputs give the same
        // keys in each run, so a failure can be repeated. The None policy needs no derivation.
        if (p->id != UA_SECURITYPOLICY_NONE)
            UA_Security_deriveKeys(p, &UA_ByteString_securityPolicyNone, &UA_ByteString_securityPolicyNone, &keys);
        for (UA_UInt32 mode : kModes) {
            for (size_t n : lengths) {
                const Bytes body = pattern(n);
                // 64 spare bytes are enough for the at most 16 of size byte and padding and the 32
                // of signature.
                Bytes chunk = chunk_of(body, 64);
                size_t expected = 0, length = 0, plain = 0;
                // The length announced beforehand must be exactly what sealing then produces, so
                // that a sender can size its buffer with it.
                ASSERT_EQ(UA_Security_symmetricChunkLength(p, mode, kHeader, 8 + n, &expected), UA_STATUSCODE_GOOD);
                ASSERT_EQ(
                    UA_Security_symmetricSeal(p, mode, &keys, chunk.data(), chunk.size(), kHeader, 8 + n, &length),
                    UA_STATUSCODE_GOOD);
                ASSERT_EQ(length, expected);
                // Sealing replaces the 0 in the size field with the length of the whole sealed
                // chunk, written little-endian.
                EXPECT_EQ(chunk[4] | chunk[5] << 8 | chunk[6] << 16 | chunk[7] << 24, static_cast<int>(length));
                const bool encrypted = p->id != UA_SECURITYPOLICY_NONE && mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
                if (encrypted) {
                    // The encrypted part is whole blocks, and the clear header happens to be 16
                    // bytes too, so the total also divides by 16.
                    EXPECT_EQ(length % 16, 0u);
                }
                // An empty body would always compare equal, and a very short one could by chance,
                // so the check for changed bytes needs a longer one.
                if (encrypted && n > 16) {
                    EXPECT_NE(Bytes(chunk.begin() + kHeader + 8, chunk.begin() + kHeader + 8 + n), body);
                }
                ASSERT_EQ(UA_Security_symmetricOpen(p, mode, &keys, chunk.data(), length, kHeader, &plain),
                          UA_STATUSCODE_GOOD)
                    << name_of(p) << " mode " << mode << " body " << n;
                ASSERT_EQ(plain, 8 + n);
                EXPECT_EQ(Bytes(chunk.begin() + kHeader + 8, chunk.begin() + kHeader + 8 + n), body);
            }
        }
        UA_SymmetricKeys_clear(&keys);
    }
}

// The maximum is checked against the length function: max must fit and max + 1 must not. With
// Basic256Sha256, encryption and 8192 bytes, 8176 remain after the header, which is 511 blocks;
// less 32 of signature and 1 size byte that leaves 8143. One byte more needs a 512th block and
// makes the chunk 8208 long.
TEST(SymmetricChunks, MaxPlainFillsTheChunkExactly) {
    for (const UA_SecurityPolicy* p : secured_policies()) {
        for (UA_UInt32 mode : kModes) {
            // 8193 and 8207 lie just past a block boundary and just before the next, so with
            // encryption both must round down to the result for 8192. 65535 and 65536 do the same
            // around a larger boundary.
            for (size_t size : {size_t{8192}, size_t{8193}, size_t{8207}, size_t{65535}, size_t{65536}}) {
                size_t max = 0, at_max = 0, past_max = 0;
                ASSERT_EQ(UA_Security_symmetricMaxPlain(p, mode, size, kHeader, &max), UA_STATUSCODE_GOOD);
                ASSERT_EQ(UA_Security_symmetricChunkLength(p, mode, kHeader, max, &at_max), UA_STATUSCODE_GOOD);
                ASSERT_EQ(UA_Security_symmetricChunkLength(p, mode, kHeader, max + 1, &past_max), UA_STATUSCODE_GOOD);
                EXPECT_LE(at_max, size) << name_of(p) << " mode " << mode;
                EXPECT_GT(past_max, size) << name_of(p) << " mode " << mode;
            }
        }
        size_t max = 0;
        // A chunk with room for the signature alone holds no plaintext.
        const size_t signature_only = kHeader + p->symmetricSignatureLength;
        // No room for plaintext is an error and not a maximum of 0; a single byte more makes it
        // succeed with 1.
        EXPECT_EQ(UA_Security_symmetricMaxPlain(p, UA_MESSAGESECURITYMODE_SIGN, signature_only, kHeader, &max),
                  UA_STATUSCODE_BADINVALIDARGUMENT);
        EXPECT_EQ(UA_Security_symmetricMaxPlain(p, UA_MESSAGESECURITYMODE_SIGN, signature_only + 1, kHeader, &max),
                  UA_STATUSCODE_GOOD);
        EXPECT_EQ(max, 1u);
    }
}

// The region of a sealed chunk flipped, as offsets into the chunk.
struct Region {
    const char* name;
    // Gets the sealed length and the signature length, so that regions near the end can be counted
    // back from there. The lambdas in the table capture nothing and so convert to this plain
    // pointer.
    size_t (*offset)(size_t length, size_t signature);
};
// Offsets 24 and 40 need a body longer than 16 bytes; the test uses 37. The byte before the
// signature is the last of the body when only signing, and the last of the padding when
// encrypting. In that mode the offsets from 16 on hit ciphertext.
const Region kSymmetricRegions[] = {
    {"message type", [](size_t, size_t) -> size_t { return 0; }},
    {"message size", [](size_t, size_t) -> size_t { return 4; }},
    {"channel id", [](size_t, size_t) -> size_t { return 8; }},
    {"token id", [](size_t, size_t) -> size_t { return 12; }},
    {"sequence number", [](size_t, size_t) -> size_t { return 16; }},
    {"request id", [](size_t, size_t) -> size_t { return 20; }},
    {"body start", [](size_t, size_t) -> size_t { return 24; }},
    {"body middle", [](size_t, size_t) -> size_t { return 40; }},
    {"padding or body end", [](size_t length, size_t signature) -> size_t { return length - signature - 1; }},
    {"signature start", [](size_t length, size_t signature) -> size_t { return length - signature; }},
    {"signature end", [](size_t length, size_t) -> size_t { return length - 1; }},
};

TEST(SymmetricChunks, EveryTamperedRegionIsRefused) {
    for (const UA_SecurityPolicy* p : secured_policies()) {
        ChannelKeys keys(p);
        for (UA_UInt32 mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
            Bytes sealed = chunk_of(pattern(37));
            size_t length = 0, plain = 1;
            // 45 is the 37 bytes of body plus 8 for sequence number and request id.
            ASSERT_EQ(
                UA_Security_symmetricSeal(p, mode, &keys.client, sealed.data(), sealed.size(), kHeader, 45, &length),
                UA_STATUSCODE_GOOD);
            sealed.resize(length);
            for (const Region& r : kSymmetricRegions) {
                // Both the lowest and the highest bit are tried, so a comparison that ignores part
                // of a byte is noticed.
                for (UA_Byte bit : {0x01, 0x80}) {
                    Bytes c = sealed;
                    c[r.offset(length, p->symmetricSignatureLength)] ^= bit;
                    // Set to a value other than 0 each time, so that the 0 expected below proves
                    // the refused call reset it.
                    plain = 1;
                    EXPECT_EQ(UA_Security_symmetricOpen(p, mode, &keys.client, c.data(), c.size(), kHeader, &plain),
                              UA_STATUSCODE_BADSECURITYCHECKSFAILED)
                        << name_of(p) << " mode " << mode << " " << r.name;
                    EXPECT_EQ(plain, 0u);
                }
            }
            // Cut short, cut by a block, lengthened by a block, under the
            // other side's keys.
            for (size_t cut : {size_t{1}, size_t{16}}) {
                Bytes c = sealed;
                EXPECT_EQ(UA_Security_symmetricOpen(p, mode, &keys.client, c.data(), c.size() - cut, kHeader, &plain),
                          UA_STATUSCODE_BADSECURITYCHECKSFAILED);
            }
            Bytes longer = sealed;
            // The 16 added zero bytes also keep the alignment.
            longer.resize(longer.size() + 16);
            EXPECT_EQ(UA_Security_symmetricOpen(p, mode, &keys.client, longer.data(), longer.size(), kHeader, &plain),
                      UA_STATUSCODE_BADSECURITYCHECKSFAILED);
            Bytes c = sealed;
            EXPECT_EQ(UA_Security_symmetricOpen(p, mode, &keys.server, c.data(), c.size(), kHeader, &plain),
                      UA_STATUSCODE_BADSECURITYCHECKSFAILED);
            // Only 24 bytes are passed, too few to hold even a signature. The length has to be
            // checked before the signature's place is counted back from the end. The contents of c
            // no longer matter here.
            EXPECT_EQ(UA_Security_symmetricOpen(p, mode, &keys.client, c.data(), kHeader + 8, kHeader, &plain),
                      UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        }
    }
}

// Chunks with a valid signature over bad padding, made with the
// primitives: refused with the same answer as a bad signature. The last
// case is well formed and opens.
TEST(SymmetricChunks, BadPaddingUnderAGoodSignatureGetsTheSameAnswer) {
    const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256);
    ChannelKeys keys(p);
    struct Case {
        const char* name;
        // A well-formed entry is the size byte and that many bytes of the same value. Five bytes
        // of 4 make 27 + 5 + 32 = 64, four blocks; 21 bytes of 20 make 80, five blocks. The size
        // is found from the last byte before the signature, so a final 6 claims two bytes more
        // than were added.
        Bytes padding;  // after the 8 + 19 plaintext bytes, before the signature
        // One code for both kinds of failure means that the answer tells the sender nothing about
        // the decrypted bytes.
        UA_StatusCode expected;
    };
    // 27 plaintext bytes + padding + 32 of signature, in whole blocks.
    const Case cases[] = {
        {"a padding byte differs", {4, 4, 4, 5, 4}, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"size larger than the padding", {4, 4, 4, 4, 6}, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"size past the plaintext", Bytes(21, 60), UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"size 255 in a short chunk", {255, 255, 255, 255, 255}, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"well formed", {4, 4, 4, 4, 4}, UA_STATUSCODE_GOOD},
        {"well formed, a block more", Bytes(21, 20), UA_STATUSCODE_GOOD},
    };
    for (const Case& c : cases) {
        // No spare room is asked for, so the padding lands directly after the 19 bytes of body.
        Bytes chunk = chunk_of(pattern(19), 0);
        chunk.insert(chunk.end(), c.padding.begin(), c.padding.end());
        const size_t total = chunk.size() + p->symmetricSignatureLength;
        ASSERT_EQ((total - kHeader) % 16, 0u) << c.name;
        // The total is 80 or 96 bytes, which fits the lowest byte of the size field; the other
        // three are already 0. It must be set before signing, because the signature covers the
        // header.
        chunk[4] = static_cast<UA_Byte>(total);
        chunk.resize(total);
        // Signing comes first, over header, plaintext and padding. Then everything after the
        // header is encrypted, signature included. This is the order that opening undoes.
        ASSERT_EQ(UA_Security_symmetricSign(p, &keys.client, chunk.data(), total - 32, chunk.data() + total - 32),
                  UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_Security_symmetricEncrypt(p, &keys.client, chunk.data() + kHeader, total - kHeader),
                  UA_STATUSCODE_GOOD);
        size_t plain = 0;
        EXPECT_EQ(UA_Security_symmetricOpen(p, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, &keys.client, chunk.data(), total,
                                            kHeader, &plain),
                  c.expected)
            << c.name;
        // The plaintext is 8 + 19 = 27 bytes, without the padding. A refused chunk must report 0.
        EXPECT_EQ(plain, c.expected == UA_STATUSCODE_GOOD ? 27u : 0u) << c.name;
    }
}

TEST(SymmetricChunks, VerifyComparesTheWholeSignature) {
    const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_AES256_SHA256_RSAPSS);
    ChannelKeys keys(p);
    const Bytes data = pattern(100);
    Bytes signature(32);
    ASSERT_EQ(UA_Security_symmetricSign(p, &keys.server, data.data(), data.size(), signature.data()),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Security_symmetricVerify(p, &keys.server, data.data(), data.size(), signature.data()),
              UA_STATUSCODE_GOOD);
    // The first, a middle and the last of the 32 bytes: a comparison that stopped early or covered
    // only a part would let one of these through.
    for (size_t i : {size_t{0}, size_t{15}, size_t{31}}) {
        Bytes bad = signature;
        bad[i] ^= 0x40;
        EXPECT_EQ(UA_Security_symmetricVerify(p, &keys.server, data.data(), data.size(), bad.data()),
                  UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    }
    // Data and signature are intact here; only the keys belong to the other side.
    EXPECT_EQ(UA_Security_symmetricVerify(p, &keys.client, data.data(), data.size(), signature.data()),
              UA_STATUSCODE_BADSECURITYCHECKSFAILED);
}

// ---- Asymmetric chunks and primitives ----

// Each policy's RSA parameters as the standard names them, checked by
// OpenSSL calls made here: the library's signatures verify, its
// ciphertexts decrypt, and a ciphertext does not decrypt with the other
// OAEP hash.
TEST(Asymmetric, ParametersAsTheStandardNamesThem) {
    // oaep_md is the hash that must decrypt the library's ciphertext and other_md one that must
    // not. Both are null for PKCS #1 v1.5, which has no such hash.
    struct Case {
        UA_SecurityPolicyId policy;
        const EVP_MD* sign_md;
        bool pss;
        int padding;
        const EVP_MD* oaep_md;
        const EVP_MD* other_md;
    };
    const Case cases[] = {
        {UA_SECURITYPOLICY_BASIC128RSA15, EVP_sha1(), false, RSA_PKCS1_PADDING, nullptr, nullptr},
        {UA_SECURITYPOLICY_BASIC256, EVP_sha1(), false, RSA_PKCS1_OAEP_PADDING, EVP_sha1(), EVP_sha256()},
        {UA_SECURITYPOLICY_BASIC256SHA256, EVP_sha256(), false, RSA_PKCS1_OAEP_PADDING, EVP_sha1(), EVP_sha256()},
        {UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP, EVP_sha256(), false, RSA_PKCS1_OAEP_PADDING, EVP_sha1(),
         EVP_sha256()},
        {UA_SECURITYPOLICY_AES256_SHA256_RSAPSS, EVP_sha256(), true, RSA_PKCS1_OAEP_PADDING, EVP_sha256(), EVP_sha1()},
    };
    EVP_PKEY* pkey = pki::shared_key(2048);
    Party party(pkey);
    const Bytes message = pattern(500);
    for (const Case& c : cases) {
        const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(c.policy);
        if (p == nullptr) continue;
        Bytes signature(256);
        size_t signature_length = 0;
        ASSERT_EQ(UA_Security_asymmetricSign(p, &party.key, message.data(), message.size(), signature.data(),
                                             signature.size(), &signature_length),
                  UA_STATUSCODE_GOOD);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        // pctx belongs to md and is released with it, so it gets no free of its own.
        EVP_DigestVerifyInit(md, &pctx, c.sign_md, nullptr, pkey);
        // The padding mode is set first, because OpenSSL accepts a salt length only for PSS. The
        // salt is 32 bytes, as long as a SHA-256 hash.
        if (c.pss) {
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256());
        }
        EXPECT_EQ(EVP_DigestVerify(md, signature.data(), signature_length, message.data(), message.size()), 1)
            << name_of(p);
        EVP_MD_CTX_free(md);

        // Exactly one full block of plaintext, so the ciphertext is a single block of 256 bytes
        // that one OpenSSL call can decrypt.
        const size_t plain_block = UA_SecurityPolicy_asymmetricSizes(p, 2048).plainBlockSize;
        Bytes cipher(256);
        size_t cipher_length = 0;
        ASSERT_EQ(UA_Security_asymmetricEncrypt(p, &party.cert, message.data(), plain_block, cipher.data(),
                                                cipher.size(), &cipher_length),
                  UA_STATUSCODE_GOOD);
        for (const EVP_MD* oaep : {c.oaep_md, c.other_md}) {
            if (oaep == nullptr && c.padding == RSA_PKCS1_OAEP_PADDING) continue;
            EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(pkey, nullptr);
            EVP_PKEY_decrypt_init(dctx);
            EVP_PKEY_CTX_set_rsa_padding(dctx, c.padding);
            // OAEP uses the hash twice, for the label and inside MGF1. Both are set to the same
            // one.
            if (oaep != nullptr) {
                EVP_PKEY_CTX_set_rsa_oaep_md(dctx, oaep);
                EVP_PKEY_CTX_set_rsa_mgf1_md(dctx, oaep);
            }
            Bytes out(256);
            size_t out_length = out.size();
            const int ok = EVP_PKEY_decrypt(dctx, out.data(), &out_length, cipher.data(), cipher_length);
            EVP_PKEY_CTX_free(dctx);
            const bool right = oaep == c.oaep_md;
            // With the matching hash the whole block must come back; with the other one decryption
            // must fail. For PKCS #1 v1.5 both pointers are null, so the comparison counts as
            // right.
            EXPECT_EQ(ok == 1 && out_length == plain_block, right) << name_of(p);
            if (right) {
                EXPECT_EQ(Bytes(out.begin(), out.begin() + plain_block),
                          Bytes(message.begin(), message.begin() + plain_block));
            }
            // Both hashes are null in this case, so a second pass would only repeat the first.
            if (c.padding == RSA_PKCS1_PADDING) break;
        }
        EXPECT_EQ(cipher_length, 256u);
    }
}

TEST(Asymmetric, EncryptionOfAnyLengthInPlace) {
    Party party(pki::shared_key(2048));
    for (const UA_SecurityPolicy* p : secured_policies()) {
        const size_t block = UA_SecurityPolicy_asymmetricSizes(p, 2048).plainBlockSize;
        // The lengths lie on both sides of a block boundary, where the number of RSA blocks
        // changes, and include no data at all.
        for (size_t n : {size_t{0}, size_t{1}, block - 1, block, block + 1, 3 * block}) {
            const Bytes message = pattern(n, 3, 11);
            Bytes buffer = message;
            // Room for four ciphertext blocks; the longest message, 3 * block, needs three. Input
            // and output share this buffer although each block grows, for example from 214 bytes
            // to 256, so the output reaches into plaintext that follows.
            buffer.resize(4 * 256);
            size_t encrypted = 0, decrypted = 0;
            ASSERT_EQ(UA_Security_asymmetricEncrypt(p, &party.cert, buffer.data(), n, buffer.data(), buffer.size(),
                                                    &encrypted),
                      UA_STATUSCODE_GOOD);
            // Rounds up to whole blocks: with a block of 214, 215 bytes give (215 + 213) / 214 = 2
            // blocks, or 512 bytes. No data gives 0.
            EXPECT_EQ(encrypted, (n + block - 1) / block * 256) << name_of(p) << " " << n;
            ASSERT_EQ(UA_Security_asymmetricDecrypt(p, &party.key, buffer.data(), encrypted, buffer.data(),
                                                    buffer.size(), &decrypted),
                      UA_STATUSCODE_GOOD);
            ASSERT_EQ(decrypted, n);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), message);
            // Without ciphertext there is nothing to damage or shorten.
            if (encrypted == 0) continue;
            buffer[encrypted / 2] ^= 0x10;  // some block no longer decrypts
            EXPECT_EQ(UA_Security_asymmetricDecrypt(p, &party.key, buffer.data(), encrypted, buffer.data(),
                                                    buffer.size(), &decrypted),
                      UA_STATUSCODE_BADSECURITYCHECKSFAILED);
            EXPECT_EQ(UA_Security_asymmetricDecrypt(p, &party.key, buffer.data(), encrypted - 1, buffer.data(),
                                                    buffer.size(), &decrypted),
                      UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        }
    }
}

// The sender's key size sets the length of the signature, the receiver's the size of the cipher
// blocks.
struct AsymmetricPair {
    int sender_bits;
    int receiver_bits;
};
// Unequal sizes in both directions show up code that takes one party's key size for the other's.
// Only the 3072-bit receiver brings in the second byte of the padding size.
const AsymmetricPair kPairs[] = {{2048, 2048}, {2048, 3072}, {3072, 2048}};

TEST(AsymmetricChunks, RoundTripForEveryPolicyAndKeySize) {
    for (const AsymmetricPair& pair : kPairs) {
        // Numbers 1 and 2 give the parties different keys even when their sizes are equal.
        Party sender(pki::shared_key(pair.sender_bits, 1));
        Party receiver(pki::shared_key(pair.receiver_bits, 2));
        for (const UA_SecurityPolicy* p : secured_policies()) {
            // Policies limit their key size, so a pair is skipped where either key is too long.
            if (static_cast<UA_UInt32>(pair.receiver_bits) > p->maxAsymmetricKeyBits ||
                static_cast<UA_UInt32>(pair.sender_bits) > p->maxAsymmetricKeyBits)
                continue;
            // 213 and 214 lie next to the 214-byte plain block of a 2048-bit key with SHA-1 OAEP,
            // and 1500 needs several blocks under any of the keys.
            for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{213}, size_t{214}, size_t{500}, size_t{1500}}) {
                const Bytes body = pattern(n);
                Bytes chunk = chunk_of(body, 4096);
                // Asymmetric chunks carry the OPN message type. The other header fields stay as
                // chunk_of wrote them.
                chunk[0] = 'O', chunk[1] = 'P', chunk[2] = 'N';
                size_t expected = 0, length = 0, plain = 0;
                ASSERT_EQ(UA_Security_asymmetricChunkLength(p, pair.sender_bits, pair.receiver_bits, kHeader, 8 + n,
                                                            &expected),
                          UA_STATUSCODE_GOOD);
                ASSERT_EQ(UA_Security_asymmetricSeal(p, &sender.key, &receiver.cert, chunk.data(), chunk.size(),
                                                     kHeader, 8 + n, &length),
                          UA_STATUSCODE_GOOD);
                ASSERT_EQ(length, expected);
                // Everything after the header is whole RSA blocks of the receiver's key, 256 or
                // 384 bytes each.
                EXPECT_EQ((length - kHeader) % (pair.receiver_bits / 8), 0u);
                ASSERT_EQ(
                    UA_Security_asymmetricOpen(p, &receiver.key, &sender.cert, chunk.data(), length, kHeader, &plain),
                    UA_STATUSCODE_GOOD)
                    << name_of(p) << " " << pair.sender_bits << "->" << pair.receiver_bits << " body " << n;
                ASSERT_EQ(plain, 8 + n);
                EXPECT_EQ(Bytes(chunk.begin() + kHeader + 8, chunk.begin() + kHeader + 8 + n), body);
            }
            size_t max = 0, at_max = 0, past_max = 0;
            // A header of 100 bytes this time, so the result has to follow the parameter. With
            // Basic256Sha256 and two 2048-bit keys, 8092 bytes hold 31 blocks of 256; their 31 *
            // 214 = 6634 plain bytes, less 256 of signature and 1 size byte, leave 6377.
            ASSERT_EQ(UA_Security_asymmetricMaxPlain(p, pair.sender_bits, pair.receiver_bits, 8192, 100, &max),
                      UA_STATUSCODE_GOOD);
            UA_Security_asymmetricChunkLength(p, pair.sender_bits, pair.receiver_bits, 100, max, &at_max);
            UA_Security_asymmetricChunkLength(p, pair.sender_bits, pair.receiver_bits, 100, max + 1, &past_max);
            EXPECT_LE(at_max, 8192u);
            EXPECT_GT(past_max, 8192u);
        }
    }
}

// The padding as the receiver sees it after decryption: the size byte,
// that many bytes of its value, and for a receiver key of more than 2048
// bits the high byte of the size; then the sender's signature.
TEST(AsymmetricChunks, PaddingLayoutAfterDecryption) {
    const UA_SecurityPolicy* p = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256);
    for (const AsymmetricPair& pair : kPairs) {
        Party sender(pki::shared_key(pair.sender_bits, 1));
        EVP_PKEY* receiver_key = pki::shared_key(pair.receiver_bits, 2);
        Party receiver(receiver_key);
        const size_t n = 77;
        Bytes chunk = chunk_of(pattern(n), 4096);
        size_t length = 0, decrypted = 0;
        ASSERT_EQ(UA_Security_asymmetricSeal(p, &sender.key, &receiver.cert, chunk.data(), chunk.size(), kHeader, 8 + n,
                                             &length),
                  UA_STATUSCODE_GOOD);
        Bytes plain(4096);
        // The primitive is used because opening the chunk would strip the padding. It starts after
        // the header, which is not encrypted, and writes to a separate buffer.
        ASSERT_EQ(UA_Security_asymmetricDecrypt(p, &receiver.key, chunk.data() + kHeader, length - kHeader,
                                                plain.data(), plain.size(), &decrypted),
                  UA_STATUSCODE_GOOD);
        const size_t block = UA_SecurityPolicy_asymmetricSizes(p, pair.receiver_bits).plainBlockSize;
        const size_t size_bytes = pair.receiver_bits > 2048 ? 2 : 1;
        const size_t signature = pair.sender_bits / 8;
        // The outer modulo turns a full block into 0 when everything already fits. From 2048 to
        // 2048 bits, 8 + 77 + 1 + 256 = 342 leaves 128 over 214, so 86 bytes are added. From 2048
        // to 3072 bits, 8 + 77 + 2 + 256 = 343 leaves 1 over 342, so 341 are.
        const size_t padding = (block - (8 + n + size_bytes + signature) % block) % block;
        ASSERT_EQ(decrypted, 8 + n + size_bytes + padding + signature);
        // Runs to padding inclusive, because the size byte comes first and has the same value as
        // the bytes it counts. For 341 that value is the low byte, 85.
        for (size_t i = 0; i <= padding; ++i) EXPECT_EQ(plain[8 + n + i], padding & 0xFF) << i;
        if (size_bytes == 2) {
            // The high byte follows the padding: 341 >> 8 is 1.
            EXPECT_EQ(plain[8 + n + padding + 1], padding >> 8);
        }
    }
}

TEST(AsymmetricChunks, EveryTamperedRegionIsRefused) {
    Party sender(pki::shared_key(2048, 1));
    Party receiver(pki::shared_key(2048, 2));
    // A third key of the same size, so that the last two checks fail because of the key itself and
    // not its length.
    Party stranger(pki::shared_key(2048, 3));
    for (const UA_SecurityPolicy* p : secured_policies()) {
        Bytes sealed = chunk_of(pattern(300), 2048);
        size_t length = 0, plain = 1;
        ASSERT_EQ(UA_Security_asymmetricSeal(p, &sender.key, &receiver.cert, sealed.data(), sealed.size(), kHeader, 308,
                                             &length),
                  UA_STATUSCODE_GOOD);
        sealed.resize(length);
        // The starts of the four clear header fields: type, size, channel id and token id. They
        // are not encrypted, so only the checks on size and signature can notice a change there.
        std::vector<size_t> offsets = {0, 4, 8, 12};
        // Blocks are 256 bytes, so steps of 128 hit the first byte and the middle of each one.
        for (size_t at = kHeader; at < length; at += 128) offsets.push_back(at);  // every half block
        offsets.push_back(length - 1);
        for (size_t at : offsets) {
            Bytes c = sealed;
            c[at] ^= 0x04;
            plain = 1;
            EXPECT_EQ(UA_Security_asymmetricOpen(p, &receiver.key, &sender.cert, c.data(), c.size(), kHeader, &plain),
                      UA_STATUSCODE_BADSECURITYCHECKSFAILED)
                << name_of(p) << " offset " << at;
            EXPECT_EQ(plain, 0u);
        }
        // Without one byte the last block is incomplete. Without 256 the remaining blocks still
        // decrypt, so the refusal has to come from the size or the signature.
        for (size_t cut : {size_t{1}, size_t{256}}) {
            Bytes c = sealed;
            EXPECT_EQ(
                UA_Security_asymmetricOpen(p, &receiver.key, &sender.cert, c.data(), c.size() - cut, kHeader, &plain),
                UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        }
        Bytes c = sealed;
        // Here the receiver's key still decrypts the chunk, and it is the signature that doesn't
        // fit the certificate. The next check is the reverse: the right certificate with a key
        // that can't decrypt.
        EXPECT_EQ(UA_Security_asymmetricOpen(p, &receiver.key, &stranger.cert, c.data(), c.size(), kHeader, &plain),
                  UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        // Starts from the sealed bytes again, since opening works in place and may have changed c.
        c = sealed;
        EXPECT_EQ(UA_Security_asymmetricOpen(p, &stranger.key, &sender.cert, c.data(), c.size(), kHeader, &plain),
                  UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    }
}

// ---- Certificates and keys ----

TEST(CertificatesAndKeys, DerAndPemFilesLoad) {
    pki::TempDir dir;
    EVP_PKEY* pkey = pki::shared_key(2048);
    pki::Cert x509 = pki::make_cert(pki::CertFields{}, pkey);
    const Bytes der = pki::der(x509.get());
    pki::write_file(dir / "cert.der", der);
    pki::write_file(dir / "cert.pem", pki::pem(x509.get()));
    pki::write_file(dir / "key.der", pki::der_private(pkey));
    pki::write_file(dir / "key.pem", pki::pem_private(pkey));
    // Of the same size as the key under test, so that the later mismatch can't be decided by
    // length.
    UA_PrivateKey other = pki::to_private_key(pki::shared_key(2048, 1));
    for (const char* name : {"cert.der", "cert.pem"}) {
        UA_Certificate cert;
        ASSERT_EQ(UA_Certificate_load((dir / name).c_str(), &cert), UA_STATUSCODE_GOOD) << name;
        // The record keeps the DER form whichever file it came from, so the PEM file must give the
        // same bytes.
        EXPECT_EQ(Bytes(cert.der.data, cert.der.data + cert.der.length), der);
        EXPECT_EQ(UA_Certificate_keyBits(&cert), 2048u);
        UA_String uri;
        ASSERT_EQ(UA_Certificate_applicationUri(&cert, &uri), UA_STATUSCODE_GOOD);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(uri.data), uri.length), "urn:test:application");
        // The URI is handed over to the caller, who releases it.
        UA_String_deleteMembers(&uri);
        for (const char* key_name : {"key.der", "key.pem"}) {
            UA_PrivateKey key;
            ASSERT_EQ(UA_PrivateKey_load((dir / key_name).c_str(), &key), UA_STATUSCODE_GOOD) << key_name;
            EXPECT_EQ(UA_PrivateKey_keyBits(&key), 2048u);
            EXPECT_TRUE(UA_PrivateKey_matches(&key, &cert));
            UA_PrivateKey_clear(&key);
            // The second call is deliberate: clearing a record that is already clear must do no
            // harm. The certificate below gets the same test.
            UA_PrivateKey_clear(&key);
        }
        EXPECT_FALSE(UA_PrivateKey_matches(&other, &cert));
        UA_Certificate_clear(&cert);
        UA_Certificate_clear(&cert);
    }
    UA_PrivateKey_clear(&other);
    UA_Byte print[UA_THUMBPRINT_LENGTH], expected[UA_THUMBPRINT_LENGTH];
    ASSERT_EQ(UA_Security_thumbprint(der.data(), der.size(), print), UA_STATUSCODE_GOOD);
    // The thumbprint is the SHA-1 hash of the complete DER encoding, computed here by OpenSSL for
    // comparison.
    EVP_Digest(der.data(), der.size(), expected, nullptr, EVP_sha1(), nullptr);
    EXPECT_EQ(to_hex(print, sizeof print), to_hex(expected, sizeof expected));
}

TEST(CertificatesAndKeys, ChainBytesGiveTheFirstCertificate) {
    EVP_PKEY* ca_key = pki::shared_key(2048, 1);
    pki::Cert ca = pki::make_ca("test ca", ca_key);
    pki::Cert leaf = pki::make_cert(pki::CertFields{}, pki::shared_key(2048), ca.get(), ca_key);
    Bytes chain = pki::der(leaf.get());
    // Taken before the CA's bytes are appended, to have the length of the leaf alone.
    const size_t leaf_length = chain.size();
    const Bytes ca_der = pki::der(ca.get());
    // A chain is plain concatenation with the leaf in front. Each DER certificate states its own
    // length, which is how the parser knows where the first one ends.
    chain.insert(chain.end(), ca_der.begin(), ca_der.end());
    UA_Certificate cert;
    ASSERT_EQ(UA_Certificate_fromBytes(chain.data(), chain.size(), &cert), UA_STATUSCODE_GOOD);
    EXPECT_EQ(Bytes(cert.der.data, cert.der.data + cert.der.length), pki::der(leaf.get()));
    EXPECT_EQ(static_cast<size_t>(cert.der.length), leaf_length);
    UA_Certificate_clear(&cert);
}

// Bad input gets its code and leaves the record empty.
TEST(CertificatesAndKeys, BadInputIsRefusedAndLeavesNothing) {
    pki::TempDir dir;
    EVP_PKEY* pkey = pki::shared_key(2048);
    pki::Cert x509 = pki::make_cert(pki::CertFields{}, pkey);
    const Bytes der = pki::der(x509.get());
    pki::write_file(dir / "garbage", std::string("not a certificate at all"));
    // The first half of a real certificate: it begins correctly, but the length it states runs
    // past the end of the file.
    pki::write_file(dir / "truncated.der", Bytes(der.begin(), der.begin() + der.size() / 2));
    pki::write_file(dir / "cert.der", der);
    // UA_PrivateKey_load is given no passphrase, so this key can't be read, and as a certificate
    // it is the wrong kind of content.
    pki::write_file(dir / "encrypted.pem", pki::pem_private(pkey, "secret"));
    pki::write_file(dir / "empty", std::string());
    // The frame is valid PEM, but the text inside decodes to only three bytes, which are no
    // certificate.
    pki::write_file(dir / "bad.pem", std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
    struct Case {
        // Each file goes through both loaders, and each loader has its own expected code.
        const char* file;
        UA_StatusCode certificate;
        UA_StatusCode key;
    };
    // A path that is no readable file gives BadNotFound from both loaders. Content that can't be
    // parsed gives the code of the loader concerned. The last row is a valid certificate, which
    // still must not load as a key.
    const Case cases[] = {
        {"missing", UA_STATUSCODE_BADNOTFOUND, UA_STATUSCODE_BADNOTFOUND},
        {"", UA_STATUSCODE_BADNOTFOUND, UA_STATUSCODE_BADNOTFOUND},  // the directory itself
        {"garbage", UA_STATUSCODE_BADCERTIFICATEINVALID, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"truncated.der", UA_STATUSCODE_BADCERTIFICATEINVALID, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"empty", UA_STATUSCODE_BADCERTIFICATEINVALID, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"bad.pem", UA_STATUSCODE_BADCERTIFICATEINVALID, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"encrypted.pem", UA_STATUSCODE_BADCERTIFICATEINVALID, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"cert.der", UA_STATUSCODE_GOOD, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    };
    for (const Case& c : cases) {
        UA_Certificate cert;
        UA_PrivateKey key;
        EXPECT_EQ(UA_Certificate_load((dir / c.file).c_str(), &cert), c.certificate) << c.file;
        EXPECT_EQ(UA_PrivateKey_load((dir / c.file).c_str(), &key), c.key) << c.file;
        // Checked without a condition, because no row holds a key that loads.
        EXPECT_EQ(key.handle, nullptr);
        if (c.certificate != UA_STATUSCODE_GOOD) {
            EXPECT_EQ(cert.handle, nullptr);
            EXPECT_EQ(cert.der.data, nullptr);
        }
        // Runs for refused files too, so a record left by a failed load must be fit for clearing.
        UA_Certificate_clear(&cert);
    }
    pki::CertFields no_uri;
    // make_cert then writes an alternative name with only the DNS name and the IP address, so the
    // extension exists but holds no URI.
    no_uri.uri.clear();
    pki::Cert bare = pki::make_cert(no_uri, pkey);
    UA_Certificate cert = pki::to_certificate(bare.get());
    UA_String uri;
    EXPECT_EQ(UA_Certificate_applicationUri(&cert, &uri), UA_STATUSCODE_BADCERTIFICATEURIINVALID);
    // The refused call leaves the string empty, so there is nothing to release.
    EXPECT_EQ(uri.data, nullptr);
    UA_Certificate_clear(&cert);
}

}  // namespace
