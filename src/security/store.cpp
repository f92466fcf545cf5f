// The certificate store: the certificates and revocation lists of its
// directories, and the check of a peer's certificate against them with the
// standard's code for each failure. OpenSSL builds and checks the chain;
// what it finds is collected and answered in the standard's order, beside
// the checks OpenSSL does not make (trust list, policy, URI, host name, key
// usage).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "security/openssl_util.h"

namespace ua {
namespace {

// Loads certificates and revocation lists from the four directories of a store into OpenSSL
// stacks, and judges a peer's certificate against them. Loading fills fresh stacks and moves them
// into the UA_CertificateStore once each directory has been read; they are held there as void
// pointers that certs_of and crls_of cast back. A check parses the peer's bytes, lets OpenSSL
// build the chain while collect gathers its errors as bits of one unsigned, and hands those bits
// to verdict, which adds the remaining checks and returns the first failure. Initialise the store
// first, then load it.
void free_certs(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
void free_crls(STACK_OF(X509_CRL) * s) {
    sk_X509_CRL_pop_free(s, X509_CRL_free);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), FreeWith<free_certs>>;
using CrlStackPtr = std::unique_ptr<STACK_OF(X509_CRL), FreeWith<free_crls>>;
using StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;

// Certificates a peer may send after its own, at most.
constexpr int kMaxPeerChain = 8;

STACK_OF(X509) * certs_of(void* p) {
    return static_cast<STACK_OF(X509)*>(p);
}
STACK_OF(X509_CRL) * crls_of(void* p) {
    return static_cast<STACK_OF(X509_CRL)*>(p);
}

// False when the joined path does not fit. snprintf returns the length it wanted to write, so a
// size of 8 takes "abc/def" (7 characters and the NUL) and refuses anything longer. Callers have
// to stop on false, since out then holds a cut path.
bool join(char* out, std::size_t size, const char* root, const char* sub) {
    const int n = std::snprintf(out, size, "%s/%s", root, sub);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// ---- Loading ----

// What one directory gives: certificates or revocation lists.
struct Sink {
    // One of certs and crls is set and the other is null; take_file picks the parser by that. Both
    // are borrowed from UA_CertificateStore_load, which keeps ownership.
    STACK_OF(X509) * certs = nullptr;
    STACK_OF(X509_CRL) * crls = nullptr;
    // Files that gave no object: unreadable, too large, empty or not parsable. They do not fail
    // the load; the counts are added up in the store's skipped.
    UA_UInt32 skipped = 0;
};

// The objects of one file's bytes into the sink: true when there was one.
bool take_certs(const UA_ByteString& bytes, STACK_OF(X509) * out) {
    const auto length = static_cast<std::size_t>(bytes.length);
    int taken = 0;
    if (is_pem(bytes.data, length)) {
        BioPtr bio(BIO_new_mem_buf(bytes.data, bytes.length));
        for (X509* x = nullptr; bio && (x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) != nullptr;) {
            // A successful push hands the certificate to the stack; after a failed one it still
            // belongs to this function and has to be freed here.
            if (sk_X509_push(out, x) <= 0) X509_free(x);
            ++taken;
        }
    } else {
        const unsigned char* p = bytes.data;
        X509* x = d2i_X509(nullptr, &p, bytes.length);
        if (x != nullptr && sk_X509_push(out, x) <= 0) X509_free(x);
        taken = x != nullptr;
    }
    // Reading to the end of a PEM file leaves an error in OpenSSL's queue even when certificates
    // were found; it is cleared so that later calls on this thread do not pick it up.
    ERR_clear_error();
    return taken > 0;
}

// Works as take_certs does: each list of a PEM file, or the single list of a DER file.
bool take_crls(const UA_ByteString& bytes, STACK_OF(X509_CRL) * out) {
    const auto length = static_cast<std::size_t>(bytes.length);
    int taken = 0;
    if (is_pem(bytes.data, length)) {
        BioPtr bio(BIO_new_mem_buf(bytes.data, bytes.length));
        for (X509_CRL* c = nullptr;
             bio && (c = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) != nullptr;) {
            if (sk_X509_CRL_push(out, c) <= 0) X509_CRL_free(c);
            ++taken;
        }
    } else {
        const unsigned char* p = bytes.data;
        X509_CRL* c = d2i_X509_CRL(nullptr, &p, bytes.length);
        if (c != nullptr && sk_X509_CRL_push(out, c) <= 0) X509_CRL_free(c);
        taken = c != nullptr;
    }
    ERR_clear_error();
    return taken > 0;
}

void take_file(const char* path, Sink* sink) {
    UA_ByteString bytes = UA_String_null;
    bool taken = false;
    if (read_file(path, UA_CERTIFICATESTORE_MAX_FILE_SIZE, &bytes) == UA_STATUSCODE_GOOD && bytes.length > 0)
        taken = sink->certs != nullptr ? take_certs(bytes, sink->certs) : take_crls(bytes, sink->crls);
    UA_ByteString_deleteMembers(&bytes);
    if (!taken) ++sink->skipped;
}

// Every file of the directory root/sub (names starting with a dot left
// out); a missing directory is empty.
UA_StatusCode read_directory(const char* root, const char* sub, UA_UInt32 max_files, Sink* sink) {
    char dir_path[PATH_MAX];
    if (!join(dir_path, sizeof dir_path, root, sub)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    DIR* dir = opendir(dir_path);
    // errno tells a missing directory, which counts as empty, from one that exists but cannot be
    // opened, which fails the load.
    if (dir == nullptr) return errno == ENOENT ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADNOTFOUND;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_UInt32 files = 0;
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char file_path[PATH_MAX];
        // stat follows symbolic links, so a link to a regular file is loaded like the file itself.
        // Subdirectories and dangling links are passed over and do not count towards max_files.
        struct stat st {};
        if (!join(file_path, sizeof file_path, dir_path, entry->d_name) || stat(file_path, &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        // Counted before the file is read: with max_files 2, the third regular file ends the loop
        // with BadResourceUnavailable, and the load fails instead of going on with part of the
        // directory.
        if (++files > max_files) {
            status = UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
            break;
        }
        take_file(file_path, sink);
    }
    closedir(dir);
    return status;
}

// ---- Checking ----

// What OpenSSL reported while it built and checked the chain.
enum Finding : unsigned {
    // One bit for each kind of failure, so that several can be held together; the kIssuer ones
    // concern certificates above the peer's own. The values set no priority: verdict decides which
    // one is answered.
    kChainIncomplete = 1u << 0,
    kSignatureInvalid = 1u << 1,
    kInvalid = 1u << 2,
    kTime = 1u << 3,
    kIssuerTime = 1u << 4,
    kIssuerUse = 1u << 5,
    kRevocationUnknown = 1u << 6,
    kIssuerRevocationUnknown = 1u << 7,
    kRevoked = 1u << 8,
    kIssuerRevoked = 1u << 9,
};

// The finding of one of OpenSSL's errors about the certificate at depth
// (0 the peer's own); 0 for errors that say nothing the later checks do
// not (a self-signed certificate outside the store is found untrusted by
// the trust list check).
unsigned finding_of(int error, int depth, X509* cert) {
    const bool own = depth == 0;
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return kChainIncomplete;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return 0;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return kSignatureInvalid;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return own ? kTime : kIssuerTime;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_PURPOSE:
            return kIssuerUse;
        case X509_V_ERR_CERT_REVOKED:
            return own ? kRevoked : kIssuerRevoked;
        // A list that is missing, outdated, wrongly signed or of another scope leaves the question
        // of revocation open, so these count as unknown and not as revoked.
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
            // A root is not revoked by a list: it leaves the trust list.
            if (cert != nullptr && X509_self_signed(cert, 0) == 1) return 0;
            return own ? kRevocationUnknown : kIssuerRevocationUnknown;
        // An error without a case of its own counts against the certificate, so a code that is new
        // to this switch leads to a refusal.
        default:
            return kInvalid;
    }
}

// Goes on through every error, so that all of them are found.
int collect(int ok, X509_STORE_CTX* ctx) {
    if (ok == 0) {
        auto* found = static_cast<unsigned*>(X509_STORE_CTX_get_app_data(ctx));
        *found |= finding_of(X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx),
                             X509_STORE_CTX_get_current_cert(ctx));
    }
    // Returning 1 makes OpenSSL carry on, which also means that X509_verify_cert can report
    // success for a bad chain. The outcome is therefore in the collected bits and not in its
    // result.
    return 1;
}

// The peer's certificate and those that follow it.
UA_StatusCode parse_peer(const UA_Byte* data, std::size_t length, X509Ptr* leaf, CertStackPtr* rest) {
    if (data == nullptr || length == 0 || length > LONG_MAX) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    const unsigned char* p = data;
    const unsigned char* end = data + length;
    leaf->reset(d2i_X509(nullptr, &p, static_cast<long>(length)));
    rest->reset(sk_X509_new_null());
    if (!*leaf || !*rest) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // d2i_X509 has moved p past the leaf, so a leaf sent alone leaves p equal to end and the loop
    // does not run. What follows has to be whole certificates, eight at most: a ninth, or trailing
    // bytes that do not parse, make the entire input invalid.
    for (int n = 0; p < end; ++n) {
        X509* x = n < kMaxPeerChain ? d2i_X509(nullptr, &p, end - p) : nullptr;
        if (x == nullptr) return UA_STATUSCODE_BADCERTIFICATEINVALID;
        if (sk_X509_push(rest->get(), x) <= 0) {
            X509_free(x);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }
    return UA_STATUSCODE_GOOD;
}

// The store's CAs and lists for OpenSSL; `also` (when not null) is taken
// as one more trusted certificate.
StorePtr make_x509_store(const UA_CertificateStore* s, X509* also) {
    StorePtr store(X509_STORE_new());
    if (!store) return store;
    if (also != nullptr) X509_STORE_add_cert(store.get(), also);
    for (void* list : {s->trusted, s->issuers})
        for (int i = 0; list != nullptr && i < sk_X509_num(certs_of(list)); ++i)
            X509_STORE_add_cert(store.get(), sk_X509_value(certs_of(list), i));
    for (int i = 0; s->crls != nullptr && i < sk_X509_CRL_num(crls_of(s->crls)); ++i)
        X509_STORE_add_crl(store.get(), sk_X509_CRL_value(crls_of(s->crls), i));
    ERR_clear_error();  // a certificate both trusted and an issuer is added once
    // CRL_CHECK alone covers the leaf, and CRL_CHECK_ALL extends it to the whole chain.
    // CHECK_SS_SIGNATURE adds the signature of a self-signed root on itself, which OpenSSL leaves
    // unchecked by default.
    X509_STORE_set_flags(store.get(),
                         X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL | X509_V_FLAG_CHECK_SS_SIGNATURE);
    return store;
}

// OpenSSL's findings for the peer's chain; *chain gets the chain it built.
UA_StatusCode run_openssl(const UA_CertificateStore* s, X509* leaf, STACK_OF(X509) * rest, bool as_trusted,
                          unsigned* found, CertStackPtr* chain) {
    StorePtr store = make_x509_store(s, as_trusted ? leaf : nullptr);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, rest) != 1)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    X509_STORE_CTX_set_verify_cb(ctx.get(), collect);
    X509_STORE_CTX_set_app_data(ctx.get(), found);
    const int verified = X509_verify_cert(ctx.get());
    // get1 gives a copy with references of its own, so the chain stays usable after ctx is freed
    // on return.
    chain->reset(X509_STORE_CTX_get1_chain(ctx.get()));
    ERR_clear_error();
    return verified < 0 ? UA_STATUSCODE_BADINTERNALERROR : UA_STATUSCODE_GOOD;
}

// X509_cmp compares the contents and not the pointers, so a certificate parsed from the peer's
// bytes matches the one loaded from a file. A null list, as before the first load, holds nothing.
bool in_list(void* list, X509* cert) {
    for (int i = 0; list != nullptr && i < sk_X509_num(certs_of(list)); ++i)
        if (X509_cmp(sk_X509_value(certs_of(list), i), cert) == 0) return true;
    return false;
}

// Trusted: the certificate itself, or one of the CAs of its chain, is in
// trusted/certs.
bool trusted(const UA_CertificateStore* s, X509* leaf, STACK_OF(X509) * chain) {
    // The store given to OpenSSL holds the issuers beside the trusted certificates, so a complete
    // chain alone says nothing about trust. A chain whose members are found in issuers/certs and
    // not in trusted/certs gives false.
    if (in_list(s->trusted, leaf)) return true;
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
        if (in_list(s->trusted, sk_X509_value(chain, i))) return true;
    return false;
}

bool strong_digest(int md) {
    return md == NID_sha256 || md == NID_sha384 || md == NID_sha512;
}

// Key length within the policy's bounds, signed with its hash or better.
bool policy_allows(const UA_SecurityPolicy* policy, X509* leaf) {
    if (policy == nullptr || policy->id == UA_SECURITYPOLICY_NONE) return true;
    const UA_UInt32 bits = rsa_bits(X509_get0_pubkey(leaf));
    // Both bounds are inclusive: with a minimum of 2048, a key of 2048 bits passes and one of 2047
    // does not.
    if (bits < policy->minAsymmetricKeyBits || bits > policy->maxAsymmetricKeyBits) return false;
    int md = NID_undef;
    if (X509_get_signature_info(leaf, &md, nullptr, nullptr, nullptr) != 1) return false;
    // SHA-1 passes only under a policy that itself signs with RSA PKCS#1 and SHA-1.
    const bool sha1_allowed = policy->asymmetricSignature == UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA1;
    return strong_digest(md) || (sha1_allowed && md == NID_sha1);
}

// A null host skips the check. The host is tried as a DNS name and then as an IP address; both
// calls can return negative values for errors, hence the comparison with 1 and not a test for
// non-zero.
bool names_host(X509* leaf, const char* host) {
    if (host == nullptr) return true;
    return X509_check_host(leaf, host, 0, 0, nullptr) == 1 || X509_check_ip_asc(leaf, host, 0) == 1;
}

bool names_uri(X509* leaf, const UA_String* expected) {
    if (expected == nullptr) return true;
    UA_Certificate view{UA_String_null, leaf};
    UA_String uri = UA_String_null;
    if (UA_Certificate_applicationUri(&view, &uri) != UA_STATUSCODE_GOOD) return false;
    // An empty expected URI matches nothing, not even an empty URI in the certificate.
    const bool same = UA_String_compare(&uri, expected) == 0 && expected->length > 0;
    UA_String_deleteMembers(&uri);
    return same;
}

// Signing and key transport, and the role's extended key usage when the
// certificate names any.
bool usage_allows(X509* leaf, UA_CertificateRole role) {
    const uint32_t usage = X509_get_key_usage(leaf);
    const uint32_t needed = KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT;
    // UINT32_MAX means that the certificate has no key usage extension. With all bits set it would
    // pass the mask test, so it has to be refused explicitly.
    if (usage == UINT32_MAX || (usage & needed) != needed) return false;
    const uint32_t extended = X509_get_extended_key_usage(leaf);
    if (extended == UINT32_MAX || role == UA_CERTIFICATEROLE_ANY) return true;
    return (extended & (role == UA_CERTIFICATEROLE_CLIENT ? XKU_SSL_CLIENT : XKU_SSL_SERVER)) != 0;
}

// ---- Rejected certificates ----

UA_UInt32 count_files(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return 0;
    UA_UInt32 n = 0;
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

// A copy of the peer's certificate into rejected/certs, named after its
// thumbprint, unless the directory holds maxRejected files already or the
// copy is there. Failures leave the verdict as it is.
void keep_rejected(const UA_CertificateStore* s, X509* leaf) {
    char dir[PATH_MAX];
    if (s->maxRejected == 0 || !join(dir, sizeof dir, s->path, "rejected")) return;
    mkdir(dir, 0700);
    if (!join(dir, sizeof dir, s->path, "rejected/certs")) return;
    mkdir(dir, 0700);
    if (count_files(dir) >= s->maxRejected) return;
    unsigned char* der = nullptr;
    const int length = i2d_X509(leaf, &der);
    UA_Byte print[UA_THUMBPRINT_LENGTH];
    // Two hex digits for each byte, then ".der" and the NUL, which take 5 of the 8 extra bytes.
    char name[2 * UA_THUMBPRINT_LENGTH + 8];
    char path[PATH_MAX];
    if (length > 0 && UA_Security_thumbprint(der, static_cast<std::size_t>(length), print) == UA_STATUSCODE_GOOD) {
        // Each call writes two digits and a NUL, which the next call overwrites: the byte 0x0A
        // becomes "0A".
        for (int i = 0; i < UA_THUMBPRINT_LENGTH; ++i) std::snprintf(name + 2 * i, 3, "%02X", print[i]);
        std::strcpy(name + 2 * UA_THUMBPRINT_LENGTH, ".der");
        // The name follows from the content, so with O_EXCL a certificate refused a second time
        // fails to open here and the first copy stays.
        const int fd = join(path, sizeof path, dir, name)
                           ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                           : -1;
        if (fd >= 0) {
            const bool written = write(fd, der, static_cast<std::size_t>(length)) == length;
            // A copy cut short, or one whose close reports an error, is removed so that no partial
            // certificate stays under that name.
            if (close(fd) != 0 || !written) unlink(path);
        }
    }
    OPENSSL_free(der);
}

// The verdict in the standard's order of checks.
UA_StatusCode verdict(const UA_CertificateStore* s, X509* leaf, STACK_OF(X509) * chain, bool as_trusted, unsigned found,
                      const UA_CertificateCheck& check) {
    // The first match wins, so the order of these lines decides the answer: a certificate that is
    // both expired and revoked gives BadCertificateTimeInvalid, and an untrusted one that is also
    // expired gives BadCertificateUntrusted.
    if (found & kInvalid) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (found & kChainIncomplete) return UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE;
    if (found & kSignatureInvalid) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (!policy_allows(check.policy, leaf)) return UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED;
    // as_trusted leaves out this step alone. Only certificates refused here are kept, so one that
    // fails on its chain, signature or policy leaves no copy in the rejected directory.
    if (!as_trusted && !trusted(s, leaf, chain)) {
        keep_rejected(s, leaf);
        return UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
    }
    if (found & kTime) return UA_STATUSCODE_BADCERTIFICATETIMEINVALID;
    if (found & kIssuerTime) return UA_STATUSCODE_BADCERTIFICATEISSUERTIMEINVALID;
    if (!names_host(leaf, check.hostName)) return UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID;
    if (!names_uri(leaf, check.applicationUri)) return UA_STATUSCODE_BADCERTIFICATEURIINVALID;
    if (!usage_allows(leaf, check.role)) return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    if (found & kIssuerUse) return UA_STATUSCODE_BADCERTIFICATEISSUERUSENOTALLOWED;
    if (found & kRevocationUnknown) return UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN;
    if (found & kIssuerRevocationUnknown) return UA_STATUSCODE_BADCERTIFICATEISSUERREVOCATIONUNKNOWN;
    if (found & kRevoked) return UA_STATUSCODE_BADCERTIFICATEREVOKED;
    if (found & kIssuerRevoked) return UA_STATUSCODE_BADCERTIFICATEISSUERREVOKED;
    return UA_STATUSCODE_GOOD;
}

// Null lists are accepted, as by OpenSSL's pop_free, and the fields are set to null so that a
// second call frees nothing.
void release_loaded(UA_CertificateStore* s) {
    free_certs(certs_of(s->trusted));
    free_certs(certs_of(s->issuers));
    free_crls(crls_of(s->crls));
    s->trusted = s->issuers = s->crls = nullptr;
}

}  // namespace
}  // namespace ua

// Keeps the path pointer and makes no copy, so the string has to outlive the store. The lists are
// overwritten without being freed: a store that has been loaded needs UA_CertificateStore_clear
// before it is initialised again.
void UA_CertificateStore_init(UA_CertificateStore* store, const char* path) {
    if (store == nullptr) return;
    store->path = path;
    store->maxFiles = UA_CERTIFICATESTORE_DEFAULT_MAX_FILES;
    store->maxRejected = UA_CERTIFICATESTORE_DEFAULT_MAX_REJECTED;
    store->skipped = 0;
    store->trusted = store->issuers = store->crls = nullptr;
}

// Puts the new stacks in place only after all four directories were read; on an earlier return the
// smart pointers free them and the store keeps the lists it had. maxFiles holds for each directory
// on its own, so a limit of 10 admits up to 40 files in all.
UA_StatusCode UA_CertificateStore_load(UA_CertificateStore* store) {
    if (store == nullptr || store->path == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    struct stat st {};
    if (stat(store->path, &st) != 0 || !S_ISDIR(st.st_mode)) return UA_STATUSCODE_BADNOTFOUND;
    ua::CertStackPtr trusted(sk_X509_new_null());
    ua::CertStackPtr issuers(sk_X509_new_null());
    ua::CrlStackPtr crls(sk_X509_CRL_new_null());
    if (!trusted || !issuers || !crls) return UA_STATUSCODE_BADOUTOFMEMORY;
    ua::Sink to_trusted{trusted.get(), nullptr, 0};
    ua::Sink to_issuers{issuers.get(), nullptr, 0};
    ua::Sink to_crls{nullptr, crls.get(), 0};
    UA_StatusCode status = ua::read_directory(store->path, "trusted/certs", store->maxFiles, &to_trusted);
    if (status == UA_STATUSCODE_GOOD)
        status = ua::read_directory(store->path, "issuers/certs", store->maxFiles, &to_issuers);
    if (status == UA_STATUSCODE_GOOD)
        status = ua::read_directory(store->path, "trusted/crl", store->maxFiles, &to_crls);
    if (status == UA_STATUSCODE_GOOD)
        status = ua::read_directory(store->path, "issuers/crl", store->maxFiles, &to_crls);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::release_loaded(store);
    store->trusted = trusted.release();
    store->issuers = issuers.release();
    store->crls = crls.release();
    store->skipped = to_trusted.skipped + to_issuers.skipped + to_crls.skipped;
    return UA_STATUSCODE_GOOD;
}

namespace ua {
namespace {

UA_StatusCode verify(const UA_CertificateStore* store, const UA_Byte* certificate, size_t length,
                     const UA_CertificateCheck* check, bool as_trusted) {
    if (store == nullptr || store->path == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Used when check is null: policy, host name, URI and role are then left open, but
    // usage_allows still demands signing and key encipherment.
    const UA_CertificateCheck none{nullptr, nullptr, nullptr, UA_CERTIFICATEROLE_ANY};
    X509Ptr leaf;
    CertStackPtr rest;
    UA_StatusCode status = parse_peer(certificate, length, &leaf, &rest);
    ERR_clear_error();
    if (status != UA_STATUSCODE_GOOD) return status;
    unsigned found = 0;
    CertStackPtr chain;
    status = run_openssl(store, leaf.get(), rest.get(), as_trusted, &found, &chain);
    if (status != UA_STATUSCODE_GOOD) return status;
    return verdict(store, leaf.get(), chain.get(), as_trusted, found, check != nullptr ? *check : none);
}

}  // namespace
}  // namespace ua

UA_StatusCode UA_CertificateStore_verify(const UA_CertificateStore* store, const UA_Byte* certificate, size_t length,
                                         const UA_CertificateCheck* check) {
    return ua::verify(store, certificate, length, check, false);
}

// The certificate itself joins OpenSSL's store and the trust list is not consulted, but chain,
// policy, times, names, usage and revocation are checked as in UA_CertificateStore_verify.
UA_StatusCode UA_CertificateStore_verifyAsTrusted(const UA_CertificateStore* store, const UA_Byte* certificate,
                                                  size_t length, const UA_CertificateCheck* check) {
    return ua::verify(store, certificate, length, check, true);
}

// Path and limits stay as they are, so the store can be loaded again without another init.
void UA_CertificateStore_clear(UA_CertificateStore* store) {
    if (store == nullptr) return;
    ua::release_loaded(store);
    store->skipped = 0;
}
