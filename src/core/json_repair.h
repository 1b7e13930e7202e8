// Repairs of JSON text before it is parsed. The JSON reader refuses a whole
// document over one lone surrogate escape or one number too large for a
// double; outside text holds both (browsers cut emoji in half), and one such
// value must not cost a message, a connection or a stored identity.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Inside strings, every \uXXXX escape of a surrogate that is not half of a
// high-low pair becomes \ufffd. Valid pairs, other escapes and everything
// outside strings stay byte for byte.
std::string repairLoneSurrogates(std::string_view json);

// Outside strings, every well-formed number whose value is beyond the range
// of a double becomes null, which readers take as an absent value. Numbers
// that merely lose precision or underflow to zero stay.
std::string nullHugeNumbers(std::string_view json);

}  // namespace tolvane
