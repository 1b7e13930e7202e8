// On Windows the platform of the process is the Windows desktop.
#include <memory>

#include "platform/platform.h"
#include "win/win_platform.h"

namespace tolvane {

std::unique_ptr<platform> newPlatform() {
  return std::make_unique<win::winPlatform>(win::systemLibraries());
}

}  // namespace tolvane
