// Digits and keys from the secure random source: PINs, device IDs, host keys.
// Safe to call from any thread. If the source is broken the process aborts
// rather than hand out guessable secrets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tolvane {

// Fills buf with len random bytes.
using byteSource = std::function<void(unsigned char* buf, std::size_t len)>;

// n digits, each uniform over 0..9; "" for n <= 0.
std::string randDigits(int n);

// The same drawn from the given bytes: a byte b below 250 gives the digit
// b % 10, and 250..255 are skipped, since keeping them would favour 0..5.
std::string randDigits(int n, const byteSource& bytes);

// Nine digits, the first 1..9.
std::string newDeviceID();

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string newHostKey();

}  // namespace tolvane
