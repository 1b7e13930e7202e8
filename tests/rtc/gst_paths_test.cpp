/*
 * Table test of bundledGstreamerPaths, which, from the executable's folder, whether plugins sit
 * beside it, a per-user data folder and a test of which variables are already set, returns the
 * variables to set. When bundled, the plugin path and scanner are placed under the executable's
 * folder; the registry goes under userData/Tolvane when a user folder is given; any name already
 * set is left out.
 */
#include "rtc/gst_paths.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolvane::rtc {
namespace {

// generic_string gives forward slashes, so expected text is the same on every platform.
std::string show(const std::vector<envSetting>& settings) {
  std::string out;
  for (const auto& s : settings) out += s.name + "=" + s.value.generic_string() + "\n";
  return out;
}

TEST(GstPaths, BesideTheExecutableUnlessThePersonSetThem) {
  // The name holds a non-ASCII UTF-8 sequence, which must come through unchanged.
  const std::filesystem::path exe = "/d/T\xC3\xB6lvane";
  const std::filesystem::path data = "/u/AppData/Local";
  const struct {
    const char* name;
    bool bundled;
    std::set<std::string> alreadySet;
    std::filesystem::path userData;
    std::string expected;
  } cases[] = {
      {"none set",
       true,
       {},
       data,
       "GST_PLUGIN_SYSTEM_PATH_1_0=/d/T\xC3\xB6lvane/lib/gstreamer-1.0\n"
       "GST_PLUGIN_SCANNER_1_0=/d/T\xC3\xB6lvane/libexec/gstreamer-1.0/gst-plugin-scanner.exe\n"
       "GST_REGISTRY_1_0=/u/AppData/Local/Tolvane/gst-registry.bin\n"},
      {"the person's own values stay",
       true,
       {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_1_0"},
       data,
       "GST_PLUGIN_SCANNER_1_0=/d/T\xC3\xB6lvane/libexec/gstreamer-1.0/gst-plugin-scanner.exe\n"},
      {"no per-user folder: GStreamer's own registry place",
       true,
       {},
       {},
       "GST_PLUGIN_SYSTEM_PATH_1_0=/d/T\xC3\xB6lvane/lib/gstreamer-1.0\n"
       "GST_PLUGIN_SCANNER_1_0=/d/T\xC3\xB6lvane/libexec/gstreamer-1.0/gst-plugin-scanner.exe\n"},
      {"no plugin folder beside the executable: GStreamer's own plugin paths",
       false,
       {},
       data,
       "GST_REGISTRY_1_0=/u/AppData/Local/Tolvane/gst-registry.bin\n"},
  };
  for (const auto& c : cases) {
    const auto got = bundledGstreamerPaths(
        exe, c.bundled, c.userData, [&](const char* name) { return c.alreadySet.count(name) > 0; });
    EXPECT_EQ(show(got), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tolvane::rtc
