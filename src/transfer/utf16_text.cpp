/*
 * Converts text between UTF-8 strings and UTF-16 code-unit strings, and reads and writes
 * fixed-size little-endian UTF-16 fields in raw byte buffers. NextCodePoint decodes one UTF-8
 * sequence and turns any malformed, overlong, out-of-range or surrogate sequence into U+FFFD.
 * Utf8ToUtf16 splits supplementary code points into surrogate pairs, and Utf16ToUtf8 joins
 * well-formed pairs back through AppendUtf8. The two field functions wrap these conversions and
 * add truncation, zero padding and byte order. No state is shared.
 */
#include "transfer/utf16_text.h"

namespace zeph {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` of `s`, advancing `i`; invalid sequences give U+FFFD and
// consume one byte.
char32_t NextCodePoint(const std::string& s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte sets the sequence length, its payload bits and the smallest value that length
  // may encode; the minimum rejects overlong forms, e.g. C0 80 decodes to 0, which is below 0x80.
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the string consumes only its lead byte, so the bytes after it
  // are decoded again on their own.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so E2 41 gives U+FFFD and then 'A'.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // ED A0 80 decodes to 0xD800, a surrogate, and becomes U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Expects cp <= 0x10FFFF; a joined pair reaches at most 0x10000 + (0x3FF << 10) + 0x3FF =
// 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  // A code point never needs more UTF-16 units than UTF-8 bytes, so this reserve is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // An embedded NUL ends the text, and everything after it is dropped.
    if (text[i] == '\0') break;
    char32_t cp = NextCodePoint(text, i);
    if (cp >= 0x10000) {
      // U+1F600 gives 0xF600, then 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // Only a high surrogate followed directly by a low one is joined; a lone half of either kind
    // becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

bool WriteUtf16Field(const std::string& text, std::uint8_t* out, std::size_t units) {
  // A zero-unit field has no room even for the terminator, so nothing is written and only empty
  // text counts as written.
  if (units == 0) return text.empty();
  std::u16string wide = Utf8ToUtf16(text);
  std::size_t n = wide.size();
  bool cut = false;
  // The last unit is kept for the NUL, e.g. units = 4 and "abcde" writes a, b, c, 0 and returns
  // false.
  if (n > units - 1) {
    n = units - 1;
    cut = true;
    // Never leave the high half of a surrogate pair at the end.
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  }
  // Every unit is written low byte first, with zeros after the text, so no stale bytes are left in
  // the buffer.
  for (std::size_t k = 0; k < units; ++k) {
    char16_t u = k < n ? wide[k] : u'\0';
    out[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
    out[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return !cut;
}

std::string ReadUtf16Field(const std::uint8_t* in, std::size_t units, bool* full) {
  std::u16string wide;
  std::size_t k = 0;
  for (; k < units; ++k) {
    char16_t u = static_cast<char16_t>(in[2 * k] | (in[2 * k + 1] << 8));
    if (u == u'\0') break;
    wide.push_back(u);
  }
  // The field is full when no NUL was found (k == units) or the NUL is in the last unit, e.g.
  // units = 4 holding "abc" then NUL gives k = 3.
  if (full) *full = units > 0 && k + 1 >= units;
  return Utf16ToUtf8(wide);
}

}  // namespace zeph
