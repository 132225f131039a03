/*
 * Renders one section and its key=value lines as CR LF text, and refuses any key or value that
 * would read back differently.
 */
#include "packer/ini_text.h"

#include "packer/pack_error.h"

// The search set is built with length 3 so that it includes NUL, which a plain C string would end
// at.
static bool breaksLine(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

Bytes buildIniText(const std::string& section, const IniValues& values) {
  std::string text = "[" + section + "]\r\n";
  for (const auto& [key, value] : values) {
    if (key.empty() || breaksLine(key) || key.find('=') != std::string::npos || key[0] == ';' || key[0] == '[')
      throw PackError("key '" + key + "' cannot be written as an INI key");
    if (breaksLine(value)) throw PackError("value of '" + key + "' contains a line break or NUL");
    text += key + "=" + value + "\r\n";
  }
  return Bytes(text.begin(), text.end());
}
