/*
 * Maps item sort orders to their text names and sorts a vector of item slots in place for the
 * orders handled locally. Title sorting compares keys built by converting each UTF-8 name to GBK
 * and lowercasing ASCII letters, with one converter per thread. Size and modification time compare
 * numerically, and the remaining local orders compare file extensions without regard to case.
 */
#include "core/item_sort_order.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <numeric>

namespace zeph {

const char* ItemSortOrderText(ItemSortOrder order) {
  switch (order) {
    case ItemSortOrder::kTitle: return "title";
    case ItemSortOrder::kTitleDesc: return "titledesc";
    case ItemSortOrder::kSize: return "size";
    case ItemSortOrder::kSizeDesc: return "sizedesc";
    case ItemSortOrder::kModifyTime: return "modifytime";
    case ItemSortOrder::kModifyTimeDesc: return "modifytimedesc";
    case ItemSortOrder::kFileType: return "filetype";
    case ItemSortOrder::kFileTypeDesc: return "filetypedesc";
    case ItemSortOrder::kShare: return "share";
    case ItemSortOrder::kShareDesc: return "sharedesc";
  }
  // Any value outside the ten listed enumerators yields an empty string.
  return "";
}

// Only numeric values 1 through 8 are sorted locally; SortItemSlots returns at once for every
// other order.
bool HasLocalOrder(ItemSortOrder order) {
  auto v = static_cast<std::int32_t>(order);
  return v >= 1 && v <= 8;
}

namespace {

// One converter per thread: an iconv descriptor must not be shared between threads.
class GbkConverter {
 public:
  // If iconv_open fails, cd_ holds (iconv_t)-1 and Convert returns its input unchanged.
  GbkConverter() : cd_(iconv_open("GBK", "UTF-8")) {}
  ~GbkConverter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  GbkConverter(const GbkConverter&) = delete;
  GbkConverter& operator=(const GbkConverter&) = delete;

  std::string Convert(std::string_view in) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    // Resets the descriptor's shift state, so nothing carries over from the previous name.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() + 4);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[256];
    while (srcLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      // Converts into a 256-byte buffer. The bytes written are appended even when iconv stops
      // early.
      size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, static_cast<size_t>(dst - buf));
      // A return other than -1 means all the input was converted.
      if (rc != static_cast<size_t>(-1)) break;
      // E2BIG only means the buffer is full; the next pass starts again with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ / EINVAL: keep the offending UTF-8 sequence as it is and go on.
      size_t n = SequenceLength(static_cast<unsigned char>(*src));
      n = std::min(n, srcLeft);
      out.append(src, n);
      src += n;
      srcLeft -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  // Guesses the byte count from the lead byte. For example, 0xE4 gives 3 and 0xF0 gives 4; lead
  // bytes of 0xF8 and above, and continuation bytes, give 1. At least one byte is always skipped,
  // so the loop makes progress.
  static size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
  }
  iconv_t cd_;
};

// Returns the text from the last dot onward: "a.tar.gz" gives ".gz". A name with no dot gives an
// empty view into name.
std::string_view Extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return std::string_view(name).substr(dot);
}

// A shorter string that is a prefix of the other sorts first: ".jp" comes before ".jpg".
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::string NameSortKey(std::string_view utf8Name) {
  thread_local GbkConverter converter;
  std::string key = converter.Convert(utf8Name);
  for (char& c : key) {
    // The C library's tolower in the "C" locale: only A-Z change.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return key;
}

// Only present slots take part in the sort. Empty slots keep their places, and the sorted items
// are written back into the occupied positions in order. For example, [A, empty, B] with B ordered
// first becomes [B, empty, A].
void SortItemSlots(std::vector<ObjectSlot<Item>>& items, ItemSortOrder order) {
  if (!HasLocalOrder(order)) return;
  std::vector<size_t> positions;
  positions.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].present()) positions.push_back(i);

  // Precomputed name keys: one conversion per entry, not per comparison.
  std::vector<std::string> keys;
  // keys is indexed by slot position, not by rank, so it is sized to the whole vector.
  if (order == ItemSortOrder::kTitle || order == ItemSortOrder::kTitleDesc) {
    keys.resize(items.size());
    for (size_t i : positions) keys[i] = NameSortKey(items[i]->info.name);
  }

  auto compare = [&](size_t a, size_t b) -> int {
    const ItemInfo& x = items[a]->info;
    const ItemInfo& y = items[b]->info;
    switch (order) {
      case ItemSortOrder::kTitle:
      case ItemSortOrder::kTitleDesc:
        return keys[a].compare(keys[b]);
      case ItemSortOrder::kSize:
      case ItemSortOrder::kSizeDesc: {
        auto sx = static_cast<std::uint64_t>(x.size), sy = static_cast<std::uint64_t>(y.size);
        return sx == sy ? 0 : (sx < sy ? -1 : 1);
      }
      case ItemSortOrder::kModifyTime:
      case ItemSortOrder::kModifyTimeDesc:
        return x.modifyTime == y.modifyTime ? 0 : (x.modifyTime < y.modifyTime ? -1 : 1);
      default:
        return CompareNoCase(Extension(x.name), Extension(y.name));
    }
  };
  // An even numeric value means descending order.
  bool descending = static_cast<std::int32_t>(order) % 2 == 0;

  std::vector<size_t> sorted = positions;
  // Descending order tests c > 0 instead of reversing the result. Items that compare equal
  // therefore keep their input order in both directions.
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    int c = compare(a, b);
    return descending ? c > 0 : c < 0;
  });

  std::vector<std::unique_ptr<Item>> taken;
  taken.reserve(sorted.size());
  for (size_t i : sorted) taken.push_back(items[i].release());
  // The k-th item in sorted order goes into the k-th occupied position.
  for (size_t k = 0; k < positions.size(); ++k) items[positions[k]].assign(std::move(taken[k]));
}

}  // namespace zeph
