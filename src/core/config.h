// The agent's settings and identity: built once at start-up from defaults,
// "tolvane.json" beside the executable and the two command-line options,
// then written back. Read without a lock afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/storage.h"

namespace tolvane {

struct config {
  std::string Server;
  std::string DeviceID;
  std::string HostKey;
  std::string MaxLevel = "full";
  std::int64_t FPS = 10;
  std::int64_t MaxWidth = 1920;
  std::int64_t JPEGQuality = 70;
  std::int64_t MaxSessionMinutes = 240;

  bool operator==(const config&) const = default;
};

// The most minutes whose count of nanoseconds still fits in a signed 64-bit
// number; larger limits are cut to this so the session timer cannot overflow.
inline constexpr std::int64_t maxSessionMinutesCap = 153'722'867;

inline constexpr std::string_view configFileName = "tolvane.json";
// Where a file that could not be decoded is kept before it is replaced.
inline constexpr std::string_view invalidConfigFileName = "tolvane.json.invalid";

// Never fails and reports nothing: a file that cannot be read or decoded
// gives defaults, a failed write leaves the old file. server and maxLevel
// override the file when not empty. Every file goes through files.
config loadConfig(storage& files, const std::filesystem::path& exeDir, std::string_view server,
                  std::string_view maxLevel, std::string_view defaultServer);

// Fills c from the file's bytes when they hold one JSON object, member by
// member: a value that cannot be used (wrong kind, fraction, out of range,
// null) leaves its field as it was, and lone surrogates in texts read as
// U+FFFD. False, with c untouched, for anything that is not an object.
bool decodeConfig(std::string_view bytes, config& c);

// The file's written form: one key per line in field order, two-space
// indent, wire escapes in texts, no line feed after the closing brace.
std::string encodeConfig(const config& c);

}  // namespace tolvane
