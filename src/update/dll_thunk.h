// DllThunk: one loaded shared library and the lookup of its exports.
//
// Loading again first frees the library loaded before; the destructor frees
// it. A library is loaded from its verified bytes: LoadImage copies them into
// a sealed anonymous memory file and loads that, so what runs is exactly what
// was verified, whatever happens to the file on disk meanwhile.
//
// Threads: not synchronised; one owner loads, calls and frees.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

// An export is missing (ERROR_PROC_NOT_FOUND).
constexpr Status kExportNotFound = static_cast<Status>(0x8007007Fu);

class DllThunk {
 public:
  DllThunk() = default;
  virtual ~DllThunk();
  DllThunk(const DllThunk&) = delete;
  DllThunk& operator=(const DllThunk&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void Free();

 protected:
  // Frees any loaded library, then loads `image` (the bytes of a shared
  // library) under the display name `name`. kFail (with the loader's message
  // logged) when it does not load.
  Status LoadImage(std::string_view image, const std::string& name);
  // The address of export `symbol`, or null.
  void* Export(const char* symbol) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace zeph
