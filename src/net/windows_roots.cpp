#include "net/windows_roots.h"

#include <windows.h>
// wincrypt.h after windows.h; OpenSSL's names that it also defines are not used here.
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace tolvane::net {

std::string addWindowsRoots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) return "OpenSSL has no certificate store";
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr)
    return "the Windows certificate store \"ROOT\" could not be opened (error " +
           std::to_string(GetLastError()) + ")";
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(roots, cert)) != nullptr) {
    if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x == nullptr) continue;  // one the parser cannot read is trusted by nobody here
    // A certificate already there (from OpenSSL's own files) is no failure.
    X509_STORE_add_cert(store, x);
    X509_free(x);
  }
  CertCloseStore(roots, 0);
  ERR_clear_error();
  return {};
}

}  // namespace tolvane::net
