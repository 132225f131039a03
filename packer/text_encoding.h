#pragma once
// The manifest is UTF-8; the launcher reads every text and name in the
// system's ANSI code page. These helpers convert between the two and compare
// names the way Windows does.
#include <optional>
#include <string>

// Windows ANSI code pages that glibc's iconv knows: 874, 932, 936, 949, 950,
// 1250 to 1258.
bool isSupportedCodepage(int codepage);

bool isAscii(const std::string& text);

// The UTF-8 text in the code page. False (and `out` unspecified) when the text
// holds a character that the code page has no byte sequence for, or is not
// valid UTF-8.
bool toCodepage(const std::string& utf8, int codepage, std::string& out);

// The code page's bytes as UTF-8; false when they are not valid there.
bool fromCodepage(const std::string& bytes, int codepage, std::string& out);

// A key that compares equal for two names Windows takes for the same file:
// case folded (full Unicode upper case), both separators as '\'.
std::u32string windowsNameKey(const std::string& utf8);

// Edit distance, ASCII case ignored: for "did you mean".
size_t editDistance(const std::string& a, const std::string& b);

// The closest candidate within a few edits, or nothing.
template <typename Range>
std::optional<std::string> closestName(const std::string& given, const Range& candidates) {
  std::optional<std::string> best;
  size_t bestDistance = given.size() / 3 + 2;
  for (const auto& candidate : candidates) {
    const size_t d = editDistance(given, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = std::string(candidate);
    }
  }
  return best;
}
