/*
 * Compiles ZEPH_VERSION in twice: as the text ProgramVersion returns and inside a marker kept in
 * the binary. ReadProgramVersionFromFile finds that marker in an executable's bytes, and
 * CompareVersions orders two such texts number by number.
 */
#include "platform/program_version.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef ZEPH_VERSION
#error "ZEPH_VERSION must be defined by the build"
#endif

namespace zeph {
namespace {

constexpr char kMarkerPrefix[] = "@(#)ZEPH400-VERSION:";
// The marker is kept in the binary (used, so the linker cannot drop it).
[[gnu::used]] const char kMarker[] = "@(#)ZEPH400-VERSION:" ZEPH_VERSION "\n";

std::array<long, 4> Parts(const std::string& v) {
  std::array<long, 4> parts{0, 0, 0, 0};
  std::istringstream in(v);
  std::string piece;
  // Only the first four dot-separated pieces count, and strtol turns a non-numeric piece into 0.
  for (std::size_t i = 0; i < parts.size() && std::getline(in, piece, '.'); ++i)
    parts[i] = std::strtol(piece.c_str(), nullptr, 10);
  return parts;
}

}  // namespace

const char* ProgramVersion() { return ZEPH_VERSION; }

std::string ReadProgramVersionFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t prefix_len = std::strlen(kMarkerPrefix);
  std::size_t pos = 0;
  while ((pos = data.find(kMarkerPrefix, pos)) != std::string::npos) {
    std::size_t start = pos + prefix_len;
    std::size_t end = data.find('\n', start);
    // A hit counts only when a newline follows within 32 bytes and the text before that newline is
    // non-empty and made only of digits and dots. Otherwise the search resumes after this prefix.
    if (end != std::string::npos && end - start <= 32) {
      std::string v = data.substr(start, end - start);
      if (!v.empty() && v.find_first_not_of("0123456789.") == std::string::npos) return v;
    }
    pos = start;
  }
  return {};
}

int CompareVersions(const std::string& a, const std::string& b) {
  auto pa = Parts(a), pb = Parts(b);
  for (std::size_t i = 0; i < pa.size(); ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

}  // namespace zeph
