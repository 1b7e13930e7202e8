/*
 * Decides whether a signalling address targets this computer by parsing it as a URI with
 * Boost.URL, requiring the ws or wss scheme, and comparing the decoded host with three loopback
 * spellings.
 */
#include "local_server.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tolvane {

bool serverOnThisComputer(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  if (scheme != "ws" && scheme != "wss") return false;
  // Any '%' in the encoded host returns false, so only hosts written literally can match.
  if (parsed->encoded_host().find('%') != std::string_view::npos) return false;
  const std::string host = parsed->host_address();  // IPv6 without its brackets
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace tolvane
