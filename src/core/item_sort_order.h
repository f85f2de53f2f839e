// ItemSortOrder: the order in which a store lists files, the text the service is sent for
// it, and the local re-sort of a folder's cached files.
//
// Local orders:
//   by name   - both names converted to code page 936 (GBK), lower-cased byte by byte with
//               the C library's tolower (C locale), compared bytewise. A character that GBK
//               cannot represent (or a byte that is not valid UTF-8) keeps its UTF-8 bytes
//               in the key, so such names still sort deterministically: after the GBK
//               double-byte range for most characters, and never equal to a different name.
//   by size   - unsigned 64-bit compare.
//   by time   - modifyTime.
//   by type   - the extension (from the last "." on, empty when there is none), compared
//               without regard to ASCII case; a name without "." comes first ascending.
//   share, sharedesc and unknown values have no local order (the service's order stays).
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/container.h"

namespace zeph {

enum class ItemSortOrder : std::int32_t {
  kTitle = 1,
  kTitleDesc = 2,
  kSize = 3,
  kSizeDesc = 4,
  kModifyTime = 5,
  kModifyTimeDesc = 6,
  kFileType = 7,
  kFileTypeDesc = 8,
  kShare = 9,
  kShareDesc = 10,
};

// "title", "titledesc", ... ; empty for values outside 1-10.
const char* ItemSortOrderText(ItemSortOrder order);

// True when `order` has a local order (1-8).
bool HasLocalOrder(ItemSortOrder order);

// The name key of the "by name" order: GBK bytes, lower-cased byte by byte.
std::string NameSortKey(std::string_view utf8Name);

// Re-sorts the present slots of `items` in place by the local order of `order`; absent slots
// keep their positions (their entries are not loaded, so nothing is known to sort them by).
// Equal entries keep their relative order. Orders without a local order change nothing.
void SortItemSlots(std::vector<ObjectSlot<Item>>& items, ItemSortOrder order);

}  // namespace zeph
