/*
 * Derives the version texts from uname and the os-release file. OsVersionText cuts the kernel
 * release down through OsVersionTextFromRelease, and OsDescription adds the PRETTY_NAME that
 * PrettyNameFromOsRelease extracts.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace zeph {
namespace {

// Leading decimal digits of `s` (at most 9), removed from it.
bool TakeNumber(std::string_view& s, std::string* out) {
  // At most nine digits are taken, so stoul cannot overflow, and the round trip through to_string
  // drops leading zeros: "06" becomes "6".
  std::size_t n = 0;
  while (n < s.size() && n < 9 && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  *out = std::to_string(std::stoul(std::string(s.substr(0, n))));
  s.remove_prefix(n);
  return true;
}

}  // namespace

std::string OsVersionTextFromRelease(std::string_view release) {
  std::string major, minor = "0";
  if (!TakeNumber(release, &major)) return "0.0";
  // In "5-rc" no '.' follows the major number, so minor stays "0" and the result is "5.0".
  if (!release.empty() && release.front() == '.') {
    release.remove_prefix(1);
    if (!TakeNumber(release, &minor)) minor = "0";
  }
  return major + "." + minor;
}

std::string PrettyNameFromOsRelease(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line, found;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string_view v(line);
    v.remove_prefix(12);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
    // Each PRETTY_NAME line replaces the earlier result, so the last one in the text wins.
    found.clear();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      const char quote = v.front();
      v = v.substr(1, v.size() - 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Backslash escapes are undone only inside double quotes; single-quoted values are copied
        // as written.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        found += v[i];
      }
    } else {
      found = std::string(v);
    }
  }
  return found;
}

std::string OsVersionText() {
  utsname u{};
  if (uname(&u) != 0) return "0.0";
  return OsVersionTextFromRelease(u.release);
}

std::string OsDescription() {
  utsname u{};
  std::string out = "Linux";
  if (uname(&u) == 0) out += std::string(" ") + u.release;
  // The first of these files that opens ends the search, even when it holds no PRETTY_NAME.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path);
    if (!f) continue;
    std::ostringstream s;
    s << f.rdbuf();
    const std::string pretty = PrettyNameFromOsRelease(s.str());
    if (!pretty.empty()) out += " (" + pretty + ")";
    break;
  }
  return out;
}

}  // namespace zeph
