// The operating-system version texts the client reports.
//
// OsVersionText() is the "major.minor" version sent in the service's
// transfer log: here the running kernel's release (uname), e.g. "6.1" for
// "6.1.0-18-amd64", and "0.0" when it cannot be read. OsDescription() is a
// longer text for logs and diagnostics: "Linux <release>", followed by the
// distribution's PRETTY_NAME from /etc/os-release in parentheses when known.
//
// Threads: all functions are thread-safe; nothing is cached.
#pragma once

#include <string>
#include <string_view>

namespace zeph {

std::string OsVersionText();
std::string OsDescription();

// "major.minor" of a kernel release text ("6.1.0-18-amd64" -> "6.1",
// "5" -> "5.0"); "0.0" when it does not start with a number.
std::string OsVersionTextFromRelease(std::string_view release);

// The PRETTY_NAME of an os-release text (quotes and their escapes removed),
// empty when there is none.
std::string PrettyNameFromOsRelease(std::string_view os_release);

}  // namespace zeph
