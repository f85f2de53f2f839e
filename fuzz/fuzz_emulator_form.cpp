// libFuzzer target for the emulator's form parser.
//
// For every input: percent-decoding the percent-encoded input gives the input back;
// parse the input as a form body and, when it is accepted, write the form back with
// every special byte escaped and check that parsing that gives the same form. A parse
// under small limits must either agree with the default parse or be refused because
// the input is too long or has too many non-empty pieces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "form_parser.h"

namespace {

using zeph::emulator::Form;
using zeph::emulator::FormLimits;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_emulator_form: check failed: %s\n", what);
    std::abort();
  }
}

// Escapes every byte except unreserved ASCII letters, digits and "-._~".
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        b == '-' || b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = zeph::emulator::percent_decode(input);
  Check(decoded.size() <= input.size(), "decoding never grows the text");
  Check(zeph::emulator::percent_decode(Encode(input)) == input, "decode(encode(x)) == x");

  const FormLimits limits;
  const auto form = zeph::emulator::parse_form(input, limits);

  FormLimits tight;
  tight.max_fields = 4;
  tight.max_input = 64;
  const auto small = zeph::emulator::parse_form(input, tight);
  std::size_t pieces = 0;
  for (std::size_t pos = 0; pos <= input.size();) {
    std::size_t amp = input.find('&', pos);
    if (amp == std::string_view::npos) amp = input.size();
    if (amp > pos) ++pieces;
    pos = amp + 1;
  }
  const bool over = input.size() > tight.max_input || pieces > tight.max_fields;
  Check(small.has_value() != over, "small limits refuse exactly the oversized inputs");
  Check(form.has_value() == (pieces <= limits.max_fields), "default limits");
  if (small) Check(form && *small == *form, "limits do not change an accepted form");

  if (!form) return 0;
  Check(form->size() <= limits.max_fields, "field limit");

  const std::string* whole = zeph::emulator::form_value(*form, input);
  Check((whole != nullptr) == form->contains(input), "form_value of an arbitrary key");

  std::string body;
  for (const auto& [key, value] : *form) {
    const std::string* found = zeph::emulator::form_value(*form, key);
    Check(found != nullptr && *found == value, "form_value finds every key");
    if (!body.empty()) body += '&';
    body += Encode(key);
    body += '=';
    body += Encode(value);
  }
  FormLimits roomy = limits;
  roomy.max_input = body.size();
  const auto again = zeph::emulator::parse_form(body, roomy);
  Check(again.has_value() && *again == *form, "the re-encoded form parses to the same form");
  return 0;
}
