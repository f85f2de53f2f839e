// JSON reader: turns the body of a web-API answer into a tree of std::any.
//
// Value model. A parsed value is a std::any holding exactly one of:
//   object  -> json::Object  (std::map keyed by the unescaped UTF-8 key bytes,
//                             ordered by plain byte comparison)
//   array   -> json::Array   (std::deque, elements in document order)
//   string  -> std::string   (the unescaped text as UTF-8 bytes)
//   number without '.', 'e', 'E' -> std::uint64_t (a leading '-' gives the
//                             value modulo 2^64: -1 -> 18446744073709551615)
//   number with '.', 'e' or 'E'  -> float
//   true / false -> bool
//   null    -> an empty std::any
// The reader produces no other type. Held types are exact: consumers test them
// with std::any_cast<T>(&value) using precisely these types (std::uint64_t, not
// unsigned long long). See json_fields.h for the helpers that read fields.
//
// Threads: every function here is reentrant and keeps no shared state; parses
// on different threads need no locking.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace zeph::json {

// std::less<> allows lookups by std::string_view without building a string.
// std::string compares bytes as unsigned char, so the order is plain byte order.
using Object = std::map<std::string, std::any, std::less<>>;
using Array = std::deque<std::any>;

// Deepest nesting of objects and arrays that parse() accepts. Deeper input is
// rejected instead of recursing further, so that hostile input cannot exhaust
// the stack. Service answers nest a handful of levels.
constexpr int kMaxDepth = 512;

// Parses the bytes [first, last) as one JSON document.
//
// Grammar: white space (space, tab, CR, LF, VT, FF) may surround any token;
// the document is exactly one value followed only by white space. Strings may
// contain raw control characters and bytes >= 0x80 as they are; escapes are
// \" \\ \/ \b \f \n \r \t and \u with exactly four hex digits, each \u escape
// encoded by itself as UTF-8 of 1-3 bytes (surrogates are not combined).
// Numbers: optional '-', then 0 or [1-9][0-9]*, optional fraction, optional
// exponent. An integer whose magnitude does not fit 64 bits, or a float whose
// value overflows single precision (1e39, 1e999), fails the parse; a float too
// small for single precision becomes (signed) zero. Within one object the
// first occurrence of a duplicate key is kept.
//
// Returns the root value, or an empty std::any on any failure: malformed or
// empty input, trailing text, a second top-level value, nesting deeper than
// kMaxDepth, or memory exhaustion. A document that is just `null` also yields
// an empty std::any. Never throws.
std::any parse(const char* first, const char* last) noexcept;

// Makes an escaped JSON text readable for a log line. Walks the bytes up to
// the terminating NUL; bytes other than the backslash are copied. After a
// backslash: n r t f b give LF CR TAB FF BS, '"' and '/' give themselves, u
// followed by four hex digits gives the UTF-8 of that code point (1-3 bytes);
// any other character (including a backslash, or a u not followed by four hex
// digits) gives a single backslash and the character is dropped. A backslash
// as the last byte is copied. A null pointer gives an empty text.
std::string UnescapeForLog(const char* text);

}  // namespace zeph::json
