// The file store of CredentialBackend (see credential_backend.h).
//
// File format, UTF-8 lines:
//   # comment
//   TARGET<TAB>COMMENT<TAB>USERNAME<TAB>SECRET
// where each field escapes "%", TAB, CR, LF and NUL as %HH. Lines that do not
// have four fields are skipped (and dropped by the next write).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/log_mgr.h"
#include "platform/app_paths.h"
#include "security/credential_backend.h"
#include "security/credential_store.h"
#include "security/record_escape.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTag = "CredentialStore";
// Written at the top of every rewrite. Lines starting with '#' are skipped on read, so the header
// is never taken for an entry.
constexpr const char* kHeader =
    "# Stored credentials of VelmorDataSMB. Protected by the file's permissions alone (0600).\n";

// TAB separates a record's fields, a line ending ends the record.
bool BreaksRecord(unsigned char b) { return b == '\t' || b == '\r' || b == '\n' || b == '\0'; }

std::string Escape(std::string_view text) { return PercentEscape(text, BreaksRecord); }

bool Unescape(std::string_view text, std::string* out) {
  // BadEscape::kRefuse makes a malformed escape fail the whole line, which ReadLocked() then
  // drops.
  return PercentUnescape(text, out, BadEscape::kRefuse);
}

// Needs exactly three tabs. "a\tb\tc" fails at the third field, and a tab inside the fourth field
// fails too. An empty target is rejected. On failure `c` may be partly filled, but the caller
// discards it.
bool ParseLine(std::string_view line, StoredCredential* c) {
  std::string_view fields[4];
  for (int f = 0; f < 4; ++f) {
    const std::size_t tab = line.find('\t');
    if (f < 3) {
      if (tab == std::string_view::npos) return false;
      fields[f] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    } else {
      if (tab != std::string_view::npos) return false;
      fields[f] = line;
    }
  }
  return Unescape(fields[0], &c->target) && !c->target.empty() &&
         Unescape(fields[1], &c->comment) && Unescape(fields[2], &c->userName) &&
         Unescape(fields[3], &c->secret);
}

// Holds an exclusive advisory lock on the store's lock file.
class FileLock {
 public:
  // Blocks until the exclusive lock is granted, retrying only after EINTR. Callers must check
  // status() before relying on the lock.
  explicit FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      status_ = StatusFromErrno(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = StatusFromErrno(errno);
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  Status status() const { return status_; }

 private:
  int fd_ = -1;
  Status status_ = kOk;
};

class FileCredentialBackend final : public CredentialBackend {
 public:
  // The lock file is the store's path with ".lock" appended. Locking a separate file keeps the
  // lock valid while the store file itself is replaced by rename.
  explicit FileCredentialBackend(fs::path file) : file_(std::move(file)) {
    lockFile_ = file_;
    lockFile_ += ".lock";
  }

  const char* name() const override { return "file"; }

  // Targets match by exact bytes, and the first equal entry is replaced. The lambda always returns
  // true, so the file is rewritten even when the entry is unchanged.
  Status Put(const StoredCredential& credential) override {
    return Change([&](std::vector<StoredCredential>& all) {
      for (auto& c : all) {
        if (c.target == credential.target) {
          c = credential;
          return true;
        }
      }
      all.push_back(credential);
      return true;
    });
  }

  // No cache: every call reads the file under the file lock, so changes made by other processes
  // are seen at once.
  Status Get(std::string_view target, StoredCredential* credential) const override {
    std::vector<StoredCredential> all;
    Status s = Load(&all);
    if (Failed(s)) return s;
    for (auto& c : all) {
      if (c.target == target) {
        *credential = std::move(c);
        return kOk;
      }
    }
    return kCredentialNotFound;
  }

  // Erases only the first matching entry. When nothing matches, the lambda returns false so no
  // write happens, and `found` turns that case into kCredentialNotFound.
  Status Remove(std::string_view target) override {
    bool found = false;
    Status s = Change([&](std::vector<StoredCredential>& all) {
      for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->target == target) {
          all.erase(it);
          found = true;
          return true;
        }
      }
      return false;
    });
    if (Failed(s)) return s;
    return found ? kOk : kCredentialNotFound;
  }

  Status List(std::string_view prefix, std::vector<StoredCredential>* out) const override {
    std::vector<StoredCredential> all;
    Status s = Load(&all);
    if (Failed(s)) return s;
    out->clear();
    for (auto& c : all) {
      // A target shorter than the prefix never matches, and an empty prefix matches every entry.
      // `out` is cleared only after a successful read, so on failure it keeps what it held.
      if (c.target.compare(0, prefix.size(), prefix) == 0) out->push_back(std::move(c));
    }
    return kOk;
  }

 private:
  static void AnnounceOnce(const fs::path& file) {
    // The once_flag is shared by all instances, so the warning appears once per process and names
    // the file of whichever instance called first.
    static std::once_flag once;
    std::call_once(once, [&] {
      LogWarn(kTag, "No secret service: stored credentials are kept in %s, protected by file permissions alone",
              file.c_str());
    });
  }

  Status Prepare() const {
    AnnounceOnce(file_);
    const fs::path dir = file_.parent_path();
    std::error_code ec;
    // Only a missing folder is created; an existing folder's mode is left alone. An error from
    // exists() is treated as missing, so MakeDirectories() reports the real failure.
    if (!fs::exists(dir, ec)) {
      Status s = MakeDirectories(dir, 0700);
      if (Failed(s)) return s;
    }
    return kOk;
  }

  // Reads every entry; a missing file holds none. Caller holds mu_ (and the
  // file lock when it goes on to write).
  Status ReadLocked(std::vector<StoredCredential>* all) const {
    all->clear();
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A missing file reads as no entries. With O_NOFOLLOW a symbolic link fails to open and is
    // returned as an error status.
    if (fd < 0) return errno == ENOENT ? kOk : StatusFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return StatusFromErrno(err);
    }
    // fstat checks the descriptor that was actually opened, not whatever the path names
    // afterwards.
    if (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
      ::close(fd);
      LogError(kTag, "Refusing the credential file %s: not a regular file of this user", file_.c_str());
      return kAccessDenied;
    }
    // The result of fchmod is not checked; reading goes on either way.
    if ((st.st_mode & 077) != 0) {
      LogWarn(kTag, "The credential file %s could be read by others; its mode is now 0600", file_.c_str());
      ::fchmod(fd, 0600);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return StatusFromErrno(err);
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Splits on '\n'. A last line without a newline is still parsed, and blank lines and '#' lines
    // are skipped.
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '#') continue;
      StoredCredential c;
      if (ParseLine(line, &c)) all->push_back(std::move(c));
    }
    return kOk;
  }

  Status WriteLocked(const std::vector<StoredCredential>& all) const {
    // The whole text is built before anything is written, so an encoding step cannot leave a
    // half-written file.
    std::string text = kHeader;
    for (const auto& c : all) {
      text.append(Escape(c.target)).push_back('\t');
      text.append(Escape(c.comment)).push_back('\t');
      text.append(Escape(c.userName)).push_back('\t');
      text.append(Escape(c.secret)).push_back('\n');
    }
    std::string temp = file_.string();
    temp.append(".XXXXXX");
    // The temporary file sits in the same folder, so the rename below stays within one file
    // system; mkostemp replaces the XXXXXX in place.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return StatusFromErrno(errno);
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fchmod(fd, 0600) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // An error from close() counts as a failure, because delayed write errors can first appear
    // there.
    if (::close(fd) != 0 && err == 0) err = errno;
    // The rename swaps in the new file in one step, so a reader sees either the old content or the
    // new.
    if (err == 0 && ::rename(temp.c_str(), file_.c_str()) != 0) err = errno;
    // On any failure the temporary file is deleted and the old file stays as it was.
    if (err != 0) {
      ::unlink(temp.c_str());
      return StatusFromErrno(err);
    }
    // The folder's fsync makes the rename durable. Its failure is ignored, since the file has
    // already been replaced.
    const int dirFd = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return kOk;
  }

  // Takes mu_ first and the file lock second, in the same order as Change().
  Status Load(std::vector<StoredCredential>* all) const {
    std::lock_guard<std::mutex> lock(mu_);
    Status s = Prepare();
    if (Failed(s)) return s;
    FileLock fileLock(lockFile_);
    if (Failed(fileLock.status())) return fileLock.status();
    return ReadLocked(all);
  }

  // Re-reads the file, applies `change` (false: nothing changed), rewrites it.
  template <class F>
  Status Change(F change) {
    // The read, change and write all happen under both locks, so entries another process wrote in
    // the meantime are kept.
    std::lock_guard<std::mutex> lock(mu_);
    Status s = Prepare();
    if (Failed(s)) return s;
    FileLock fileLock(lockFile_);
    if (Failed(fileLock.status())) return fileLock.status();
    std::vector<StoredCredential> all;
    s = ReadLocked(&all);
    if (Failed(s)) return s;
    // A change that alters nothing reports kOk and leaves the file untouched.
    if (!change(all)) return kOk;
    return WriteLocked(all);
  }

  fs::path file_;
  fs::path lockFile_;
  // mutable so that the const Get() and List() can lock it.
  mutable std::mutex mu_;  // one operation at a time in this process
};

}  // namespace

std::unique_ptr<CredentialBackend> MakeFileCredentialBackend(std::filesystem::path file) {
  return std::make_unique<FileCredentialBackend>(std::move(file));
}

}  // namespace zeph
