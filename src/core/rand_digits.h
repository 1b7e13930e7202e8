// Digits and keys from the secure random source: PINs, device IDs, host keys.
// Safe to call from any thread. If the source is broken the process aborts
// rather than hand out guessable secrets.
#pragma once

#include <string>

namespace tolvane {

// n digits, each uniform over 0..9; "" for n <= 0.
std::string randDigits(int n);

// Nine digits, the first 1..9.
std::string newDeviceID();

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string newHostKey();

}  // namespace tolvane
