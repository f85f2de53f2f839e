// What the share, contacts, link and code commands have in common: usage
// errors, the folder or file an argument names, dates, privileges, passwords
// and the plain tables they print.
//
// Threads: the command's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/remote_path.h"
#include "cli/remote_spaces.h"
#include "core/data_store.h"

namespace zeph::cli {

// Prints "zeph COMMAND: WHY" and the usage line; returns exit code 2.
int SharingUsage(const std::string& command, const char* usage, const std::string& why);

// Parses a remote path argument that must name something inside a space (not
// "/" itself); prints the reason (as a usage error) and returns false on a bad one.
bool ParseItemPath(const std::string& command, const std::string& text, RemotePath* path);

// The folder at `path` (a space root counts). kAlreadyReported (said so) when
// the path names a file.
Status FindFolder(VelmorSignedInSpaces& spaces, const std::string& command, const RemotePath& path,
                  DataStore** store, ContainerInfo* folder);
// The file at `path`, read fresh from the service (its folder's listing is
// dropped first, so that a link made a moment ago is seen). kAlreadyReported
// when the path names a folder.
Status FindFile(VelmorSignedInSpaces& spaces, const std::string& command, const RemotePath& path,
                DataStore** store, ItemInfo* file);

// A date "YYYY-MM-DD" that exists and lies after today (local time). False
// with the reason otherwise.
bool CheckFutureDate(const std::string& text, std::string* why);

// A positive decimal number of at most 9 digits.
bool ParseCount(const std::string& text, std::int32_t* value);

// Privilege words: download, upload, upload-download, admin.
bool ParsePrivilegeWord(const std::string& word, std::int32_t* mask);
// The word of a mask, tested as the privilege texts are ("none" when it is none of them).
const char* PrivilegeWord(std::int32_t mask);

enum class PasswordSource { kNone, kStdin, kAsk };

// Reads a link password as the source says (asking twice on the terminal) and
// checks it: not empty, at least 6 characters. Returns 0, 2 (said why) or 130.
int ReadLinkPassword(const std::string& command, PasswordSource source, std::string* password);

// Prints rows under a header, columns padded to their widest cell and
// separated by two spaces.
void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// Prints one JSON document: an array of objects with the given keys (all
// values texts, except the keys listed in `numeric`, printed as they are).
void PrintJsonObjects(const std::vector<std::string>& keys,
                      const std::vector<std::vector<std::string>>& rows,
                      const std::vector<std::string>& numeric = {});

}  // namespace zeph::cli
