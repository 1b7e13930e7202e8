/*
 * Reads, repairs and rewrites the agent's settings file. loadConfig reads the file beside the
 * executable, and decodeConfig cleans its bytes and streams them through configReader, a SAX
 * handler that sets fields as top-level keys arrive. Non-empty server and maxLevel arguments then
 * replace what was read, validate forces each setting into range, a broken identity pair is made
 * anew, and encodeConfig writes the result back. A file that fails to decode is first saved under
 * another name.
 */
#include "core/config.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/levels.h"
#include "core/json_repair.h"
#include "core/rand_digits.h"
#include "core/utf8_repair.h"
#include "core/wire_json.h"

namespace tolvane {
namespace {

using json = nlohmann::json;

enum class field {
  none,
  server,
  deviceId,
  hostKey,
  maxLevel,
  fps,
  maxWidth,
  jpegQuality,
  maxSessionMinutes
};

// Each JSON key maps to exactly one field; a key found nowhere here gives field::none and its
// value is ignored.
constexpr std::array<std::pair<std::string_view, field>, 8> keys{{
    {"server", field::server},
    {"device_id", field::deviceId},
    {"host_key", field::hostKey},
    {"max_level", field::maxLevel},
    {"fps", field::fps},
    {"max_width", field::maxWidth},
    {"jpeg_quality", field::jpegQuality},
    {"max_session_minutes", field::maxSessionMinutes},
}};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// No two keys differ only in case, so the exact match is also the only
// case-insensitive one.
field fieldOf(std::string_view key) {
  for (auto [name, f] : keys) {
    if (name.size() != key.size()) continue;
    bool same = true;
    // Only the typed key is lowered, as every table name is already lower case: "FPS" matches
    // "fps", and a key of another length is skipped before any byte is compared.
    for (std::size_t i = 0; i < name.size() && same; ++i) same = name[i] == lowerAscii(key[i]);
    if (same) return f;
  }
  return field::none;
}

// Walks the top-level object in document order, so a repeated key keeps its
// last usable value; a value of the wrong kind, a fraction, a number out of
// range or null leaves the field as it was. Nested values are skipped.
class configReader : public nlohmann::json_sax<json> {
 public:
  explicit configReader(config& c) : c_(c) {}

  bool topIsObject() const { return topIsObject_; }

  // Nulls, booleans and fractions are accepted but set nothing, so "fps": 12.5 leaves fps at its
  // earlier value.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override {
    setNumber(v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    // A value above the int64 maximum is dropped rather than cast, so it can never wrap to a
    // negative setting.
    if (v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      setNumber(static_cast<std::int64_t>(v));
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override {
    // Strings inside nested arrays or objects have depth above 1 and are skipped, even though
    // current_ still names the enclosing top-level key.
    if (depth_ != 1) return true;
    switch (current_) {
      case field::server: c_.Server = v; break;
      case field::deviceId: c_.DeviceID = v; break;
      case field::hostKey: c_.HostKey = v; break;
      case field::maxLevel: c_.MaxLevel = v; break;
      default: break;
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Set only if the first container opened is an object; a top-level array or scalar leaves it
    // false and decodeConfig rejects the document.
    if (depth_ == 0) topIsObject_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Keys of nested objects leave current_ alone, so a nested value can never land in a top-level
    // field.
    if (depth_ == 1) current_ = fieldOf(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false makes sax_parse stop and return false.
    return false;
  }

 private:
  void setNumber(std::int64_t v) {
    if (depth_ != 1) return;
    switch (current_) {
      case field::fps: c_.FPS = v; break;
      case field::maxWidth: c_.MaxWidth = v; break;
      case field::jpegQuality: c_.JPEGQuality = v; break;
      case field::maxSessionMinutes: c_.MaxSessionMinutes = v; break;
      default: break;
    }
  }

  config& c_;
  int depth_ = 0;
  bool topIsObject_ = false;
  field current_ = field::none;
};

void validate(config& c) {
  // An unknown level falls back to "view"; fps 0 or 31 becomes 10, width 600 becomes 1920, quality
  // 96 becomes 70, and 0 minutes becomes 240.
  if (LevelIndex(c.MaxLevel) < 0) c.MaxLevel = "view";
  if (c.FPS < 1 || c.FPS > 30) c.FPS = 10;
  if (c.MaxWidth < 640) c.MaxWidth = 1920;
  if (c.JPEGQuality < 20 || c.JPEGQuality > 95) c.JPEGQuality = 70;
  if (c.MaxSessionMinutes < 1) c.MaxSessionMinutes = 240;
  if (c.MaxSessionMinutes > maxSessionMinutesCap) c.MaxSessionMinutes = maxSessionMinutesCap;
}

}  // namespace

// A leading byte-order mark, as some editors write, is skipped; bytes that
// are not UTF-8 read as U+FFFD; a number too large for a double reads as null.
bool decodeConfig(std::string_view bytes, config& c) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (bytes.starts_with(bom)) bytes.remove_prefix(bom.size());
  const std::string clean = nullHugeNumbers(repairLoneSurrogates(repairUtf8(bytes)));
  // Parsing into a copy means a document that fails halfway leaves c exactly as it was.
  config read = c;
  configReader reader(read);
  bool ok = false;
  try {
    // With strict parsing, anything after the top-level value also fails the decode.
    ok = json::sax_parse(clean, &reader, json::input_format_t::json, true);
  } catch (const json::exception&) {
    ok = false;
  }
  if (!ok || !reader.topIsObject()) return false;
  c = std::move(read);
  return true;
}

std::string encodeConfig(const config& c) {
  // Strings go through the JSON serializer so quotes and control characters are escaped.
  auto text = [](const std::string& s) { return toWire(json(s)); };
  std::string out = "{\n";
  out += "  \"server\": " + text(c.Server) + ",\n";
  out += "  \"device_id\": " + text(c.DeviceID) + ",\n";
  out += "  \"host_key\": " + text(c.HostKey) + ",\n";
  out += "  \"max_level\": " + text(c.MaxLevel) + ",\n";
  out += "  \"fps\": " + std::to_string(c.FPS) + ",\n";
  out += "  \"max_width\": " + std::to_string(c.MaxWidth) + ",\n";
  out += "  \"jpeg_quality\": " + std::to_string(c.JPEGQuality) + ",\n";
  out += "  \"max_session_minutes\": " + std::to_string(c.MaxSessionMinutes) + "\n";
  out += "}";
  return out;
}

config loadConfig(storage& files, const std::filesystem::path& exeDir, std::string_view server,
                  std::string_view maxLevel, std::string_view defaultServer) {
  const std::filesystem::path file = exeDir / configFileName;

  config c;
  c.Server = std::string(defaultServer);
  // A file that cannot be read leaves the defaults in place.
  if (auto text = files.readAll(file)) {
    if (!decodeConfig(*text, c)) {
      // Keep what the person had (identity, settings) before it is replaced.
      (void)files.writePrivate(exeDir / invalidConfigFileName, *text);
    }
  }

  // Applied before validate, so these values are range-checked too.
  if (!server.empty()) c.Server = std::string(server);
  if (!maxLevel.empty()) c.MaxLevel = std::string(maxLevel);
  validate(c);

  // A stored pair is never half kept.
  if (c.DeviceID.size() != 9 || c.HostKey.size() != 64) {
    // Both parts are made anew together: a nine-character ID with a 63-character key replaces
    // both.
    c.DeviceID = newDeviceID();
    c.HostKey = newHostKey();
  }

  (void)files.writePrivate(file, encodeConfig(c));
  // The file is written back even when unchanged, so repaired or new values are stored; a failed
  // write still returns c.
  return c;
}

}  // namespace tolvane
