// Recursive-descent JSON reader; builds the std::any tree in one pass.
#include "service/json/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace zeph::json {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value of one hex digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits at p (the caller guarantees four readable bytes).
// Returns the code unit, or -1 when one of them is not a hex digit.
int ReadHex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Appends a code unit below 0x10000 as UTF-8 (1, 2 or 3 bytes). Surrogate
// halves are encoded like any other code unit.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Parser {
 public:
  Parser(const char* first, const char* last) : p_(first), end_(last) {}

  // The whole document: one value, then only white space.
  bool Document(std::any& out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    return p_ == end_;
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }

  bool Literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (p_[i] != word[i]) return false;
    }
    p_ += length;
    return true;
  }

  // depth = number of objects and arrays enclosing this value.
  bool Value(std::any& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return ObjectValue(out, depth + 1);
      case '[':
        return ArrayValue(out, depth + 1);
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        if (!Literal("true", 4)) return false;
        out = true;
        return true;
      case 'f':
        if (!Literal("false", 5)) return false;
        out = false;
        return true;
      case 'n':
        if (!Literal("null", 4)) return false;
        out.reset();
        return true;
      default:
        if (*p_ == '-' || IsDigit(*p_)) return Number(out);
        return false;
    }
  }

  bool ObjectValue(std::any& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '{'
    Object object;
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = std::move(object);
      return true;
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      std::any value;
      if (!Value(value, depth)) return false;
      // emplace keeps an existing entry: the first occurrence of a key wins.
      object.emplace(std::move(key), std::move(value));
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      out = std::move(object);
      return true;
    }
  }

  bool ArrayValue(std::any& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '['
    Array array;
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = std::move(array);
      return true;
    }
    for (;;) {
      SkipSpace();
      std::any value;
      if (!Value(value, depth)) return false;
      array.push_back(std::move(value));
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      out = std::move(array);
      return true;
    }
  }

  // At the opening quote. Leaves p_ after the closing quote.
  bool String(std::string& out) {
    ++p_;  // '"'
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
      out.append(run, p_);
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;  // backslash
      if (p_ == end_) return false;
      const char c = *p_++;
      switch (c) {
        case '"':
        case '\\':
        case '/':
          out.push_back(c);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          const int cp = ReadHex4(p_);
          if (cp < 0) return false;
          p_ += 4;
          AppendUtf8(out, static_cast<unsigned>(cp));
          break;
        }
        default:
          return false;
      }
    }
  }

  // Skips one or more digits; false when there is none.
  bool Digits() {
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
    return true;
  }

  bool Number(std::any& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* int_first = p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      Digits();
    }
    const char* int_last = p_;
    const char* frac_first = p_;
    const char* frac_last = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      frac_first = p_;
      if (!Digits()) return false;
      frac_last = p_;
      is_float = true;
    }
    const char* exp_first = p_;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      exp_first = p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
      is_float = true;
    }
    if (!is_float) return Integer(int_first, int_last, negative, out);

    float value = 0.0f;
    const auto result = std::from_chars(start, p_, value, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == p_) {
      out = value;
      return true;
    }
    if (result.ec != std::errc::result_out_of_range) return false;
    // Out of range: an overflow fails; an underflow rounds to signed zero.
    if (!Underflows(int_first, int_last, frac_first, frac_last, exp_first, p_)) {
      return false;
    }
    out = negative ? -0.0f : 0.0f;
    return true;
  }

  // For an out-of-range float: true when the value is tiny (its leading
  // significant digit lies right of the decimal point), false when huge.
  static bool Underflows(const char* int_first, const char* int_last,
                         const char* frac_first, const char* frac_last,
                         const char* exp_first, const char* exp_last) {
    // Decimal exponent of the leading significant digit, before the exponent
    // part. Saturating arithmetic: the lengths and the exponent are clamped.
    constexpr std::int64_t kClamp = 1'000'000'000'000;
    std::int64_t lead;
    if (*int_first != '0') {
      lead = int_last - int_first - 1;
    } else {
      const char* q = frac_first;
      while (q != frac_last && *q == '0') ++q;
      if (q == frac_last) return true;  // zero never overflows
      lead = -(q - frac_first) - 1;
    }
    std::int64_t exponent = 0;
    bool exp_negative = false;
    const char* q = exp_first;
    if (q != exp_last && (*q == '+' || *q == '-')) exp_negative = *q++ == '-';
    for (; q != exp_last; ++q) {
      if (exponent < kClamp) exponent = exponent * 10 + (*q - '0');
    }
    if (exp_negative) exponent = -exponent;
    return lead + exponent < 0;
  }

  static bool Integer(const char* first, const char* last, bool negative, std::any& out) {
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char* q = first; q != last; ++q) {
      const auto digit = static_cast<std::uint64_t>(*q - '0');
      if (value > (kMax - digit) / 10) return false;  // does not fit 64 bits
      value = value * 10 + digit;
    }
    // Unsigned negation is arithmetic modulo 2^64: -1 -> 2^64 - 1.
    out = negative ? std::uint64_t{0} - value : value;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::any parse(const char* first, const char* last) noexcept {
  if (first == nullptr || last == nullptr || first >= last) return {};
  try {
    std::any root;
    Parser parser(first, last);
    if (!parser.Document(root)) return {};
    return root;
  } catch (...) {
    // Only allocation can throw in here; report it like malformed input.
    return {};
  }
}

std::string UnescapeForLog(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\') {
      out.push_back(*p);
      continue;
    }
    const char c = p[1];
    if (c == '\0') {  // backslash as the last byte
      out.push_back('\\');
      break;
    }
    ++p;  // now at the escaped character
    switch (c) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case '"':
      case '/':
        out.push_back(c);
        break;
      case 'u': {
        // The checks stop at the first non-hex byte (the NUL is one), so
        // nothing past the terminator is read.
        int cp = -1;
        if (HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0 && HexValue(p[3]) >= 0 &&
            HexValue(p[4]) >= 0) {
          cp = ReadHex4(p + 1);
        }
        if (cp >= 0) {
          AppendUtf8(out, static_cast<unsigned>(cp));
          p += 4;
        } else {
          out.push_back('\\');
        }
        break;
      }
      default:
        out.push_back('\\');
        break;
    }
  }
  return out;
}

}  // namespace zeph::json
