// On Windows the certificates people trust live in the system's "ROOT"
// store, not in files OpenSSL knows of: they are copied into the TLS
// context's store besides OpenSSL's defaults.
#pragma once

#include <string>

#include <openssl/ssl.h>

namespace tolvane::net {

// Adds every certificate of the current user's and the machine's "ROOT"
// store to ctx's trust store. An empty string, or why the store could not
// be read.
std::string addWindowsRoots(SSL_CTX* ctx);

}  // namespace tolvane::net
