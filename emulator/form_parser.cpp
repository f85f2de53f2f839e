/*
 * Decodes url-encoded forms into a map: parse_form splits the body on "&", splits each piece at
 * its first "=", and passes both halves through percent_decode.
 */
#include "form_parser.h"

namespace zeph::emulator {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Two characters must follow "%"; a trailing "%4" or a "%zz" falls through and is copied
    // literally.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%2F" gives hi 2 and lo 15, which is byte 47.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

std::optional<Form> parse_form(std::string_view body, const FormLimits& limits) {
  if (body.size() > limits.max_input) return std::nullopt;
  Form form;
  std::size_t fields = 0;
  std::size_t pos = 0;
  // "a&&b=2&" yields a with an empty value and b with "2"; empty pieces are skipped and do not
  // count toward max_fields.
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view piece = body.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) {
      if (amp == body.size()) break;
      continue;
    }
    if (++fields > limits.max_fields) return std::nullopt;
    // Only the first "=" splits, so "k=a=b" has the value "a=b".
    std::size_t eq = piece.find('=');
    std::string key = percent_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    form.emplace(std::move(key), std::move(value));
    if (amp == body.size()) break;
  }
  return form;
}

const std::string* form_value(const Form& form, std::string_view key) {
  auto it = form.find(key);
  return it == form.end() ? nullptr : &it->second;
}

}  // namespace zeph::emulator
