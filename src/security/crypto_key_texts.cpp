/*
 * Keeps one process-wide pair of key texts, starting from the built-in ones, behind a mutex, so
 * Current returns a consistent copy and SetCurrent replaces both texts together. FromSettings
 * picks each text from the user settings, then the machine settings, then the built-in value.
 * KeyOf reverses a stored text into the form that keys the cipher.
 */
#include "security/crypto_key_texts.h"

#include <mutex>
#include <string_view>

#include "core/settings_keys.h"
#include "platform/settings_store.h"

namespace zeph {
namespace {

// Stored (reversed) forms of the built-in texts.
constexpr std::string_view kBuiltInVerifier = "1v-reifirev-elif-004hpez";
constexpr std::string_view kBuiltInTaskPassword = "1-rehpic-drowssap-drocer-ksat-004hpez";
// The lengths are checked at compile time, so any edit to a built-in text that changes its length
// fails to build.
static_assert(kBuiltInVerifier.size() == 24);
static_assert(kBuiltInTaskPassword.size() == 37);

std::mutex& CurrentMutex() {
  static std::mutex mu;
  return mu;
}

// A function-local static is initialised once on first use, in a thread-safe way, which avoids
// initialisation-order problems between translation units. Reads and writes still go through
// CurrentMutex.
CryptoKeyTexts& CurrentTexts() {
  static CryptoKeyTexts texts = CryptoKeyTexts::BuiltIn();
  return texts;
}

std::string Pick(const SettingsStore& user, const SettingsStore& machine, const char* name,
                 std::string_view builtIn) {
  for (const SettingsStore* store : {&user, &machine}) {
    std::optional<std::string> v = store->GetText(settings::kProductKey, name);
    // An empty value falls through to the next store, so an empty setting never replaces a text.
    if (v && !v->empty()) return *v;
  }
  return std::string(builtIn);
}

}  // namespace

CryptoKeyTexts CryptoKeyTexts::BuiltIn() {
  CryptoKeyTexts t;
  t.verifier.assign(kBuiltInVerifier);
  t.taskPassword.assign(kBuiltInTaskPassword);
  return t;
}

CryptoKeyTexts CryptoKeyTexts::FromSettings(const SettingsStore& user,
                                            const SettingsStore& machine) {
  CryptoKeyTexts t;
  t.verifier = Pick(user, machine, settings::kFileVerifierKeyText, kBuiltInVerifier);
  t.taskPassword = Pick(user, machine, settings::kTaskPasswordKeyText, kBuiltInTaskPassword);
  return t;
}

CryptoKeyTexts CryptoKeyTexts::Current() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  return CurrentTexts();
}

void CryptoKeyTexts::SetCurrent(const CryptoKeyTexts& texts) {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  CurrentTexts() = texts;
}

std::string CryptoKeyTexts::KeyOf(const std::string& stored) {
  return std::string(stored.rbegin(), stored.rend());
}

}  // namespace zeph
