// How zeph prints a folder listing: names (folders with a trailing "/"), the
// long form (size text, type, modify time, name), or one JSON array.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/item_sort_order.h"
#include "core/object_info.h"

namespace zeph::cli {

using Listing = std::vector<std::unique_ptr<ObjectInfo>>;

// Parses an order text ("title" ... "filetypedesc"); false for anything else.
bool ParseSortOrder(const std::string& text, ItemSortOrder* order);

// Keeps the folders first and puts the files in `order` (a local re-sort).
void SortFiles(Listing& entries, ItemSortOrder order);

// Prints to standard output.
void PrintListing(const Listing& entries, bool longFormat, bool json);

}  // namespace zeph::cli
