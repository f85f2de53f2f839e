/*
 * Converts bytes to and from %XX form for the client's record files. PercentEscape always escapes
 * '%' itself, so PercentUnescape can tell a literal percent from an escape.
 */
#include "security/record_escape.h"

namespace zeph {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string PercentEscape(std::string_view text, bool (*escaped)(unsigned char byte)) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '%' || escaped(b)) {
      out.push_back('%');
      // The high nibble comes first, then the low one: byte 0x0A becomes %0A.
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool PercentUnescape(std::string_view text, std::string* out, BadEscape bad) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it. Otherwise BadEscape decides: for
    // example, "%4G" is refused under kRefuse and copied as "%4G" under kKeep.
    const bool escape = text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                        HexDigit(text[i + 2]) >= 0;
    if (escape) {
      out->push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else if (text[i] == '%' && bad == BadEscape::kRefuse) {
      return false;
    } else {
      out->push_back(text[i]);
    }
  }
  return true;
}

}  // namespace zeph
