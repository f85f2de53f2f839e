// The update description document and the version numbers it carries.
//
// A description is a small UTF-8 XML document on the service's main host:
//
//   <root>
//     <version>1.0.2.7</version>
//     <description>What changed</description>
//   </root>
//
// A version is four decimal parts a.b.c.d, each 0..65535, packed into one
// 64-bit number as ((a << 16) | b) << 32 | ((c << 16) | d), so that versions
// compare as unsigned numbers.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

using UpdateVersion = std::uint64_t;

// Parses "a.b.c.d": exactly four non-empty runs of decimal digits separated by
// ".", each at most 65535; blanks around the whole text are ignored. False for
// anything else (three parts, a sign, an empty text, trailing characters).
bool ParseUpdateVersion(std::string_view text, UpdateVersion& version);

// "a.b.c.d" from the four 16-bit parts, highest first.
std::string FormatUpdateVersion(UpdateVersion version);

struct UpdateDescription {
  UpdateVersion version = 0;
  std::string description;  // UTF-8, may be empty
};

// Reads a description document. kInvalidArg when the document does not parse,
// its document element's local name is not exactly "root", it lacks an
// unprefixed "version" or "description" child of root, or the version text is
// not four numbers (ParseUpdateVersion).
Status ParseUpdateDescription(std::string_view document, UpdateDescription& out);

}  // namespace zeph
