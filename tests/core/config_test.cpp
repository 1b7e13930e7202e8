/*
 * Drives loadConfig against an in-memory store to pin down what it reads from tolvane.json, which
 * default it keeps for each member it cannot use, and the exact text it writes back. A load
 * applies the server and level options, keeps or regenerates the identity and writes the result
 * back, so a later load in the same test sees what the earlier one stored. An undecodable file is
 * copied to tolvane.json.invalid before it is replaced.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include "support/memory_storage.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Passed as loadConfig's default server; it is used whenever neither the file nor the server
// option gives one.
constexpr std::string_view defaultServer = "wss://signal.test/ws/remote";
const std::string goodId = "123456789";
// Only lengths are checked on a stored pair, so this non-hex key is kept, which also lets
// isNewIdentity tell it from a generated one.
const std::string goodKey(64, 'k');

class ConfigFile : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& content) {
    files.files[dir / name] = content;
  }
  std::string get(const std::string& name) const {
    auto it = files.files.find(dir / name);
    return it == files.files.end() ? "" : it->second;
  }
  bool exists(const std::string& name) const { return files.files.contains(dir / name); }
  // An empty server or level means no option was given.
  config load(std::string_view server = "", std::string_view level = "") {
    return loadConfig(files, dir, server, level, defaultServer);
  }
  // A file with a usable identity plus the given members.
  void putWithIdentity(const std::string& members) {
    // For members "fps":12 this gives {"device_id":"123456789","host_key":"kk…k","fps":12}; with
    // no members no comma is added, since a trailing comma makes the file undecodable.
    put("tolvane.json", R"({"device_id":")" + goodId + R"(","host_key":")" + goodKey + "\"" +
                            (members.empty() ? "" : "," + members) + "}");
  }

  const fs::path dir = "/opt/tolvane";
  testing::memoryStorage files;
};

// A generated identity is nine decimal digits not starting with 0 plus a 64-character lowercase
// hex key; goodKey fails the hex test, so a kept identity is never taken for a new one.
bool isNewIdentity(const config& c) {
  if (c.DeviceID.size() != 9 || c.DeviceID[0] == '0') return false;
  if (c.DeviceID.find_first_not_of("0123456789") != std::string::npos) return false;
  return c.HostKey.size() == 64 &&
         c.HostKey.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ConfigFile, NoFileGivesDefaultsAndWritesThemBack) {
  const config c = load();
  EXPECT_EQ(c.Server, defaultServer);
  EXPECT_EQ(c.MaxLevel, "full");
  EXPECT_EQ(c.FPS, 10);
  EXPECT_EQ(c.MaxWidth, 1920);
  EXPECT_EQ(c.JPEGQuality, 70);
  EXPECT_EQ(c.MaxSessionMinutes, 240);
  EXPECT_TRUE(isNewIdentity(c)) << c.DeviceID << " " << c.HostKey;

  EXPECT_EQ(get("tolvane.json"),
            "{\n"
            "  \"server\": \"wss://signal.test/ws/remote\",\n"
            "  \"device_id\": \"" +
                c.DeviceID +
                "\",\n"
                "  \"host_key\": \"" +
                c.HostKey +
                "\",\n"
                "  \"max_level\": \"full\",\n"
                "  \"fps\": 10,\n"
                "  \"max_width\": 1920,\n"
                "  \"jpeg_quality\": 70,\n"
                "  \"max_session_minutes\": 240\n"
                "}");
  // A missing file is not a decode failure, so no rescue copy appears.
  EXPECT_FALSE(exists("tolvane.json.invalid"));

  // The next start keeps everything, identity included.
  EXPECT_EQ(load(), c);
}

TEST_F(ConfigFile, ValuesAreCheckedOneByOne) {
  struct c {
    std::string members;
    config want;
  };
  // Expected results start from the defaults plus goodId and goodKey, with only the changed fields
  // set.
  auto with = [](auto set) {
    config w;
    w.Server = std::string(defaultServer);
    w.DeviceID = goodId;
    w.HostKey = goodKey;
    set(w);
    return w;
  };
  // Ranges shown by these cases: fps 1 to 30, jpeg_quality 20 to 95, max_width at least 640,
  // max_session_minutes positive and capped at 153722867. Out-of-range values keep the default,
  // only plain integers count (2e1 is refused though it equals 20), an unknown max_level string
  // becomes view, and a non-string level keeps full.
  const std::initializer_list<c> cases{
      {R"("fps":0)", with([](config&) {})},
      {R"("fps":1)", with([](config& w) { w.FPS = 1; })},
      {R"("fps":30)", with([](config& w) { w.FPS = 30; })},
      {R"("fps":31)", with([](config&) {})},
      {R"("jpeg_quality":19)", with([](config&) {})},
      {R"("jpeg_quality":96)", with([](config&) {})},
      {R"("jpeg_quality":20)", with([](config& w) { w.JPEGQuality = 20; })},
      {R"("jpeg_quality":95)", with([](config& w) { w.JPEGQuality = 95; })},
      {R"("max_width":639)", with([](config&) {})},
      {R"("max_width":640)", with([](config& w) { w.MaxWidth = 640; })},
      {R"("max_width":10000)", with([](config& w) { w.MaxWidth = 10000; })},
      {R"("max_session_minutes":0)", with([](config&) {})},
      {R"("max_session_minutes":-5)", with([](config&) {})},
      {R"("max_session_minutes":153722867)",
       with([](config& w) { w.MaxSessionMinutes = 153722867; })},
      {R"("max_session_minutes":9223372036854775807)",
       with([](config& w) { w.MaxSessionMinutes = 153722867; })},
      {R"("max_level":"standard")", with([](config& w) { w.MaxLevel = "standard"; })},
      {R"("max_level":"admin")", with([](config& w) { w.MaxLevel = "view"; })},
      {R"("max_level":"Full")", with([](config& w) { w.MaxLevel = "view"; })},
      {R"("max_level":3)", with([](config&) {})},
      // Wrong kinds, fractions, range and null leave the default; the rest is still taken.
      {R"("fps":"12","max_width":800)", with([](config& w) { w.MaxWidth = 800; })},
      {R"("fps":10.5,"max_width":800)", with([](config& w) { w.MaxWidth = 800; })},
      {R"("fps":2e1)", with([](config&) {})},
      {R"("fps":true)", with([](config&) {})},
      {R"("fps":null)", with([](config&) {})},
      {R"("fps":[12])", with([](config&) {})},
      {R"("max_width":9223372036854775808)", with([](config&) {})},
      {R"("max_width":-9223372036854775809)", with([](config&) {})},
      {R"("server":5)", with([](config&) {})},
      // A value that cannot be represented costs that field only, never the identity.
      {R"("max_width":1e400,"fps":12)", with([](config& w) { w.FPS = 12; })},
      {R"("max_session_minutes":-1E999)", with([](config&) {})},
      {R"("other":[1e999,{"x":"\udead"}],"fps":12)", with([](config& w) { w.FPS = 12; })},
      {R"("server":"wss://h/\ud83d","max_level":"\ude00full")", with([](config& w) {
         // The lone high surrogate turns into U+FFFD instead of costing the field.
         w.Server = "wss://h/\xEF\xBF\xBD";
         // The level text is not exactly full, so it falls to view like any unknown string.
         w.MaxLevel = "view";
       })},
      {R"("\ud83dfps":5)", with([](config&) {})},
      {R"("server":null)", with([](config&) {})},
      // Keys: exact or in any case, last one wins, nested and unknown ones ignored.
      {R"("Server":"wss://a/","FPS":12)", with([](config& w) {
         w.Server = "wss://a/";
         w.FPS = 12;
       })},
      {R"("fps":12,"fps":13)", with([](config& w) { w.FPS = 13; })},
      {R"("fps":12,"FPS":14)", with([](config& w) { w.FPS = 14; })},
      {R"("FPS":14,"fps":12)", with([](config& w) { w.FPS = 12; })},
      {R"("nested":{"fps":5},"other":1)", with([](config&) {})},
      {R"("f ps":5,"fps ":6)", with([](config&) {})},
      // Text the file should not have held still comes through as text.
      {"\"server\":\"wss://h\xFF/\"", with([](config& w) { w.Server = "wss://h\xEF\xBF\xBD/"; })},
  };
  for (const auto& [members, want] : cases) {
    putWithIdentity(members);
    EXPECT_EQ(load(), want) << members;
    // Each of these files still decodes, so none is copied aside.
    EXPECT_FALSE(exists("tolvane.json.invalid")) << members;
  }
}

TEST_F(ConfigFile, OptionsOverrideTheFileAndAreKept) {
  putWithIdentity(R"("server":"wss://file/","max_level":"full")");
  // The options win over the file and are written back, which is why the next plain load still
  // sees them.
  config c = load("ws://localhost:8080/ws/remote", "standard");
  EXPECT_EQ(c.Server, "ws://localhost:8080/ws/remote");
  EXPECT_EQ(c.MaxLevel, "standard");
  EXPECT_EQ(c.DeviceID, goodId);
  c = load();
  EXPECT_EQ(c.Server, "ws://localhost:8080/ws/remote");
  EXPECT_EQ(c.MaxLevel, "standard");
  // The level option is matched exactly: FULL is unknown and falls to view.
  EXPECT_EQ(load("", "FULL").MaxLevel, "view");
}

TEST_F(ConfigFile, IdentityIsKeptOnlyAsAWholePair) {
  // A 63-character key fails the length check, so the whole pair is regenerated even though the
  // device id was valid.
  put("tolvane.json", R"({"device_id":"123456789","host_key":")" + std::string(63, 'k') + "\"}");
  config c = load();
  EXPECT_TRUE(isNewIdentity(c));
  EXPECT_NE(c.DeviceID, "123456789");

  // Only the lengths are checked: a typed-in pair is used as it is.
  put("tolvane.json", R"({"device_id":"abc-defgh","host_key":")" + std::string(64, 'Z') + "\"}");
  c = load();
  EXPECT_EQ(c.DeviceID, "abc-defgh");
  EXPECT_EQ(c.HostKey, std::string(64, 'Z'));
}

TEST_F(ConfigFile, EscapedTextReadsBackUnchanged) {
  const std::string server = "wss://h/ws?a=1&b=<2>\xE2\x80\xA8\"\\";
  load(server);
  const std::string file = get("tolvane.json");
  EXPECT_NE(file.find(R"("server": "wss://h/ws?a=1\u0026b=\u003c2\u003e\u2028\"\\",)"),
            std::string::npos)
      << file;
  EXPECT_EQ(load().Server, server);
}

TEST_F(ConfigFile, ByteOrderMarkIsSkipped) {
  put("tolvane.json",
      "\xEF\xBB\xBF"
      R"({"device_id":"123456789","host_key":")" +
          goodKey + R"(","fps":12})");
  const config c = load();
  EXPECT_EQ(c.DeviceID, goodId);
  EXPECT_EQ(c.HostKey, goodKey);
  EXPECT_EQ(c.FPS, 12);
  EXPECT_FALSE(exists("tolvane.json.invalid"));
  EXPECT_EQ(get("tolvane.json").substr(0, 2), "{\n");  // written back without the mark
}

TEST_F(ConfigFile, UndecodableFileIsSavedBesideBeforeReplacement) {
  // A stale rescue file is present to show that each bad file overwrites it.
  put("tolvane.json.invalid", "an older rescue that is replaced");
  for (const std::string& bad : std::vector<std::string>{
           R"({"device_id":"123456789","host_key":")" + goodKey + R"(","fps":12,})",  // stray comma
           R"([{"device_id":"123456789"}])",
           "null",
           "// comment\n{}",
           std::string("{\"server\":\"x\"}\xFF"),
       }) {
    put("tolvane.json", bad);
    const config c = load();
    EXPECT_TRUE(isNewIdentity(c)) << bad;
    EXPECT_NE(c.DeviceID, goodId);
    EXPECT_EQ(c.FPS, 10);
    EXPECT_EQ(get("tolvane.json.invalid"), bad);
    // The replacement is exactly what encodeConfig produces for the fresh config.
    EXPECT_EQ(get("tolvane.json"), encodeConfig(c));
  }
}

TEST_F(ConfigFile, UnwritableStorageStillGivesAConfig) {
  files.writesFail = true;
  const config a = load();
  const config b = load();
  EXPECT_TRUE(isNewIdentity(a));
  // Every load finds no file and generates again, so two loads give two identities.
  EXPECT_NE(a.DeviceID + a.HostKey, b.DeviceID + b.HostKey);  // nothing could be stored
  // Each load tried one write; all failed, so the store stays empty.
  EXPECT_EQ(files.writes, 2);
  EXPECT_TRUE(files.files.empty());
}

}  // namespace
}  // namespace tolvane
