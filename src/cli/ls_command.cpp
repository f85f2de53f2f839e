/*
 * Implements `zeph ls`. It parses the arguments in any order, taking the first non-option argument
 * as the path. Without --local it hands the path, the long-form flag and the raw sort text to
 * RunRemoteLs. With --local it lists the folder through ListLocalFolder, then sorts and prints the
 * result here. It returns kExitOk, kExitUsage for bad arguments, or kExitFailed when the local
 * listing fails.
 */
#include "cli/ls_command.h"

#include <cstdio>
#include <memory>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/listing_output.h"
#include "cli/remote_commands.h"
#include "core/local_listing.h"

namespace zeph::cli {
namespace {

constexpr const char* kUsage =
    "Usage: zeph ls [PATH] [-l] [--sort ORDER]        (remote: PATH like \"/My Disk/reports\")\n"
    "       zeph ls --local PATH [-l] [-a] [--sort ORDER]\n"
    "ORDER: title, titledesc, size, sizedesc, modifytime, modifytimedesc, filetype, filetypedesc\n";

}  // namespace

int RunLsCommand(CliApp& app, const std::vector<std::string>& args) {
  std::string path, sortText;
  bool local = false, longFormat = false, all = false;
  ItemSortOrder order = ItemSortOrder::kTitle;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--local") local = true;
    else if (a == "-l") longFormat = true;
    else if (a == "-a") all = true;
    else if (a == "--help" || a == "-h") { std::printf("%s", kUsage); return kExitOk; }
    else if (a == "--sort") {
      // The value is checked before it is consumed. A missing or unknown order ends the command
      // without running it.
      if (i + 1 >= args.size() || !ParseSortOrder(args[i + 1], &order)) {
        std::fprintf(stderr, "zeph ls: --sort needs one of the orders below\n%s", kUsage);
        return kExitUsage;
      }
      // The text is kept because the remote path parses the order again itself. The increment
      // skips the value so it is not taken as the path.
      sortText = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zeph ls: unknown option '%s'\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else if (path.empty()) path = a;
    else {
      std::fprintf(stderr, "zeph ls: one path at a time\n%s", kUsage);
      return kExitUsage;
    }
  }
  // The remote branch never uses `order`. It rejects -a and passes the sort text on instead.
  if (!local) {
    if (all) {
      std::fprintf(stderr, "zeph ls: -a goes with --local\n%s", kUsage);
      return kExitUsage;
    }
    return RunRemoteLs(app, path, longFormat, sortText);
  }
  // With --local and no path, the current directory "." is listed.
  if (path.empty()) path.push_back('.');

  ShellFolderOptions options;
  if (all) options.showHiddenFiles = true;
  std::vector<std::unique_ptr<ObjectInfo>> entries;
  Status s = ListLocalFolder(path, options, &entries);
  if (Failed(s)) {
    PrintFailure("ls", path, s);
    return kExitFailed;
  }
  // A local listing is re-sorted here, folders first and then files in `order`. The default order
  // is kTitle.
  SortFiles(entries, order);
  // The global --json option picks JSON output; otherwise -l picks the long form.
  PrintListing(entries, longFormat, app.options().json);
  return kExitOk;
}

}  // namespace zeph::cli
