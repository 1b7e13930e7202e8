// UTF-8 in, UTF-16 out, as Windows takes text. A byte that starts no valid
// UTF-8 sequence counts as U+FFFD and advances by one byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::win {

// Decodes the character at `pos` and moves `pos` past it. pos < text.size().
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

// Appends the one or two UTF-16 code units of cp.
void appendUtf16(std::u16string& out, char32_t cp);

// The whole text as UTF-16; nullopt when it holds a NUL, which a
// NUL-terminated Windows string cannot carry.
std::optional<std::u16string> toUtf16(std::string_view text);

}  // namespace tolvane::win
