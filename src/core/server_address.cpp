#include "core/server_address.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tolvane {
namespace {

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// After an authority a path must be empty or begin with "/". The parser
// breaks that rule for "localhost:abc", reading "abc" as the path, so such
// text would otherwise pass as a URL.
bool wellFormed(const boost::urls::url_view& u) {
  const std::string_view path = u.encoded_path();
  return !u.has_authority() || path.empty() || path.front() == '/';
}

}  // namespace

bool serverAllowed(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed || !wellFormed(*parsed)) return false;
  const boost::urls::url_view& u = *parsed;
  const std::string_view scheme = u.scheme();
  if (equalsLower(scheme, "wss")) return true;
  if (!equalsLower(scheme, "ws")) return false;
  // Escapes would let other spellings ("%6Cocalhost") pass as loopback.
  const std::string_view encoded = u.encoded_host();
  if (encoded.find('%') != std::string_view::npos) return false;
  const std::string host = u.host_address();  // IPv6 without its brackets
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string refusalText(std::string_view address) {
  // Every well-formed wss:// address is allowed, so a refused one is malformed:
  // calling it unencrypted would send the person looking for the wrong fault.
  const bool secure = address.size() >= 4 && equalsLower(address.substr(0, 4), "wss:");
  return "REFUSED: '" + std::string(address) +
         (secure ? "' is not a valid address." : "' is not encrypted.") +
         "\nUse wss://your-domain/ws/remote in tolvane.json (ws:// is only allowed for localhost "
         "testing).";
}

}  // namespace tolvane
