// The addresses of this computer's network interfaces, read from the system
// at the moment of asking (a laptop changes networks between sessions).
#pragma once

#include <vector>

#include "base/result.h"
#include "rtc/host_addresses.h"

namespace tolvane::rtc {

// Every IPv4 and IPv6 address of every interface, with its flags; the error
// says why the list could not be read.
result<std::vector<interfaceAddress>> localInterfaces();

}  // namespace tolvane::rtc
