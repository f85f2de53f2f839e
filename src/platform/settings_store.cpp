/*
 * Keeps named text and 32-bit number values under backslash-separated key paths in a line-based
 * file of [path] headers and name=sz:text or name=dword:number lines. Paths and names match
 * without regard to ASCII case. ForScope hands out one store per settings file; each store loads
 * the file into data_ on construction and on Reload, and answers reads from that copy under mu_.
 * Every change goes through WriteLocked: under mu_ and an exclusive lock on the folder, it
 * re-reads the file, applies the change and replaces the file through a synced temporary file and
 * a rename. Damaged lines are skipped and reported through TakeLoadWarning.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/app_paths.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

// Only ASCII A-Z are folded; other bytes, including UTF-8 ones, are compared as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "A\\\\B\\" -> "A\\B"; empty when no component is left.
std::string NormalizeKey(std::string_view key) {
  std::string out;
  std::size_t i = 0;
  while (i <= key.size()) {
    std::size_t j = key.find('\\', i);
    if (j == std::string_view::npos) j = key.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(key.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Texts get \xHH and section paths get %HH, both with upper-case digits from kHex; for example,
// byte 0x1B becomes \x1B.
void AppendHexEscape(std::string& out, char lead, unsigned char c) {
  out += lead;
  if (lead == '\\') out += 'x';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Backslash escapes of names and texts.
std::string EscapeText(std::string_view s, bool is_name) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Names get extra escapes for what ReadFile would misread: '=' splits the name from the value,
    // blanks at either end are trimmed away, and a leading '[', ';' or '#' makes the line a
    // section or a comment.
    const bool edge = i == 0 || i + 1 == s.size();
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (IsControl(c)) AppendHexEscape(out, '\\', c);
    else if (is_name && (c == '=' || (edge && c == ' ') ||
                         (i == 0 && (c == '[' || c == ';' || c == '#'))))
      AppendHexEscape(out, '\\', c);
    else out += static_cast<char>(c);
  }
  return out;
}

bool UnescapeText(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      *out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': *out += '\\'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'x': {
        // Two hex digits must follow the 'x', so a text ending in \x4 fails.
        if (i + 2 >= s.size()) return false;
        const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      // Any other escape is rejected, which makes ReadFile count the line as damaged.
      default: return false;
    }
  }
  return true;
}

std::string EscapeSection(std::string_view path) {
  std::string out;
  for (char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '%' || c == ']' || IsControl(c)) AppendHexEscape(out, '%', c);
    else out += ch;
  }
  return out;
}

bool UnescapeSection(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only plain decimal is accepted: no sign, blanks or hex. Ten digits fit in 64 bits, and the range
// check keeps "4294967295" but rejects "4294967296".
bool ParseDword(std::string_view s, std::uint32_t* out) {
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Holds an advisory lock on a folder for the lifetime of the object.
class FolderLock {
 public:
  // When the folder opens, flock is retried after signal interruptions and otherwise blocks until
  // every other holder of the lock, in this or another process, releases it.
  explicit FolderLock(const fs::path& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Each short write continues from where the previous one stopped; only EINTR is retried, and any
// other error is returned.
Status WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

}  // namespace

// A missing file yields empty data, no warning and read_errno 0; any other open or read failure
// sets read_errno and a warning.
struct SettingsStore::Parsed {
  Data data;
  std::string warning;
  int read_errno = 0;  // errno of a failed read other than "missing"
};

SettingsStore::SettingsStore(fs::path file, bool private_file)
    : file_(std::move(file)), private_(private_file) {
  Reload();
}

// There is one store per settings file for the whole process. The user-scope store is private, so
// its file is written with mode 0600 instead of 0644.
SettingsStore& SettingsStore::ForScope(SettingsScope scope) {
  static std::mutex mu;
  // Never destroyed: references handed out stay valid until the process ends.
  static auto* stores = new std::map<fs::path, std::unique_ptr<SettingsStore>>();
  const bool user = scope == SettingsScope::kUser;
  fs::path file = user ? AppPaths::UserSettingsFile() : AppPaths::MachineSettingsFile();
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = (*stores)[file];
  if (!slot) slot = std::make_unique<SettingsStore>(file, user);
  return *slot;
}

SettingsStore::Parsed SettingsStore::ReadFile(const fs::path& file) {
  Parsed parsed;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    if (errno != ENOENT) {
      parsed.read_errno = errno;
      parsed.warning = "cannot read settings file " + file.string() + ": " + ErrnoText(errno) +
                       "; using defaults";
    }
    return parsed;
  }
  std::string text;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool read_failed = std::ferror(f);
  // errno is saved before fclose can change it; EIO is used when ferror is set while errno is 0.
  const int read_err = errno;
  std::fclose(f);
  if (read_failed) {
    parsed.read_errno = read_err ? read_err : EIO;
    parsed.warning = "cannot read settings file " + file.string() + ": " +
                     ErrnoText(parsed.read_errno) + "; using defaults";
    return parsed;
  }

  // Value lines attach to the latest good section. After a bad header current is null, so the
  // lines that follow count as damaged until the next good header.
  Key* current = nullptr;
  std::size_t bad = 0, first_bad = 0, line_no = 0;
  auto damaged = [&] {
    if (bad++ == 0) first_bad = line_no;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // For a last line without a newline, end is the text size, and pos moves past it, which ends
    // the loop.
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;

    if (t.front() == '[') {
      std::string raw, path;
      if (t.back() != ']' || !UnescapeSection(t.substr(1, t.size() - 2), &raw) ||
          (path = NormalizeKey(raw)).empty()) {
        current = nullptr;
        damaged();
        continue;
      }
      // Headers that differ only in ASCII case or in extra backslashes merge into one key, which
      // keeps the first spelling seen.
      Key& k = parsed.data[Lower(path)];
      if (k.path.empty()) k.path = path;
      current = &k;
      continue;
    }

    const std::size_t eq = t.find('=');
    std::string name;
    // A value line needs a good section before it, an '=', and a name whose escapes decode.
    if (!current || eq == std::string_view::npos || !UnescapeText(Trim(t.substr(0, eq)), &name)) {
      damaged();
      continue;
    }
    // The value keeps its blanks after the type prefix: take it from `line`,
    // which still has the trailing ones.
    std::string_view rest = line.substr(line.find('=') + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    Value v;
    // The type prefix must come right after the blanks that follow '='; anything else, such as
    // "SZ:" or no prefix at all, is damaged.
    if (rest.substr(0, 3) == "sz:") {
      if (!UnescapeText(rest.substr(3), &v.text)) {
        damaged();
        continue;
      }
    } else if (rest.substr(0, 6) == "dword:") {
      v.is_dword = true;
      if (!ParseDword(Trim(rest.substr(6)), &v.dword)) {
        damaged();
        continue;
      }
    } else {
      damaged();
      continue;
    }
    // A repeated name, in any letter case, replaces the earlier value but keeps the first
    // spelling.
    NamedValue& nv = current->values[Lower(name)];
    if (nv.name.empty()) nv.name = name;
    nv.value = std::move(v);
  }
  // Keys without any good value are not kept.
  for (auto it = parsed.data.begin(); it != parsed.data.end();)
    it = it->second.values.empty() ? parsed.data.erase(it) : std::next(it);
  if (bad > 0) {
    parsed.warning = "settings file " + file.string() + " is damaged: " + std::to_string(bad) +
                     " line(s) ignored, the first at line " + std::to_string(first_bad);
  }
  return parsed;
}

std::string SettingsStore::Serialize(const Data& data) {
  std::string out = "; ZEPH400 settings. Written by the program: texts are sz:, numbers dword:.\n";
  for (const auto& [lower, key] : data) {
    if (key.values.empty()) continue;
    out += "\n[" + EscapeSection(key.path) + "]\n";
    for (const auto& [lname, nv] : key.values) {
      // Names and texts use their own escapes, so each line reads back through ReadFile to the
      // same name and value: name "a=b" with text "x" is written as a\x3Db=sz:x.
      out += EscapeText(nv.name, true);
      if (nv.value.is_dword)
        out += "=dword:" + std::to_string(nv.value.dword) + "\n";
      else
        out += "=sz:" + EscapeText(nv.value.text, false) + "\n";
    }
  }
  return out;
}

// The file is read before mu_ is taken. An unreadable file clears data_, and a warning from an
// earlier load stays when this load has none.
void SettingsStore::Reload() {
  Parsed p = ReadFile(file_);
  std::lock_guard<std::mutex> lock(mu_);
  data_ = std::move(p.data);
  if (!p.warning.empty()) warning_ = std::move(p.warning);
}

std::string SettingsStore::TakeLoadWarning() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string w;
  w.swap(warning_);
  return w;
}

const SettingsStore::Value* SettingsStore::FindLocked(std::string_view key,
                                                      std::string_view name) const {
  auto k = data_.find(Lower(NormalizeKey(key)));
  if (k == data_.end()) return nullptr;
  auto v = k->second.values.find(Lower(name));
  return v == k->second.values.end() ? nullptr : &v->second.value;
}

std::optional<std::string> SettingsStore::GetText(std::string_view key,
                                                  std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Value* v = FindLocked(key, name);
  if (!v || v->is_dword) return std::nullopt;
  return v->text;
}

std::optional<std::uint32_t> SettingsStore::GetDword(std::string_view key,
                                                     std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Value* v = FindLocked(key, name);
  if (!v || !v->is_dword) return std::nullopt;
  return v->dword;
}

std::string SettingsStore::GetText(std::string_view key, std::string_view name,
                                   std::string_view fallback) const {
  auto v = GetText(key, name);
  return v ? *v : std::string(fallback);
}

std::uint32_t SettingsStore::GetDword(std::string_view key, std::string_view name,
                                      std::uint32_t fallback) const {
  return GetDword(key, name).value_or(fallback);
}

// Callers hold mu_, and this takes the folder lock after it, the order every writer here follows.
// The change edits a fresh copy of the file and returns whether it changed anything. When it did
// not, kFalse is returned with data_ refreshed from disk and nothing written.
template <class Change>
Status SettingsStore::WriteLocked(Change change) {
  const fs::path dir = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
  Status s = private_ ? EnsurePrivateDirectory(dir) : MakeDirectories(dir, 0755);
  if (Failed(s)) return s;
  FolderLock folder_lock(dir);

  // Start from the file as it is now, so that other writers' values survive.
  Parsed disk = ReadFile(file_);
  // An unreadable file stops the change before any write, so its contents are not replaced by
  // defaults.
  if (disk.read_errno != 0) return StatusFromErrno(disk.read_errno);
  if (!disk.warning.empty()) warning_ = std::move(disk.warning);
  Data next = std::move(disk.data);
  const bool changed = change(next);
  if (!changed) {
    data_ = std::move(next);
    return kFalse;
  }
  s = WriteFileLocked(next);
  if (Failed(s)) {
    // Keep what the file holds; the change is lost.
    Parsed again = ReadFile(file_);
    data_ = std::move(again.data);
    return s;
  }
  data_ = std::move(next);
  return kOk;
}

Status SettingsStore::WriteFileLocked(const Data& data) {
  const fs::path dir = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
  // The temporary file sits in the same folder so that rename replaces the settings file in one
  // step; mkostemp fills in the XXXXXX.
  std::string tmpl = (dir / (file_.filename().string() + ".tmp.XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  auto fail = [&](int err) {
    close(fd);
    unlink(name.data());
    return StatusFromErrno(err);
  };
  if (fchmod(fd, private_ ? 0600 : 0644) != 0) return fail(errno);
  if (Status s = WriteAll(fd, Serialize(data)); Failed(s)) {
    close(fd);
    unlink(name.data());
    return s;
  }
  // The contents reach the disk before the rename, so the settings name never points at a partly
  // written file.
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    unlink(name.data());
    return StatusFromErrno(errno);
  }
  if (rename(name.data(), file_.c_str()) != 0) {
    const int err = errno;
    unlink(name.data());
    return StatusFromErrno(err);
  }
  // Make the rename itself durable.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return kOk;
}

Status SettingsStore::SetValue(std::string_view key, std::string_view name, Value value) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return kInvalidArg;
  std::lock_guard<std::mutex> lock(mu_);
  Status s = WriteLocked([&](Data& d) {
    Key& k = d[Lower(path)];
    if (k.path.empty()) k.path = path;
    // A new name keeps the caller's spelling. An existing name keeps its old spelling and is left
    // alone, with no write, when type, text and number all match.
    auto [it, inserted] = k.values.try_emplace(Lower(name));
    Value& old = it->second.value;
    if (inserted)
      it->second.name = std::string(name);
    else if (old.is_dword == value.is_dword && old.text == value.text && old.dword == value.dword)
      return false;
    old = std::move(value);
    return true;
  });
  // An unchanged value is reported to callers as kOk.
  return s == kFalse ? kOk : s;
}

Status SettingsStore::SetText(std::string_view key, std::string_view name,
                              std::string_view value) {
  return SetValue(key, name, Value{false, std::string(value), 0});
}

Status SettingsStore::SetDword(std::string_view key, std::string_view name,
                               std::uint32_t value) {
  return SetValue(key, name, Value{true, std::string(), value});
}

// Returns kFalse when the key or name does not exist. Removing the last value also removes the
// key, matching what ReadFile does with empty keys.
Status SettingsStore::DeleteValue(std::string_view key, std::string_view name) {
  const std::string lower_path = Lower(NormalizeKey(key));
  if (lower_path.empty()) return kInvalidArg;
  std::lock_guard<std::mutex> lock(mu_);
  return WriteLocked([&](Data& d) {
    auto k = d.find(lower_path);
    if (k == d.end() || k->second.values.erase(Lower(name)) == 0) return false;
    if (k->second.values.empty()) d.erase(k);
    return true;
  });
}

Status SettingsStore::DeleteKey(std::string_view key) {
  const std::string lower_path = Lower(NormalizeKey(key));
  if (lower_path.empty()) return kInvalidArg;
  // The trailing backslash limits the match to whole components: deleting a\b removes a\b\c but
  // not a\bc.
  const std::string prefix = lower_path + '\\';
  std::lock_guard<std::mutex> lock(mu_);
  return WriteLocked([&](Data& d) {
    bool any = false;
    for (auto it = d.begin(); it != d.end();) {
      if (it->first == lower_path || it->first.compare(0, prefix.size(), prefix) == 0) {
        it = d.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    return any;
  });
}

}  // namespace zeph
