/*
 * Formats a listing of folders and files for standard output, either as text lines (names only or
 * a long form with columns) or as one JSON array, and reorders a listing so folders come first and
 * files follow in a chosen order. Each entry is an ObjectInfo that is cast to ContainerInfo or
 * ItemInfo according to its type(). SortFiles wraps every file in a temporary Item so
 * SortItemSlots can order them, then rebuilds the listing from the folders and copies of the
 * sorted file infos.
 */
#include "cli/listing_output.h"

#include <cctype>
#include <cstdio>

#include "cli/text_output.h"
#include "core/container.h"
#include "core/size_text.h"

namespace zeph::cli {
namespace {

// "Folder" for folders; "EXT File" from the extension, or "File".
std::string TypeText(const ObjectInfo& info) {
  if (info.type() == ObjectType::kContainer) return "Folder";
  // Any entry whose type is not kContainer is treated as an ItemInfo.
  const std::string& name = static_cast<const ItemInfo&>(info).name;
  std::size_t dot = name.rfind('.');
  // Only the last dot counts, so "q3.tar.gz" gives "GZ File". A name ending in a dot ("report.")
  // gives "File", while ".bashrc" gives "BASHRC File".
  if (dot == std::string::npos || dot + 1 == name.size()) return "File";
  std::string ext = name.substr(dot + 1);
  // The cast to unsigned char keeps bytes above 127 out of the negative range, where toupper is
  // undefined.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ext.append(" File");
  return ext;
}

void PrintJson(const Listing& entries) {
  std::printf("[");
  bool first = true;
  for (const auto& e : entries) {
    // Every element after the first is preceded by a comma, and each object starts on its own
    // line, indented two spaces.
    std::printf("%s\n  {", first ? "" : ",");
    first = false;
    if (e->type() == ObjectType::kContainer) {
      const auto& c = static_cast<const ContainerInfo&>(*e);
      std::printf("\"type\": \"folder\", \"name\": %s, \"path\": %s}", JsonQuote(c.name).c_str(),
                  JsonQuote(c.path).c_str());
    } else {
      const auto& i = static_cast<const ItemInfo&>(*e);
      std::printf(
          "\"type\": \"file\", \"name\": %s, \"path\": %s, \"size\": %lld, \"modifyTime\": %s, "
          "\"unfinished\": %s}",
          JsonQuote(i.name).c_str(), JsonQuote(i.path).c_str(), static_cast<long long>(i.size),
          JsonQuote(FileTimeText(i.modifyTime)).c_str(), i.inState1 ? "true" : "false");
    }
  }
  // An empty listing prints "[]". Otherwise a newline closes the last object before the bracket.
  std::printf("%s]\n", first ? "" : "\n");
}

void PrintText(const Listing& entries, bool longFormat) {
  for (const auto& e : entries) {
    const bool folder = e->type() == ObjectType::kContainer;
    // The name is copied so that "/" and the unfinished note can be appended without changing the
    // entry.
    std::string name = folder ? static_cast<const ContainerInfo&>(*e).name
                              : static_cast<const ItemInfo&>(*e).name;
    if (folder) name.push_back('/');
    if (!longFormat) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    // Folders leave size and time empty, so those columns stay blank for them.
    std::string size, time;
    if (!folder) {
      const auto& i = static_cast<const ItemInfo&>(*e);
      size = SizeText(static_cast<std::uint64_t>(i.size));
      time = FileTimeText(i.modifyTime);
      if (i.inState1) name.append("  (unfinished download)");
    }
    // The size is right-aligned in 12 characters and the type is left-aligned in 12. The time is
    // left-aligned in 16. Longer values push the later columns to the right.
    std::printf("%12s  %-12s  %-16s  %s\n", size.c_str(), TypeText(*e).c_str(), time.c_str(),
                name.c_str());
  }
}

}  // namespace

bool ParseSortOrder(const std::string& text, ItemSortOrder* order) {
  // Only the values 1 through 8 are tried. On no match `order` is left unchanged.
  for (int v = 1; v <= 8; ++v) {
    auto candidate = static_cast<ItemSortOrder>(v);
    if (text == ItemSortOrderText(candidate)) {
      *order = candidate;
      return true;
    }
  }
  return false;
}

// Files come back in listing order; put them in the order asked for.
void SortFiles(Listing& entries, ItemSortOrder order) {
  // The files are sorted as Item slots. Folders are moved out unchanged and keep their incoming
  // relative order.
  std::vector<ObjectSlot<Item>> slots;
  std::vector<std::unique_ptr<ObjectInfo>> folders;
  for (auto& e : entries) {
    if (e->type() == ObjectType::kContainer) folders.push_back(std::move(e));
    else slots.emplace_back(std::make_unique<Item>(static_cast<const ItemInfo&>(*e)));
  }
  SortItemSlots(slots, order);
  // This drops the original file entries; the moved-from folder slots are replaced along with
  // them.
  entries = std::move(folders);
  for (auto& slot : slots) entries.push_back(std::make_unique<ItemInfo>(slot.get()->info));
}

void PrintListing(const Listing& entries, bool longFormat, bool json) {
  // With json set, longFormat is ignored.
  if (json) PrintJson(entries);
  else PrintText(entries, longFormat);
}

}  // namespace zeph::cli
