/*
 * Renders one event as event=NAME followed by key=value pairs, in the order given. value() writes
 * a value bare only when it is nonempty printable ASCII with no quote, equals sign or backslash.
 * Otherwise it quotes the value, escapes quotes and backslashes, and writes control bytes as \xHH.
 */
#include "relay/log_line.h"

namespace tolvane::relay {
namespace {

void value(std::string& out, std::string_view v) {
  // An empty value starts as not plain, so it is written as "". Bytes above 0x7e force quoting but
  // are copied unchanged.
  bool plain = !v.empty();
  for (unsigned char c : v) plain = plain && c > ' ' && c != '"' && c != '=' && c != '\\' && c < 0x7f;
  if (plain) {
    out += v;
    return;
  }
  out += '"';
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < ' ' || c == 0x7f) out += "\\x", out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  out += '"';
}

}  // namespace

std::string logLine(std::string_view event, std::initializer_list<logField> fields) {
  std::string out = "event=";
  value(out, event);
  for (const auto& [k, v] : fields) {
    out += ' ';
    out += k;
    out += '=';
    value(out, v);
  }
  return out;
}

}  // namespace tolvane::relay
