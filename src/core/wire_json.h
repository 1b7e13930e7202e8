// JSON as it crosses the wire: the agent's own compact form, and the two
// decoders for what arrives from the server and from the viewer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvane {

// Compact, keys in byte order, "<", ">", "&", U+2028 and U+2029 escaped,
// invalid UTF-8 replaced by U+FFFD. Never throws.
std::string toWire(const nlohmann::json& v);

// The string member key of obj, or "" when absent, of another type, or when
// obj is no object.
std::string str(const nlohmann::json& obj, std::string_view key);

// Whether the member key of obj is the JSON value true (a string "true" is not).
bool isTrue(const nlohmann::json& obj, std::string_view key);

// A server message: the first JSON value of the payload, whatever follows
// ignored. An object is returned as it is and null as an empty object; an
// empty payload, bad JSON or any other first value is an error. Bytes that
// are not UTF-8 and lone surrogate escapes read as U+FFFD, numbers too large
// for a double as null.
result<nlohmann::json> decodeSignalling(std::string_view payload);

// A viewer's input message: exactly one JSON object (null gives an empty
// object); anything else, trailing text included, is an error. Lone
// surrogate escapes read as U+FFFD.
result<nlohmann::json> decodeInputMessage(std::string_view payload);

}  // namespace tolvane
