// zeph login / whoami / logout against the real emulator over HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "emulator/emulator_fixture.h"
#include "security/credential_store.h"
#include "security/login_session.h"
#include "zeph_command.h"

namespace zeph::cli::test {
namespace {

namespace fs = std::filesystem;
using emulator::test::Emulator;
using emulator::test::Http;
using emulator::test::json_field;

// Returns the whole file as bytes, or an empty string when it cannot be opened.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One emulator is shared by every test in the suite and started in SetUpTestSuite, while each test
// gets a fresh profile folder, so no sign-in carries over from one test to the next.
class ZephLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zeph-login-emu-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // These heap-allocated statics live from SetUpTestSuite to TearDownTestSuite; emu_ stays null
    // when the folder could not be made.
    emuDir_ = new fs::path(tmpl);
    emu_ = new Emulator(emuDir_->string());
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
    fs::remove_all(*emuDir_);
    delete emuDir_;
  }
  void SetUp() override {
    // A failed ASSERT in SetUpTestSuite only leaves that function, so each test checks for the
    // emulator here instead of dereferencing null.
    ASSERT_NE(emu_, nullptr);
    char tmpl[] = "/tmp/zeph-login-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    profile_ = tmpl;
  }
  void TearDown() override { fs::remove_all(profile_); }

  // Reads values the emulator reports by name, such as api_base, file_base and ca_file; at()
  // throws on an unknown name.
  static std::string Line(const char* name) { return emu_->lines.at(name); }
  static std::string AlicePassword() { return emu_->passwords.at("alice"); }

  CommandResult Zeph(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt,
                     const std::string& server = {}) const {
    // An empty server means the emulator's api_base; a test can pass another address to aim at a
    // server where the connection fails.
    std::vector<std::string> words{"--profile", profile_.string(), "--server",
                                   server.empty() ? Line("api_base") : server,
                                   "--file-server", Line("file_base"), "--ca-file", Line("ca_file")};
    words.insert(words.end(), args.begin(), args.end());
    return RunZeph(words, input);
  }
  // The default extra argument keeps --remember-password; passing an empty list signs in without
  // any remember option.
  CommandResult LoginAlice(std::vector<std::string> extra = {"--remember-password"}) const {
    std::vector<std::string> args{"login", "alice", "--domain", "demo", "--password-stdin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zeph(args, AlicePassword() + "\n");
  }
  CredentialStore Credentials() const {
    // Opens the same credential file that zeph writes in the profile's data folder.
    return CredentialStore(MakeFileCredentialBackend(profile_ / "data" / "credentials"));
  }
  // Replaces the stored session's cookies with ones the service never made.
  void SpoilStoredSession() const {
    CredentialStore store = Credentials();
    std::string record;
    ASSERT_EQ(store.ReadSession(&record), kOk);
    LoginSession session;
    ASSERT_TRUE(LoginSession::FromRecord(record, &session));
    // This is a fixed 40-character value that the service never issued; the renewal test compares
    // the stored cookie against the same literal.
    session.authCookie = "0123456789abcdef0123456789abcdef01234567";
    ASSERT_EQ(store.WriteSession(session.user, session.ToRecord()), kOk);
  }
  std::string StoredAuthCookie() const {
    std::string record;
    LoginSession session;
    // An empty result stands for no readable session, whether the record is missing or does not
    // parse.
    if (Failed(Credentials().ReadSession(&record)) || !LoginSession::FromRecord(record, &session)) return {};
    return session.authCookie;
  }

  static fs::path* emuDir_;
  static Emulator* emu_;
  fs::path profile_;
};

// These are the out-of-class definitions of the static members, which stay null until the suite
// starts.
fs::path* ZephLoginTest::emuDir_ = nullptr;
Emulator* ZephLoginTest::emu_ = nullptr;

TEST_F(ZephLoginTest, LoginWhoamiLogout) {
  auto r = LoginAlice();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The sign-in message on standard error names the identity as user@domain.
  EXPECT_NE(r.err.find("alice@demo"), std::string::npos) << r.err;

  r = Zeph({"whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("alice@demo\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("My Disk"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Share for Me"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Used:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of "), std::string::npos) << r.out;

  // --json is a global option, so it comes before the subcommand.
  r = Zeph({"--json", "whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"identity\": \"alice@demo\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"total\": "), std::string::npos) << r.out;

  // Secrets live in the private credential file only, never in the settings or logs.
  const fs::path credentials = profile_ / "data" / "credentials";
  struct stat st {};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
  // Only the owner may read or write the credential file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string cookie = StoredAuthCookie();
  ASSERT_FALSE(cookie.empty());
  // Every other regular file in the profile must contain neither the password nor the session
  // cookie.
  for (const auto& entry : fs::recursive_directory_iterator(profile_)) {
    if (!entry.is_regular_file() || entry.path() == credentials) continue;
    const std::string text = ReadText(entry.path());
    EXPECT_EQ(text.find(AlicePassword()), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(cookie), std::string::npos) << entry.path();
  }
  // settings.ini records the last user as a typed value with the sz: prefix.
  EXPECT_NE(ReadText(profile_ / "config" / "settings.ini").find("LastLoginUser=sz:alice"), std::string::npos);

  r = Zeph({"logout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Zeph({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not signed in"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zeph login"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The remembered user stays after logout.
  std::set<std::string> users;
  // Logout ends the session but keeps the remembered user, because the sign-in used
  // --remember-password.
  ASSERT_EQ(Credentials().Enumerate(&users), kOk);
  EXPECT_EQ(users, std::set<std::string>{"alice"});
}

TEST_F(ZephLoginTest, RefusalsAndInputErrors) {
  auto r = Zeph({"login", "alice", "--domain", "demo", "--password-stdin"}, "not-the-password\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Either your password or your user name is incorrect"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(0x800704B3)"), std::string::npos) << r.err;
  EXPECT_EQ(Zeph({"whoami"}).exitCode, 1) << "a refused login keeps no session";

  // Without --domain the login is a usage error, exit 2.
  r = Zeph({"login", "alice", "--password-stdin"}, AlicePassword() + "\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("The enterprise domain is required"), std::string::npos) << r.err;

  r = Zeph({"login", "alice", "--domain", "https://nope", "--password-stdin"}, AlicePassword() + "\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("https://"), std::string::npos) << r.err;

  // RunZeph gives /dev/null as standard input, so there is no terminal to prompt on, and without
  // --password-stdin the run is a usage error.
  r = Zeph({"login", "alice", "--domain", "demo"});
  EXPECT_EQ(r.exitCode, 2) << "no terminal and no --password-stdin";
  EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;

  // Nothing listens there: both attempts fail on the transport.
  r = Zeph({"login", "alice", "--domain", "demo", "--password-stdin"}, AlicePassword() + "\n",
           "https://127.0.0.1:1");
  // A failure on the transport is exit 1, not a usage error.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("could not be reached"), std::string::npos) << r.err;
}

TEST_F(ZephLoginTest, DomainTypedAsTheServiceAddress) {
  // The domain is the emulator's api_base followed by /demo, and --auto is added.
  auto r = Zeph({"login", "alice", "--domain", Line("api_base") + "/demo", "--password-stdin", "--auto"},
                AlicePassword() + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Zeph({"whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("alice@demo\n"), std::string::npos) << r.out;
  // --auto remembers user and password; the domain is kept as typed.
  std::string secret;
  ASSERT_EQ(Credentials().Read("alice", &secret), kOk);
  // The stored secret joins the password and the domain, as typed, in the form
  // PSW:<password>;DOM:<domain>.
  EXPECT_EQ(secret, "PSW:" + AlicePassword() + ";DOM:" + Line("api_base") + "/demo");
  const std::string settings = ReadText(profile_ / "config" / "settings.ini");
  // settings.ini marks automatic sign-in with dword:1 and names the user for it.
  EXPECT_NE(settings.find("AutomaticLogin=dword:1"), std::string::npos) << settings;
  EXPECT_NE(settings.find("AutomaticLoginUser=sz:alice"), std::string::npos) << settings;

  // A later login without the remember options forgets the user, as the form does.
  r = LoginAlice({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // After the plain login, both the credential entry and every AutomaticLogin key are gone.
  EXPECT_EQ(Credentials().Read("alice", &secret), kCredentialNotFound);
  EXPECT_EQ(ReadText(profile_ / "config" / "settings.ini").find("AutomaticLogin"), std::string::npos);
}

TEST_F(ZephLoginTest, RefusedSessionIsRenewedWithTheRememberedPassword) {
  ASSERT_EQ(LoginAlice().exitCode, 0);
  SpoilStoredSession();
  // whoami gets past the spoiled cookie by signing in again with the remembered password and
  // storing the new session.
  auto r = Zeph({"whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("alice@demo"), std::string::npos) << r.out;
  const std::string renewed = StoredAuthCookie();
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(Zeph({"whoami"}).exitCode, 0) << "the renewed session was kept";

  // Without a remembered password the command says to sign in.
  ASSERT_EQ(LoginAlice({"--remember-user"}).exitCode, 0);
  SpoilStoredSession();
  r = Zeph({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("zeph login"), std::string::npos) << r.err;
}

TEST_F(ZephLoginTest, UploadCodeLogin) {
  // Alice makes an upload code for her root folder.
  Http http(Line("ca_file"));
  auto login = http.request("POST", Line("api_base") + "/2nddomain/loginnorandom",
                            "loginname=alice&password=" + AlicePassword() + "&domain=demo&macaddr=",
                            {"Content-Type: application/x-www-form-urlencoded"});
  ASSERT_EQ(json_field(login.body, "result"), "1") << login.body;
  // The Cookie header is built from the two cookies that the sign-in answer set.
  const std::string cookie = "AUTH_PRO=" + login.cookie("AUTH_PRO") + ";PHPSESSID=" + login.cookie("PHPSESSID");
  // createcode takes the id of alice's root folder, read from the sign-in answer.
  auto created = http.request("GET", Line("api_base") + "/accesscode/createcode/" + json_field(login.body, "dirid"),
                              {}, {}, cookie);
  const std::string code = json_field(created.body, "code");
  ASSERT_FALSE(code.empty()) << created.body;

  // An upload code alone signs in, without a user name, domain or password.
  auto r = Zeph({"login", "--upload-code", code});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("My Uploading"), std::string::npos) << r.err;
  r = Zeph({"whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("My Uploading"), std::string::npos) << r.out;

  r = Zeph({"login", "--upload-code", "NOSUCHCODE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("This code is invalid"), std::string::npos) << r.err;
  // An upload code given together with a user name is a usage error.
  EXPECT_EQ(Zeph({"login", "--upload-code", code, "alice"}).exitCode, 2);
}

}  // namespace
}  // namespace zeph::cli::test
