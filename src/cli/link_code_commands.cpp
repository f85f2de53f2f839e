// zeph link ... and zeph code ...: the external links of files and the upload codes of
// folders (see sharing_commands.h).
#include <cstdio>

#include "cli/cli_app.h"
#include "cli/password_prompt.h"
#include "cli/sharing_commands.h"
#include "cli/sharing_support.h"
#include "cli/text_output.h"

namespace zeph::cli {
namespace {

// HelpAsked prints this after "Usage: ", and SharingUsage receives it for every usage error of a
// link sub-command.
constexpr const char* kLinkUsage =
    "zeph link create FILE [--max-downloads N] [--expires YYYY-MM-DD] "
    "[--password-stdin|--ask-password]\n"
    "       zeph link show FILE\n"
    "       zeph link change FILE [--max-downloads N] [--expires YYYY-MM-DD] "
    "[--password-stdin|--ask-password]\n"
    "       zeph link delete FILE\n"
    "       zeph link send FILE EMAIL... [--message TEXT]";
constexpr const char* kCodeUsage =
    "zeph code list DIR\n"
    "       zeph code create DIR\n"
    "       zeph code delete DIR CODEID...\n"
    "       zeph code edit DIR CODEID --expires YYYY-MM-DD\n"
    "       zeph code send DIR CODEID EMAIL... [--message TEXT]";

// Filled by Split. The has-flags tell a value that was given from the default zero or empty value.
struct Args {
  std::vector<std::string> words;  // positional arguments after the sub-command
  // This stays 0 unless --max-downloads is given, and 0 is what the link requests then carry.
  std::int32_t maxDownloads = 0;
  bool hasMaxDownloads = false;
  std::string expires;
  // This stays kNone until a password flag is seen; mixing the two flags is rejected.
  PasswordSource password = PasswordSource::kNone;
  std::string message;
  bool hasMessage = false;
};

// Splits the arguments after the sub-command; `allowed` lists the options the sub-command
// takes. Returns 0, or 2 after printing the usage error.
int Split(const std::string& command, const char* usage, const std::vector<std::string>& args,
          const std::vector<std::string>& allowed, Args* out) {
  auto takes = [&](const std::string& option) {
    for (const auto& a : allowed)
      if (a == option) return true;
    return false;
  };
  // The loop starts at 1 because args[0] is the sub-command.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool hasValue = false;
    // Only words starting with '--' may carry '=value', so '--max-downloads=5' splits into
    // '--max-downloads' and '5'.
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a.resize(eq);
        hasValue = true;
      }
    }
    // An empty word, or one not starting with '-', is positional and is kept exactly as given.
    if (a.empty() || a[0] != '-') {
      out->words.push_back(args[i]);
      continue;
    }
    if (!takes(a)) return SharingUsage(command, usage, "unknown option '" + a + "'");
    // Only these three options take a value; the two password options are plain flags.
    const bool valued = a == "--max-downloads" || a == "--expires" || a == "--message";
    if (!valued && hasValue) return SharingUsage(command, usage, a + " takes no value");
    if (valued && !hasValue) {
      // The next word is taken even if it starts with '-', so '--message -x' sends '-x'.
      if (i + 1 >= args.size()) return SharingUsage(command, usage, a + " needs a value");
      value = args[++i];
    }
    if (a == "--max-downloads") {
      if (!ParseCount(value, &out->maxDownloads))
        return SharingUsage(command, usage, "the number of downloads must be a whole number of at least 1");
      out->hasMaxDownloads = true;
    } else if (a == "--expires") {
      std::string why;
      // CheckFutureDate supplies the reason that is shown.
      if (!CheckFutureDate(value, &why)) return SharingUsage(command, usage, why);
      out->expires = value;
    } else if (a == "--message") {
      out->message = value;
      out->hasMessage = true;
    } else {
      // Any other allowed option that reaches this point is one of the two password flags.
      const PasswordSource source = a == "--password-stdin" ? PasswordSource::kStdin : PasswordSource::kAsk;
      // Repeating the same flag is accepted; only the two different flags conflict.
      if (out->password != PasswordSource::kNone && out->password != source)
        return SharingUsage(command, usage, "choose one of --password-stdin and --ask-password");
      out->password = source;
    }
  }
  return kExitOk;
}

// This form of the path names the file in messages and is passed to WithSpaces as the subject.
std::string FileText(const RemotePath& path) { return path.ParentPath() + path.Name(); }

// A zero link id means the file has no link.
bool HasLink(const ItemInfo& file) { return IdAsUint64(file.linkId) != 0; }

// Prints the reason itself, then fails with kAlreadyReported.
Status SayNoLink(const std::string& command, const RemotePath& path) {
  std::fprintf(stderr, "zeph %s: %s has no link; 'zeph link create' makes one\n", command.c_str(),
               FileText(path).c_str());
  return kAlreadyReported;
}

// With --json this prints a one-key object such as {"url":"..."}; otherwise it prints the bare
// value.
void PrintValue(bool json, const char* key, const std::string& value) {
  if (json) {
    std::string out = "{";
    out.append(JsonQuote(key));
    out.push_back(':');
    out.append(JsonQuote(value));
    out.append("}\n");
    std::fputs(out.c_str(), stdout);
  } else {
    std::printf("%s\n", value.c_str());
  }
}

int LinkCreateOrChange(CliApp& app, const std::string& command, const Args& a, bool change) {
  if (a.words.size() != 1) return SharingUsage(command, kLinkUsage, "name one file");
  // A change must alter at least one thing; --message is not allowed here anyway.
  if (change && !a.hasMaxDownloads && a.expires.empty() && a.password == PasswordSource::kNone)
    return SharingUsage(command, kLinkUsage, "say what to change: --max-downloads, --expires or a password");
  RemotePath path;
  // On false the exit is a usage error, with no message added here.
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  if (path.IsSpaceRoot()) return SharingUsage(command, kLinkUsage, "links are made for files");
  std::string password;
  if (a.password != PasswordSource::kNone) {
    // The password is read before signing in, and a failed or interrupted read returns its own
    // exit code.
    int code = ReadLinkPassword(command, a.password, &password);
    if (code != kExitOk) return code;
  }
  std::string url;
  // The lambda runs with the signed-in spaces, and url is captured by reference so that creation
  // fills it.
  int code = WithSpaces(app, command.c_str(), FileText(path), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    ItemInfo file;
    Status s = FindFile(spaces, command, path, &store, &file);
    if (Failed(s)) return s;
    // Creation takes one or two requests. A password goes with the number and the date follows as
    // a change. A date without a password is created with number 0, and the number follows as a
    // change.
    if (!change) {
      if (!password.empty()) {
        s = store->CreateLinkWithPassword(file, a.maxDownloads, password, &url);
      } else if (!a.expires.empty()) {
        // A link with an expiry date is made without a number; the number follows.
        s = store->CreateLink(file, 0, a.expires, &url);
        if (Succeeded(s) && a.hasMaxDownloads) {
          // The file is looked up again because the copy read earlier was read before the link
          // existed.
          if (Failed(s = FindFile(spaces, command, path, &store, &file))) return s;
          s = store->ChangeLink(file, a.maxDownloads, "", "");
        }
        return s;
      } else {
        // With no password and no date, one request with the number (0 when none was given) is
        // enough.
        return store->CreateLink(file, a.maxDownloads, "", &url);
      }
      if (Failed(s) || a.expires.empty()) return s;
      // The password went with the number; the expiry date is a change of its own.
      if (Failed(s = FindFile(spaces, command, path, &store, &file))) return s;
      return store->ChangeLink(file, a.maxDownloads, a.expires, "");
    }
    // A link can only be changed if it already exists.
    if (!HasLink(file)) return SayNoLink(command, path);
    // Without a new number the link keeps the one it has: the change request always
    // carries one.
    std::int32_t number = a.maxDownloads;
    // Element 2 of the detail is the current number, and element 5 is the stored password, which
    // is wiped at once.
    if (!a.hasMaxDownloads) {
      LinkDetailTuple detail;
      if (Failed(s = store->GetLinkDetail(file, &detail))) return s;
      number = std::get<2>(detail);
      WipeText(std::get<5>(detail));
    }
    // For example, 'change FILE --expires D' alone fetches the number, skips this request and
    // sends only the date request below.
    if (a.hasMaxDownloads || !password.empty()) {
      if (Failed(s = store->ChangeLink(file, number, "", password))) return s;
    }
    // With a date the change request sends the date alone.
    if (!a.expires.empty()) s = store->ChangeLink(file, number, a.expires, "");
    return s;
  });
  // The password is wiped whether or not the work succeeded.
  WipeText(password);
  if (code != kExitOk) return code;
  if (!change) PrintValue(app.options().json, "url", url);
  else if (!app.options().quiet) std::fprintf(stderr, "The link of %s was changed\n", FileText(path).c_str());
  return kExitOk;
}

int LinkShowOrDelete(CliApp& app, const std::string& command, const Args& a, bool remove) {
  if (a.words.size() != 1) return SharingUsage(command, kLinkUsage, "name one file");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  if (path.IsSpaceRoot()) return SharingUsage(command, kLinkUsage, "links are made for files");
  LinkDetailTuple detail;
  int code = WithSpaces(app, command.c_str(), FileText(path), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    ItemInfo file;
    Status s = FindFile(spaces, command, path, &store, &file);
    if (Failed(s)) return s;
    if (!HasLink(file)) return SayNoLink(command, path);
    return remove ? store->DeleteLink(file) : store->GetLinkDetail(file, &detail);
  });
  // A non-empty element 5 marks a protected link. It is tested and wiped even when the lambda
  // failed, in which case detail keeps its default values.
  const bool protectedLink = !std::get<5>(detail).empty();
  WipeText(std::get<5>(detail));  // the password itself is never shown
  if (code != kExitOk) return code;
  if (remove) {
    if (!app.options().quiet) std::fprintf(stderr, "The link of %s was deleted\n", FileText(path).c_str());
    return kExitOk;
  }
  // The tuple is read as element 1 the address, 2 the most downloads, 3 the downloads so far and 4
  // the expiry text.
  const std::string& url = std::get<1>(detail);
  const std::int32_t most = std::get<2>(detail);
  const std::int32_t used = std::get<3>(detail);
  const std::string& expires = std::get<4>(detail);
  if (app.options().json) {
    std::string out = "{\"url\":";
    out.append(JsonQuote(url));
    out.append(",\"maxDownloads\":");
    out.append(std::to_string(most));
    out.append(",\"downloads\":");
    out.append(std::to_string(used));
    out.append(",\"expires\":");
    out.append(JsonQuote(expires));
    out.append(",\"password\":");
    out.append(protectedLink ? "true" : "false");
    out.append("}\n");
    std::fputs(out.c_str(), stdout);
    return kExitOk;
  }
  std::printf("link:           %s\n", url.c_str());
  // A limit of 0 or less prints as "3 of unlimited".
  std::printf("downloads:      %d of %s\n", used, most > 0 ? std::to_string(most).c_str() : "unlimited");
  std::printf("expires:        %s\n", expires.empty() ? "never" : expires.c_str());
  std::printf("password:       %s\n", protectedLink ? "yes" : "no");
  return kExitOk;
}

int LinkSend(CliApp& app, const std::string& command, const Args& a) {
  if (a.words.size() < 2) return SharingUsage(command, kLinkUsage, "name the file and the addresses");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  if (path.IsSpaceRoot()) return SharingUsage(command, kLinkUsage, "links are made for files");
  const std::vector<std::string> addresses(a.words.begin() + 1, a.words.end());
  std::size_t sent = 0;
  // Before each send, the lambda's subject switches from the file to the current address.
  int code = WithSpaces(app, command.c_str(), FileText(path), [&](VelmorSignedInSpaces& spaces, std::string& subject) {
    DataStore* store = nullptr;
    ItemInfo file;
    Status s = FindFile(spaces, command, path, &store, &file);
    if (Failed(s)) return s;
    if (!HasLink(file)) return SayNoLink(command, path);
    // The numeric link id is sent as decimal text.
    const std::string linkId = std::to_string(IdAsUint64(file.linkId));
    // The first failed send stops the loop, so later addresses are not tried.
    for (; sent < addresses.size(); ++sent) {
      subject = addresses[sent];
      if (Failed(s = store->SendLinkByMail(linkId, addresses[sent], a.message))) return s;
    }
    return kOk;
  });
  // The confirmation lines appear only when every address was sent.
  if (code == kExitOk && !app.options().quiet)
    for (const auto& address : addresses) std::fprintf(stderr, "Sent the link to %s\n", address.c_str());
  return code;
}

// --- upload codes

std::string FolderText(const RemotePath& path) { return path.FolderPath(); }

// The code `codeId` among the folder's codes; said so when it is not one of them.
Status FindCode(const std::string& command, const RemotePath& path, const ContainerCodeList& codes,
                const std::string& codeId, const ContainerCode** code) {
  // The first matching code is returned; the pointer points into `codes` and is valid only while
  // that list lives.
  for (const auto& c : codes) {
    if (c.codeId == codeId) {
      *code = &c;
      return kOk;
    }
  }
  std::fprintf(stderr, "zeph %s: %s has no upload code with the id %s; 'zeph code list' shows them\n",
               command.c_str(), FolderText(path).c_str(), codeId.c_str());
  return kAlreadyReported;
}

int CodeCommand(CliApp& app, const std::string& sub, const std::string& command, const Args& a) {
  // This is the smallest number of words each sub-command needs. list and create need one (the
  // folder), send needs three (folder, id and at least one address), and delete and edit need two.
  // list, create and edit need exactly that many.
  const std::size_t least = sub == "list" || sub == "create" ? 1 : sub == "send" ? 3 : 2;
  if (a.words.size() < least || ((sub == "list" || sub == "create" || sub == "edit") && a.words.size() != least))
    return SharingUsage(command, kCodeUsage, sub == "list" || sub == "create" ? "name one folder"
                                             : sub == "send" ? "name the folder, the code id and the addresses"
                                             : sub == "edit" ? "name the folder and one code id"
                                                             : "name the folder and the code ids");
  if (sub == "edit" && a.expires.empty())
    return SharingUsage(command, kCodeUsage, "give the new expiry date: --expires YYYY-MM-DD");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  if (path.IsSpaceRoot()) return SharingUsage(command, kCodeUsage, "upload codes belong to folders in a space");
  // Ids are checked as digits before signing in. For send only words[1] is an id; the rest are
  // addresses. For 'code delete DIR 12 34', both 12 and 34 are checked.
  for (std::size_t i = 1; i < a.words.size() && (sub != "send" || i < 2); ++i) {
    const std::string& id = a.words[i];
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
      return SharingUsage(command, kCodeUsage, "'" + a.words[i] + "' is not a code id");
  }
  ContainerCodeList codes;
  AccessCodeTuple made;
  int code = WithSpaces(app, command.c_str(), FolderText(path), [&](VelmorSignedInSpaces& spaces, std::string& subject) {
    DataStore* store = nullptr;
    ContainerInfo folder;
    Status s = FindFolder(spaces, command, path, &store, &folder);
    if (Failed(s)) return s;
    // create returns before listing, so `codes` stays empty and only the new code is printed.
    if (sub == "create") return store->CreateAccessCode(folder, &made);
    if (Failed(s = store->ListAccessCodes(folder, &codes))) return s;
    if (sub == "list") return kOk;
    const ContainerCode* found = nullptr;
    std::string ids;
    // Every id must be among the folder's codes. For edit and send, `found` ends as the single id
    // given; for delete the ids are joined as "12,34".
    for (std::size_t i = 1; i < a.words.size() && (sub != "send" || i < 2); ++i) {
      if (Failed(s = FindCode(command, path, codes, a.words[i], &found))) return s;
      if (!ids.empty()) ids.push_back(',');
      ids.append(a.words[i]);
    }
    if (sub == "delete") return store->DeleteAccessCodes(ids);
    if (sub == "edit") return store->EditAccessCode(found->codeId, a.expires);
    // send makes one request per address, carrying the code's text2 and its id.
    for (std::size_t i = 2; i < a.words.size(); ++i) {
      subject = a.words[i];
      if (Failed(s = store->SendAccessCode(found->text2, a.words[i], a.message, found->codeId))) return s;
    }
    return kOk;
  });
  if (code != kExitOk) return code;
  const bool json = app.options().json;
  if (sub == "list" || sub == "create") {
    std::vector<std::vector<std::string>> rows;
    if (sub == "create")
      rows.push_back({std::get<1>(made), std::get<3>(made), std::get<2>(made), std::get<5>(made)});
    for (const auto& c : codes) rows.push_back({c.codeId, c.text2, c.expireTime, c.uploadHref});
    if (json) PrintJsonObjects({"id", "code", "expires", "uploadUrl"}, rows);
    else PrintTable({"ID", "CODE", "EXPIRES", "UPLOAD ADDRESS"}, rows);
    return kExitOk;
  }
  if (!app.options().quiet) {
    // The count comes from the words, so 'delete DIR 12 34' reports 2.
    if (sub == "delete") std::fprintf(stderr, "Deleted %zu upload code(s) of %s\n", a.words.size() - 1, FolderText(path).c_str());
    if (sub == "edit") std::fprintf(stderr, "Upload code %s now expires %s\n", a.words[1].c_str(), a.expires.c_str());
    if (sub == "send")
      for (std::size_t i = 2; i < a.words.size(); ++i) std::fprintf(stderr, "Sent upload code %s to %s\n", a.words[1].c_str(), a.words[i].c_str());
  }
  return kExitOk;
}

// With no arguments, the usage goes to standard error with exit code 2. A first word of --help or
// -h prints it to standard output with exit code 0.
bool HelpAsked(const std::vector<std::string>& args, const char* usage, int* code) {
  if (!args.empty() && args[0] != "--help" && args[0] != "-h") return false;
  std::fprintf(args.empty() ? stderr : stdout, "Usage: %s\n", usage);
  *code = args.empty() ? kExitUsage : kExitOk;
  return true;
}

}  // namespace

int RunLinkCommand(CliApp& app, const std::vector<std::string>& args) {
  int code = kExitOk;
  if (HelpAsked(args, kLinkUsage, &code)) return code;
  // HelpAsked has already returned for an empty list, so args[0] exists.
  const std::string& sub = args[0];
  std::string command = "link ";
  command.append(sub);
  std::vector<std::string> allowed;
  // show and delete allow no option, so any option given to them is reported as unknown by Split.
  if (sub == "create" || sub == "change") allowed = {"--max-downloads", "--expires", "--password-stdin", "--ask-password"};
  else if (sub == "send") allowed = {"--message"};
  else if (sub != "show" && sub != "delete") return SharingUsage("link", kLinkUsage, "unknown sub-command '" + sub + "'");
  Args a;
  if ((code = Split(command, kLinkUsage, args, allowed, &a)) != kExitOk) return code;
  if (sub == "create") return LinkCreateOrChange(app, command, a, false);
  if (sub == "change") return LinkCreateOrChange(app, command, a, true);
  if (sub == "send") return LinkSend(app, command, a);
  return LinkShowOrDelete(app, command, a, sub == "delete");
}

int RunCodeCommand(CliApp& app, const std::vector<std::string>& args) {
  int code = kExitOk;
  if (HelpAsked(args, kCodeUsage, &code)) return code;
  const std::string& sub = args[0];
  std::string command = "code ";
  command.append(sub);
  std::vector<std::string> allowed;
  // edit allows only --expires and send only --message; list, create and delete allow none.
  if (sub == "edit") allowed = {"--expires"};
  else if (sub == "send") allowed = {"--message"};
  else if (sub != "list" && sub != "create" && sub != "delete")
    return SharingUsage("code", kCodeUsage, "unknown sub-command '" + sub + "'");
  Args a;
  if ((code = Split(command, kCodeUsage, args, allowed, &a)) != kExitOk) return code;
  return CodeCommand(app, sub, command, a);
}

}  // namespace zeph::cli
