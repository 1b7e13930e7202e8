// GStreamer is initialised once per process, on first use, from any thread.
#pragma once

#include "base/result.h"

namespace tolvane::rtc::detail {

// Initialises GStreamer and checks that webrtcbin and its helpers are
// installed. The outcome of the first call is kept for every later one.
status ensureGstreamer();

}  // namespace tolvane::rtc::detail
