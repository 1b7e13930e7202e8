#include "core/wire_json.h"

#include <sstream>

#include "core/json_repair.h"
#include "core/utf8_repair.h"

namespace tolvane {
namespace {

using json = nlohmann::json;

// These bytes occur only inside strings of the dumped text, so a plain
// rewrite is safe; it keeps the output harmless inside HTML and script.
std::string escapeForWire(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

result<json> asObject(json v) {
  if (v.is_null()) return json::object();
  if (!v.is_object()) return fail("not a JSON object");
  return v;
}

}  // namespace

std::string toWire(const json& v) {
  try {
    return escapeForWire(v.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const json::exception&) {
    return "null";  // not reached with the replacing handler; kept so nothing escapes
  }
}

std::string str(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool isTrue(const json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(std::string(key));
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

result<json> decodeSignalling(std::string_view payload) {
  if (payload.empty()) return fail("empty message");
  try {
    // A stray non-UTF-8 byte or a lone surrogate inside a string reads as
    // U+FFFD, and a number too large for a double as null, instead of
    // costing the whole connection.
    std::istringstream in(nullHugeNumbers(repairLoneSurrogates(repairUtf8(payload))));
    json v;
    in >> v;  // stops after the first value
    return asObject(std::move(v));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

result<json> decodeInputMessage(std::string_view payload) {
  try {
    // Half an emoji in a typed text reads as U+FFFD rather than losing the text.
    return asObject(json::parse(repairLoneSurrogates(payload)));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tolvane
