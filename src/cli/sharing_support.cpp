/*
 * Helpers shared by the sharing commands: argument checks that print their own reason to standard
 * error, lookups that turn a remote path into a folder or file record of the signed-in spaces,
 * privilege and password checks, and output as padded text tables or one JSON array. The lookups
 * print a wrong-type message themselves and then return kAlreadyReported, so a caller that prints
 * failures generically must skip that status. The other checks return false or an exit code with
 * the reason already printed.
 */
#include "cli/sharing_support.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cli/cli_app.h"
#include "cli/password_prompt.h"
#include "cli/text_output.h"
#include "core/store_listing.h"

namespace zeph::cli {

// Always returns kExitUsage, so a caller can write "return SharingUsage(...)" in one step.
int SharingUsage(const std::string& command, const char* usage, const std::string& why) {
  std::fprintf(stderr, "zeph %s: %s\nUsage: %s\n", command.c_str(), why.c_str(), usage);
  return kExitUsage;
}

bool ParseItemPath(const std::string& command, const std::string& text, RemotePath* path) {
  std::string error;
  if (!ParseRemotePath(text, path, &error)) {
    std::fprintf(stderr, "zeph %s: %s\n", command.c_str(), error.c_str());
    return false;
  }
  // "/" parses as a valid remote path, but it stands for the list of spaces and holds no shareable
  // item, so it is refused here rather than by the parser.
  if (path->IsTop()) {
    std::fprintf(stderr, "zeph %s: \"/\" is the list of spaces; name a folder or file in a space\n",
                 command.c_str());
    return false;
  }
  return true;
}

Status FindFolder(VelmorSignedInSpaces& spaces, const std::string& command, const RemotePath& path,
                  DataStore** store, ContainerInfo* folder) {
  std::unique_ptr<ObjectInfo> object;
  Status s = FindRemoteObject(spaces, path, store, &object);
  if (Failed(s)) return s;
  // A file at the path is reported here and turned into kAlreadyReported, so the caller's generic
  // failure output stays silent.
  if (object->type() != ObjectType::kContainer) {
    std::fprintf(stderr, "zeph %s: %s is a file; name a folder\n", command.c_str(),
                 (path.ParentPath() + path.Name()).c_str());
    return kAlreadyReported;
  }
  *folder = static_cast<ContainerInfo&>(*object);
  return kOk;
}

Status FindFile(VelmorSignedInSpaces& spaces, const std::string& command, const RemotePath& path,
                DataStore** store, ItemInfo* file) {
  *store = SpaceOf(spaces, path);
  // A path that lies in no signed-in space fails with kFileNotFound before any lookup is made.
  if (!*store) return kFileNotFound;
  // A space root has no parent folder to refresh. Otherwise the parent is marked refreshable and
  // its cached children are dropped, so the lookup below reads the listing from the service again.
  if (!path.IsSpaceRoot()) {
    ContainerInfo parent;
    Status s = FindStoreFolder(**store, path.ParentPath(), &parent);
    if (Failed(s)) return s;
    parent.refreshable = 1;
    (*store)->InvalidateChildren(parent);
  }
  std::unique_ptr<ObjectInfo> object;
  Status s = FindRemoteObject(spaces, path, store, &object);
  if (Failed(s)) return s;
  if (object->type() != ObjectType::kItem) {
    std::fprintf(stderr, "zeph %s: %s is a folder; links are made for files\n", command.c_str(),
                 path.FolderPath().c_str());
    return kAlreadyReported;
  }
  *file = static_cast<ItemInfo&>(*object);
  return kOk;
}

bool CheckFutureDate(const std::string& text, std::string* why) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  // The size test comes first, so the digits lambda never indexes past the ten characters it
  // checks.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4) || !digits(5, 2) ||
      !digits(8, 2)) {
    *why = "'" + text + "' is not a date YYYY-MM-DD";
    return false;
  }
  // std::stoi cannot throw here because every character it reads was checked as a digit.
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year is leap when it is divisible by 4 and not by 100, or when it is divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February allows 29 days only in a leap year. A day of 31 in month 4 fails because kDays[3] is
  // 30.
  if (month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
    *why = "'" + text + "' is not a date of the calendar";
    return false;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Packing a date as year*10000 + month*100 + day makes integer order equal calendar order; a
  // month of 3 and a day of 5 add 305.
  const int given = year * 10000 + month * 100 + day;
  const int today = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  // Today itself is rejected too, so the earliest accepted date is tomorrow in local time.
  if (given <= today) {
    *why = "the expiry date must lie after today";
    return false;
  }
  return true;
}

bool ParseCount(const std::string& text, std::int32_t* value) {
  // At most nine digits keep v at 999,999,999 or less, below the int32 maximum, so the loop cannot
  // overflow. A sign or a space fails the digit test below.
  if (text.empty() || text.size() > 9) return false;
  std::int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // "0" and "000" parse to zero and are refused, because the count must be positive.
  if (v < 1) return false;
  *value = v;
  return true;
}

namespace {
struct PrivilegeName {
  const char* word;
  std::int32_t mask;
};
// The masks the share dialog offers, in its order.
constexpr PrivilegeName kPrivileges[] = {
    {"download", 0x08A0}, {"upload", 0x08C0}, {"upload-download", 0x08E0}, {"admin", 0xFFFF}};
}  // namespace

// The match is exact and case-sensitive. An unknown word leaves *mask unchanged.
bool ParsePrivilegeWord(const std::string& word, std::int32_t* mask) {
  for (const auto& p : kPrivileges) {
    if (word == p.word) {
      *mask = p.mask;
      return true;
    }
  }
  return false;
}

const char* PrivilegeWord(std::int32_t mask) {
  auto all = [&](std::int32_t bits) { return (mask & bits) == bits; };
  // Only these two whole values count as admin. The later tests ask that every listed bit is set,
  // so extra bits do not matter, and the widest set is tested first.
  if (mask == 0xFFFF || mask == 0xFBFB) return "admin";
  if (all(0x800 | 0x080 | 0x040 | 0x020)) return "upload-download";
  if (all(0x800 | 0x080 | 0x040)) return "upload";
  if (all(0x800 | 0x080 | 0x020)) return "download";
  return "none";
}

int ReadLinkPassword(const std::string& command, PasswordSource source, std::string* password) {
  PasswordRead read = PasswordRead::kOk;
  if (source == PasswordSource::kStdin) {
    read = ReadPasswordLine(password);
  } else {
    // On a terminal the password is asked twice. The second answer is compared with the first and
    // then wiped.
    read = AskPassword("Link password: ", password);
    if (read == PasswordRead::kOk) {
      std::fprintf(stderr, "\n");
      std::string again;
      read = AskPassword("Link password again: ", &again);
      std::fprintf(stderr, "\n");
      const bool same = again == *password;
      WipeText(again);
      // A mismatch counts only when the second read succeeded. An interrupted or failed second
      // read falls through to the checks below.
      if (read == PasswordRead::kOk && !same) {
        WipeText(*password);
        std::fprintf(stderr, "zeph %s: the two passwords do not match\n", command.c_str());
        return kExitUsage;
      }
    }
  }
  if (read == PasswordRead::kInterrupted) {
    WipeText(*password);
    return kExitInterrupted;
  }
  if (read == PasswordRead::kFailed) {
    WipeText(*password);
    std::fprintf(stderr, "zeph %s: the password could not be read\n", command.c_str());
    return kExitUsage;
  }
  // This counts UTF-8 characters, not bytes, because continuation bytes (10xxxxxx) are skipped.
  // Six two-byte letters are 12 bytes but count as 6 and pass.
  std::size_t characters = 0;
  for (unsigned char c : *password)
    if ((c & 0xC0) != 0x80) ++characters;
  if (characters == 0) {
    std::fprintf(stderr, "zeph %s: the password is empty\n", command.c_str());
    return kExitUsage;
  }
  if (characters < 6) {
    WipeText(*password);
    std::fprintf(stderr, "zeph %s: the password must be at least 6 characters long\n",
                 command.c_str());
    return kExitUsage;
  }
  return kExitOk;
}

void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(header.size());
  // Widths count UTF-8 characters the same way, so columns stay aligned when cells hold non-ASCII
  // text.
  auto width = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  };
  for (std::size_t i = 0; i < header.size(); ++i) widths[i] = width(header[i]);
  // Cells beyond the header's columns widen nothing.
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], width(row[i]));
  auto print = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      line.append(cells[i]);
      // The last cell gets no padding, so lines carry no trailing spaces. Any other cell is padded
      // to its column width plus two; "ab" in a column of width 5 is followed by 5 spaces.
      if (i + 1 < cells.size()) line.append(widths[i] - width(cells[i]) + 2, ' ');
    }
    line.push_back('\n');
    std::fputs(line.c_str(), stdout);
  };
  print(header);
  for (const auto& row : rows) print(row);
}

void PrintJsonObjects(const std::vector<std::string>& keys,
                      const std::vector<std::vector<std::string>>& rows,
                      const std::vector<std::string>& numeric) {
  std::string out;
  out.push_back('[');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out.push_back(',');
    out.push_back('{');
    // A row shorter than the keys gives an object with fewer members. Cells beyond the keys are
    // dropped.
    for (std::size_t i = 0; i < keys.size() && i < rows[r].size(); ++i) {
      if (i) out.push_back(',');
      out.append(JsonQuote(keys[i]));
      out.push_back(':');
      // Values under numeric keys are inserted unquoted, so they must already be valid JSON
      // numbers.
      const bool number = std::find(numeric.begin(), numeric.end(), keys[i]) != numeric.end();
      out.append(number ? rows[r][i] : JsonQuote(rows[r][i]));
    }
    out.push_back('}');
  }
  out.append("]\n");
  std::fputs(out.c_str(), stdout);
}

}  // namespace zeph::cli
