// ProxyConfig: which proxy the HTTP requestor uses, and where that choice is
// kept (ProxyConfigHelper).
//
// The record is persisted under the product key of the user settings as
// "ProxyConfig_AccessType" (DWORD, default 1), "ProxyConfig_Proxy" (text,
// default empty) and "ProxyConfig_ProxyBypass" (text, default empty).
//
// Access types: 1 (kNoProxy, the default) means "no proxy of our own": libcurl
// then applies the standard proxy environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy) as every command-line tool does. 3
// (kNamedProxy) means "use `proxy`, except for the hosts of `bypass`". Any
// other value is treated like 1.
//
// List forms (as the settings keep them): `proxy` is one "host:port" (or a
// proxy URL), or a list of "scheme=host:port" entries separated by ";" or
// blanks; `bypass` is a list of host names separated by ";", "," or blanks,
// where "*.example.com" matches every host below example.com and "<local>"
// stands for the local host.
//
// Threads: plain data and free functions; the settings store is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

class SettingsStore;

struct ProxyConfig {
  static constexpr std::uint32_t kNoProxy = 1;
  static constexpr std::uint32_t kNamedProxy = 3;

  std::uint32_t accessType = kNoProxy;
  std::string proxy;   // proxy list
  std::string bypass;  // bypass list

  bool operator==(const ProxyConfig&) const = default;
};

// Value names under the product key.
constexpr const char* kProxyConfigAccessType = "ProxyConfig_AccessType";
constexpr const char* kProxyConfigProxy = "ProxyConfig_Proxy";
constexpr const char* kProxyConfigProxyBypass = "ProxyConfig_ProxyBypass";

// Writes all three values; the first failing write's status, else kOk.
Status SaveProxyConfig(SettingsStore& user, const ProxyConfig& config);
// Reads all three values, each with its default when absent.
ProxyConfig LoadProxyConfig(const SettingsStore& user);

// The proxy configuration of the user running the program: the record kept in
// `user`. Returns kOk and fills `config` when the settings hold a record;
// returns kFalse and leaves `config` untouched when they hold none (then the
// environment variables decide). Never fails.
Status QueryActiveUserProxyConfig(const SettingsStore& user, ProxyConfig& config);

// The proxy to use for a request to a host reached with `secure` (https or
// not), from a proxy list: the entry "https=..." / "http=..." of the scheme
// when the list has such entries, else the first plain entry; empty when the
// list names none.
std::string ProxyForScheme(std::string_view proxyList, bool secure);

// The bypass list in libcurl's form: host names separated by ",", "*.x" as
// ".x", "<local>" as "localhost,127.0.0.1,::1". Empty for an empty list.
std::string CurlNoProxyList(std::string_view bypassList);

}  // namespace zeph
