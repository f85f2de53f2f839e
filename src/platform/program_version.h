// The program's four-number version, compiled in and readable from the
// executable file itself, so that the updater can compare an installed or a
// downloaded program without running it.
#pragma once

#include <string>

namespace zeph {

// "major.minor.patch.tweak" of this build.
const char* ProgramVersion();

// Reads the version marker from an executable file on disk. Returns the
// four-number text, or an empty text when the file has no marker or cannot be read.
std::string ReadProgramVersionFromFile(const std::string& path);

// Compares two four-number versions: negative, 0, positive like strcmp.
// Missing or non-numeric parts count as 0.
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace zeph
