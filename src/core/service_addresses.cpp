/*
 * Builds the address table in force, taking each field from the override first, then from the user
 * settings under the product key, and only then from the built-in value.
 */
#include "core/service_addresses.h"

#include "core/settings_keys.h"
#include "platform/settings_store.h"

namespace zeph {
namespace {

std::string Pick(const std::string& override, const SettingsStore& user, const char* name,
                 const char* builtin) {
  std::string value = override;
  if (value.empty()) value = user.GetText(settings::kProductKey, name, builtin);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

ServiceAddresses LoadServiceAddresses(const SettingsStore& user, const ServiceAddresses& override) {
  ServiceAddresses a;
  a.serviceBase = Pick(override.serviceBase, user, settings::kServiceBase,
                       ServiceAddresses::kDefaultServiceBase);
  a.fileBase = Pick(override.fileBase, user, settings::kFileBase, ServiceAddresses::kDefaultFileBase);
  a.tlsCaFile = override.tlsCaFile.empty()
                    ? user.GetText(settings::kProductKey, settings::kTlsCaFile, "")
                    : override.tlsCaFile;
  return a;
}

}  // namespace zeph
