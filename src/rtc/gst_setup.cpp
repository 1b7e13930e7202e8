/*
 * Runs GStreamer initialisation, and a check for four required element factories, exactly once.
 * The first failure message is kept in a static string that every later call reports.
 */
#include "rtc/gst_setup.h"

#include <gst/gst.h>

#include <mutex>
#include <string>

namespace tolvane::rtc::detail {

status ensureGstreamer() {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      problem = std::string("GStreamer could not start: ") + (err ? err->message : "unknown error");
      if (err) g_error_free(err);
      return;
    }
    // Each factory that is found is unreferenced, and the first one missing ends the check.
    for (const char* name : {"webrtcbin", "nicesrc", "dtlsenc", "sctpenc"}) {
      GstElementFactory* f = gst_element_factory_find(name);
      if (!f) {
        problem = std::string("GStreamer element missing: ") + name;
        return;
      }
      gst_object_unref(f);
    }
  });
  if (!problem.empty()) return fail(problem);
  return success();
}

}  // namespace tolvane::rtc::detail
