/*
 * Converts text between UTF-8 and a fixed list of Windows ANSI code pages through iconv, folds
 * file names into comparison keys, and measures edit distance for suggestions. toCodepage and
 * fromCodepage both check the list with isSupportedCodepage before one all-or-nothing convert
 * pass, so an unlisted code page never reaches iconv_open. windowsNameKey decodes UTF-8 by hand
 * and upper-cases non-ASCII characters through one C.UTF-8 locale made on its first call.
 */
#include "packer/text_encoding.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// One conversion through iconv, without transliteration: any character the
// target cannot hold fails.
bool convert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  // Room for the output; if the result would not fit, iconv fails with E2BIG and convert returns
  // false rather than a partial result.
  std::vector<char> buffer(in.size() * 4 + 16);
  char* input = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* output = buffer.data();
  size_t outLeft = buffer.size();
  const size_t done = iconv(cd, &input, &inLeft, &output, &outLeft);
  // Flush any shift state; the Windows code pages have none, but be exact.
  const bool ok = done != size_t(-1) && inLeft == 0 && iconv(cd, nullptr, nullptr, &output, &outLeft) != size_t(-1);
  iconv_close(cd);
  if (!ok) return false;
  // out is written only on success, and only with the bytes iconv actually produced.
  out.assign(buffer.data(), size_t(output - buffer.data()));
  return true;
}

// For example 1252 gives "CP1252"; 932 is the one page named differently.
std::string iconvName(int codepage) { return codepage == 932 ? "WINDOWS-31J" : "CP" + std::to_string(codepage); }

char32_t decodeUtf8(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i++]);
  // The lead byte gives the count of continuation bytes, e.g. C3 A9: extra is 1, value starts at
  // 03, then (03 << 6) | 29 = E9; a sequence cut short by the end of the string stops there.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t value = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  while (extra-- > 0 && i < s.size()) value = (value << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return value;
}

}  // namespace

bool isSupportedCodepage(int codepage) {
  static const int known[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  return std::find(std::begin(known), std::end(known), codepage) != std::end(known);
}

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool toCodepage(const std::string& utf8, int codepage, std::string& out) {
  return isSupportedCodepage(codepage) && convert(iconvName(codepage).c_str(), "UTF-8", utf8, out);
}

bool fromCodepage(const std::string& bytes, int codepage, std::string& out) {
  return isSupportedCodepage(codepage) && convert("UTF-8", iconvName(codepage).c_str(), bytes, out);
}

std::u32string windowsNameKey(const std::string& utf8) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::u32string key;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = decodeUtf8(utf8, i);
    if (c == U'/') c = U'\\';
    if (c < 0x80)
      c = c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
    else if (unicode != locale_t(0))
      c = char32_t(towupper_l(wint_t(c), unicode));
    key.push_back(c);
  }
  return key;
}

size_t editDistance(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // One reused row of the Levenshtein table: diagonal holds the previous row's value at j - 1,
      // and the minimum is over deletion, insertion and substitution.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}
