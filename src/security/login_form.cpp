/*
 * Turns what the login form holds into decisions: the service base gives a main host and domain,
 * NormaliseDomain uses them to pull a domain label out of typed text, and CheckAccountFields and
 * SignInEnabled judge the fields. The remember boxes, the credential secret and three product-key
 * settings carry state between sessions. RememberAfterLogin writes LastLoginUser, AutomaticLogin
 * and AutomaticLoginUser, and InitialUser and DecideAutomaticSignIn read them back when the form
 * next opens.
 */
#include "security/login_form.h"

#include <cctype>
#include <cstring>
#include <regex>

#include "core/log_mgr.h"
#include "core/settings_keys.h"
#include "platform/settings_store.h"
#include "security/credential_store.h"

namespace zeph {
namespace {

constexpr const char* kTag = "LoginForm";
// Longer domain text is returned as typed, so the regular expressions never run on it.
constexpr std::size_t kMaxDomainText = 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `text` as a literal inside a regular expression.
std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool IsIpAddress(std::string_view host) {
  // A leading "[" counts as an IPv6 address whatever follows; otherwise only digits and dots
  // qualify, and an empty host does not.
  if (!host.empty() && host.front() == '[') return true;
  for (char c : host) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return !host.empty();
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

ServiceDomain ServiceDomainOf(std::string_view serviceBase) {
  std::string_view rest = serviceBase;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ServiceDomain out;
  out.mainHost = Lower(rest);
  std::string host = out.mainHost;
  // A bracketed host keeps everything up to "]", so the colons inside the address are not taken
  // for a port; any other host loses its last ":" and what follows.
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  out.domain = host;
  if (!IsIpAddress(host)) {
    std::size_t dots = 0;
    for (char c : host) dots += c == '.';
    if (dots >= 2) out.domain = host.substr(host.find('.') + 1);
  }
  return out;
}

std::string NormaliseDomain(std::string_view typed, const ServiceDomain& service) {
  const std::string text(typed);
  if (text.empty() || text.size() > kMaxDomainText) return text;
  std::string host = service.mainHost;
  std::string hostPattern = RegexLiteral(host);
  // A base without a port also accepts an address that names one.
  if (!Contains(host, ":") || (host.front() == '[' && host.back() == ']')) hostPattern.append("(?::[0-9]+)?");
  const std::string domain = RegexLiteral(service.domain);
  // Each pattern captures the label in group 1. They are tried in order, so a URL form wins over
  // the bare form that would match the same text.
  const std::string patterns[] = {
      "https://" + hostPattern + "/([^@]+)",
      "https*://([^@]+)\\." + domain + "(?:/.*)?",
      "([^@]+)\\." + domain + "(?:/.*)?",
      "([^@]+)",
  };
  // Lower-cased with a leading dot so a captured label that still holds the whole domain can be
  // recognised and skipped.
  const std::string dotDomain = "." + Lower(service.domain);
  // Without a service host only the bare label form applies.
  const std::size_t firstForm = service.domain.empty() ? 3 : 0;
  try {
    for (std::size_t form = firstForm; form < 4; ++form) {
      std::smatch match;
      // Built per form inside the try; a regex_error from building or matching falls through to
      // returning the text unchanged.
      const std::regex re(patterns[form], std::regex::ECMAScript | std::regex::icase);
      if (!std::regex_match(text, match, re)) continue;
      for (std::size_t g = 1; g < match.size(); ++g) {
        if (!match[g].matched) continue;
        const std::string label = match[g].str();
        const std::string lower = Lower(label);
        // A skipped label lets the loop go on to the next form. For "acme.x.example" with domain
        // "x.example", form 3 would return the whole text, but form 2 has already captured "acme".
        if (Contains(lower, dotDomain) || Contains(lower, "http://") || Contains(lower, "https://")) continue;
        return label;
      }
    }
  } catch (const std::regex_error& e) {
    LogWarn(kTag, "Domain normalisation skipped: %s", e.what());
  }
  return text;
}

unsigned CheckAccountFields(std::string_view user, std::string_view domain) {
  // Checked first, so scheme text is reported even when the user name also lacks "@".
  if (Contains(domain, "https://")) return kDomainHasSchemeText;
  if (!Contains(user, "@") && domain.empty()) return kDomainRequiredText;
  return 0;
}

bool SignInEnabled(bool accountMode, std::string_view user, std::string_view password,
                   std::string_view domain, std::string_view uploadCode) {
  if (!accountMode) return !uploadCode.empty();
  if (user.empty() || password.empty()) return false;
  const std::size_t at = user.find('@');
  // An "@" at position 0 does not count as naming a domain.
  return (at != std::string_view::npos && at > 0) || !domain.empty();
}

RememberFlags Toggle(RememberFlags flags, RememberBox box, bool checked) {
  switch (box) {
    case RememberBox::kUser:
      flags.rememberUser = checked;
      // Unchecking the user also clears both boxes that depend on it.
      if (!checked) flags.rememberPassword = flags.automatic = false;
      break;
    case RememberBox::kPassword:
      flags.rememberPassword = checked;
      if (checked) flags.rememberUser = true;
      else flags.automatic = false;
      break;
    case RememberBox::kAutomatic:
      flags.automatic = checked;
      if (checked) flags.rememberUser = flags.rememberPassword = true;
      break;
  }
  return flags;
}

std::string FormatCredentialSecret(std::string_view password, std::string_view domain) {
  std::string secret = "PSW:";
  secret.append(password);
  secret.append(";DOM:");
  secret.append(domain);
  return secret;
}

std::optional<CredentialFields> ParseCredentialSecret(std::string_view secret) {
  // The last ";" is used, so a password holding ";" survives. The "PSW:" and "DOM:" prefixes are
  // skipped by length, not checked.
  const std::size_t semicolon = secret.rfind(';');
  if (semicolon == std::string_view::npos || semicolon < 4) return std::nullopt;
  CredentialFields fields;
  fields.password = std::string(secret.substr(4, semicolon - 4));
  const std::string_view after = secret.substr(semicolon + 1);
  // Four characters or fewer after ";" give an empty domain.
  fields.domain = after.size() > 4 ? std::string(after.substr(4)) : std::string();
  fields.rememberPassword = !fields.password.empty();
  return fields;
}

std::string InitialUser(const SettingsStore& settings, const std::set<std::string>& users) {
  if (users.empty()) return {};
  if (auto last = settings.GetText(settings::kProductKey, kLastLoginUserValue)) {
    if (users.count(*last)) return *last;
  }
  // Fallback is the set's first element, the smallest in sort order.
  return *users.begin();
}

AutomaticSignIn DecideAutomaticSignIn(const SettingsStore& settings, const std::set<std::string>& users,
                                      bool suppressed) {
  AutomaticSignIn out;
  const std::uint32_t automatic = settings.GetDword(settings::kProductKey, kAutomaticLoginValue, 0);
  const std::string user = settings.GetText(settings::kProductKey, kAutomaticLoginUserValue, "");
  if (automatic == 0 || user.empty() || !users.count(user)) return out;
  out.checkBox = true;
  out.signIn = !suppressed;
  out.user = user;
  return out;
}

Status RememberAfterLogin(CredentialStore& credentials, SettingsStore& settings, std::string_view user,
                          std::string_view password, std::string_view typedDomain, RememberFlags flags) {
  Status first = kOk;
  // Logs every failure but keeps only the first one to return.
  auto note = [&first](Status s, const char* what) {
    if (Failed(s)) {
      LogWarn(kTag, "%s failed: 0x%08X", what, static_cast<unsigned>(s));
      if (Succeeded(first)) first = s;
    }
  };
  if (!user.empty()) {
    if (!flags.rememberUser) {
      Status s = credentials.Delete(user);
      // A missing credential is the state wanted, so it is not recorded as a failure.
      if (s != kCredentialNotFound) note(s, "Forgetting the user's credential");
    } else {
      std::string secret = FormatCredentialSecret(flags.rememberPassword ? password : std::string_view(),
                                                  typedDomain);
      note(credentials.Write(user, secret), "Writing the user's credential");
      // Zeroes the local copy of the secret once it has been written.
      for (char& c : secret) c = '\0';
    }
    // Written even when rememberUser is off, so InitialUser still selects this user next time.
    note(settings.SetText(settings::kProductKey, kLastLoginUserValue, user), "Writing LastLoginUser");
  }
  // Runs with an empty user too; DecideAutomaticSignIn then ignores the empty AutomaticLoginUser.
  if (flags.automatic) {
    note(settings.SetDword(settings::kProductKey, kAutomaticLoginValue, 1), "Writing AutomaticLogin");
    note(settings.SetText(settings::kProductKey, kAutomaticLoginUserValue, user), "Writing AutomaticLoginUser");
  } else {
    note(settings.DeleteValue(settings::kProductKey, kAutomaticLoginValue), "Deleting AutomaticLogin");
    note(settings.DeleteValue(settings::kProductKey, kAutomaticLoginUserValue), "Deleting AutomaticLoginUser");
  }
  return first;
}

}  // namespace zeph
