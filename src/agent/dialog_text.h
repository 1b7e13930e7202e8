// The questions put to the person at the computer. Their wording matters:
// it tells the person what is asked and warns against callers who deceive.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

inline constexpr std::string_view consentTitle = "Tolvane - connection request";
inline constexpr std::string_view viewOnlyTitle = "Tolvane - view only instead?";
inline constexpr std::string_view viewOnlyText =
    "Allow VIEW ONLY instead?\n\nThey will see your screen but cannot click or type anything.";
inline constexpr std::string_view safetyCodeTitle = "Tolvane - safety code";

// The consent question for a request whose PIN matched. The "allows at most"
// line appears only when the granted level is below the requested one.
std::string consentText(std::string_view name, std::string_view address,
                        std::string_view requestedLevel, std::string_view grantedLevel);

// The question that asks the person to compare the safety code.
std::string safetyCodeText(std::string_view code);

}  // namespace tolvane
