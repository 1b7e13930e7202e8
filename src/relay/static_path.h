// Which file under the web root a request target names, if any: no
// traversal, no hidden files, and no symbolic link that leads outside.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace tolvane::relay {

// The real path of the file, or nothing (serve 404). webRoot must exist.
std::optional<std::filesystem::path> staticFile(const std::filesystem::path& webRoot,
                                                std::string_view target);

// The Content-Type for a file name by its extension.
std::string_view contentType(const std::filesystem::path& file);

// Sent with every HTTP response. The policy is the one the page's meta tag
// states (own scripts, styles and connections only, nothing inline) plus
// what only a header can carry: no page may frame this one.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> securityHeaders{{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; "
     "frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},  // browsers that predate frame-ancestors
    {"Cross-Origin-Opener-Policy", "same-origin"},
}};

}  // namespace tolvane::relay
