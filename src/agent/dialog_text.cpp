/*
 * Builds the wording of the questions put to the person at the computer by appending fixed text,
 * line feeds and the given values into one string. consentText shows the typed name and address
 * with the labels of the requested and granted levels, then asks about the granted level;
 * safetyCodeText wraps the code to compare.
 */
#include "agent/dialog_text.h"

#include "core/levels.h"

namespace tolvane {

std::string consentText(std::string_view name, std::string_view address,
                        std::string_view requestedLevel, std::string_view grantedLevel) {
  std::string t = "Someone wants to connect to this computer.\n\nName they typed:   ";
  t.append(name);
  t += "\n(NOT verified - anyone can type any name)\n\n";
  t += "Internet address:   ";
  t.append(address);
  t += "\n";
  t += "Access asked for:   ";
  t.append(LevelLabels(requestedLevel));
  t += "\n";
  // Only when the two levels differ does this extra line tell the person that less than what was
  // asked will be granted.
  if (grantedLevel != requestedLevel) {
    t += "This computer allows at most:   ";
    t.append(LevelLabels(grantedLevel));
    t += "\n";
  }
  t += "\nWARNING: Banks, SARS, the police, Microsoft and cellphone networks will NEVER phone you "
       "and ask for remote access. If someone called YOU out of the blue and asked for this, "
       "click No.\n\nAllow ";
  t.append(LevelLabels(grantedLevel));
  t += "?";
  return t;
}

std::string safetyCodeText(std::string_view code) {
  std::string t = "SAFETY CODE:      ";
  t.append(code);
  t += "\n\n";
  t += "Ask the other person to read out the code on THEIR screen.\n\n";
  t += "Does their code match EXACTLY?\n\n";
  t += "If it is different, someone may be listening in - click No.\n";
  t += "Your screen stays hidden and nothing can be clicked until you click Yes.";
  return t;
}

}  // namespace tolvane
