// VelmorDiagnosisDllThunk: the loader of the network-diagnosis library.
//
// The library is FOLDER/libVelmorDiagnosis.so (FOLDER is the data folder,
// AppPaths::DataDir(), where VddAutoUpdater installs it) with its detached
// signature FOLDER/libVelmorDiagnosis.so.sig beside it. Load reads the file,
// verifies the signature against the trusted key and only then loads those
// bytes (DllThunk::LoadImage); an unsigned or altered library is never
// loaded. Load succeeds only when all three exports are found
// (velmor_diagnosis_api.h).
//
// Threads: as DllThunk.
#pragma once

#include <filesystem>
#include <string>

#include "update/dll_thunk.h"
#include "update/velmor_diagnosis_api.h"

namespace zeph {

class VelmorDiagnosisDllThunk : public DllThunk {
 public:
  static constexpr const char* kLibraryFileName = "libVelmorDiagnosis.so";

  // kOk, or: kFileNotFound (no library), kSignatureMissing (no .sig beside
  // it), kSignatureInvalid / kTrustedKeyInvalid, kFail (does not load),
  // kExportNotFound (an export is missing; the library is freed again).
  Status Load(const std::filesystem::path& folder, const std::string& publicKeyPem);

  // Verifies FOLDER/libVelmorDiagnosis.so against its .sig; the verified
  // bytes into `image` when given.
  static Status VerifyInstalled(const std::filesystem::path& folder, const std::string& publicKeyPem,
                                std::string* image = nullptr);

  VddStartDiagnosisFn VDD_StartDiagnosis = nullptr;
  VddGetDiagnosisFn VDD_GetDiagnosis = nullptr;
  VddCancelDiagnosisFn VDD_CancelDiagnosis = nullptr;
};

}  // namespace zeph
