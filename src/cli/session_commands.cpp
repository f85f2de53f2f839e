/*
 * Implements the login, logout and whoami commands on top of the credential store and the login
 * exchange. Account login parses its flags, picks a password source, checks the fields as the
 * login form does, runs the exchange, saves the remember choices and then the session record;
 * upload-code login does only the exchange and the session record. Logout deletes the stored
 * session. Whoami opens it through RemoteSessionContext, fetches usage for account sessions, and
 * prints text or JSON.
 */
#include "cli/session_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/password_prompt.h"
#include "cli/remote_session_context.h"
#include "cli/text_output.h"
#include "core/size_text.h"
#include "platform/settings_store.h"
#include "security/credential_store.h"
#include "security/login_form.h"
#include "security/login_session.h"
#include "string_table.h"

namespace zeph::cli {
namespace {

constexpr const char* kLoginUsage =
    "Usage: zeph login USER [--domain LABEL] [--password-stdin] [--remember-user]\n"
    "                  [--remember-password] [--auto]\n"
    "       zeph login --upload-code CODE\n"
    "  --domain LABEL       the enterprise's domain label (or its address)\n"
    "  --password-stdin     read the password from the first line of standard input\n"
    "  --remember-user      remember USER and the domain\n"
    "  --remember-password  also remember the password (needed to renew an ended session)\n"
    "  --auto               sign in automatically (the desktop client's start)\n"
    "  --upload-code CODE   sign in with an upload code; opens \"My Uploading\"\n";

// Ids passed to LoadString for the space names that SpaceNames returns.
constexpr unsigned kMyDiskText = 155, kShareForMeText = 153, kVeziSpaceText = 150, kMyBackupText = 151,
                   kMyUploadingText = 154;

// The spaces the session opens, in the order the space list shows them.
std::vector<std::string> SpaceNames(const LoginSession& s) {
  // An upload-code session lists a single space. Otherwise My Disk comes first, followed by names
  // added for account class 1, a nonzero second root, and not being a sub-account. For example, a
  // class 1 main account with a second root lists four names.
  if (s.uploadCode) return {LoadString(kMyUploadingText)};
  std::vector<std::string> names{LoadString(kMyDiskText)};
  if (s.accountClass == 1) names.push_back(LoadString(kVeziSpaceText));
  if (s.secondRootId != 0) names.push_back(LoadString(kMyBackupText));
  if (!s.subAccount) names.push_back(LoadString(kShareForMeText));
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out.append(", ");
    out.append(n);
  }
  return out;
}

// Like Joined, but each name is JSON-quoted. `out.size() > 1` means something already follows "[",
// so the separator appears only between items, as in ["a", "b"].
std::string JsonList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const auto& n : names) {
    if (out.size() > 1) out.append(", ");
    out.append(JsonQuote(n));
  }
  out.push_back(']');
  return out;
}

LoginOptions OptionsOf(const CliApp& app) {
  LoginOptions options;
  options.serviceBase = app.addresses().serviceBase;
  options.fileBase = app.addresses().fileBase;
  options.caFile = app.addresses().tlsCaFile;
  return options;
}

// Returns an exit code rather than a Status so callers can return it directly; the serialized
// record is wiped even when writing fails.
int StoreSession(CredentialStore& credentials, const LoginSession& session) {
  std::string record = session.ToRecord();
  Status s = credentials.WriteSession(session.user, record);
  WipeText(record);
  if (Failed(s)) {
    PrintFailure("login", "the session could not be kept in the credential store", s);
    return kExitFailed;
  }
  return kExitOk;
}

// JSON goes to standard output even when quiet is set; the human message goes to standard error
// and quiet suppresses it.
void PrintSignedIn(const CliApp& app, const LoginSession& session) {
  if (app.options().json) {
    std::printf("{\"identity\": %s, \"name\": %s, \"spaces\": %s}\n", JsonQuote(session.Identity()).c_str(),
                JsonQuote(session.displayName).c_str(), JsonList(SpaceNames(session)).c_str());
  } else if (!app.options().quiet) {
    if (session.uploadCode) {
      std::fprintf(stderr, "Signed in with an upload code. Spaces: %s\n", Joined(SpaceNames(session)).c_str());
      return;
    }
    // With an empty display name, both ternaries and the name print nothing, so no "()" appears.
    std::fprintf(stderr, "Signed in as %s%s%s%s. Spaces: %s\n", session.Identity().c_str(),
                 session.displayName.empty() ? "" : " (", session.displayName.c_str(),
                 session.displayName.empty() ? "" : ")", Joined(SpaceNames(session)).c_str());
  }
}

// Upload-code sign-in reads no remembered credentials and sets no remember boxes: it runs the
// exchange with accountMode false and the code, then stores the session.
int LoginWithCode(CliApp& app, const std::string& code) {
  auto credentials = CredentialStore::OpenDefault();
  LoginRequest request;
  request.accountMode = false;
  request.uploadCode = code;
  LoginSession session;
  LoginFailure failure;
  Status s = RunLoginExchange(OptionsOf(app), request, &session, &failure);
  if (Failed(s)) {
    std::fprintf(stderr, "zeph login: upload code: %s (0x%08X)\n", failure.message.c_str(),
                 static_cast<unsigned>(s));
    return kExitFailed;
  }
  if (int rc = StoreSession(*credentials, session); rc != kExitOk) return rc;
  PrintSignedIn(app, session);
  return kExitOk;
}

}  // namespace

int RunLoginCommand(CliApp& app, const std::vector<std::string>& args) {
  std::string user, uploadCode;
  std::optional<std::string> typedDomain;
  bool passwordStdin = false, haveCode = false;
  RememberFlags flags{false, false, false};
  bool wantUser = false, wantPassword = false, wantAuto = false;
  // Options may come in any order, and --help prints usage as soon as it is reached. The first
  // non-option word is the user; a second one is a usage error.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", kLoginUsage);
      return kExitOk;
    } else if (a == "--password-stdin") {
      passwordStdin = true;
    } else if (a == "--remember-user") {
      wantUser = true;
    } else if (a == "--remember-password") {
      wantPassword = true;
    } else if (a == "--auto") {
      wantAuto = true;
    } else if (a == "--domain" || a == "--upload-code") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zeph login: %s needs a value\n%s", a.c_str(), kLoginUsage);
        return kExitUsage;
      }
      if (a == "--domain") typedDomain = args[++i];
      else {
        uploadCode = args[++i];
        haveCode = true;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zeph login: unknown option '%s'\n%s", a.c_str(), kLoginUsage);
      return kExitUsage;
    } else if (user.empty()) {
      user = a;
    } else {
      std::fprintf(stderr, "zeph login: one user at a time\n%s", kLoginUsage);
      return kExitUsage;
    }
  }
  if (haveCode) {
    // An upload code excludes every account option, so mixing them is a usage error before any
    // request is sent.
    if (!user.empty() || typedDomain || passwordStdin || wantUser || wantPassword || wantAuto) {
      std::fprintf(stderr, "zeph login: --upload-code takes no user, domain, password or remember option\n%s",
                   kLoginUsage);
      return kExitUsage;
    }
    // SignInEnabled is asked in code mode with only the code; a false answer prints the hint text
    // from the string table.
    if (!SignInEnabled(false, {}, {}, {}, uploadCode)) {
      std::fprintf(stderr, "zeph login: %s\n", LoadString(kUploadCodeHintText).c_str());
      return kExitUsage;
    }
    return LoginWithCode(app, uploadCode);
  }
  if (user.empty()) {
    std::fprintf(stderr, "zeph login: which user?\n%s", kLoginUsage);
    return kExitUsage;
  }
  // Length is counted in bytes, allowing four bytes per character, so a name longer than 4 ×
  // kMaxUserNameChars bytes is refused.
  if (user.size() > kMaxUserNameChars * 4) {
    std::fprintf(stderr, "zeph login: the user name is too long\n");
    return kExitUsage;
  }
  // The boxes as the user sets them, one after the other.
  if (wantUser) flags = Toggle(flags, RememberBox::kUser, true);
  // Each requested box is switched on through Toggle in turn, so any box that one implies is set
  // by Toggle, not here.
  if (wantPassword) flags = Toggle(flags, RememberBox::kPassword, true);
  if (wantAuto) flags = Toggle(flags, RememberBox::kAutomatic, true);

  auto credentials = CredentialStore::OpenDefault();
  // What the form fills in when the user is selected.
  std::optional<CredentialFields> remembered;
  {
    std::string secret;
    // A remembered record for this user may supply the domain and the password; a failed read just
    // leaves `remembered` empty.
    if (Succeeded(credentials->Read(user, &secret))) remembered = ParseCredentialSecret(secret);
    WipeText(secret);
  }
  // A typed --domain, even an empty one, overrides the remembered domain.
  std::string domainText = typedDomain ? *typedDomain : (remembered ? remembered->domain : std::string());

  std::string password;
  // The password source is chosen in order: --password-stdin, then a remembered password, then a
  // terminal prompt. With none of them the command stops with a usage error.
  if (passwordStdin) {
    const PasswordRead r = ReadPasswordLine(&password);
    if (r == PasswordRead::kInterrupted) return kExitInterrupted;
    if (r == PasswordRead::kFailed) {
      PrintFailure("login", "standard input", StatusFromErrno(errno));
      return kExitFailed;
    }
  } else if (remembered && remembered->rememberPassword) {
    password = remembered->password;
    // Using the remembered password turns the remember-password box on, so RememberAfterLogin
    // keeps that password.
    flags = Toggle(flags, RememberBox::kPassword, true);
    if (!app.options().quiet) std::fprintf(stderr, "zeph login: using the remembered password of %s\n", user.c_str());
  } else if (::isatty(STDIN_FILENO)) {
    const PasswordRead r = AskPassword("Password for " + user + ": ", &password);
    if (r == PasswordRead::kInterrupted) return kExitInterrupted;
    if (r == PasswordRead::kFailed) {
      PrintFailure("login", "terminal", StatusFromErrno(errno));
      return kExitFailed;
    }
  } else {
    std::fprintf(stderr, "zeph login: no terminal to ask for the password; pass --password-stdin\n");
    return kExitUsage;
  }
  // The remembered copy is wiped here, since `password` holds its own copy when it was used.
  if (remembered) WipeText(remembered->password);

  const std::string domain = NormaliseDomain(domainText, ServiceDomainOf(app.addresses().serviceBase));
  // CheckAccountFields returns a string id for the problem it finds, or zero when the user and
  // domain pass.
  if (const unsigned text = CheckAccountFields(user, domain)) {
    WipeText(password);
    std::fprintf(stderr, "zeph login: %s\n", LoadString(text).c_str());
    return kExitUsage;
  }
  // With the fields already checked, a refusal here is reported as an empty password.
  if (!SignInEnabled(true, user, password, domain, {})) {
    WipeText(password);
    std::fprintf(stderr, "zeph login: the password is empty\n");
    return kExitUsage;
  }

  LoginRequest request;
  request.user = user;
  request.password = password;
  request.domain = domain;
  LoginSession session;
  LoginFailure failure;
  Status s = RunLoginExchange(OptionsOf(app), request, &session, &failure);
  // The request's copy is wiped at once; `password` is kept until RememberAfterLogin has used it.
  WipeText(request.password);
  if (Failed(s)) {
    WipeText(password);
    std::string identity = user;
    if (!domain.empty()) identity.append("@").append(domain);
    std::fprintf(stderr, "zeph login: %s: %s (0x%08X)\n", identity.c_str(), failure.message.c_str(),
                 static_cast<unsigned>(s));
    // Each failure flag adds one hint, and fillProfile takes precedence over retryLater.
    if (failure.fillProfile) {
      std::fprintf(stderr, "Sign in on the service's website (%s) to complete your profile.\n",
                   app.addresses().serviceBase.c_str());
    } else if (failure.retryLater) {
      std::fprintf(stderr, "The service could not be reached; check --server and the network, then try again.\n");
    }
    return kExitFailed;
  }
  // Remember choices are saved only after a successful exchange. A failure to save them is printed
  // but does not stop the session from being stored.
  Status remember = RememberAfterLogin(*credentials, SettingsStore::ForScope(SettingsScope::kUser), user, password,
                                       domainText, flags);
  WipeText(password);
  if (Failed(remember)) {
    PrintFailure("login", "remembering " + user, remember);
  }
  if (int rc = StoreSession(*credentials, session); rc != kExitOk) return rc;
  PrintSignedIn(app, session);
  return kExitOk;
}

int RunLogoutCommand(CliApp& app, const std::vector<std::string>& args) {
  // The loop returns on its first argument either way: help prints usage, and anything else is
  // refused.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("Usage: zeph logout\n  forgets the session of this profile (no request is sent)\n");
      return kExitOk;
    }
    std::fprintf(stderr, "zeph logout: unexpected argument '%s'\nUsage: zeph logout\n", a.c_str());
    return kExitUsage;
  }
  auto credentials = CredentialStore::OpenDefault();
  Status s = credentials->DeleteSession();
  // Having no stored session is not an error; logout still exits with code 0.
  if (s == kCredentialNotFound) {
    if (!app.options().quiet) std::fprintf(stderr, "zeph logout: not signed in\n");
    return kExitOk;
  }
  if (Failed(s)) {
    PrintFailure("logout", "the stored session", s);
    return kExitFailed;
  }
  if (!app.options().quiet) std::fprintf(stderr, "Signed out.\n");
  return kExitOk;
}

int RunWhoamiCommand(CliApp& app, const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("Usage: zeph whoami\n  the signed-in identity, its spaces, and the used and total space\n");
      return kExitOk;
    }
    std::fprintf(stderr, "zeph whoami: unexpected argument '%s'\nUsage: zeph whoami\n", a.c_str());
    return kExitUsage;
  }
  RemoteSessionContext context(app, "whoami");
  if (!context.Open()) return kExitFailed;
  SpaceUsage usage;
  bool haveUsage = false;
  // Usage is requested only for account sessions; an upload-code session prints identity and
  // spaces without used and total.
  if (!context.session().uploadCode) {
    Status s = context.Run([&](const LoginSession& session) {
      return RequestSpaceUsage(session, context.caFile(), &usage);
    });
    // A failed usage request fails the whole command, with the identity as the subject.
    if (Failed(s)) return context.Fail(context.session().Identity(), s);
    haveUsage = true;
  }
  const LoginSession& session = context.session();
  const std::vector<std::string> spaces = SpaceNames(session);
  if (app.options().json) {
    std::printf("{\"identity\": %s, \"name\": %s, \"uploadCode\": %s, \"spaces\": %s", JsonQuote(session.Identity()).c_str(),
                JsonQuote(session.displayName).c_str(), session.uploadCode ? "true" : "false",
                JsonList(spaces).c_str());
    // Used and total appear only when usage was fetched; the text form formats them with SizeText.
    if (haveUsage) {
      std::printf(", \"used\": %llu, \"total\": %llu", static_cast<unsigned long long>(usage.used),
                  static_cast<unsigned long long>(usage.total));
    }
    std::printf("}\n");
    return kExitOk;
  }
  std::printf("%s\n", session.Identity().c_str());
  if (!session.displayName.empty()) std::printf("Name:   %s\n", session.displayName.c_str());
  std::printf("Spaces: %s\n", Joined(spaces).c_str());
  if (haveUsage) {
    std::printf("Used:   %s of %s\n", SizeText(usage.used).c_str(), SizeText(usage.total).c_str());
  }
  return kExitOk;
}

}  // namespace zeph::cli
