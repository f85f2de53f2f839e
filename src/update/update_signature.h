// Signatures of downloaded code.
//
// A program update or diagnosis library is accepted only when a detached
// signature verifies: an Ed25519 signature (64 bytes, raw) over the exact file
// bytes, published beside the file as "<file>.sig", checked against a public
// key the program trusts. That key is the user setting "UpdatePublicKey"
// (PEM text, product key) and, when the setting is absent or empty, the
// public key built into the program.
//
// Threads: pure functions over their arguments; callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

class SettingsStore;

// No signature was published (or it is empty): TRUST_E_NOSIGNATURE.
constexpr Status kSignatureMissing = static_cast<Status>(0x800B0100u);
// The signature does not match the bytes under the trusted key:
// TRUST_E_BAD_DIGEST.
constexpr Status kSignatureInvalid = static_cast<Status>(0x80096010u);
// The trusted key text is not an Ed25519 public key in PEM form.
constexpr Status kTrustedKeyInvalid = static_cast<Status>(0x80096004u);

// The setting that holds the trusted key, under the product key.
constexpr const char* kUpdatePublicKeySetting = "UpdatePublicKey";
// The suffix of a detached signature, on the server and beside an installed
// library.
constexpr const char* kSignatureSuffix = ".sig";

// The public key built into the program (PEM).
const char* BuiltInUpdatePublicKey();

// The trusted key: "UpdatePublicKey" of `user` when non-empty, else the
// built-in key.
std::string TrustedUpdatePublicKey(const SettingsStore& user);

// kOk when `signature` is a valid Ed25519 signature of `data` under
// `publicKeyPem`; kSignatureMissing for an empty signature; kTrustedKeyInvalid
// when the key does not load or is not Ed25519; kSignatureInvalid otherwise
// (wrong length included).
Status VerifyUpdateSignature(std::string_view data, std::string_view signature,
                             std::string_view publicKeyPem);

// Reads a whole file into `out` (at most `maxBytes`; a longer file is
// refused with kInvalidArg). kFileNotFound and the other file errors as
// statuses.
Status ReadWholeFile(const std::filesystem::path& path, std::string& out,
                     std::size_t maxBytes = std::size_t{512} << 20);

}  // namespace zeph
