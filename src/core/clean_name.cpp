#include "core/clean_name.h"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "core/utf8_repair.h"

namespace tolvane {
namespace {

std::string nfkc(const std::string& valid) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
      static_cast<utf8proc_ssize_t>(valid.size()), &out,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (n < 0) return {};  // only on memory exhaustion: the input is valid UTF-8 here
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

bool kept(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: return true;
    default: break;
  }
  constexpr std::string_view marks = " .,'()@&_-:";
  return cp < 0x80 && marks.find(static_cast<char>(cp)) != std::string_view::npos;
}

}  // namespace

std::string CleanName(std::string_view s, std::size_t maxRunes) {
  const std::string norm = nfkc(repairUtf8(s));
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(norm.data());

  std::string out;
  std::size_t runes = 0;
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < norm.size() && runes < maxRunes) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(norm.size() - i), &cp);
    if (n <= 0) break;  // cannot happen on utf8proc's own output
    const std::string_view ch(norm.data() + i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
    if (!kept(cp)) continue;
    if (cp == ' ') {
      pendingSpace = !out.empty();  // leading spaces vanish, inner runs become one
      continue;
    }
    if (pendingSpace) {  // spaces at the very end never get here
      out += ' ';
      pendingSpace = false;
      if (++runes == maxRunes) break;  // the cut may end on that space
    }
    out.append(ch);
    ++runes;
  }
  return out;
}

}  // namespace tolvane
