// Utf16Text: conversion between the engine's UTF-8 text and the fixed-size UTF-16LE text
// fields of the task-store files.
//
// A field holds `units` UTF-16 code units: the text, a NUL terminator, zeros after it. A text
// longer than units - 1 is cut to fit, never inside a surrogate pair (the last unit is always
// NUL). Invalid UTF-8 input and unpaired surrogates read from disk become U+FFFD; a NUL in
// the UTF-8 text ends it. Pure functions, no state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeph {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Writes `text` into the field of `units` units at `out` (2 * units bytes, little-endian,
// zero-filled after the terminator). Returns false when the text had to be cut.
bool WriteUtf16Field(const std::string& text, std::uint8_t* out, std::size_t units);
// Reads the field of `units` units at `in`, up to the first NUL (or all of it when there is
// none). `full` (optional) is set when the text fills the field to its last unit, so that it
// may have been cut when it was written.
std::string ReadUtf16Field(const std::uint8_t* in, std::size_t units, bool* full = nullptr);

}  // namespace zeph
