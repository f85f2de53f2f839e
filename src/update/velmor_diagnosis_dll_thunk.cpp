/*
 * Loads the network-diagnosis library only from bytes whose detached signature verifies, and binds
 * its three exports. VerifyInstalled reads the library and its signature and checks them; Load
 * calls it, hands the verified bytes to LoadImage, and sets the public function pointers only when
 * every export resolves.
 */
#include "update/velmor_diagnosis_dll_thunk.h"

#include "core/log_mgr.h"
#include "update/update_signature.h"

namespace zeph {
namespace {

constexpr const char* kTag = "DllThunk";

}  // namespace

Status VelmorDiagnosisDllThunk::VerifyInstalled(const std::filesystem::path& folder,
                                                const std::string& publicKeyPem, std::string* image) {
  const std::filesystem::path library = folder / kLibraryFileName;
  std::filesystem::path sigPath = library;
  sigPath += kSignatureSuffix;
  std::string bytes, signature;
  Status status = ReadWholeFile(library, bytes);
  if (Failed(status)) return status;
  // The signature file is capped at 4096 bytes; a missing or empty one becomes kSignatureMissing,
  // while other read errors pass through unchanged.
  status = ReadWholeFile(sigPath, signature, 4096);
  if (status == kFileNotFound || (Succeeded(status) && signature.empty())) status = kSignatureMissing;
  if (Succeeded(status)) status = VerifyUpdateSignature(bytes, signature, publicKeyPem);
  if (Failed(status)) {
    LogError(kTag, "%s refused: its signature does not verify, hr = 0x%08X", library.c_str(),
             static_cast<unsigned>(status));
    return status;
  }
  // The verified bytes are handed out only after every check passed.
  if (image) *image = std::move(bytes);
  return kOk;
}

Status VelmorDiagnosisDllThunk::Load(const std::filesystem::path& folder, const std::string& publicKeyPem) {
  // Clearing first means a failed Load leaves no pointers into a library loaded earlier.
  Free();
  VDD_StartDiagnosis = nullptr;
  VDD_GetDiagnosis = nullptr;
  VDD_CancelDiagnosis = nullptr;
  std::string image;
  Status status = VerifyInstalled(folder, publicKeyPem, &image);
  if (Failed(status)) return status;
  // The bytes that were just verified are the ones passed to LoadImage.
  status = LoadImage(image, kLibraryFileName);
  if (Failed(status)) return status;
  auto start = reinterpret_cast<VddStartDiagnosisFn>(Export("VDD_StartDiagnosis"));
  auto get = reinterpret_cast<VddGetDiagnosisFn>(Export("VDD_GetDiagnosis"));
  auto cancel = reinterpret_cast<VddCancelDiagnosisFn>(Export("VDD_CancelDiagnosis"));
  if (!start || !get || !cancel) {
    LogError(kTag, "%s lacks an export of the diagnosis interface", kLibraryFileName);
    Free();
    return kExportNotFound;
  }
  VDD_StartDiagnosis = start;
  VDD_GetDiagnosis = get;
  VDD_CancelDiagnosis = cancel;
  return kOk;
}

}  // namespace zeph
