// CryptoKeyTexts: the two fixed key texts of the encryption code.
//
// - the verifier text (24 ASCII characters in its built-in form) keys the
//   verifier that every encrypted file carries, so that a wrong password is
//   recognised before anything is written;
// - the task-password text (37 ASCII characters in its built-in form) keys
//   the cipher of the password field of task records.
//
// Both are kept in their stored form and reversed when used. They are
// settings whose default is the built-in text: "FileVerifierKeyText" and
// "TaskPasswordKeyText" (text values under "SOFTWARE\VelmorDataSMB", user
// scope first, then machine scope). Files and task records written with other
// texts cannot be read, so an installation changes them only before it has any.
//
// Threads: Current/SetCurrent are thread-safe (a copy is taken under a
// mutex). Start-up calls SetCurrent(FromSettings(...)) once; every CryptoAPI
// made afterwards uses those texts.
#pragma once

#include <string>

namespace zeph {

class SettingsStore;

namespace settings {
constexpr const char* kFileVerifierKeyText = "FileVerifierKeyText";  // text, stored form
constexpr const char* kTaskPasswordKeyText = "TaskPasswordKeyText";  // text, stored form
}  // namespace settings

struct CryptoKeyTexts {
  std::string verifier;      // stored form; reversed before use
  std::string taskPassword;  // stored form; reversed before use

  // The built-in texts.
  static CryptoKeyTexts BuiltIn();
  // The user's value, else the machine's, else the built-in text, for each;
  // an empty value counts as absent.
  static CryptoKeyTexts FromSettings(const SettingsStore& user, const SettingsStore& machine);
  // The process-wide texts (the built-in ones until SetCurrent).
  static CryptoKeyTexts Current();
  static void SetCurrent(const CryptoKeyTexts& texts);

  // The text as it keys the cipher: `stored` reversed.
  static std::string KeyOf(const std::string& stored);
};

}  // namespace zeph
