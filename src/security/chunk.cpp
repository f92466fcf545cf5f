// Secured chunks: their lengths, the most plaintext a chunk holds, and
// sealing (padding, signature, encryption) and opening them, for the
// symmetric chunks (MSG, CLO) and the asymmetric ones (OPN).
#include <cstdint>
#include <cstring>

#include "core/wire.h"
#include "security/security_internal.h"
#include "security/symmetric.h"

namespace ua {
namespace {

// Every operation first turns a policy, with a mode or a pair of key sizes, into a Layout, and the
// length arithmetic, padding and checks then work from that Layout alone. Sealing computes the
// final length, writes it into the header, pads, signs and then encrypts in place. Opening goes
// backwards: it checks the lengths, decrypts in place, verifies the signature and strips the
// padding. The header stays readable but is covered by the signature, so it must be complete
// before sealing starts. Symmetric chunks share one pair of routines, whether the context comes
// from the caller or is made for a single call.
constexpr std::size_t kMessageSizeOffset = 4;
// The size field takes bytes 4 to 7, so a header of at least 8 bytes keeps it clear of the
// plaintext and of the encrypted part.
constexpr std::size_t kMinHeader = 8;

// What securing a chunk adds to it.
struct Layout {
    // A default Layout means no security: nothing is added and lengths are plain sums. The block
    // sizes stay zero unless encrypt is set, so code that divides by them must test encrypt first.
    bool sign = false;
    bool encrypt = false;
    std::size_t signature = 0;    // bytes of the signature
    std::size_t plain_block = 0;  // of the encryption
    std::size_t cipher_block = 0;
    std::size_t size_bytes = 0;  // of the padding size: 1, or 2 for large asymmetric keys
};

UA_StatusCode symmetric_layout(const UA_SecurityPolicy* policy, UA_UInt32 mode, Layout* out) {
    if (policy == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The mode is checked before the policy is asked whether it secures anything, so an
    // out-of-range mode is rejected even under a policy without security.
    if (mode < UA_MESSAGESECURITYMODE_NONE || mode > UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return UA_STATUSCODE_BADSECURITYMODEREJECTED;
    *out = Layout{};
    if (!secured(policy) || mode == UA_MESSAGESECURITYMODE_NONE) return UA_STATUSCODE_GOOD;
    out->sign = true;
    // In sign-only mode size_bytes stays 0, because such chunks carry no padding and no padding
    // size.
    out->signature = policy->symmetricSignatureLength;
    if (mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
        out->encrypt = true;
        // Plaintext and ciphertext blocks are equally long here, so encryption keeps the length of
        // the padded data.
        out->plain_block = out->cipher_block = policy->encryptingBlockSize;
        out->size_bytes = 1;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode asymmetric_layout(const UA_SecurityPolicy* policy, UA_UInt32 sender_bits, UA_UInt32 receiver_bits,
                                Layout* out) {
    if (policy == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *out = Layout{};
    if (!secured(policy)) return UA_STATUSCODE_GOOD;
    // The signature is made with the sender's key and the encryption with the receiver's, so each
    // side's sizes come from a different key. Swapping the two goes unnoticed while both keys have
    // the same size.
    const UA_AsymmetricSizes sender = UA_SecurityPolicy_asymmetricSizes(policy, sender_bits);
    const UA_AsymmetricSizes receiver = UA_SecurityPolicy_asymmetricSizes(policy, receiver_bits);
    // Zero sizes mean the key does not serve this policy. Stopping here also keeps a zero
    // plain_block out of the divisions below.
    if (sender.signatureLength == 0 || receiver.plainBlockSize == 0) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    out->sign = out->encrypt = true;
    out->signature = sender.signatureLength;
    out->plain_block = receiver.plainBlockSize;
    out->cipher_block = receiver.cipherBlockSize;
    out->size_bytes = receiver.extraPaddingByte ? 2 : 1;
    return UA_STATUSCODE_GOOD;
}

// The padding bytes after the size byte that fill the last plaintext block.
std::size_t padding_count(const Layout& l, std::size_t plain) {
    // Call this only for an encrypting layout. With 16-byte blocks, a 32-byte signature, one size
    // byte and 10 bytes of plaintext, used is 43 % 16 = 11 and the result is 5, which makes 48
    // bytes in all.
    const std::size_t used = (plain + l.size_bytes + l.signature) % l.plain_block;
    // The second remainder turns a full block into 0, so data that already ends on a block
    // boundary gets no extra block.
    return (l.plain_block - used) % l.plain_block;
}

UA_StatusCode chunk_length(const Layout& l, std::size_t header, std::size_t plain, std::size_t* out) {
    // Both lengths are capped before they are added, so that with a 64-bit size_t the sums below
    // cannot wrap. The total is then held to the same limit because the size field has 32 bits.
    if (header < kMinHeader || plain > UINT32_MAX || header > UINT32_MAX) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::uint64_t total = header + plain + l.signature;
    if (l.encrypt) {
        const std::uint64_t padded = plain + l.size_bytes + padding_count(l, plain) + l.signature;
        // The padded length is a whole number of plaintext blocks, so the division is exact. Each
        // block then grows to its ciphertext size: 380 padded bytes in 190-byte blocks become two
        // 256-byte blocks, or 512 bytes after the header.
        total = header + padded / l.plain_block * l.cipher_block;
    }
    if (total > UINT32_MAX) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    *out = static_cast<std::size_t>(total);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode max_plain(const Layout& l, std::size_t chunk_size, std::size_t header, std::size_t* out) {
    if (header < kMinHeader || chunk_size <= header) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::size_t room = chunk_size - header;
    // A partial ciphertext block cannot be used, so the room is rounded down before it is
    // converted to plaintext bytes. With a chunk of 1005, a header of 24 and 16-byte blocks, 981
    // becomes 976; less a 32-byte signature and one size byte, 943 remain.
    if (l.encrypt) room = room / l.cipher_block * l.plain_block;
    const std::size_t taken = l.signature + l.size_bytes;
    // A chunk with room for the additions but for no plaintext byte is refused too, so a
    // successful result is at least 1.
    if (room <= taken) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *out = room - taken;
    return UA_STATUSCODE_GOOD;
}

// Writes the padding after the plaintext and returns where it ends.
std::size_t write_padding(const Layout& l, UA_Byte* chunk, std::size_t end_of_plain, std::size_t plain) {
    const std::size_t n = padding_count(l, plain);
    const auto low = static_cast<UA_Byte>(n & 0xFF);
    // The size byte and the n padding bytes all hold the same value, so one fill of n + 1 bytes
    // writes both.
    std::memset(chunk + end_of_plain, low, n + 1);
    std::size_t end = end_of_plain + n + 1;
    // The high byte of the count comes last, just before the signature. For n = 300 there are 301
    // bytes of 0x2C followed by one 0x01.
    if (l.size_bytes == 2) chunk[end++] = static_cast<UA_Byte>(n >> 8);
    return end;
}

// All ones when a < b, else zero, without a branch on either.
std::size_t mask_lt(std::size_t a, std::size_t b) {
    // The expression leaves the borrow of a - b in the top bit, correct also when the operands
    // differ by more than half the range. Shifting it down and subtracting it from zero spreads it
    // over the word: 3 < 5 gives all ones, 5 < 5 gives zero.
    return std::size_t{0} - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> (sizeof(std::size_t) * 8 - 1));
}

// Checks the padding at the end of the decrypted bytes region[0, avail)
// (signature taken off), with as many reads and comparisons whatever the
// padding says: the loop runs over the longest padding the layout allows
// or the whole region, whichever is shorter. *plain gets the plaintext's
// length when it returns true.
bool padding_valid(const Layout& l, const UA_Byte* region, std::size_t avail, std::size_t* plain) {
    // The caller must ensure that avail is at least size_bytes, or the reads at the end of the
    // region fall before its start.
    const std::size_t tail = l.size_bytes - 1;  // bytes after the last padding byte
    const std::size_t high = tail != 0 ? region[avail - 1] : 0;
    const std::size_t low = region[avail - 1 - tail];
    const std::size_t n = low | high << 8;  // padding bytes after the size byte
    const std::size_t longest = (tail != 0 ? 0xFFFF : 0xFF) + 1;
    // The span is also cut to the region, so a count that claims more padding than there is cannot
    // lead to a read before the region; such a count fails the fits test instead.
    const std::size_t span = avail - tail < longest ? avail - tail : longest;
    std::size_t diff = 0;
    // The loop walks backwards from the size byte. The mask keeps only differences at i <= n, and
    // later bytes are read but do not count. With 16 bytes available and a last byte of 5,
    // positions 0 to 5 must all be 5, and 10 bytes of plaintext remain.
    for (std::size_t i = 0; i < span; ++i) diff |= mask_lt(i, n + 1) & (region[avail - 1 - tail - i] ^ low);
    // The mask also clears *plain when the count is too large, where the subtraction below would
    // wrap.
    const std::size_t fits = mask_lt(n + tail, avail);  // n + 1 + tail <= avail
    const std::size_t good = fits & (std::size_t{0} - static_cast<std::size_t>(diff == 0));
    *plain = good & (avail - (n + 1 + tail));
    return good != 0;
}

// The lengths that cannot be a sealed chunk's, known before decryption.
bool open_lengths_fit(const Layout& l, std::size_t chunk_length, std::size_t header) {
    // The order matters: the subtraction below is valid only once chunk_length is known to reach
    // header.
    if (header < kMinHeader || chunk_length < header) return false;
    const std::size_t secured_length = chunk_length - header;
    if (!l.encrypt) return secured_length >= l.signature;
    // This tests only for whole, non-empty ciphertext blocks. Whether they can hold the signature
    // and padding size is left to the callers, which compare in plaintext bytes.
    return secured_length > 0 && secured_length % l.cipher_block == 0;
}

void set_message_size(UA_Byte* chunk, std::size_t total) {
    // The size must be in place before signing, since the signature runs from the first byte of
    // the chunk. It is the final length, after encryption.
    put_le<4>(chunk + kMessageSizeOffset, total);
}

UA_StatusCode seal_checks(const UA_Byte* chunk, std::size_t capacity, std::size_t total) {
    if (chunk == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // This runs before the first write, so a buffer that is too small is left unchanged.
    return total <= capacity ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

// The checks after decryption: the signature and the padding, both always,
// then one answer.
UA_StatusCode finish_open(const Layout& l, bool signature_ok, UA_Byte* chunk, std::size_t header, std::size_t decrypted,
                          std::size_t* plain_length) {
    // Callers have already made sure that decrypted covers the signature, so this cannot wrap.
    // Without encryption it is the final plaintext length.
    std::size_t plain = decrypted - l.signature;
    bool padding_ok = true;
    if (l.encrypt) padding_ok = padding_valid(l, chunk + header, decrypted - l.signature, &plain);
    // The single & evaluates both operands, and both failures give the same status and a length of
    // 0, so the caller cannot tell which check failed.
    const bool ok = signature_ok & padding_ok;
    *plain_length = ok ? plain : 0;
    return ok ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

}  // namespace
}  // namespace ua

UA_StatusCode UA_Security_symmetricChunkLength(const UA_SecurityPolicy* policy, UA_UInt32 mode, size_t headerLength,
                                               size_t plainLength, size_t* chunkLength) {
    ua::Layout l;
    UA_StatusCode status = ua::symmetric_layout(policy, mode, &l);
    // A policy or mode error takes precedence over a null output pointer.
    if (status != UA_STATUSCODE_GOOD || chunkLength == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    return ua::chunk_length(l, headerLength, plainLength, chunkLength);
}

UA_StatusCode UA_Security_symmetricMaxPlain(const UA_SecurityPolicy* policy, UA_UInt32 mode, size_t chunkSize,
                                            size_t headerLength, size_t* maxPlain) {
    ua::Layout l;
    UA_StatusCode status = ua::symmetric_layout(policy, mode, &l);
    if (status != UA_STATUSCODE_GOOD || maxPlain == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    return ua::max_plain(l, chunkSize, headerLength, maxPlain);
}

namespace ua {
namespace {

// Whether the policy and mode sign the chunks, so that sealing or opening
// takes a context.
bool signs(const UA_SecurityPolicy* policy, UA_UInt32 mode) {
    // This must agree with the cases in which symmetric_layout sets sign. An invalid mode gives
    // false here, so no context is made and the layout step reports the error.
    return secured(policy) && (mode == UA_MESSAGESECURITYMODE_SIGN || mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
}

// Sealing and opening under a context, or under none (null) when it could
// not be made: then the first step that needs it answers `missing`.
UA_StatusCode seal_with(const UA_SecurityPolicy* policy, UA_UInt32 mode, const SymmetricContext* context,
                        UA_StatusCode missing, UA_Byte* chunk, std::size_t capacity, std::size_t header,
                        std::size_t plain, std::size_t* out_length) {
    Layout l;
    std::size_t total = 0;
    UA_StatusCode status = symmetric_layout(policy, mode, &l);
    if (status == UA_STATUSCODE_GOOD && out_length == nullptr) status = UA_STATUSCODE_BADINVALIDARGUMENT;
    if (status == UA_STATUSCODE_GOOD) status = chunk_length(l, header, plain, &total);
    if (status == UA_STATUSCODE_GOOD) status = seal_checks(chunk, capacity, total);
    if (status != UA_STATUSCODE_GOOD) return status;
    // From here on the chunk is modified, and a later failure leaves it partly sealed.
    set_message_size(chunk, total);
    std::size_t end = header + plain;
    if (l.encrypt) end = write_padding(l, chunk, end, plain);
    // The padding is signed too, so it has to be written first. A null context requires `missing`
    // to be a failure, because the encryption step dereferences the context whenever the status is
    // good.
    if (l.sign) status = context != nullptr ? context_sign(*context, chunk, end, chunk + end) : missing;
    // Encryption starts after the header and takes in the signature, in place. The range is a
    // whole number of blocks thanks to the padding.
    if (status == UA_STATUSCODE_GOOD && l.encrypt) status = context_crypt(*context, chunk + header, total - header);
    if (status == UA_STATUSCODE_GOOD) *out_length = total;
    return status;
}

UA_StatusCode open_with(const UA_SecurityPolicy* policy, UA_UInt32 mode, const SymmetricContext* context,
                        UA_StatusCode missing, UA_Byte* chunk, std::size_t length, std::size_t header,
                        std::size_t* plain_length) {
    Layout l;
    UA_StatusCode status = symmetric_layout(policy, mode, &l);
    if (status == UA_STATUSCODE_GOOD && (chunk == nullptr || plain_length == nullptr))
        status = UA_STATUSCODE_BADINVALIDARGUMENT;
    if (status != UA_STATUSCODE_GOOD) return status;
    *plain_length = 0;
    // The second test relies on the first for a subtraction that does not wrap. With a 32-byte
    // signature and 16-byte blocks, 32 encrypted bytes are whole blocks but cannot also hold the
    // size byte, so 48 is the least accepted.
    if (!open_lengths_fit(l, length, header) || (l.encrypt && length - header < l.signature + l.size_bytes))
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    if (!l.sign) {
        *plain_length = length - header;
        return UA_STATUSCODE_GOOD;
    }
    if (l.encrypt) {
        // The signature lies inside the encrypted part, so decryption must come first. It
        // overwrites the chunk, which stays changed even if the checks then fail.
        status = context != nullptr ? context_crypt(*context, chunk + header, length - header) : missing;
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    const std::size_t signed_end = length - l.signature;
    // In sign-only mode a null context counts as a bad signature, so the caller gets the general
    // security failure and not `missing`.
    const bool signature_ok =
        context != nullptr && context_verify(*context, chunk, signed_end, chunk + signed_end) == UA_STATUSCODE_GOOD;
    return finish_open(l, signature_ok, chunk, header, length - header, plain_length);
}

// A context made for one call of the public functions, when the policy
// and mode take one.
struct CallContext {
    // The context starts out empty, so the destructor has something valid to clear even when the
    // policy and mode need no keys.
    SymmetricContext context = empty_context();
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    CallContext(const UA_SecurityPolicy* policy, UA_UInt32 mode, const UA_SymmetricKeys* keys, CipherUse cipher) {
        // When nothing is signed the keys are not looked at and status stays good. Sign-only mode
        // asks for no cipher.
        if (signs(policy, mode))
            status = make_context(&context, policy, keys,
                                  mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT ? cipher : CipherUse::kNone);
    }
    ~CallContext() { clear_context(&context); }
    // The destructor clears the context, so each one keeps a single owner.
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;
    const SymmetricContext* get() const { return context.policy != nullptr ? &context : nullptr; }
};

}  // namespace

UA_StatusCode seal_symmetric(const SymmetricContext& context, UA_UInt32 mode, UA_Byte* chunk, std::size_t capacity,
                             std::size_t header, std::size_t plain, std::size_t* length) {
    // The context is never null here, so the good status passed as `missing` is never returned.
    return seal_with(context.policy, mode, &context, UA_STATUSCODE_GOOD, chunk, capacity, header, plain, length);
}

UA_StatusCode open_symmetric(const SymmetricContext& context, UA_UInt32 mode, UA_Byte* chunk, std::size_t length,
                             std::size_t header, std::size_t* plain) {
    return open_with(context.policy, mode, &context, UA_STATUSCODE_GOOD, chunk, length, header, plain);
}

}  // namespace ua

UA_StatusCode UA_Security_symmetricSeal(const UA_SecurityPolicy* policy, UA_UInt32 mode, const UA_SymmetricKeys* keys,
                                        UA_Byte* chunk, size_t capacity, size_t headerLength, size_t plainLength,
                                        size_t* chunkLength) {
    // A failure to make the context is kept in c.status and surfaces only at the signing step, so
    // errors in the mode, lengths or buffer are reported first. The context is cleared when the
    // call returns.
    const ua::CallContext c(policy, mode, keys, ua::CipherUse::kEncrypt);
    return ua::seal_with(policy, mode, c.get(), c.status, chunk, capacity, headerLength, plainLength, chunkLength);
}

UA_StatusCode UA_Security_symmetricOpen(const UA_SecurityPolicy* policy, UA_UInt32 mode, const UA_SymmetricKeys* keys,
                                        UA_Byte* chunk, size_t chunkLength, size_t headerLength, size_t* plainLength) {
    // With encryption, a failed context is reported from the decryption step, after the length
    // checks.
    const ua::CallContext c(policy, mode, keys, ua::CipherUse::kDecrypt);
    return ua::open_with(policy, mode, c.get(), c.status, chunk, chunkLength, headerLength, plainLength);
}

UA_StatusCode UA_Security_asymmetricChunkLength(const UA_SecurityPolicy* policy, UA_UInt32 senderKeyBits,
                                                UA_UInt32 receiverKeyBits, size_t headerLength, size_t plainLength,
                                                size_t* chunkLength) {
    ua::Layout l;
    UA_StatusCode status = ua::asymmetric_layout(policy, senderKeyBits, receiverKeyBits, &l);
    if (status != UA_STATUSCODE_GOOD || chunkLength == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    return ua::chunk_length(l, headerLength, plainLength, chunkLength);
}

UA_StatusCode UA_Security_asymmetricMaxPlain(const UA_SecurityPolicy* policy, UA_UInt32 senderKeyBits,
                                             UA_UInt32 receiverKeyBits, size_t chunkSize, size_t headerLength,
                                             size_t* maxPlain) {
    ua::Layout l;
    UA_StatusCode status = ua::asymmetric_layout(policy, senderKeyBits, receiverKeyBits, &l);
    if (status != UA_STATUSCODE_GOOD || maxPlain == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    // With a 256-byte signature, one size byte, 190-byte plaintext and 256-byte ciphertext blocks,
    // a chunk of 8192 and a header of 100 give 31 blocks, 5890 bytes, and so 5633 bytes of
    // plaintext.
    return ua::max_plain(l, chunkSize, headerLength, maxPlain);
}

UA_StatusCode UA_Security_asymmetricSeal(const UA_SecurityPolicy* policy, const UA_PrivateKey* ownKey,
                                         const UA_Certificate* receiver, UA_Byte* chunk, size_t capacity,
                                         size_t headerLength, size_t plainLength, size_t* chunkLength) {
    ua::Layout l;
    std::size_t total = 0;
    // The own key is the sender's here and the certificate the receiver's; opening passes them the
    // other way round.
    UA_StatusCode status =
        ua::asymmetric_layout(policy, UA_PrivateKey_keyBits(ownKey), UA_Certificate_keyBits(receiver), &l);
    if (status == UA_STATUSCODE_GOOD && chunkLength == nullptr) status = UA_STATUSCODE_BADINVALIDARGUMENT;
    if (status == UA_STATUSCODE_GOOD) status = ua::chunk_length(l, headerLength, plainLength, &total);
    if (status == UA_STATUSCODE_GOOD) status = ua::seal_checks(chunk, capacity, total);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::set_message_size(chunk, total);
    std::size_t end = headerLength + plainLength;
    // An asymmetric layout sets sign and encrypt together, so past this point both apply and
    // encrypt needs no test.
    if (!l.sign) {
        *chunkLength = total;
        return UA_STATUSCODE_GOOD;
    }
    end = ua::write_padding(l, chunk, end, plainLength);
    std::size_t written = 0;
    status = UA_Security_asymmetricSign(policy, ownKey, chunk, end, chunk + end, capacity - end, &written);
    std::size_t encrypted = 0;
    // The input is the plaintext, padding and signature, and the output overwrites it from the
    // same address.
    if (status == UA_STATUSCODE_GOOD)
        status = UA_Security_asymmetricEncrypt(policy, receiver, chunk + headerLength, end + written - headerLength,
                                               chunk + headerLength, capacity - headerLength, &encrypted);
    // The size field was signed with the predicted total, so a different encrypted length would
    // make the header wrong. *chunkLength is set only when the two agree.
    if (status == UA_STATUSCODE_GOOD && headerLength + encrypted != total) status = UA_STATUSCODE_BADINTERNALERROR;
    if (status == UA_STATUSCODE_GOOD) *chunkLength = total;
    return status;
}

UA_StatusCode UA_Security_asymmetricOpen(const UA_SecurityPolicy* policy, const UA_PrivateKey* ownKey,
                                         const UA_Certificate* sender, UA_Byte* chunk, size_t chunkLength,
                                         size_t headerLength, size_t* plainLength) {
    ua::Layout l;
    UA_StatusCode status =
        ua::asymmetric_layout(policy, UA_Certificate_keyBits(sender), UA_PrivateKey_keyBits(ownKey), &l);
    if (status == UA_STATUSCODE_GOOD && (chunk == nullptr || plainLength == nullptr))
        status = UA_STATUSCODE_BADINVALIDARGUMENT;
    if (status != UA_STATUSCODE_GOOD) return status;
    *plainLength = 0;
    if (!ua::open_lengths_fit(l, chunkLength, headerLength)) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    if (!l.sign) {
        *plainLength = chunkLength - headerLength;
        return UA_STATUSCODE_GOOD;
    }
    // A sealed chunk decrypts into whole plaintext blocks. A block that does
    // not still leaves the signature checked, over what the buffer holds,
    // so that a failed decryption takes the path of a bad signature.
    const std::size_t decrypted = (chunkLength - headerLength) / l.cipher_block * l.plain_block;
    // Besides rejecting chunks too short for a signature and padding size, this keeps signed_end
    // from wrapping and satisfies the precondition of padding_valid.
    if (decrypted < l.signature + l.size_bytes) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    std::size_t written = 0;
    status = UA_Security_asymmetricDecrypt(policy, ownKey, chunk + headerLength, chunkLength - headerLength,
                                           chunk + headerLength, chunkLength - headerLength, &written);
    // A decryption that succeeds with an unexpected length counts as failed, since the signature's
    // position is computed from the expected one.
    const bool decrypt_ok = status == UA_STATUSCODE_GOOD && written == decrypted;
    const std::size_t signed_end = headerLength + decrypted - l.signature;
    // The verification runs whatever decrypt_ok says, and its result is combined only afterwards.
    // Moving the call behind decrypt_ok would skip it after a failed decryption.
    const bool signature_ok = UA_Security_asymmetricVerify(policy, sender, chunk, signed_end, chunk + signed_end,
                                                           l.signature) == UA_STATUSCODE_GOOD;
    return ua::finish_open(l, decrypt_ok && signature_ok, chunk, headerLength, decrypted, plainLength);
}
