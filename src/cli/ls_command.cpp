#include "cli/ls_command.h"

#include <cstdio>
#include <memory>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/text_output.h"
#include "core/container.h"
#include "core/item_sort_order.h"
#include "core/local_listing.h"
#include "core/size_text.h"

namespace zeph::cli {
namespace {

constexpr const char* kUsage =
    "Usage: zeph ls --local PATH [-l] [-a] [--sort ORDER]\n"
    "ORDER: title, titledesc, size, sizedesc, modifytime, modifytimedesc, filetype, filetypedesc\n";

bool ParseSortOrder(const std::string& text, ItemSortOrder* order) {
  for (int v = 1; v <= 8; ++v) {
    auto candidate = static_cast<ItemSortOrder>(v);
    if (text == ItemSortOrderText(candidate)) {
      *order = candidate;
      return true;
    }
  }
  return false;
}

// "Folder" for folders; "EXT File" from the extension, or "File".
std::string TypeText(const ObjectInfo& info) {
  if (info.type() == ObjectType::kContainer) return "Folder";
  const std::string& name = static_cast<const ItemInfo&>(info).name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return "File";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ext.append(" File");
  return ext;
}

// Files come back in listing order; put them in the order asked for.
void SortFiles(std::vector<std::unique_ptr<ObjectInfo>>& entries, ItemSortOrder order) {
  std::vector<ObjectSlot<Item>> slots;
  std::vector<std::unique_ptr<ObjectInfo>> folders;
  for (auto& e : entries) {
    if (e->type() == ObjectType::kContainer) folders.push_back(std::move(e));
    else slots.emplace_back(std::make_unique<Item>(static_cast<const ItemInfo&>(*e)));
  }
  SortItemSlots(slots, order);
  entries = std::move(folders);
  for (auto& slot : slots) entries.push_back(std::make_unique<ItemInfo>(slot.get()->info));
}

void PrintJson(const std::vector<std::unique_ptr<ObjectInfo>>& entries) {
  std::printf("[");
  bool first = true;
  for (const auto& e : entries) {
    std::printf("%s\n  {", first ? "" : ",");
    first = false;
    if (e->type() == ObjectType::kContainer) {
      const auto& c = static_cast<const ContainerInfo&>(*e);
      std::printf("\"type\": \"folder\", \"name\": %s, \"path\": %s}", JsonQuote(c.name).c_str(),
                  JsonQuote(c.path).c_str());
    } else {
      const auto& i = static_cast<const ItemInfo&>(*e);
      std::printf(
          "\"type\": \"file\", \"name\": %s, \"size\": %lld, \"modifyTime\": %s, "
          "\"unfinished\": %s}",
          JsonQuote(i.name).c_str(), static_cast<long long>(i.size),
          JsonQuote(FileTimeText(i.modifyTime)).c_str(), i.inState1 ? "true" : "false");
    }
  }
  std::printf("%s]\n", first ? "" : "\n");
}

void PrintText(const std::vector<std::unique_ptr<ObjectInfo>>& entries, bool longFormat) {
  for (const auto& e : entries) {
    const bool folder = e->type() == ObjectType::kContainer;
    std::string name = folder ? static_cast<const ContainerInfo&>(*e).name
                              : static_cast<const ItemInfo&>(*e).name;
    if (folder) name.push_back('/');
    if (!longFormat) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    std::string size, time;
    if (!folder) {
      const auto& i = static_cast<const ItemInfo&>(*e);
      size = SizeText(static_cast<std::uint64_t>(i.size));
      time = FileTimeText(i.modifyTime);
      if (i.inState1) name.append("  (unfinished download)");
    }
    std::printf("%12s  %-12s  %-16s  %s\n", size.c_str(), TypeText(*e).c_str(), time.c_str(),
                name.c_str());
  }
}

}  // namespace

int RunLsCommand(CliApp& app, const std::vector<std::string>& args) {
  std::string path;
  bool local = false, longFormat = false, all = false;
  ItemSortOrder order = ItemSortOrder::kTitle;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--local") local = true;
    else if (a == "-l") longFormat = true;
    else if (a == "-a") all = true;
    else if (a == "--help" || a == "-h") { std::printf("%s", kUsage); return kExitOk; }
    else if (a == "--sort") {
      if (i + 1 >= args.size() || !ParseSortOrder(args[i + 1], &order)) {
        std::fprintf(stderr, "zeph ls: --sort needs one of the orders below\n%s", kUsage);
        return kExitUsage;
      }
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zeph ls: unknown option '%s'\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else if (path.empty()) path = a;
    else {
      std::fprintf(stderr, "zeph ls: one path at a time\n%s", kUsage);
      return kExitUsage;
    }
  }
  if (!local) {
    std::fprintf(stderr,
                 "zeph ls: remote spaces need a sign-in, which this build does not have yet; "
                 "use --local PATH for a folder of this computer\n");
    return kExitUsage;
  }
  if (path.empty()) path.push_back('.');

  ShellFolderOptions options;
  if (all) options.showHiddenFiles = true;
  std::vector<std::unique_ptr<ObjectInfo>> entries;
  Status s = ListLocalFolder(path, options, &entries);
  if (Failed(s)) {
    PrintFailure("ls", path, s);
    return kExitFailed;
  }
  SortFiles(entries, order);
  if (app.options().json) PrintJson(entries);
  else PrintText(entries, longFormat);
  return kExitOk;
}

}  // namespace zeph::cli
