/*
 * Implements the contacts and share commands against the signed-in spaces. RunShareCommand checks
 * the sub-command, splits its arguments into words and a privilege, and dispatches. Each handler
 * validates the words locally, then inside WithSpaces finds the folder, loads contacts and current
 * shares page by page as needed, turns user words into ids, and makes one store request. Handlers
 * print their own errors and return kAlreadyReported so WithSpaces adds nothing; success lines
 * print after WithSpaces returns, unless quiet is set.
 */
#include "cli/sharing_commands.h"

#include <cctype>
#include <cstdio>

#include "cli/cli_app.h"
#include "cli/sharing_support.h"
#include "service/remote/privilege_text.h"

namespace zeph::cli {
namespace {

constexpr const char* kShareUsage =
    "zeph share add DIR USER... --privilege download|upload|upload-download|admin\n"
    "       zeph share list DIR\n"
    "       zeph share edit DIR USER --privilege P\n"
    "       zeph share remove DIR USER...\n"
    "       zeph share leave DIR";
// Page size for the paged list requests and a cap on pages fetched, so at most 100 × 1000 = 100000
// entries are read per list.
constexpr std::int32_t kPageCount = 100;
constexpr std::int32_t kMostPages = 1000;

struct Contact {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  std::string domain;
  std::string joinTime;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Contacts come only from the My Disk store; when it is missing the load fails with kUnexpected.
Status LoadContacts(VelmorSignedInSpaces& spaces, std::vector<Contact>* contacts) {
  DataStore* store = spaces.myDisk();
  if (!store) return kUnexpected;
  contacts->clear();
  std::uint64_t pages = 1;
  // `pages` starts at 1 and each response updates it. The loop stops at the reported page count,
  // at kMostPages, or at the first empty page; if a response reports 3 pages, page 3 is the last
  // request.
  for (std::int32_t page = 1; page <= kMostPages && static_cast<std::uint64_t>(page) <= pages; ++page) {
    BuddyList list;
    Status s = store->GetBuddyList(page, kPageCount, &pages, &list);
    if (Failed(s)) return s;
    // Entries are copied before the empty check, so an empty page adds nothing and then ends the
    // loop.
    for (const auto& b : list)
      contacts->push_back({IdAsUint64(b->id), b->name, b->email, b->domain, b->joinTime});
    if (list.empty()) break;
  }
  return kOk;
}

Status LoadShares(DataStore& store, const ContainerInfo& folder, BuddyExList* shares) {
  shares->clear();
  std::uint64_t pages = 1;
  for (std::int32_t page = 1; page <= kMostPages && static_cast<std::uint64_t>(page) <= pages; ++page) {
    BuddyExList list;
    Status s = store.ListSharedBuddy(folder, page, kPageCount, &pages, &list);
    if (Failed(s)) return s;
    // Unlike LoadContacts, the empty check comes first here, and items are moved out of the page
    // list.
    if (list.empty()) break;
    for (auto& b : list) shares->push_back(std::move(b));
  }
  return kOk;
}

// The contacts `user` names: by name, e-mail address or "name@domain", without regard to case.
std::vector<const Contact*> Matches(const std::vector<Contact>& contacts, const std::string& user) {
  // Each contact matches on its name, its e-mail address when it has one, or "name@domain", all
  // compared in lower case. Every match is collected so that ambiguity can be detected.
  const std::string want = Lower(user);
  std::vector<const Contact*> found;
  for (const auto& c : contacts) {
    std::string qualified = c.name;
    qualified.push_back('@');
    qualified.append(c.domain);
    if (Lower(c.name) == want || (!c.email.empty() && Lower(c.email) == want) || Lower(qualified) == want)
      found.push_back(&c);
  }
  return found;
}

// Maps every user to a contact id; says which one is no contact (or names several).
Status ResolveUsers(const std::string& command, const std::vector<Contact>& contacts,
                    const std::vector<std::string>& users, std::vector<std::uint64_t>* ids) {
  // Stops at the first user that matches no contact or several, after printing why; ids already
  // pushed for earlier users stay in `ids`.
  for (const auto& user : users) {
    auto found = Matches(contacts, user);
    if (found.empty()) {
      std::fprintf(stderr,
                   "zeph %s: '%s' is not one of your contacts; 'zeph contacts' lists the "
                   "colleagues a folder can be shared with\n",
                   command.c_str(), user.c_str());
      return kAlreadyReported;
    }
    if (found.size() > 1) {
      std::fprintf(stderr, "zeph %s: '%s' names several contacts; give the e-mail address\n",
                   command.c_str(), user.c_str());
      return kAlreadyReported;
    }
    ids->push_back(found[0]->id);
  }
  return kOk;
}

// The share of `user` among `shares`: by the contact it names, else by the user name the
// share list shows. Null (said so) when the user has no share of the folder.
const BuddyInfoEx* ShareOf(const std::string& command, const std::string& folderText,
                           const std::vector<Contact>& contacts, const BuddyExList& shares,
                           const std::string& user) {
  // Contact matches win: a share whose id equals a matched contact's id is returned at once.
  // Otherwise the share whose shown name equals `user`, ignoring case, is used, and the last such
  // share if there are several.
  std::vector<std::uint64_t> ids;
  for (const Contact* c : Matches(contacts, user)) ids.push_back(c->id);
  const BuddyInfoEx* byName = nullptr;
  for (const auto& share : shares) {
    const std::uint64_t id = IdAsUint64(share->buddy.id);
    for (std::uint64_t want : ids)
      if (id == want) return share.get();
    if (Lower(share->buddy.name) == Lower(user)) byName = share.get();
  }
  if (!byName)
    std::fprintf(stderr, "zeph %s: %s is not shared with '%s'\n", command.c_str(), folderText.c_str(),
                 user.c_str());
  return byName;
}

struct ShareArgs {
  std::vector<std::string> words;  // positional arguments after the sub-command
  std::string privilege;
  bool hasPrivilege = false;
};

// Splits the arguments; false (usage error printed) on an unknown option.
bool SplitShareArgs(const std::string& command, const std::vector<std::string>& args, ShareArgs* out,
                    int* code) {
  // Starts at 1 because args[0] is the sub-command. Both "--privilege P" and "--privilege=P" are
  // taken, and a later one replaces an earlier one.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--privilege") {
      if (i + 1 >= args.size()) {
        *code = SharingUsage(command, kShareUsage, "--privilege needs a value");
        return false;
      }
      out->privilege = args[++i];
      out->hasPrivilege = true;
    } else if (a.rfind("--privilege=", 0) == 0) {
      // 12 is the length of "--privilege=", so "--privilege=admin" gives "admin".
      out->privilege = a.substr(12);
      out->hasPrivilege = true;
    } else if (!a.empty() && a[0] == '-') {
      *code = SharingUsage(command, kShareUsage, "unknown option '" + a + "'");
      return false;
    } else {
      out->words.push_back(a);
    }
  }
  return true;
}

std::string FolderText(const RemotePath& path) { return path.FolderPath(); }

int ShareAddOrEdit(CliApp& app, const std::string& command, const ShareArgs& a, bool edit) {
  // Usage checks run before any network work: words[0] is the folder and the rest are users, and
  // edit takes exactly one user.
  if (a.words.empty()) return SharingUsage(command, kShareUsage, "name the folder");
  if (a.words.size() < 2) return SharingUsage(command, kShareUsage, "name the colleagues");
  if (edit && a.words.size() != 2)
    return SharingUsage(command, kShareUsage, "share edit changes one colleague at a time");
  if (!a.hasPrivilege)
    return SharingUsage(command, kShareUsage,
                        "choose the privilege: --privilege download|upload|upload-download|admin");
  std::int32_t mask = 0;
  // The privilege word becomes the mask that is written into the folder record before the request.
  if (!ParsePrivilegeWord(a.privilege, &mask))
    return SharingUsage(command, kShareUsage, "unknown privilege '" + a.privilege + "'");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  // Only a path below a space root can be shared.
  if (path.IsSpaceRoot()) return SharingUsage(command, kShareUsage, "a whole space cannot be shared");
  const std::vector<std::string> users(a.words.begin() + 1, a.words.end());
  std::vector<std::string> done;
  // The lambda ignores its subject argument, so failures are always reported against the folder
  // path.
  int code = WithSpaces(app, command.c_str(), FolderText(path), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    ContainerInfo folder;
    Status s = FindFolder(spaces, command, path, &store, &folder);
    if (Failed(s)) return s;
    std::vector<Contact> contacts;
    if (Failed(s = LoadContacts(spaces, &contacts))) return s;
    std::vector<std::uint64_t> ids;
    if (edit) {
      BuddyExList shares;
      if (Failed(s = LoadShares(*store, folder, &shares))) return s;
      // Edit looks the user up among the folder's existing shares, so only someone already sharing
      // the folder can be edited; add resolves users from contacts.
      const BuddyInfoEx* share = ShareOf(command, FolderText(path), contacts, shares, users[0]);
      if (!share) return kAlreadyReported;
      ids.push_back(IdAsUint64(share->buddy.id));
    } else if (Failed(s = ResolveUsers(command, contacts, users, &ids))) {
      return s;
    }
    folder.privilege = mask;
    // The chosen mask travels in the folder record passed to the request, for add and edit alike.
    return edit ? store->EditPrivileges(folder, ids) : store->ShareContainer(folder, ids);
  });
  // One line per user is printed, and only after the whole request has succeeded.
  if (code == kExitOk && !app.options().quiet) {
    for (const auto& user : users)
      std::fprintf(stderr, "%s %s with %s (%s)\n", FolderText(path).c_str(),
                   edit ? "is now shared" : "shared", user.c_str(), a.privilege.c_str());
  }
  return code;
}

int ShareList(CliApp& app, const ShareArgs& a) {
  const std::string command = "share list";
  if (a.words.size() != 1) return SharingUsage(command, kShareUsage, "name one folder");
  if (a.hasPrivilege) return SharingUsage(command, kShareUsage, "share list takes no privilege");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  BuddyExList shares;
  int code = WithSpaces(app, command.c_str(), FolderText(path), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    ContainerInfo folder;
    Status s = FindFolder(spaces, command, path, &store, &folder);
    if (Failed(s)) return s;
    return LoadShares(*store, folder, &shares);
  });
  if (code != kExitOk) return code;
  std::vector<std::vector<std::string>> rows;
  for (const auto& share : shares) {
    // Seven columns are built for JSON, where mask holds the numeric privilege; the text form gets
    // the description instead, and the table drops the last two columns.
    rows.push_back({share->buddy.name, share->buddy.domain, PrivilegeWord(share->privilege),
                    app.options().json ? std::to_string(share->privilege) : PrivilegeText(share->privilege),
                    share->buddy.joinTime, std::to_string(IdAsUint64(share->buddy.id)), share->revertText1});
  }
  if (app.options().json) {
    PrintJsonObjects({"user", "domain", "privilege", "mask", "shared", "userid", "isrevert"}, rows,
                     {"mask", "userid"});
    return kExitOk;
  }
  for (auto& row : rows) row.resize(5);
  PrintTable({"USER", "DOMAIN", "PRIVILEGE", "PERMISSION", "SHARED"}, rows);
  return kExitOk;
}

int ShareRemove(CliApp& app, const ShareArgs& a) {
  const std::string command = "share remove";
  if (a.words.size() < 2) return SharingUsage(command, kShareUsage, "name the folder and the colleagues");
  if (a.hasPrivilege) return SharingUsage(command, kShareUsage, "share remove takes no privilege");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  const std::vector<std::string> users(a.words.begin() + 1, a.words.end());
  int code = WithSpaces(app, command.c_str(), FolderText(path), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    ContainerInfo folder;
    Status s = FindFolder(spaces, command, path, &store, &folder);
    if (Failed(s)) return s;
    std::vector<Contact> contacts;
    if (Failed(s = LoadContacts(spaces, &contacts))) return s;
    BuddyExList shares;
    if (Failed(s = LoadShares(*store, folder, &shares))) return s;
    std::vector<std::uint64_t> ids;
    // Every user must have a share. The first user without one aborts before UnShareContainer is
    // called, so nothing is removed.
    for (const auto& user : users) {
      const BuddyInfoEx* share = ShareOf(command, FolderText(path), contacts, shares, user);
      if (!share) return kAlreadyReported;
      ids.push_back(IdAsUint64(share->buddy.id));
    }
    return store->UnShareContainer(folder, ids);
  });
  if (code == kExitOk && !app.options().quiet) {
    for (const auto& user : users)
      std::fprintf(stderr, "%s is no longer shared with %s\n", FolderText(path).c_str(), user.c_str());
  }
  return code;
}

int ShareLeave(CliApp& app, const ShareArgs& a) {
  const std::string command = "share leave";
  if (a.words.size() != 1) return SharingUsage(command, kShareUsage, "name one folder shared with you");
  if (a.hasPrivilege) return SharingUsage(command, kShareUsage, "share leave takes no privilege");
  RemotePath path;
  if (!ParseItemPath(command, a.words[0], &path)) return kExitUsage;
  // Leave takes exactly "/SPACE/FOLDER", that is, two names.
  if (path.IsSpaceRoot() || path.names.size() != 2)
    return SharingUsage(command, kShareUsage,
                        "name a folder shared with you: \"/Share for Me/FOLDER\"");
  // Unlike add and remove, leave prints no success message.
  return WithSpaces(app, command.c_str(), FolderText(path), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    ContainerInfo folder;
    Status s = FindFolder(spaces, command, path, &store, &folder);
    if (Failed(s)) return s;
    // Leaving is asked of a folder shared with the user; on an own folder the same
    // request would end every colleague's share, which this command never does.
    if (store != spaces.share() || folder.spaceKind != ContainerKind::kSharedWithMe) {
      std::fprintf(stderr, "zeph %s: %s is not a folder shared with you\n", command.c_str(),
                   FolderText(path).c_str());
      return kAlreadyReported;
    }
    return store->DelShareContainer(folder);
  });
}

}  // namespace

int RunContactsCommand(CliApp& app, const std::vector<std::string>& args) {
  // Takes no arguments and lists every loaded contact; the empty string is the failure subject.
  if (!args.empty())
    return SharingUsage("contacts", "zeph contacts", "contacts takes no arguments");
  std::vector<Contact> contacts;
  int code = WithSpaces(app, "contacts", "", [&](VelmorSignedInSpaces& spaces, std::string&) {
    return LoadContacts(spaces, &contacts);
  });
  if (code != kExitOk) return code;
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : contacts)
    rows.push_back({std::to_string(c.id), c.name, c.email, c.domain});
  if (app.options().json) PrintJsonObjects({"id", "name", "email", "domain"}, rows, {"id"});
  else PrintTable({"ID", "NAME", "E-MAIL", "DOMAIN"}, rows);
  return kExitOk;
}

int RunShareCommand(CliApp& app, const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    // Without arguments, usage goes to standard error with a usage exit code; with --help it goes
    // to standard output and the command succeeds.
    std::fprintf(args.empty() ? stderr : stdout, "Usage: %s\n", kShareUsage);
    return args.empty() ? kExitUsage : kExitOk;
  }
  const std::string& sub = args[0];
  std::string command = "share ";
  command.append(sub);
  ShareArgs a;
  int code = kExitUsage;
  // The sub-command is checked before the arguments are split, so options given with an unknown
  // sub-command are never reported.
  if (sub != "add" && sub != "list" && sub != "edit" && sub != "remove" && sub != "leave")
    return SharingUsage("share", kShareUsage, "unknown sub-command '" + sub + "'");
  if (!SplitShareArgs(command, args, &a, &code)) return code;
  if (sub == "add") return ShareAddOrEdit(app, command, a, false);
  if (sub == "edit") return ShareAddOrEdit(app, command, a, true);
  if (sub == "list") return ShareList(app, a);
  if (sub == "remove") return ShareRemove(app, a);
  // Only "leave" remains at this point.
  return ShareLeave(app, a);
}

}  // namespace zeph::cli
