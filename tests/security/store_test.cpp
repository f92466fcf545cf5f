// The certificate store: every check of a peer's certificate as a table of
// cases, each in a store of its own made at run time, then loading, its
// bounds and the rejected certificates an administrator trusts by moving
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pki.h"
#include "ua_security.h"

namespace {

using pki::Bytes;
using pki::CertFields;

// A store directory and what goes into it.
struct Store {
    // The directory comes before the store on purpose: members are built in order, so the path
    // exists when the constructor body hands it to init. On the way out the destructor body clears
    // the store first, and only then is the directory destroyed.
    pki::TempDir dir;
    UA_CertificateStore store;
    Store() { UA_CertificateStore_init(&store, dir.path().c_str()); }
    ~Store() { UA_CertificateStore_clear(&store); }
    // Writes the certificate as DER under a path relative to the store's root. The store sees the
    // file only at its next load, so a put made after a load changes no verdict until then.
    void put(const std::string& sub, const std::string& name, X509* cert) {
        pki::write_file(dir / (sub + "/" + name), pki::der(cert));
    }
    void put(const std::string& sub, const std::string& name, X509_CRL* crl) {
        pki::write_file(dir / (sub + "/" + name), pki::der(crl));
    }
    // Loads before every check, so files put, moved or removed since the last call count. A failed
    // load is returned in place of a verdict. Tests that need the state between a load and a check
    // call the two library functions themselves.
    UA_StatusCode verify(const Bytes& peer, const UA_CertificateCheck& check) {
        const UA_StatusCode loaded = UA_CertificateStore_load(&store);
        if (loaded != UA_STATUSCODE_GOOD) return loaded;
        return UA_CertificateStore_verify(&store, peer.data(), peer.size(), &check);
    }
    std::vector<std::string> rejected() const { return pki::list_dir(dir / "rejected/certs"); }
};

// The keys and CAs the cases share: a root CA, an intermediate CA under
// it, and another root nobody trusts.
struct Pki {
    // The index picks the key, so the four differ. The order of the members below matters as well:
    // certificates are made from the keys and lists from the certificates, each in its
    // initializer, and a member moved above what it uses would read it uninitialized.
    EVP_PKEY* leaf_key = pki::shared_key(2048, 0);
    EVP_PKEY* root_key = pki::shared_key(2048, 1);
    EVP_PKEY* mid_key = pki::shared_key(2048, 2);
    EVP_PKEY* other_key = pki::shared_key(2048, 3);
    // No issuer is passed, so the root signs itself with its own key.
    pki::Cert root = pki::make_ca("root ca", root_key, nullptr, nullptr, 100);
    // The serial 101 is used again by the case that revokes this CA: its list, signed by the root,
    // names 101. Change one and the other must follow.
    pki::Cert mid = pki::make_ca("intermediate ca", mid_key, root.get(), root_key, 101);
    pki::Cert other = pki::make_ca("other ca", other_key, nullptr, nullptr, 102);
    // An empty list is not the same as none. It says that nothing is revoked, while a missing one
    // leaves the question open and gives a "revocation unknown" verdict.
    pki::Crl root_crl = pki::make_crl(root.get(), root_key, {});
    pki::Crl mid_crl = pki::make_crl(mid.get(), mid_key, {});

    // With no issuer given, the leaf key signs its own certificate. The default fields have to
    // pass every check made with the defaults of Case, since many cases rely on that.
    pki::Cert self_signed(const CertFields& fields = CertFields{}) { return pki::make_cert(fields, leaf_key); }
    // The short chain: leaf, then root, with no intermediate between them.
    pki::Cert by_root(const CertFields& fields = CertFields{}) {
        return pki::make_cert(fields, leaf_key, root.get(), root_key);
    }
    // The long chain: leaf, intermediate, root. It takes both CAs to complete it and both their
    // lists to settle revocation.
    pki::Cert by_mid(const CertFields& fields = CertFields{}) {
        return pki::make_cert(fields, leaf_key, mid.get(), mid_key);
    }
    // Root trusted with its list; the intermediate an issuer with its list.
    void ca_chain(Store& s, bool root_list = true, bool mid_list = true) {
        // Only the root gives trust here; the intermediate under issuers merely helps to build the
        // path. A case switches a list off either to test its absence or to put its own list under
        // the same file name.
        s.put("trusted/certs", "root.der", root.get());
        s.put("issuers/certs", "mid.der", mid.get());
        if (root_list) s.put("trusted/crl", "root.crl", root_crl.get());
        if (mid_list) s.put("issuers/crl", "mid.crl", mid_crl.get());
    }
};

// Starts from the default fields and applies one change, so a case departs from an acceptable
// certificate only in what it names, and its verdict can be put down to that.
CertFields with(std::function<void(CertFields&)> change) {
    CertFields fields;
    change(fields);
    return fields;
}

// The first argument is taken by value, so appending alters a copy and the caller's bytes stay as
// they were. Order matters to the callers: the peer's own certificate comes first.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows are aggregates that may stop after the expected code; the members left out take the
// defaults below. As they are filled by position, a row that sets the role must also spell out the
// URI and the host before it.
struct Case {
    const char* name;
    // Fills the store, returns what the peer sends.
    std::function<Bytes(Pki&, Store&)> setup;
    UA_StatusCode expected;
    // This is the URI that a certificate made from default fields is expected to carry, so rows
    // that say nothing of it pass the URI check.
    const char* uri = "urn:test:application";
    // Null asks for no host name check; a row sets it only to test the host.
    const char* host = nullptr;
    UA_CertificateRole role = UA_CERTIFICATEROLE_ANY;
    UA_SecurityPolicyId policy = UA_SECURITYPOLICY_BASIC256SHA256;
};

// The table is built once, on the first call, and holds only recipes: keys, files and certificates
// come when a test runs a setup. The lambdas capture nothing, so the table depends on no Pki or
// Store that might be gone.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"self-signed and trusted",
         [](Pki& p, Store& s) {
             // The certificate is kept in a variable so that the one stored and the one sent are
             // the same. A second call to self_signed would make another certificate, and trust in
             // the first need not cover it.
             pki::Cert c = p.self_signed();
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_GOOD},
        {"self-signed, trusted as PEM",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed();
             pki::write_file(s.dir / "trusted/certs/own.pem", pki::pem(c.get()));
             return pki::der(c.get());
         },
         UA_STATUSCODE_GOOD},
        {"self-signed, unknown", [](Pki& p, Store&) { return pki::der(p.self_signed().get()); },
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"self-signed, only an issuer",
         [](Pki& p, Store& s) {
             // The very certificate is in the store, but under issuers, which serves to complete
             // chains and grants no trust.
             pki::Cert c = p.self_signed();
             s.put("issuers/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"issued by a trusted CA",
         [](Pki& p, Store& s) {
             // The leaf itself is nowhere in the store. Its trust comes down the path from the
             // root through the intermediate.
             p.ca_chain(s);
             return pki::der(p.by_mid().get());
         },
         UA_STATUSCODE_GOOD},
        {"trusted itself, its CAs issuers",
         [](Pki& p, Store& s) {
             // The reverse of the case before: the root is a mere issuer and the leaf is trusted
             // by name. The root's certificate and list are still put there, so that the chain is
             // complete and revocation is settled.
             s.put("issuers/certs", "root.der", p.root.get());
             s.put("issuers/crl", "root.crl", p.root_crl.get());
             pki::Cert c = p.by_root();
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_GOOD},
        {"its CAs issuers only",
         [](Pki& p, Store& s) {
             // The same chain and list as in the case above, without the leaf under trusted/certs.
             // That one file makes the difference between good and untrusted.
             s.put("issuers/certs", "root.der", p.root.get());
             s.put("issuers/crl", "root.crl", p.root_crl.get());
             return pki::der(p.by_root().get());
         },
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"the intermediate CA sent by the peer",
         [](Pki& p, Store& s) {
             // The intermediate's list is in the store but its certificate is not, so the chain
             // can be completed only from what the peer sends along.
             s.put("trusted/certs", "root.der", p.root.get());
             s.put("trusted/crl", "root.crl", p.root_crl.get());
             s.put("issuers/crl", "mid.crl", p.mid_crl.get());
             return concat(pki::der(p.by_mid().get()), pki::der(p.mid.get()));
         },
         UA_STATUSCODE_GOOD},
        {"issuer unknown",
         [](Pki& p, Store& s) {
             // The leaf names the intermediate as its issuer, and that is neither in the store nor
             // in the message. Trusting the root does not bridge the gap.
             s.put("trusted/certs", "root.der", p.root.get());
             return pki::der(p.by_mid().get());
         },
         UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE},
        {"signed by another key than its issuer's",
         [](Pki& p, Store& s) {
             p.ca_chain(s);
             // The issuer's name is taken from the intermediate but the signature is made with the
             // other root's key. The issuer is found, and it is the signature that fails.
             return pki::der(pki::make_cert(CertFields{}, p.leaf_key, p.mid.get(), p.other_key).get());
         },
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"not a certificate",
         [](Pki&, Store&) {
             // Bytes that are no certificate are invalid rather than untrusted, so no copy of them
             // is expected in rejected/certs.
             return Bytes{0x30, 0x03, 0x02, 0x01, 0x01};
         },
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"bytes after the certificate",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed();
             s.put("trusted/certs", "own.der", c.get());
             // The certificate itself is trusted, yet three stray bytes behind it spoil the whole
             // message. Trailing data is accepted in the intermediate CA case because there it is
             // another certificate.
             return concat(pki::der(c.get()), Bytes{1, 2, 3});
         },
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"key too short for the policy",
         [](Pki&, Store& s) {
             // Trusted on purpose, so that the 1024-bit key is the only thing left to object to.
             pki::Cert c = pki::make_cert(CertFields{}, pki::shared_key(1024));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED},
        {"signed with SHA-1 under a SHA-256 policy",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.digest = EVP_sha1(); }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED},
        {"SHA-1 and 1024 bits under a deprecated policy",
         [](Pki&, Store& s) {
             // Both things refused in the two cases above, the short key and the SHA-1 signature,
             // are allowed together here, because the row's last member selects Basic256. The
             // limits belong to the policy and not to the store.
             CertFields fields;
             fields.digest = EVP_sha1();
             pki::Cert c = pki::make_cert(fields, pki::shared_key(1024));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_GOOD, "urn:test:application", nullptr, UA_CERTIFICATEROLE_ANY, UA_SECURITYPOLICY_BASIC256},
        {"expired",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed(with([](CertFields& c) {
                 // Both ends move, so the period is in order but wholly past: from thirty days ago
                 // until yesterday.
                 c.not_before_days = -30;
                 c.not_after_days = -1;
             }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"not yet valid",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.not_before_days = 2; }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"issuer expired",
         [](Pki& p, Store& s) {
             // The last argument ends the CA's validity a day ago, while the leaf keeps its
             // default period. The verdict must therefore be the one for the issuer's time and not
             // for the leaf's. The CA has its own list, so revocation is not in question.
             pki::Cert old_ca = pki::make_ca("old ca", p.mid_key, nullptr, nullptr, 103, -1);
             s.put("trusted/certs", "ca.der", old_ca.get());
             s.put("trusted/crl", "ca.crl", pki::make_crl(old_ca.get(), p.mid_key, {}).get());
             return pki::der(pki::make_cert(CertFields{}, p.leaf_key, old_ca.get(), p.mid_key).get());
         },
         UA_STATUSCODE_BADCERTIFICATEISSUERTIMEINVALID},
        {"another host name",
         [](Pki& p, Store& s) {
             // The certificate is good and trusted; only the host asked for in the row,
             // plant.example, is not among its names.
             pki::Cert c = p.self_signed();
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID, "urn:test:application", "plant.example"},
        {"host named by its address",
         [](Pki& p, Store& s) {
             // The same default certificate passes when the host is an IP address that it lists.
             pki::Cert c = p.self_signed();
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_GOOD, "urn:test:application", "127.0.0.1"},
        {"another application URI",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed();
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEURIINVALID, "urn:test:other"},
        {"no application URI",
         [](Pki& p, Store& s) {
             // A certificate without a URI gets the same code as one with a different URI; absence
             // does not waive the check.
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.uri.clear(); }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"no key encipherment",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.key_usage = "digitalSignature"; }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"no key usage at all",
         [](Pki& p, Store& s) {
             // An absent key usage is refused like an insufficient one, and is not read as
             // "everything allowed".
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.key_usage.clear(); }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"a server's certificate used by a client",
         [](Pki& p, Store& s) {
             // This case and the next use the same kind of certificate and differ only in the role
             // asked for, client here and server there.
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.extended_key_usage = "serverAuth"; }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED, "urn:test:application", nullptr, UA_CERTIFICATEROLE_CLIENT},
        {"a server's certificate used by a server",
         [](Pki& p, Store& s) {
             pki::Cert c = p.self_signed(with([](CertFields& c) { c.extended_key_usage = "serverAuth"; }));
             s.put("trusted/certs", "own.der", c.get());
             return pki::der(c.get());
         },
         UA_STATUSCODE_GOOD, "urn:test:application", nullptr, UA_CERTIFICATEROLE_SERVER},
        {"issuer may not sign certificates",
         [](Pki& p, Store& s) {
             // Marked as a CA but left with the default key usage of a leaf, so it lacks the right
             // to sign certificates. The keys swap parts here: the leaf key signs as the CA and
             // the intermediate's key belongs to the peer.
             pki::Cert ca = p.self_signed(with([](CertFields& c) {
                 c.common_name = "signing ca";
                 c.ca = true;
                 c.serial = 104;
             }));
             s.put("trusted/certs", "ca.der", ca.get());
             return pki::der(pki::make_cert(CertFields{}, p.mid_key, ca.get(), p.leaf_key).get());
         },
         UA_STATUSCODE_BADCERTIFICATEISSUERUSENOTALLOWED},
        {"no revocation list of its CA",
         [](Pki& p, Store& s) {
             // The list left out is the intermediate's, the one that would cover the leaf, so it
             // is the leaf's own status that is unknown.
             p.ca_chain(s, true, false);
             return pki::der(p.by_mid().get());
         },
         UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {"no revocation list of its CA's issuer",
         [](Pki& p, Store& s) {
             // Now the root's list is left out, the one that would cover the intermediate. The
             // leaf's status is known and the code is the issuer's variant.
             p.ca_chain(s, false, true);
             return pki::der(p.by_mid().get());
         },
         UA_STATUSCODE_BADCERTIFICATEISSUERREVOCATIONUNKNOWN},
        {"revoked",
         [](Pki& p, Store& s) {
             // The default list is held back so that the one made below, revoking 5 and 7, takes
             // its place. The leaf has serial 7 and is caught.
             p.ca_chain(s, true, false);
             s.put("issuers/crl", "mid.crl", pki::make_crl(p.mid.get(), p.mid_key, {5, 7}).get());
             return pki::der(p.by_mid(with([](CertFields& c) { c.serial = 7; })).get());
         },
         UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"another serial revoked",
         [](Pki& p, Store& s) {
             // The same list of 5 and 7, but the leaf has serial 6. It lies between the two
             // entries and matches neither, so it passes.
             p.ca_chain(s, true, false);
             s.put("issuers/crl", "mid.crl", pki::make_crl(p.mid.get(), p.mid_key, {5, 7}).get());
             return pki::der(p.by_mid(with([](CertFields& c) { c.serial = 6; })).get());
         },
         UA_STATUSCODE_GOOD},
        {"its CA revoked",
         [](Pki& p, Store& s) {
             // The intermediate's own list stays empty, so nothing is held against the leaf. The
             // root's list names 101, the intermediate's serial, and the refusal comes from one
             // step up the chain.
             p.ca_chain(s, false, true);
             s.put("trusted/crl", "root.crl", pki::make_crl(p.root.get(), p.root_key, {101}).get());
             return pki::der(p.by_mid().get());
         },
         UA_STATUSCODE_BADCERTIFICATEISSUERREVOKED},
    };
    return table;
}

TEST(CertificateStore, EveryCheckHasItsCode) {
    // The keys and CAs are shared by all cases, while each case gets a fresh store, so no file or
    // rejected copy carries over to the next.
    Pki pki;
    for (const Case& c : cases()) {
        Store s;
        const Bytes peer = c.setup(pki, s);
        // A UA_String is a length and a pointer with no terminator counted. The cast only drops
        // const; the bytes stay those of the table's literal. The check below holds the address of
        // this string, so it has to live until the verdict is in.
        const UA_String uri{static_cast<UA_Int32>(std::strlen(c.uri)), (UA_Byte*)c.uri};
        const UA_CertificateCheck check{UA_SecurityPolicy_byId(c.policy), &uri, c.host, c.role};
        const UA_StatusCode status = s.verify(peer, check);
        EXPECT_EQ(status, c.expected) << c.name << ": " << UA_StatusCode_name(status) << " (0x" << std::hex << status
                                      << ")";
        // Only an untrusted certificate goes to rejected/certs.
        EXPECT_EQ(s.rejected().size(), c.expected == UA_STATUSCODE_BADCERTIFICATEUNTRUSTED ? 1u : 0u) << c.name;
        // Every file a setup wrote must have been read. Otherwise a case could get its expected
        // refusal merely because its certificate or list was passed over.
        EXPECT_EQ(s.store.skipped, 0u) << c.name;
    }
}

// A certificate accepted for the run: taken as trusted, and checked for
// all the rest; no copy goes to rejected/certs.
TEST(CertificateStore, AnAcceptedCertificateIsCheckedForAllButTrust) {
    // Smaller than Case, since policy, URI and role are the same for every row and are set in the
    // loop.
    struct Row {
        const char* name;
        std::function<Bytes(Pki&, Store&)> setup;
        UA_StatusCode expected;
        const char* host;
    };
    // Made once outside the table; its row captures it by reference, which holds because the table
    // is local to this test and ends before it.
    const auto expired = with([](CertFields& c) { c.not_before_days = -30, c.not_after_days = -1; });
    const Row table[] = {
        {"self-signed, unknown", [](Pki& p, Store&) { return pki::der(p.self_signed().get()); }, UA_STATUSCODE_GOOD,
         nullptr},
        {"expired", [&](Pki& p, Store&) { return pki::der(p.self_signed(expired).get()); },
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID, nullptr},
        {"another host name", [](Pki& p, Store&) { return pki::der(p.self_signed().get()); },
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID, "opc.example.com"},
        {"another application URI",
         [](Pki& p, Store&) { return pki::der(p.self_signed(with([](CertFields& c) { c.uri = "urn:x"; })).get()); },
         UA_STATUSCODE_BADCERTIFICATEURIINVALID, nullptr},
        {"no key encipherment",
         [](Pki& p, Store&) {
             return pki::der(p.self_signed(with([](CertFields& c) { c.key_usage = "digitalSignature"; })).get());
         },
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED, nullptr},
        {"issuer unknown", [](Pki& p, Store&) { return pki::der(p.by_root().get()); },
         UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE, nullptr},
        {"revoked by its CA's list",
         [](Pki& p, Store& s) {
             // Trust given by the caller does not outweigh a list: the leaf with serial 7 is named
             // in the intermediate's list and is still refused.
             p.ca_chain(s, true, false);
             s.put("issuers/crl", "mid.crl", pki::make_crl(p.mid.get(), p.mid_key, {7}).get());
             return pki::der(p.by_mid(with([](CertFields& c) { c.serial = 7; })).get());
         },
         UA_STATUSCODE_BADCERTIFICATEREVOKED, nullptr},
    };
    Pki pki;
    // The length is written by hand: "urn:test:application" has 20 characters. It must change
    // along with the text.
    const UA_String uri{20, (UA_Byte*)"urn:test:application"};
    for (const Row& row : table) {
        Store s;
        const Bytes peer = row.setup(pki, s);
        const UA_CertificateCheck check{UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256), &uri, row.host,
                                        UA_CERTIFICATEROLE_SERVER};
        // Store::verify is not used because another check is under test, so the load is done here.
        ASSERT_EQ(UA_CertificateStore_load(&s.store), UA_STATUSCODE_GOOD);
        const UA_StatusCode status = UA_CertificateStore_verifyAsTrusted(&s.store, peer.data(), peer.size(), &check);
        EXPECT_EQ(status, row.expected) << row.name << ": " << UA_StatusCode_name(status);
        // This has to come before the ordinary check below, which finds the certificate untrusted
        // and may leave a copy in the same store.
        EXPECT_TRUE(s.rejected().empty()) << row.name;
        if (row.expected == UA_STATUSCODE_GOOD) {
            // With no load in between, the ordinary check still refuses the same bytes, so the
            // acceptance counted for that one call and was not remembered.
            EXPECT_EQ(UA_CertificateStore_verify(&s.store, peer.data(), peer.size(), &check),
                      UA_STATUSCODE_BADCERTIFICATEUNTRUSTED)
                << row.name << ": the store itself is left as it was";
        }
    }
}

// The administrator's way: the rejected copy, named after the thumbprint,
// moved into trusted/certs, is trusted after the next load.
TEST(CertificateStore, ARejectedCertificateMovedIntoTrustedIsTrusted) {
    Pki pki;
    Store s;
    // Makes the directories beforehand; the rename further down needs trusted/certs to exist.
    ASSERT_EQ(UA_CertificateStore_makeLayout(&s.store), UA_STATUSCODE_GOOD);
    const Bytes peer = pki::der(pki.self_signed().get());
    // No policy, URI or host is asked for, so that trust decides the outcome.
    const UA_CertificateCheck check{nullptr, nullptr, nullptr, UA_CERTIFICATEROLE_ANY};
    ASSERT_EQ(s.verify(peer, check), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    ASSERT_EQ(s.verify(peer, check), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);  // kept once
    UA_Byte print[UA_THUMBPRINT_LENGTH];
    ASSERT_EQ(UA_Security_thumbprint(peer.data(), peer.size(), print), UA_STATUSCODE_GOOD);
    std::string name = pki::to_hex(print, sizeof print);
    // The expected file name has the thumbprint in upper-case hex, so the digits are converted
    // before the comparison.
    std::transform(name.begin(), name.end(), name.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    name += ".der";
    // Exactly one file after two refusals: the name follows from the certificate's bytes, so the
    // same peer does not pile up copies.
    ASSERT_EQ(s.rejected(), std::vector<std::string>{name});
    // The copy has to match what the peer sent byte for byte, or moving it would not make this
    // peer trusted.
    EXPECT_EQ(pki::read_file(s.dir / ("rejected/certs/" + name)), peer);
    std::filesystem::rename(s.dir / ("rejected/certs/" + name), s.dir / ("trusted/certs/" + name));
    // No explicit load is needed, because Store::verify loads first and so finds the moved file.
    EXPECT_EQ(s.verify(peer, check), UA_STATUSCODE_GOOD);
}

TEST(CertificateStore, RejectedCertificatesAreBounded) {
    Pki pki;
    Store s;
    // Set on the live store after init, and in force for the checks that follow.
    s.store.maxRejected = 2;
    const UA_CertificateCheck check{nullptr, nullptr, nullptr, UA_CERTIFICATEROLE_ANY};
    // Each serial gives a different certificate and so a different file name. Four are refused
    // against a bound of two; the verdict stays "untrusted" even when no further copy is added.
    for (long serial = 1; serial <= 4; ++serial) {
        const Bytes peer = pki::der(pki.self_signed(with([serial](CertFields& c) { c.serial = serial; })).get());
        EXPECT_EQ(s.verify(peer, check), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    }
    // Only the number is checked, not which two of the four remain.
    EXPECT_EQ(s.rejected().size(), 2u);
    Store none;
    // Zero means that no copy is kept at all, and not that there is no limit.
    none.store.maxRejected = 0;
    EXPECT_EQ(none.verify(pki::der(pki.self_signed().get()), check), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    EXPECT_TRUE(none.rejected().empty());
}

TEST(CertificateStore, LoadingAndItsBounds) {
    Pki pki;
    {
        // Built without the Store helper, because that one always has a real directory behind it.
        UA_CertificateStore missing;
        UA_CertificateStore_init(&missing, "/nonexistent/ua-store");
        EXPECT_EQ(UA_CertificateStore_load(&missing), UA_STATUSCODE_BADNOTFOUND);
        // A store whose load failed can still be asked. With no data and no check given it answers
        // with a code.
        EXPECT_EQ(UA_CertificateStore_verify(&missing, nullptr, 0, nullptr), UA_STATUSCODE_BADCERTIFICATEINVALID);
        UA_CertificateStore_clear(&missing);
    }
    Store s;
    pki::Cert trusted = pki.self_signed();
    s.put("trusted/certs", "a.der", trusted.get());
    s.put("trusted/certs", "b.der", pki.root.get());
    pki::write_file(s.dir / "trusted/certs/notes.txt", std::string("no certificate here"));
    pki::write_file(s.dir / "trusted/certs/.hidden", std::string("left out"));
    s.put("trusted/crl", "root.crl", pki.root_crl.get());
    ASSERT_EQ(UA_CertificateStore_load(&s.store), UA_STATUSCODE_GOOD);
    // Of the two files that are no certificates only notes.txt is counted; the name with a leading
    // dot is passed over without being counted.
    EXPECT_EQ(s.store.skipped, 1u);
    const Bytes peer = pki::der(trusted.get());
    EXPECT_EQ(UA_CertificateStore_verify(&s.store, peer.data(), peer.size(), nullptr), UA_STATUSCODE_GOOD);
    // Past the bound a load fails and keeps what the last one read.
    s.store.maxFiles = 2;
    // The two certificates and the list alone make three files, one more than the bound of two.
    EXPECT_EQ(UA_CertificateStore_load(&s.store), UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
    // Still good although the last load failed: the trusted certificate comes from the earlier
    // load, so a failed reload does not lock out known peers.
    EXPECT_EQ(UA_CertificateStore_verify(&s.store, peer.data(), peer.size(), nullptr), UA_STATUSCODE_GOOD);
    // A certificate removed from trusted/certs is untrusted after a load.
    s.store.maxFiles = UA_CERTIFICATESTORE_DEFAULT_MAX_FILES;
    std::filesystem::remove(s.dir / "trusted/certs/a.der");
    ASSERT_EQ(UA_CertificateStore_load(&s.store), UA_STATUSCODE_GOOD);
    // The file is gone and this load succeeded, so its result replaces the old one. What was kept
    // after the failed load is now dropped.
    EXPECT_EQ(UA_CertificateStore_verify(&s.store, peer.data(), peer.size(), nullptr),
              UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    // Cleared twice here and a third time by the destructor of Store, so clearing an already
    // cleared store has to be harmless.
    UA_CertificateStore_clear(&s.store);
    UA_CertificateStore_clear(&s.store);
}

TEST(CertificateStore, MakeLayoutMakesEveryDirectory) {
    Store s;
    // This directory does not exist yet, so the layout call has to make the store's root as well
    // as what lies below it.
    std::string nested = s.dir / "pki";
    UA_CertificateStore store;
    UA_CertificateStore_init(&store, nested.c_str());
    ASSERT_EQ(UA_CertificateStore_makeLayout(&store), UA_STATUSCODE_GOOD);
    // The second call meets directories that are already there and must succeed all the same.
    ASSERT_EQ(UA_CertificateStore_makeLayout(&store), UA_STATUSCODE_GOOD);
    for (const char* sub : {"own", "trusted/certs", "trusted/crl", "issuers/certs", "issuers/crl", "rejected/certs"})
        EXPECT_TRUE(std::filesystem::is_directory(nested + "/" + sub)) << sub;
    // The mask keeps the nine permission bits, which must be exactly 0700: everything for the
    // owner, nothing for group or others.
    EXPECT_EQ((std::filesystem::status(nested + "/trusted").permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
}

}  // namespace
