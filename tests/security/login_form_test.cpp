/*
 * Checks the pure pieces of the sign-in form and what it stores. These are how a service base URL
 * splits into a main host and a domain, how a typed enterprise domain reduces to its bare label,
 * the field checks, the sign-in button rule, how the three remember boxes pull on each other, and
 * the packed credential secret. Most tests are tables of inputs and expected outputs run in a
 * loop, and each failure message carries the input so a failing row names itself. The fixture
 * tests build a SettingsStore and a file-backed CredentialStore in a fresh temporary directory per
 * test and remove it afterwards. The last tests cover the form body built from a placeholder
 * template, the failure message ids and the round trip of a session record.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/settings_store.h"
#include "security/credential_store.h"
#include "security/login_form.h"
#include "security/login_session.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

// Each row gives a base URL and the expected main host and domain. The main host is lower-cased,
// loses scheme and path and keeps its port. The domain drops the leading label of a longer name,
// so disk.corp.example:8080 gives corp.example. A two-label host stays whole, and a numeric
// address keeps all four parts and loses only the port.
TEST(ServiceDomainTest, ComesFromTheServiceBaseHost) {
  struct Case {
    const char* base;
    const char* mainHost;
    const char* domain;
  } cases[] = {
      {"https://www.velmordata.example", "www.velmordata.example", "velmordata.example"},
      {"https://WWW.Velmordata.Example/api/", "www.velmordata.example", "velmordata.example"},
      {"https://velmordata.example", "velmordata.example", "velmordata.example"},
      {"https://127.0.0.1:8443", "127.0.0.1:8443", "127.0.0.1"},
      {"http://disk.corp.example:8080/x", "disk.corp.example:8080", "corp.example"},
  };
  for (const auto& c : cases) {
    const ServiceDomain d = ServiceDomainOf(c.base);
    // Streaming the base URL into the message names the failing row, which the loop alone would
    // not show.
    EXPECT_EQ(d.mainHost, c.mainHost) << c.base;
    EXPECT_EQ(d.domain, c.domain) << c.base;
  }
}

TEST(NormaliseDomainTest, TheFourFormsGiveTheBareLabel) {
  const ServiceDomain service = ServiceDomainOf("https://www.velmordata.example");
  struct Case {
    const char* typed;
    const char* expected;
  } cases[] = {
      // 1. an address on the main host
      {"https://www.velmordata.example/acme", "acme"},
      {"https://www.velmordata.example:443/acme", "acme"},
      // 2. an address of the enterprise's sub-domain
      {"http://acme.velmordata.example", "acme"},
      {"https://acme.velmordata.example/", "acme"},
      {"httpsss://acme.velmordata.example/login?x=1", "acme"},
      {"HTTPS://ACME.VELMORDATA.EXAMPLE", "ACME"},
      // 3. a bare sub-domain
      {"acme.velmordata.example", "acme"},
      {"acme.velmordata.example/anything", "acme"},
      // 4. a bare label
      {"acme", "acme"},
      {"acme-west", "acme-west"},
      // no form gives a clean label: the text stays as typed
      {"https://acme", "https://acme"},
      {"a@b", "a@b"},
      {"", ""},
      // a host that only looks like the service's stays whole
      {"acme.velmordataXexample", "acme.velmordataXexample"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseDomain(c.typed, service), c.expected) << c.typed;
}

// With a numeric base the service domain is the address without its port, so the sub-domain form
// is the label followed by 127.0.0.1. A port on the main-host form is kept when matching.
TEST(NormaliseDomainTest, ServiceOnAnAddressWithPort) {
  const ServiceDomain service = ServiceDomainOf("https://127.0.0.1:8443");
  EXPECT_EQ(NormaliseDomain("https://127.0.0.1:8443/demo", service), "demo");
  EXPECT_EQ(NormaliseDomain("demo.127.0.0.1", service), "demo");
  EXPECT_EQ(NormaliseDomain("demo", service), "demo");
  // The dots of the address are literal, not "any character".
  EXPECT_EQ(NormaliseDomain("demo.127x0x0x1", service), "demo.127x0x0x1");
}

TEST(CheckAccountFieldsTest, SchemeAndMissingDomain) {
  const ServiceDomain service = ServiceDomainOf("https://www.velmordata.example");
  struct Case {
    const char* user;
    const char* typedDomain;
    unsigned expected;
  } cases[] = {
      {"alice", "acme", 0},
      {"alice", "https://acme.velmordata.example", 0},
      {"alice@corp.example", "", 0},  // an e-mail address may go without a domain
      {"alice", "", kDomainRequiredText},
      {"@corp", "", 0},               // "@" anywhere is enough here (the button needs more)
      {"alice", "https://acme", kDomainHasSchemeText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAccountFields(c.user, NormaliseDomain(c.typedDomain, service)), c.expected)
        << c.user << " / " << c.typedDomain;
  }
}

// In code mode (accountMode false) only the code must be non-empty. In account mode user and
// password are both required, plus either a domain or an '@' after the user name's first
// character, so "@corp" fails while "a@" passes. A code typed in account mode does not help, as
// the last row shows.
TEST(SignInButtonTest, Rule) {
  struct Case {
    bool accountMode;
    const char *user, *password, *domain, *code;
    bool enabled;
  } cases[] = {
      {false, "", "", "", "ABCD", true},
      {false, "alice", "pw", "demo", "", false},
      {true, "alice", "pw", "demo", "", true},
      {true, "alice", "", "demo", "", false},
      {true, "", "pw", "demo", "", false},
      {true, "alice", "pw", "", "", false},
      {true, "alice@corp", "pw", "", "", true},
      {true, "@corp", "pw", "", "", false},  // "@" must come after the first character
      {true, "a@", "pw", "", "", true},
      {true, "alice", "pw", "", "ABCD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignInEnabled(c.accountMode, c.user, c.password, c.domain, c.code), c.enabled)
        << c.accountMode << " " << c.user << " " << c.password << " " << c.domain << " " << c.code;
  }
}

// The boxes nest: automatic sign-in implies remember password, which implies remember user.
// Checking a box also checks the boxes it implies. Unchecking a box also unchecks the boxes that
// imply it. So unchecking kPassword from all-on leaves {true,false,false}, and unchecking kUser
// clears all three.
TEST(RememberBoxesTest, Coupling) {
  // The field order is user, password, automatic, as the expected results below bear out.
  const RememberFlags none{false, false, false}, all{true, true, true};
  struct Case {
    RememberFlags before;
    RememberBox box;
    bool checked;
    RememberFlags after;
  } cases[] = {
      {all, RememberBox::kUser, false, none},
      {none, RememberBox::kUser, true, {true, false, false}},
      {none, RememberBox::kPassword, true, {true, true, false}},
      {all, RememberBox::kPassword, false, {true, false, false}},
      {none, RememberBox::kAutomatic, true, all},
      {all, RememberBox::kAutomatic, false, {true, true, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Toggle(c.before, c.box, c.checked), c.after)
        << static_cast<int>(c.box) << " " << c.checked;
  }
}

// The secret packs password and domain as PSW:<password>;DOM:<domain>. The password may hold
// semicolons, so the split is at the last ';': PSW:a;b;c;DOM:demo gives password a;b;c. In these
// rows rememberPassword follows whether the password part is non-empty. A secret is refused when
// it has no ';' or when that ';' sits before index 4.
TEST(CredentialSecretTest, TheLastSemicolonSplits) {
  struct Case {
    const char* secret;
    bool parsed;
    const char *password, *domain;
    bool remember;
  } cases[] = {
      {"PSW:secret;DOM:demo", true, "secret", "demo", true},
      {"PSW:a;b;c;DOM:demo", true, "a;b;c", "demo", true},
      {"PSW:;DOM:demo", true, "", "demo", false},
      {"PSW:pw;DOM:", true, "pw", "", true},
      {"PSW;x", false, "", "", false},  // ';' before position 4
      {"no separator", false, "", "", false},
  };
  for (const auto& c : cases) {
    auto fields = ParseCredentialSecret(c.secret);
    ASSERT_EQ(fields.has_value(), c.parsed) << c.secret;
    if (!fields) continue;
    EXPECT_EQ(fields->password, c.password) << c.secret;
    EXPECT_EQ(fields->domain, c.domain) << c.secret;
    EXPECT_EQ(fields->rememberPassword, c.remember) << c.secret;
  }
  // Semicolons in the password are written unescaped, and the last-semicolon split reads them back
  // as a;b.
  EXPECT_EQ(FormatCredentialSecret("a;b", "demo"), "PSW:a;b;DOM:demo");
}

// Each test gets its own mkdtemp directory holding the settings file and the credential directory.
// TearDown removes the directory whole, so no credential or setting carries over between tests.
class LoginSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-loginform-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl holds the real path only after this
    // succeeds.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    settings_ = std::make_unique<SettingsStore>(root_ / "settings.ini");
    credentials_ = std::make_unique<CredentialStore>(MakeFileCredentialBackend(root_ / "credentials"));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns the stored secret, or the marker "(none)" when the read fails, so a missing credential
  // shows plainly in an equality check.
  std::string Secret(const char* user) const {
    std::string secret;
    return Succeeded(credentials_->Read(user, &secret)) ? secret : "(none)";
  }
  // Gives the set of users with a stored credential and also checks that enumerating them
  // succeeded.
  std::set<std::string> Users() const {
    std::set<std::string> users;
    EXPECT_EQ(credentials_->Enumerate(&users), kOk);
    return users;
  }

  fs::path root_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<CredentialStore> credentials_;
};

// Three sign-ins run in a row on the same stores, so each step sees what the one before left. The
// secret keeps the domain exactly as typed, not normalised. Remembering only the user still stores
// a credential, with an empty password, and removes both automatic sign-in values. Not remembering
// deletes just that user's credential, and the last-login user is still updated to alice.
TEST_F(LoginSettingsTest, RememberAfterLoginFollowsTheBoxes) {
  // Every remembered value lives under this one settings key.
  constexpr const char* key = "SOFTWARE\\VelmorDataSMB";
  // Password remembered, automatic sign-in on.
  ASSERT_EQ(RememberAfterLogin(*credentials_, *settings_, "alice", "pw;1", "https://demo.x.example",
                               {true, true, true}),
            kOk);
  EXPECT_EQ(Secret("alice"), "PSW:pw;1;DOM:https://demo.x.example") << "the domain is kept as typed";
  EXPECT_EQ(settings_->GetText(key, kLastLoginUserValue, ""), "alice");
  EXPECT_EQ(settings_->GetDword(key, kAutomaticLoginValue, 0), 1u);
  EXPECT_EQ(settings_->GetText(key, kAutomaticLoginUserValue, ""), "alice");

  // User only: the password is not kept; automatic sign-in values go.
  ASSERT_EQ(RememberAfterLogin(*credentials_, *settings_, "bob", "pw", "demo", {true, false, false}), kOk);
  EXPECT_EQ(Secret("bob"), "PSW:;DOM:demo");
  EXPECT_EQ(settings_->GetText(key, kLastLoginUserValue, ""), "bob");
  // The overloads without a default are checked as false here, meaning the values are gone after
  // the user-only sign-in.
  EXPECT_FALSE(settings_->GetDword(key, kAutomaticLoginValue));
  EXPECT_FALSE(settings_->GetText(key, kAutomaticLoginUserValue));

  // Not remembered: that user's credential goes, nothing else.
  ASSERT_EQ(RememberAfterLogin(*credentials_, *settings_, "alice", "pw", "demo", {false, false, false}), kOk);
  EXPECT_EQ(Secret("alice"), "(none)");
  EXPECT_EQ(Users(), std::set<std::string>{"bob"});
  EXPECT_EQ(settings_->GetText(key, kLastLoginUserValue, ""), "alice");
}

// With no users the initial user is empty. With no stored last user it is the first user in the
// list, and a stored last user wins only while it is still listed. Automatic sign-in needs both
// the user value and the AutomaticLogin dword. The user must be listed with exact case. The third
// argument stops the sign-in itself while the box still shows checked.
TEST_F(LoginSettingsTest, InitialUserAndAutomaticSignIn) {
  constexpr const char* key = "SOFTWARE\\VelmorDataSMB";
  EXPECT_EQ(InitialUser(*settings_, {}), "");
  EXPECT_EQ(InitialUser(*settings_, {"bob", "carol"}), "bob");
  ASSERT_EQ(settings_->SetText(key, kLastLoginUserValue, "carol"), kOk);
  EXPECT_EQ(InitialUser(*settings_, {"bob", "carol"}), "carol");
  EXPECT_EQ(InitialUser(*settings_, {"bob"}), "bob");

  EXPECT_FALSE(DecideAutomaticSignIn(*settings_, {"bob"}, false).checkBox);
  ASSERT_EQ(settings_->SetText(key, kAutomaticLoginUserValue, "bob"), kOk);
  EXPECT_FALSE(DecideAutomaticSignIn(*settings_, {"bob"}, false).checkBox) << "AutomaticLogin absent";
  ASSERT_EQ(settings_->SetDword(key, kAutomaticLoginValue, 1), kOk);
  AutomaticSignIn a = DecideAutomaticSignIn(*settings_, {"bob"}, false);
  EXPECT_TRUE(a.checkBox);
  EXPECT_TRUE(a.signIn);
  EXPECT_EQ(a.user, "bob");
  a = DecideAutomaticSignIn(*settings_, {"bob"}, true);
  EXPECT_TRUE(a.checkBox);
  EXPECT_FALSE(a.signIn) << "suppressed";
  EXPECT_FALSE(DecideAutomaticSignIn(*settings_, {"Bob", "carol"}, false).checkBox) << "must match exactly";
}

// The placeholders %1% to %4% take user, password, domain and MAC address, and a template without
// a placeholder drops that value. Each value is percent-encoded, including '-', '.', '@', '&', '='
// and '%'. So 00-1A becomes 00%2D1A, and a password holding &domain= stays inside one field value.
TEST(LoginRequestTest, FormFollowsThePlaceholdersAndEncodesValues) {
  EXPECT_EQ(BuildLoginForm("loginname=%1%&password=%2%&domain=%3%&macaddr=%4%", "alice", "pw", "demo",
                           "00-1A-2B-3C-4D-5E"),
            "loginname=alice&password=pw&domain=demo&macaddr=00%2D1A%2D2B%2D3C%2D4D%2D5E");
  EXPECT_EQ(BuildLoginForm("loginname=%1%&password=%2%&domain=%3%", "alice", "pw", "demo", "00-1A"),
            "loginname=alice&password=pw&domain=demo");
  EXPECT_EQ(BuildLoginForm("u=%1%&p=%2%", "alice", "pw", "demo", "00-1A"), "u=alice&p=pw");
  // A password cannot add or change fields of the form.
  EXPECT_EQ(BuildLoginForm("loginname=%1%&password=%2%&domain=%3%&macaddr=%4%", "a@b.example", "x&domain=evil%",
                           "", ""),
            "loginname=a%40b%2Eexample&password=x%26domain%3Devil%25&domain=&macaddr=");
}

// A few statuses have fixed ids, one is looked up through the error message table, and a status
// the table does not know falls back to 314.
TEST(LoginFailureTest, MessageIds) {
  struct Case {
    std::uint32_t status;
    unsigned id;
  } cases[] = {
      {0x8007D58Fu, 2294}, {0x804F000Cu, 2352}, {0x804F000Du, 2662}, {0x804F000Eu, 312},
      {0x804F000Fu, 313},  {0x800704B3u, 524},  // 1203 from the error table
      {0x804F0000u, 314},  // unknown to the table
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginFailureMessageId(static_cast<Status>(c.status)), c.id) << std::hex << c.status;
  }
}

// Round-trips a session with edge values: the largest 64-bit root id, a file size above 32 bits,
// and a display name holding a newline and '%'. The record is written line by line, yet all of
// these must come back unchanged.
TEST(LoginSessionRecordTest, RoundTripAndRefusals) {
  LoginSession s;
  s.user = "alice";
  s.domain = "demo";
  s.rootId = 18446744073709551615ull;
  s.secondRootId = 2;
  s.fileSize = 10737418240ull;
  s.serviceStatus = 0;
  s.accountClass = 1;
  s.displayName = "Alice\nLiu % 100";
  s.authCookie = "abc";
  s.sessionCookie = "def";
  s.subAccount = true;
  s.serviceBase = "https://127.0.0.1:1";
  s.fileBase = "https://127.0.0.1:2";
  LoginSession back;
  ASSERT_TRUE(LoginSession::FromRecord(s.ToRecord(), &back));
  EXPECT_EQ(back.ToRecord(), s.ToRecord());
  EXPECT_EQ(back.displayName, s.displayName);
  EXPECT_EQ(back.rootId, s.rootId);
  // Identity is user@domain, or the user alone once the domain is empty.
  EXPECT_EQ(back.Identity(), "alice@demo");
  back.domain.clear();
  EXPECT_EQ(back.Identity(), "alice");

  // FromRecord refuses an empty record, a record without the AUTH_PRO cookie line, and a version
  // it does not know.
  EXPECT_FALSE(LoginSession::FromRecord("", &back));
  EXPECT_FALSE(LoginSession::FromRecord("version=1\nuser=alice\n", &back)) << "no cookie";
  EXPECT_FALSE(LoginSession::FromRecord("version=9\nAUTH_PRO=x\n", &back)) << "unknown version";
}

}  // namespace
}  // namespace zeph
