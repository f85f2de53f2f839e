// Escaping of the text fields of the records the client keeps in its own files (stored
// credentials, the saved login session): the bytes that would break a record become %XX.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

// '%' and every byte `escaped` selects written as %XX (upper-case hex); others as they are.
std::string PercentEscape(std::string_view text, bool (*escaped)(unsigned char byte));

// What PercentUnescape does with a '%' that two hex digits do not follow.
enum class BadEscape {
  kRefuse,  // the text is refused (false)
  kKeep,    // the '%' stays as it is
};

// Reverses PercentEscape (either case of hex digit) into *out.
bool PercentUnescape(std::string_view text, std::string* out, BadEscape bad);

}  // namespace zeph
