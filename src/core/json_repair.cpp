#include "core/json_repair.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace tolvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNumberish(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at s[i], or -1.
long escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool isHigh(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Where the string that opens at s[i] (a quote) ends: just past its closing
// quote, or s.size() when it never closes. visit sees where each escape starts.
template <class Visit>
std::size_t walkString(std::string_view s, std::size_t i, Visit&& visit) {
  std::size_t j = i + 1;
  while (j < s.size() && s[j] != '"') {
    if (s[j] != '\\') {
      ++j;
      continue;
    }
    visit(j);
    j += escapedUnit(s, j) >= 0 ? 6 : 2;
  }
  return j < s.size() ? j + 1 : s.size();
}

// The length of the JSON number that starts at s[i], or 0 when none does.
std::size_t numberLength(std::string_view s, std::size_t i) {
  std::size_t j = i;
  auto digits = [&] {
    const std::size_t from = j;
    while (j < s.size() && isDigit(s[j])) ++j;
    return j - from;
  };
  if (j < s.size() && s[j] == '-') ++j;
  if (j < s.size() && s[j] == '0') {
    ++j;
  } else if (digits() == 0) {
    return 0;
  }
  if (j < s.size() && s[j] == '.') {
    ++j;
    if (digits() == 0) return 0;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (digits() == 0) return 0;
  }
  return j - i;
}

// Out of range means too large when the leading digit's power of ten is
// positive, and too small (read as zero) otherwise; the boundaries lie near
// +308 and -308, so a saturated power is enough to tell them apart.
bool tooLarge(std::string_view number) {
  double ignored = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ignored);
  if (ec != std::errc::result_out_of_range) return false;
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot < mantissa.size() ? mantissa.substr(dot + 1) : std::string_view{};

  constexpr std::int64_t cap = 1'000'000'000'000;
  std::int64_t exp = 0;
  bool negative = false;
  std::string_view digits = e < number.size() ? number.substr(e + 1) : std::string_view{};
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  for (char d : digits) exp = std::min(cap, exp * 10 + (d - '0'));
  if (negative) exp = -exp;

  const std::size_t wholeZeros = std::min(whole.find_first_not_of('0'), whole.size());
  std::int64_t power = 0;
  if (wholeZeros < whole.size()) {
    power = static_cast<std::int64_t>(whole.size() - wholeZeros) - 1;
  } else {
    const std::size_t fracZeros = std::min(fraction.find_first_not_of('0'), fraction.size());
    if (fracZeros == fraction.size()) return false;  // zero itself
    power = -static_cast<std::int64_t>(fracZeros) - 1;
  }
  return power + exp > 0;
}

}  // namespace

std::string repairLoneSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out += s[i++];
      continue;
    }
    std::size_t copied = i;
    std::size_t pairLow = std::string_view::npos;  // the low half already kept with its high half
    const std::size_t end = walkString(s, i, [&](std::size_t at) {
      const long u = escapedUnit(s, at);
      if (at == pairLow || (!isHigh(u) && !isLow(u))) return;
      if (isHigh(u) && isLow(escapedUnit(s, at + 6))) {
        pairLow = at + 6;
        return;
      }
      out.append(s.substr(copied, at - copied));
      out += "\\ufffd";
      copied = at + 6;
    });
    out.append(s.substr(copied, end - copied));
    i = end;
  }
  return out;
}

std::string nullHugeNumbers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      const std::size_t end = walkString(s, i, [](std::size_t) {});
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (isNumberish(c)) {
      // A whole word of such characters at a time: text such as 01e400,
      // .5e400 or 1e400x is no number and stays as it is.
      std::size_t run = i;
      while (run < s.size() && isNumberish(s[run])) ++run;
      const std::string_view word = s.substr(i, run - i);
      if (numberLength(s, i) == word.size() && tooLarge(word)) {
        out += "null";
      } else {
        out.append(word);
      }
      i = run;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace tolvane
