#pragma once
// INI text records: "[section]\r\nkey=value\r\n..." with CR LF line ends, no
// terminating NUL. The launcher hands the text to the platform's INI reader.
#include <string>
#include <utility>
#include <vector>

#include "packer/file_io.h"

using IniValues = std::vector<std::pair<std::string, std::string>>;

// PackError naming the key when a key or value cannot be represented on one
// INI line (CR, LF or NUL; '=' or ';' / '[' at the start of a key).
Bytes buildIniText(const std::string& section, const IniValues& values);
