/*
 * Prepares a run once, in the constructor. It sets the profile folder first, then reads the user
 * and machine settings to apply first-run defaults, choose the language, configure logging and set
 * the key texts. It then builds the service addresses. The destructor shuts logging down.
 */
#include "cli/cli_app.h"

#include "core/log_config.h"
#include "core/start_up.h"
#include "platform/app_paths.h"
#include "platform/settings_store.h"
#include "security/crypto_key_texts.h"

namespace zeph::cli {

CliApp::CliApp(const CliOptions& options) : options_(options) {
  // This runs before anything below reads settings or the state folder.
  if (!options.profile.empty()) AppPaths::SetProfile(options.profile);
  SettingsStore& user = SettingsStore::ForScope(SettingsScope::kUser);
  SettingsStore& machine = SettingsStore::ForScope(SettingsScope::kMachine);
  CopyFirstRunDefaults(user, machine);
  ChooseLanguage(user, EnvironmentLocale(), options.lang);
  ConfigureLoggingFromSettings(user, machine, AppPaths::StateDir());
  CryptoKeyTexts::SetCurrent(CryptoKeyTexts::FromSettings(user, machine));

  // Options that were not given stay empty in the override, which LoadServiceAddresses combines
  // with the user settings.
  ServiceAddresses override;
  override.serviceBase = options.server;
  override.fileBase = options.fileServer;
  override.tlsCaFile = options.caFile;
  addresses_ = LoadServiceAddresses(user, override);
}

CliApp::~CliApp() { ShutdownLogging(); }

}  // namespace zeph::cli
