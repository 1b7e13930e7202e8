// TLS material made at test time: a private CA and server certificates,
// so that TLS tests need no files of their own and trust nothing real.
#pragma once

#include <string>

namespace tolvane::testing {

struct pemPair {
  std::string cert;
  std::string key;
};

struct testCertificates {
  // PEM file of the private CA, for wsSettings.extraRootsFile.
  std::string caFile;
  // Issued by the CA for "localhost" and 127.0.0.1.
  pemPair server;
  // Issued by the CA for another host name only.
  pemPair wrongHost;
  // For "localhost" and 127.0.0.1, issued by a CA that nobody trusts.
  pemPair untrusted;
};

// Made once per process, on first use; the CA file sits in a private temporary
// directory that is removed when the process ends. Aborts if OpenSSL fails.
const testCertificates& certificates();

}  // namespace tolvane::testing
