#include "request_log.h"

#include <ctime>
#include <set>
#include <string_view>

namespace zeph::emulator {

namespace {
const std::set<std::string, std::less<>> kSecretKeys = {"a", "t", "token", "code", "pwd", "linkpwd", "password"};

// Masks the values of secret keys in "k=v&k=v".
std::string mask_pairs(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(pos, amp - pos);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && kSecretKeys.count(piece.substr(0, eq))) {
      out.append(piece.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(piece);
    }
    if (amp == text.size()) break;
    out.push_back('&');
    pos = amp + 1;
  }
  return out;
}
}  // namespace

std::string redact_target(const std::string& path, const std::string& query) {
  std::string p = path;
  // Block uploads carry "a=...&t=..." as the last path segment.
  std::size_t slash = p.rfind('/');
  if (slash != std::string::npos && p.find('=', slash) != std::string::npos)
    p = p.substr(0, slash + 1) + mask_pairs(std::string_view(p).substr(slash + 1));
  for (char& c : p)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  if (query.empty()) return p;
  std::string q = mask_pairs(query);
  for (char& c : q)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return p + "?" + q;
}

RequestLog::RequestLog(const std::string& path) { file_ = std::fopen(path.c_str(), "a"); }

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

void RequestLog::write(const char* host, const std::string& method, const std::string& target,
                       int status, std::size_t bytes, double ms) {
  if (!file_) return;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::lock_guard guard(mutex_);
  std::fprintf(file_, "%s %s %s %s %d %zu %.3f\n", stamp, host, method.c_str(), target.c_str(), status,
               bytes, ms);
  std::fflush(file_);
}

}  // namespace zeph::emulator
