/*
 * Keeps the proxy record in the user settings and turns its lists into the forms libcurl takes.
 * Save and Load write and read the three values under the product key, and
 * QueryActiveUserProxyConfig decides whether a record exists at all. ProxyForScheme and
 * CurlNoProxyList both tokenize their list with SplitList and match names with EqualsNoCase,
 * ignoring ASCII case.
 */
#include "service/http/proxy_config.h"

#include <vector>

#include "core/log_mgr.h"
#include "core/settings_keys.h"
#include "platform/settings_store.h"

namespace zeph {
namespace {

constexpr const char* kTag = "ProxyConfigHelper";

// Both lists share this separator set, so ',' also separates proxy entries and ';' also separates
// bypass entries.
bool IsListSeparator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs of separators yield no empty tokens: "a;;b, c" gives a, b, c. The views point into list, so
// list must outlive them.
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsListSeparator(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !IsListSeparator(list[i])) ++i;
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

// Only A-Z are folded, so "HTTPS" equals "https", but bytes outside ASCII letters must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// All three writes are attempted even after one fails; first keeps the earliest failure, so a
// failed access type write is reported even when the later writes succeed.
Status SaveProxyConfig(SettingsStore& user, const ProxyConfig& config) {
  Status first = user.SetDword(settings::kProductKey, kProxyConfigAccessType, config.accessType);
  Status s = user.SetText(settings::kProductKey, kProxyConfigProxy, config.proxy);
  if (Succeeded(first)) first = s;
  s = user.SetText(settings::kProductKey, kProxyConfigProxyBypass, config.bypass);
  if (Succeeded(first)) first = s;
  return Failed(first) ? first : kOk;
}

ProxyConfig LoadProxyConfig(const SettingsStore& user) {
  ProxyConfig config;
  config.accessType = user.GetDword(settings::kProductKey, kProxyConfigAccessType, ProxyConfig::kNoProxy);
  config.proxy = user.GetText(settings::kProductKey, kProxyConfigProxy, "");
  config.bypass = user.GetText(settings::kProductKey, kProxyConfigProxyBypass, "");
  return config;
}

// Only the access type and proxy values are checked; a bypass value on its own does not count as a
// record.
Status QueryActiveUserProxyConfig(const SettingsStore& user, ProxyConfig& config) {
  if (!user.GetDword(settings::kProductKey, kProxyConfigAccessType) &&
      !user.GetText(settings::kProductKey, kProxyConfigProxy)) {
    LogTrace(kTag, "No proxy record in the settings; the proxy environment variables apply");
    return kFalse;
  }
  config = LoadProxyConfig(user);
  return kOk;
}

// Example: "http=p1:80;https=p2:443" with secure gives p2:443, while "p0:8080 https=p2:443"
// without secure gives p0:8080 because there is no http= entry. A scheme entry wins over an
// earlier plain entry, and entries naming other schemes are ignored.
std::string ProxyForScheme(std::string_view proxyList, bool secure) {
  std::string_view plain;
  std::string_view wanted = secure ? "https" : "http";
  for (std::string_view entry : SplitList(proxyList)) {
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // Only the first plain entry is kept as the fallback.
      if (plain.empty()) plain = entry;
      continue;
    }
    // An entry with nothing after '=', such as "https=", is skipped.
    if (EqualsNoCase(entry.substr(0, eq), wanted) && eq + 1 < entry.size()) {
      return std::string(entry.substr(eq + 1));
    }
  }
  return std::string(plain);
}

std::string CurlNoProxyList(std::string_view bypassList) {
  std::string out;
  auto add = [&out](std::string_view host) {
    if (host.empty()) return;
    if (!out.empty()) out.push_back(',');
    out.append(host);
  };
  for (std::string_view entry : SplitList(bypassList)) {
    if (EqualsNoCase(entry, "<local>")) {
      add("localhost");
      add("127.0.0.1");
      add("::1");
    } else if (entry.size() > 2 && entry[0] == '*' && entry[1] == '.') {
      add(entry.substr(1));
    } else if (entry == "*") {
      add("*");
    } else {
      add(entry);
    }
  }
  return out;
}

}  // namespace zeph
