// SettingsStore: the client's settings, one file per scope (user, machine),
// kept the way the program addresses them: a key path of backslash-separated
// subkeys ("SOFTWARE\\VelmorDataSMB\\common"), value names, and two value
// types, text and DWORD (unsigned 32-bit).
//
// Key paths and value names match without regard to ASCII case and keep the
// spelling of their first write. Empty path components are ignored
// ("A\\\\B\\" is "A\\B"). A key exists only while it holds values.
//
// File format (UTF-8, one file per scope, see AppPaths):
//
//   ; comment
//   [SOFTWARE\VelmorDataSMB\common]
//   FirstRun=dword:0
//   DisplayBanner=sz:1
//
// - "name=sz:TEXT": text with \\ \n \r \t and \xHH escapes (any byte value
//   round-trips); in names, "=" and leading / trailing blanks and a leading
//   "[", ";" or "#" are escaped as \xHH too.
// - "name=dword:N": N decimal, 0..4294967295.
// - In section headers the subkey names are %HH-escaped for "%", "]" and
//   control bytes.
//
// Reading: the file is read when the store is made (and by Reload()); a
// missing file means every value is absent (callers apply their defaults). A
// damaged file keeps its good lines, ignores the bad ones (unparseable line,
// unknown type, bad number or escape, value outside a valid section) and
// leaves one warning for TakeLoadWarning(); the next write drops the bad lines.
//
// Writing: each change re-reads the file, applies the change and rewrites the
// whole file atomically (temporary file in the same folder, fsync, rename,
// fsync of the folder), mode 0600 for a private (user) store, 0644 otherwise;
// the folder is created when missing (0700 when private). Between processes
// the writes are serialised by an advisory lock (flock) on the folder, and
// since every write starts from the file on disk, changes of another process
// survive; values are cached in memory, so a read may not see another
// process's change until this store writes or reloads (the last writer of a
// value wins).
//
// Errors: writes return kOk, kFalse (nothing to change: deleting an absent
// value or key) or a failure status from the file system; a failed write
// leaves the file and the cache as they were on disk.
//
// Threads: every member is thread-safe. One mutex per store guards the cache
// and is held for the whole of an operation, file I/O of a write included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

enum class SettingsScope {
  kUser,     // the current user's settings (the "HKCU" of the program)
  kMachine,  // machine-wide defaults (the "HKLM"), normally read-only
};

class SettingsStore {
 public:
  // A store over `file`; `private_file` makes the file 0600 and its folder
  // 0700. Reads the file at once.
  explicit SettingsStore(std::filesystem::path file, bool private_file = true);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The process-wide store of a scope, over AppPaths' settings file of that
  // scope as it is at the call (one store per file; never destroyed).
  static SettingsStore& ForScope(SettingsScope scope);

  const std::filesystem::path& path() const { return file_; }

  // Absent when the value is missing or has the other type.
  std::optional<std::string> GetText(std::string_view key, std::string_view name) const;
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) const;
  std::string GetText(std::string_view key, std::string_view name,
                      std::string_view fallback) const;
  std::uint32_t GetDword(std::string_view key, std::string_view name,
                         std::uint32_t fallback) const;

  // Creates or replaces the value (whatever its previous type). An empty key
  // path is refused with kInvalidArg.
  Status SetText(std::string_view key, std::string_view name, std::string_view value);
  Status SetDword(std::string_view key, std::string_view name, std::uint32_t value);
  Status DeleteValue(std::string_view key, std::string_view name);
  // Deletes the key with all its values and subkeys.
  Status DeleteKey(std::string_view key);

  // Reads the file again (dropping the cache).
  void Reload();

  // The warning of the last read that found a damaged or unreadable file,
  // once; empty when there is none. Start-up code logs it.
  std::string TakeLoadWarning();

 private:
  struct Value {
    bool is_dword = false;
    std::string text;
    std::uint32_t dword = 0;
  };
  struct NamedValue {
    std::string name;  // spelling of the first write
    Value value;
  };
  struct Key {
    std::string path;                          // spelling of the first write
    std::map<std::string, NamedValue> values;  // by lower-case name
  };
  using Data = std::map<std::string, Key>;     // by lower-case path

  struct Parsed;
  static Parsed ReadFile(const std::filesystem::path& file);
  static std::string Serialize(const Data& data);

  Status SetValue(std::string_view key, std::string_view name, Value value);
  const Value* FindLocked(std::string_view key, std::string_view name) const;
  // Re-reads the file, applies `change` (which returns false when it changes
  // nothing), rewrites the file. Caller holds mu_.
  template <class Change>
  Status WriteLocked(Change change);
  Status WriteFileLocked(const Data& data);

  const std::filesystem::path file_;
  const bool private_;
  mutable std::mutex mu_;
  Data data_;            // guarded by mu_
  std::string warning_;  // guarded by mu_
};

}  // namespace zeph
