/*
 * Converts between the dotted four-part version text and its packed 64-bit form, and reads a
 * description document into an XmlNode tree, checking the root name and taking the text of its
 * version and description children. Both parsers write their output only on success.
 */
#include "update/update_description.h"

#include "update/xml_reader.h"

namespace zeph {
namespace {

// Drops blanks at both ends; an empty or all-blank text gives an empty view.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ParseUpdateVersion(std::string_view text, UpdateVersion& version) {
  text = Trimmed(text);
  UpdateVersion packed = 0;
  int parts = 0;
  std::size_t pos = 0;
  while (parts < 4) {
    std::uint32_t part = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      part = part * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      // Checked after each digit, so a run such as "9999999999" fails at its fifth digit, long
      // before part could overflow.
      if (part > 0xFFFF) return false;
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    packed = (packed << 16) | part;
    ++parts;
    if (parts < 4) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  version = packed;
  return true;
}

std::string FormatUpdateVersion(UpdateVersion version) {
  std::string out;
  for (int shift = 48; shift >= 0; shift -= 16) {
    if (!out.empty()) out.push_back('.');
    out.append(std::to_string((version >> shift) & 0xFFFF));
  }
  return out;
}

Status ParseUpdateDescription(std::string_view document, UpdateDescription& out) {
  XmlReader reader(true);
  std::unique_ptr<XmlNode> root = reader.Parse(document);
  if (!root || root->localName() != "root") return kInvalidArg;
  const XmlNode* version = root->FindChild("version");
  const XmlNode* description = root->FindChild("description");
  if (!version || !description) return kInvalidArg;
  UpdateDescription parsed;
  if (!ParseUpdateVersion(version->GetText(), parsed.version)) return kInvalidArg;
  // GetText is the element's first text run, so an empty element gives an empty description.
  parsed.description = description->GetText();
  out = std::move(parsed);
  return kOk;
}

}  // namespace zeph
