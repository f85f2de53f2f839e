/*
 * redact_target masks secret values in a request's last path segment and in its query. RequestLog
 * formats each line into pending_ under the mutex. write_out sends pending_ to the append-only
 * descriptor and empties it. A background flusher writes waiting lines about once a second, and
 * the destructor stops that thread and then writes what is left.
 */
#include "request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <set>
#include <string_view>

namespace zeph::emulator {

namespace {
// Keys match exactly and with case. The transparent std::less<> allows looking up a string_view
// without building a string.
const std::set<std::string, std::less<>> kSecretKeys = {"a", "t", "token", "code", "pwd", "linkpwd", "password"};

// Masks the values of secret keys in "k=v&k=v".
std::string mask_pairs(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // Pieces without '=' are copied unchanged, so "a=x&b=y&t" becomes "a=***&b=y&t". An empty text
  // yields "".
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

std::string redact_target(std::string_view path, std::string_view query) {
  std::string p(path);
  // Block uploads carry "a=...&t=..." as the last path segment.
  std::size_t slash = p.rfind('/');
  // Only a last segment containing '=' is masked: "/up/a=K&t=T" becomes "/up/a=***&t=***".
  if (slash != std::string::npos && p.find('=', slash) != std::string::npos)
    p = p.substr(0, slash + 1) + mask_pairs(path.substr(slash + 1));
  for (char& c : p)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  if (query.empty()) return p;
  std::string q = mask_pairs(query);
  for (char& c : q)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  p += '?';
  p += q;
  return p;
}

namespace {
// Lines that wait are written when this much has gathered.
constexpr std::size_t kPendingLimit = 64 * 1024;

void append_number(std::string& out, auto value) {
  char buf[32];
  // 32 bytes hold any int or size_t in decimal (at most 20 digits).
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}
}  // namespace

RequestLog::RequestLog(const std::string& path) {
  // If open fails, fd_ stays negative, no thread starts and write() returns at once.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ >= 0) thread_ = std::thread([this] { flusher(); });
}

RequestLog::~RequestLog() {
  {
    std::lock_guard guard(mutex_);
    // stopping_ is set under the mutex, so the flusher sees it on its next check after the notify
    // below wakes it.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    // The flusher has been joined, so this last write empties what it left behind.
    write_out();
    ::close(fd_);
  }
}

void RequestLog::write(const char* host, std::string_view method, std::string_view target, int status,
                       std::size_t bytes, double ms, bool may_wait) {
  if (fd_ < 0) return;
  // The time and the ms text are produced before locking, to keep the lock held briefly.
  std::time_t t = std::time(nullptr);
  char ms_text[32];
  auto ms_end = std::to_chars(ms_text, ms_text + sizeof ms_text, ms, std::chars_format::fixed, 3).ptr;
  std::lock_guard guard(mutex_);
  // strftime runs only when the second changes; lines in the same second reuse stamp_.
  if (t != stamp_second_) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S", &tm);
    stamp_second_ = t;
  }
  pending_.append(stamp_);
  pending_ += ' ';
  pending_.append(host);
  pending_ += ' ';
  pending_.append(method);
  pending_ += ' ';
  pending_.append(target);
  pending_ += ' ';
  append_number(pending_, status);
  pending_ += ' ';
  append_number(pending_, bytes);
  pending_ += ' ';
  pending_.append(ms_text, ms_end);
  pending_ += '\n';
  // Every line goes through the one pending_ buffer, so a line written at once also writes the
  // waiting lines before it, in order.
  if (!may_wait || pending_.size() >= kPendingLimit) write_out();
}

void RequestLog::write_out() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    // Partial writes continue from done and EINTR retries. Any other error or a zero return stops
    // the loop, and the clear below discards the rest.
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void RequestLog::flusher() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // wait_for releases the lock while waiting and returns on the destructor's notify, after a
    // second, or spuriously; in each case waiting lines are written.
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (!pending_.empty()) write_out();
  }
}

}  // namespace zeph::emulator
