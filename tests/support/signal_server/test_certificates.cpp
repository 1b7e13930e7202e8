/*
 * Builds, once per process, the TLS material the tests use: a private CA, server certificates and
 * keys issued by it, and a second, unrelated CA that issues a look-alike server certificate.
 * newKey makes P-256 keys, issue fills in and signs an X.509 v3 certificate, and pem, certPem and
 * keyPem turn OpenSSL objects into PEM text through a memory BIO. The anonymous holder does all
 * the issuing in its constructor and writes the trusted CA's PEM into a scratch directory.
 * certificates() keeps one static holder, so the work runs on the first call only, and any OpenSSL
 * failure ends the process through die.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/scratch_dir.h"

namespace tolvane::testing {
namespace {

// Deleter for keyPtr, so every generated key is freed when its owner leaves scope.
struct keyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Deleter for certPtr, so every issued certificate is freed when its owner leaves scope.
struct certFree {
  void operator()(X509* x) const { X509_free(x); }
};
using keyPtr = std::unique_ptr<EVP_PKEY, keyFree>;
using certPtr = std::unique_ptr<X509, certFree>;

// Prints which step failed and aborts, so no caller ever sees a half-built certificate.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

keyPtr newKey() {
  // One-shot EC key generation on the P-256 curve; a null result counts as failure.
  keyPtr k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!k) die("key generation");
  return k;
}

void addExt(X509* x, X509V3_CTX* ctx, int nid, const std::string& value) {
  // Parses OpenSSL's config text (such as "critical,CA:TRUE"); ctx supplies the subject and issuer
  // that the key identifier extensions are computed from.
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!e || X509_add_ext(x, e, -1) != 1) die("certificate extension");
  // X509_add_ext keeps its own copy, so the parsed extension is freed here.
  X509_EXTENSION_free(e);
}

// A CA when altNames is empty; otherwise a server certificate for those names.
// Self-signed when issuer is null.
certPtr issue(EVP_PKEY* key, const std::string& cn, const std::string& altNames, X509* issuer,
              EVP_PKEY* issuerKey) {
  // Counts across every certificate in the process, so serials are distinct: the CA gets 1, server
  // 2, wrongHost 3, the untrusted CA 4 and untrusted 5.
  static long serial = 1;
  certPtr x(X509_new());
  if (!x) die("X509_new");
  // Zero-based, so 2 means X.509 v3, which the extensions below need.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
  // Valid from one hour back, so a peer whose clock lags by up to an hour still accepts it; it
  // expires after seven days.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 7L * 24 * 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A null issuer makes the certificate its own signer, and so its issuer name equals its subject.
  X509* signer = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, x.get(), nullptr, nullptr, 0);
  const bool ca = altNames.empty();
  addExt(x.get(), &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExt(x.get(), &ctx, NID_key_usage,
         ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // The subject key identifier goes on before the authority one; for a self-signed certificate the
  // signer is x itself, and keyid:always refers to that identifier.
  addExt(x.get(), &ctx, NID_subject_key_identifier, "hash");
  addExt(x.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (!ca) {
    addExt(x.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExt(x.get(), &ctx, NID_subject_alt_name, altNames);
  }
  // The issuer's key signs when there is one, otherwise the certificate's own key; X509_sign
  // returns 0 on failure.
  if (X509_sign(x.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) die("signing");
  return x;
}

// write must put PEM into the BIO and return 1; any other result or a failed BIO aborts.
template <class Write>
std::string pem(Write write) {
  BIO* b = BIO_new(BIO_s_mem());
  if (!b || write(b) != 1) die("PEM output");
  char* data = nullptr;
  // The memory BIO's buffer is not NUL-terminated, so the length is taken from the call and the
  // bytes are copied before BIO_free.
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string certPem(X509* x) {
  return pem([x](BIO* b) { return PEM_write_bio_X509(b, x); });
}
std::string keyPem(EVP_PKEY* k) {
  return pem([k](BIO* b) {
    return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

pemPair serverPair(const std::string& altNames, X509* ca, EVP_PKEY* caKey) {
  auto key = newKey();
  auto cert = issue(key.get(), "Tolvane test server", altNames, ca, caKey);
  return {certPem(cert.get()), keyPem(key.get())};
}

struct holder {
  testCertificates certs;
  scratchDir scratch{"tolvane-certs-"};

  holder() {
    const std::string names = "DNS:localhost,IP:127.0.0.1";
    auto caKey = newKey();
    auto ca = issue(caKey.get(), "Tolvane test CA", "", nullptr, nullptr);
    certs.server = serverPair(names, ca.get(), caKey.get());
    // Same trusted CA but another name, so only the host name check can fail.
    certs.wrongHost = serverPair("DNS:other.invalid", ca.get(), caKey.get());
    auto strangerKey = newKey();
    auto stranger = issue(strangerKey.get(), "Untrusted test CA", "", nullptr, nullptr);
    // The same names as server, but signed by a CA that is never written to caFile.
    certs.untrusted = serverPair(names, stranger.get(), strangerKey.get());

    certs.caFile = (scratch.path() / "ca.pem").string();
    // Only the trusted CA goes to disk; both CA keys are freed when the constructor returns,
    // leaving just the PEM strings.
    std::ofstream(certs.caFile) << certPem(ca.get());
  }
};

}  // namespace

const testCertificates& certificates() {
  // A function-local static is initialised once, even with concurrent first calls.
  static holder h;
  return h.certs;
}

}  // namespace tolvane::testing
