// ua-cert: makes a self-signed application instance certificate and its
// private key, for ua-server and ua-client alike.
//
//   ua-cert --uri URI --certificate FILE --private-key FILE [--host NAME]...
//           [--name TEXT] [--organization TEXT] [--bits N] [--days N]
//           [--format der|pem] [--force]
//   ua-cert user add|remove|list FILE [NAME]   (users.cpp)
//
// The certificate names the application URI and the host names (DNS names
// or addresses) in its subjectAltName, allows digitalSignature,
// nonRepudiation, keyEncipherment, dataEncipherment and keyCertSign, and
// serverAuth and clientAuth; it is signed with SHA-256. The private key file
// is made with mode 0600. Exit status: 0 when both files are written, 1 when
// they cannot be, 2 for a usage error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ua_security.h"
#include "ua_version.h"
#include "uacert/users.h"

namespace {

// Turns the command line into an RSA key and a matching self-signed certificate on disk. parse
// fills one Options, which then passes read-only through the building and writing steps.
// make_certificate fills an X509 field by field and signs it last; write_key and write_certificate
// encode into memory BIOs, and write_file puts those on disk. The key goes first, and main removes
// it again if the certificate cannot follow. Helpers report failure as false or null, and main
// turns that into the exit status. A first argument of "user" leaves all this aside and hands the
// rest to user_command.
struct Options {
    std::string uri;
    std::string certificate;
    std::string private_key;
    std::vector<std::string> hosts;
    std::string name = "UA application";
    // May stay empty; set_subject then leaves the O entry out of the subject.
    std::string organization;
    unsigned long bits = 2048;
    unsigned long days = 365;
    bool pem = false;
    bool force = false;
};

void print_usage(std::FILE* out) {
    std::fputs(
        "usage: ua-cert --uri URI --certificate FILE --private-key FILE [--host NAME]...\n"
        "               [--name TEXT] [--organization TEXT] [--bits N] [--days N]\n"
        "               [--format der|pem] [--force]\n"
        "       ua-cert user add FILE NAME [--roles LIST] [--iterations N]\n"
        "       ua-cert user remove FILE NAME | ua-cert user list FILE\n"
        "       ua-cert --help | --version\n"
        "Makes a self-signed application certificate and its private key (RSA, SHA-256).\n"
        "--uri: the application URI (subjectAltName); --host: a DNS name or address the\n"
        "application is reached at, as often as needed (the machine's host name when none is\n"
        "given); --name: the common name, \"UA application\" by default; --bits: 2048 to 4096,\n"
        "2048 by default; --days: validity from now, 1 to 36500, 365 by default; --format:\n"
        "der by default; --force: replace existing files. The private key file gets mode 0600.\n"
        "user add: sets a user of a server's user file (PBKDF2-HMAC-SHA-256, salted), the password\n"
        "read from the terminal without echo, or the first line of standard input.\n",
        out);
}

// Returns the exit status 2 itself, so that parse can report and leave in one return statement.
int usage(const std::string& message) {
    std::fprintf(stderr, "ua-cert: %s\n", message.c_str());
    print_usage(stderr);
    return 2;
}

// Leaves *out untouched on failure, so a default in Options survives a rejected value. The range
// is inclusive at both ends.
bool parse_number(const char* text, unsigned long min, unsigned long max, unsigned long* out) {
    // strtoul would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
    // text must start with a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // strtoul reports overflow only through errno and does not reset it on success, so an old
    // error must be cleared first.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // A stop before the terminating NUL means trailing characters: "2048x" is refused although
    // 2048 was read.
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

// Printable ASCII without spaces: what an IA5 URI or DNS name may hold here.
bool plain_ascii(const std::string& text) {
    if (text.empty()) return false;
    for (char ch : text)
        if (ch <= ' ' || ch > '~') return false;
    return true;
}

// Parses the arguments into *o; 0 to go on, else the exit status.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        static const char* const kValueOptions[] = {"--uri",  "--certificate", "--private-key",
                                                    "--host", "--name",        "--organization",
                                                    "--bits", "--days",        "--format"};
        bool takes_value = false;
        for (const char* option : kValueOptions) takes_value = takes_value || arg == option;
        // Past this check value is not null in any branch that uses it. A new option with a value
        // must therefore be listed in kValueOptions as well as get a branch below.
        if (takes_value && value == nullptr) return usage(arg + " takes a value");
        if (arg == "--help") {
            print_usage(stdout);
            return -1;
        } else if (arg == "--version") {
            std::printf("ua-cert %s\n", UA_version());
            return -1;
        } else if (arg == "--force") {
            o->force = true;
            // Skips the extra ++i at the end of the loop, which steps over an option's value;
            // without it the argument after --force would be lost.
            continue;
        } else if (arg == "--uri") {
            o->uri = value;
        } else if (arg == "--certificate") {
            o->certificate = value;
        } else if (arg == "--private-key") {
            o->private_key = value;
        } else if (arg == "--host") {
            if (!plain_ascii(value)) return usage("--host takes a DNS name or an address");
            o->hosts.push_back(value);
        } else if (arg == "--name") {
            o->name = value;
        } else if (arg == "--organization") {
            o->organization = value;
        } else if (arg == "--bits") {
            if (!parse_number(value, 2048, 4096, &o->bits)) return usage("--bits takes a number from 2048 to 4096");
        } else if (arg == "--days") {
            if (!parse_number(value, 1, 36500, &o->days)) return usage("--days takes a number from 1 to 36500");
        } else if (arg == "--format") {
            if (std::strcmp(value, "der") != 0 && std::strcmp(value, "pem") != 0)
                return usage("--format takes der or pem");
            o->pem = std::strcmp(value, "pem") == 0;
        } else {
            return usage("unknown argument " + arg);
        }
        ++i;
    }
    // Checked after the loop because the options may come in any order; an omitted --uri leaves
    // the string empty, which plain_ascii refuses too.
    if (!plain_ascii(o->uri)) return usage("--uri takes the application URI");
    if (o->certificate.empty() || o->private_key.empty())
        return usage("--certificate and --private-key name the files");
    if (o->certificate == o->private_key) return usage("the certificate and the private key need files of their own");
    // OpenSSL limits the common name and the organization to 64 characters; counting bytes is
    // stricter for UTF-8 text, where 40 two-byte letters already make 80.
    if (o->name.empty() || o->name.size() > 64) return usage("--name takes 1 to 64 bytes");
    if (o->organization.size() > 64) return usage("--organization takes at most 64 bytes");
    return 0;
}

// ---- The certificate ----

bool add_conf_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, so the key identifier extensions take their
    // data from the certificate itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so ext is freed on success as well; freeing null does nothing.
    X509_EXTENSION_free(ext);
    return ok;
}

// Returns a name the caller owns, or null. Until GENERAL_NAME_set0_value hands ia5 over to name,
// the two are separate, which is why the failure path frees both.
GENERAL_NAME* text_name(int type, const std::string& text) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
    if (name == nullptr || ia5 == nullptr || ASN1_STRING_set(ia5, text.data(), static_cast<int>(text.size())) != 1) {
        GENERAL_NAME_free(name);
        ASN1_IA5STRING_free(ia5);
        return nullptr;
    }
    GENERAL_NAME_set0_value(name, type, ia5);
    return name;
}

GENERAL_NAME* host_name(const std::string& host) {
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) != 1 && inet_pton(AF_INET6, host.c_str(), address) != 1)
        return text_name(GEN_DNS, host);
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    GENERAL_NAME* name = ip != nullptr ? GENERAL_NAME_new() : nullptr;
    if (name == nullptr) {
        ASN1_OCTET_STRING_free(ip);
        return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    return name;
}

// Collects the URI and then the hosts into one list, since they all belong in a single
// subjectAltName extension.
bool add_alt_names(X509* cert, const Options& o) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    bool ok = names != nullptr;
    GENERAL_NAME* uri = ok ? text_name(GEN_URI, o.uri) : nullptr;
    ok = ok && uri != nullptr && sk_GENERAL_NAME_push(names, uri) > 0;
    // A successful push gives the entry to the list, so it is freed here only when it did not get
    // there. The loop below follows the same rule, and once ok is false it makes no more names.
    if (!ok) GENERAL_NAME_free(uri);
    for (const std::string& host : o.hosts) {
        GENERAL_NAME* name = ok ? host_name(host) : nullptr;
        ok = ok && name != nullptr && sk_GENERAL_NAME_push(names, name) > 0;
        if (!ok) GENERAL_NAME_free(name);
    }
    ok = ok && X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    // Frees the list with its entries; the extension holds its own encoding of them.
    GENERAL_NAMES_free(names);
    return ok;
}

bool set_subject(X509* cert, const Options& o) {
    // This points into the certificate, so entries added through it change the subject directly
    // and it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    auto add = [name](const char* field, const std::string& value) {
        return value.empty() ||
               X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
    };
    // The issuer is copied from the subject, so it has to be set after both entries; equal names
    // are what mark the certificate as self-issued.
    return add("CN", o.name) && add("O", o.organization) && X509_set_issuer_name(cert, name) == 1;
}

// A positive serial number of 64 random bits.
bool set_serial(X509* cert) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // With the top bit clear the value stays below 2^63, so its DER form needs no leading zero
    // byte and fits in eight bytes.
    bytes[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

// Returns a signed certificate the caller must free, or null. The && chain stops at the first
// failing step, and its order matters: the public key is set before the subject key identifier
// that hashes it, that identifier is added before the authority key identifier that copies it, and
// the signature comes last because it covers everything else.
X509* make_certificate(const Options& o, EVP_PKEY* key) {
    X509* cert = X509_new();
    // The validity in seconds: the default 365 days give 31536000.
    const long seconds = static_cast<long>(o.days) * 86400;
    const bool ok =
        cert != nullptr && X509_set_version(cert, 2) == 1 && set_serial(cert) &&
        X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert), seconds) != nullptr && X509_set_pubkey(cert, key) == 1 &&
        set_subject(cert, o) && add_conf_ext(cert, NID_basic_constraints, "critical,CA:FALSE") &&
        add_conf_ext(cert, NID_key_usage,
                     "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign") &&
        add_conf_ext(cert, NID_ext_key_usage, "serverAuth,clientAuth") &&
        add_conf_ext(cert, NID_subject_key_identifier, "hash") &&
        add_conf_ext(cert, NID_authority_key_identifier, "keyid:always") && add_alt_names(cert, o) &&
        X509_sign(cert, key, EVP_sha256()) > 0;
    if (ok) return cert;
    X509_free(cert);
    return nullptr;
}

// ---- The files ----

// Makes path anew with the mode (replacing a file there only with force)
// and writes what the BIO holds.
bool write_file(const std::string& path, BIO* bio, mode_t mode, bool force) {
    char* data = nullptr;
    // data points into the BIO's own memory, so the BIO must stay alive until the writing is done.
    const long length = BIO_get_mem_data(bio, &data);
    if (force) unlink(path.c_str());
    // O_EXCL makes an existing path, even a symbolic link, an error; that is how a file is kept
    // when force is not given.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        std::fprintf(stderr, "ua-cert: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // open takes the umask away from the mode, so 0644 under umask 077 would come out as 0600;
    // fchmod sets the exact bits.
    bool ok = fchmod(fd, mode) == 0;
    // write may take fewer bytes than asked, so the loop goes on from done until length is
    // reached; a result of zero or less ends it as a failure.
    for (long done = 0; ok && done < length;) {
        const ssize_t n = write(fd, data + done, static_cast<size_t>(length - done));
        ok = n > 0;
        done += ok ? n : 0;
    }
    // close comes first in the expression so that the descriptor is closed even after a failed
    // write, and its own error counts too.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "ua-cert: cannot write %s\n", path.c_str());
        // Takes the incomplete file away, so that a failed run does not leave a truncated key or
        // certificate.
        unlink(path.c_str());
    }
    return ok;
}

// Writes PKCS#8 without a cipher or passphrase, so the file mode is what protects the key.
bool write_key(const Options& o, EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_secmem());
    const bool encoded =
        bio != nullptr && (o.pem ? PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                                 : i2d_PKCS8PrivateKey_bio(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    const bool ok = encoded && write_file(o.private_key, bio, 0600, o.force);
    BIO_free(bio);  // a secure-heap BIO clears what it held
    return ok;
}

bool write_certificate(const Options& o, X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    const bool encoded = bio != nullptr && (o.pem ? PEM_write_bio_X509(bio, cert) == 1 : i2d_X509_bio(bio, cert) == 1);
    const bool ok = encoded && write_file(o.certificate, bio, 0644, o.force);
    BIO_free(bio);
    return ok;
}

// Works on the DER encoding even when the file is PEM, so the format does not change the result.
// Returns an empty string on failure.
std::string thumbprint(X509* cert) {
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer, which is why OPENSSL_free releases it below.
    const int length = i2d_X509(cert, &der);
    UA_Byte print[UA_THUMBPRINT_LENGTH];
    std::string hex;
    if (length > 0 && UA_Security_thumbprint(der, static_cast<size_t>(length), print) == UA_STATUSCODE_GOOD) {
        // Two hex digits and the terminating NUL; "%02X" keeps the leading zero, so 0x0A gives
        // "0A".
        char digits[3];
        for (UA_Byte b : print) {
            std::snprintf(digits, sizeof digits, "%02X", b);
            hex += digits;
        }
    }
    OPENSSL_free(der);
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    // Drops the program name and "user": for "ua-cert user list FILE", argc 4 becomes 2 and argv
    // starts at "list".
    if (argc > 1 && std::strcmp(argv[1], "user") == 0) return user_command(argc - 2, argv + 2);
    Options o;
    const int parsed = parse(argc, argv, &o);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (o.hosts.empty()) {
        char host[HOST_NAME_MAX + 1] = {0};
        // The last byte of the zeroed array is withheld from gethostname, so the name ends in a
        // NUL even if it was cut short. Without a usable name the certificate carries just the
        // URI.
        if (gethostname(host, sizeof host - 1) == 0 && plain_ascii(host)) o.hosts.push_back(host);
    }
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(o.bits));
    X509* cert = key != nullptr ? make_certificate(o, key) : nullptr;
    if (cert == nullptr) {
        std::fprintf(stderr, "ua-cert: making the key and certificate failed\n");
        EVP_PKEY_free(key);
        return 1;
    }
    // A key without its certificate is taken away again.
    const bool key_written = write_key(o, key);
    const bool written = key_written && write_certificate(o, cert);
    if (written)
        std::printf("ua-cert: wrote %s (thumbprint %s) and its private key %s\n", o.certificate.c_str(),
                    thumbprint(cert).c_str(), o.private_key.c_str());
    else if (key_written)
        unlink(o.private_key.c_str());
    X509_free(cert);
    EVP_PKEY_free(key);
    return written ? 0 : 1;
}
