/*
 * Copies each valid sequence that utf8proc_iterate reads unchanged, and writes U+FFFD for a byte
 * that starts none.
 */
#include "core/utf8_repair.h"

#include <utf8proc.h>

namespace tolvane {

std::string repairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      // Skip only this byte, so the next one may start a valid sequence.
      ++i;
    }
  }
  return out;
}

}  // namespace tolvane
