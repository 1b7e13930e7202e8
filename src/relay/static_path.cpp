/*
 * Maps a request target to a regular file under the web root, and a file's extension to a
 * Content-Type. staticFile cuts off the query and fragment and percent-decodes the rest. It
 * rejects NUL, backslash and any empty or dot-leading segment, resolves the joined path with
 * canonical, and accepts the result only if the root's components are a prefix of it.
 */
#include "relay/static_path.h"

#include <algorithm>
#include <string>

namespace tolvane::relay {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two characters after it. For "%4" at the end, i + 2 equals the size, so decoding
    // fails instead of reading past the end.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> staticFile(const std::filesystem::path& webRoot, std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/') return std::nullopt;
  auto decoded = percentDecode(target);
  if (!decoded) return std::nullopt;
  std::string path = *decoded;
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  // A target that starts with '/' never decodes to an empty string, so back() is defined. "/docs/"
  // becomes "/docs/index.html".
  if (path.back() == '/') path += "index.html";

  // Every segment must be a plain name: no "..", no ".", no hidden file.
  std::filesystem::path rel;
  // Splitting starts past the leading slash. "/a/b" yields "a" and then "b", and the loop stops
  // once start passes the size. "/a//b" yields an empty segment and is rejected.
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string seg = path.substr(start, end - start);
    if (seg.empty() || seg.front() == '.') return std::nullopt;
    rel /= seg;
    start = end + 1;
  }

  std::error_code ec;
  const auto root = std::filesystem::canonical(webRoot, ec);
  if (ec) return std::nullopt;
  auto file = std::filesystem::canonical(root / rel, ec);
  if (ec) return std::nullopt;
  // A directory named without a trailing slash, or reached through a link, still serves its
  // index.html.
  if (std::filesystem::is_directory(file, ec)) file = std::filesystem::canonical(file / "index.html", ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // Symbolic links may point anywhere: the real path must still be under the root.
  const auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (r != root.end()) return std::nullopt;
  return file;
}

std::string_view contentType(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace tolvane::relay
