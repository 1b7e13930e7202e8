// The platform of a machine without a desktop Tolvane can share.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace tolvane {

// Every question counts as No; there is no screen to capture.
std::unique_ptr<platform> newHeadlessPlatform();

}  // namespace tolvane
