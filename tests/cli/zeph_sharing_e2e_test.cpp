// zeph contacts / share / link / code against the real emulator: alice shares a folder with
// bob (bob signed in with his own profile), makes and manages a password-protected link of
// a file, and the upload codes of a folder; mails land in the emulator's outbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "zeph_emulator_test.h"

namespace zeph::cli::test {
namespace {

namespace fs = std::filesystem;
using emulator::test::json_field;
using namespace std::chrono_literals;

// Polls `done` until it holds or the deadline passes.
template <class Pred>
bool WaitFor(Pred done, std::chrono::steady_clock::duration limit = 20s) {
  // The promise is never fulfilled, so wait_for always times out and acts as a 20 ms pause between
  // checks; the predicate is tested before the deadline, so one that already holds returns true at
  // once.
  const auto end = std::chrono::steady_clock::now() + limit;
  std::promise<void> never;
  auto tick = never.get_future();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    tick.wait_for(20ms);
  }
  return true;
}

// An empty part always matches, because find returns 0 for it.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ZephSharingTest : public ZephEmulatorTest {
 protected:
  void SetUp() override {
    ZephEmulatorTest::SetUp();
    // bob's profile is made and signed in before each test, so As("bob", ...) runs in a signed-in
    // profile from the start.
    Profile("bob");
  }

  // Mails in the outbox that contain `text`.
  int MailsWith(const std::string& text) const {
    int n = 0;
    std::error_code ec;
    // The error_code overload keeps a missing outbox folder from throwing; the count is then 0.
    for (const auto& entry : fs::directory_iterator(data_dir + "/outbox", ec)) {
      // Only .eml files count as mails.
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream mail;
      mail << in.rdbuf();
      if (Has(mail.str(), text)) ++n;
    }
    return n;
  }
};

// alice lists her contacts, shares a folder with bob, changes and removes the share, then shares
// it again and lets bob leave.
TEST_F(ZephSharingTest, ShareAFolderWithAColleague) {
  auto contacts = Zeph({"contacts"});
  ASSERT_EQ(contacts.exitCode, 0) << contacts.err;
  EXPECT_TRUE(Has(contacts.out, "bob")) << contacts.out;
  EXPECT_TRUE(Has(contacts.out, "bob@demo.example")) << contacts.out;
  // alice's own entry is not among her contacts.
  EXPECT_FALSE(Has(contacts.out, "alice@")) << contacts.out;  // not one's own contact
  auto contactsJson = Zeph({"--json", "contacts"});
  ASSERT_EQ(contactsJson.exitCode, 0);
  EXPECT_EQ(contactsJson.out.front(), '[');
  // The JSON output of contacts is compact, with no spaces after separators.
  EXPECT_TRUE(Has(contactsJson.out, "\"name\":\"bob\",\"email\":\"bob@demo.example\",\"domain\":\"demo\""))
      << contactsJson.out;
  EXPECT_EQ(contactsJson.err, "");

  ASSERT_EQ(Zeph({"mkdir", "/My Disk/team"}).exitCode, 0);
  auto add = Zeph({"share", "add", "/My Disk/team", "bob", "--privilege", "upload-download"});
  ASSERT_EQ(add.exitCode, 0) << add.err;

  // The plain list shows both the privilege's option name and its display label.
  auto list = Zeph({"share", "list", "/My Disk/team"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(Has(list.out, "bob")) << list.out;
  EXPECT_TRUE(Has(list.out, "upload-download")) << list.out;
  EXPECT_TRUE(Has(list.out, "Upload/Download")) << list.out;
  auto listJson = Zeph({"--json", "share", "list", "/My Disk/team"});
  // Each JSON row gives a numeric mask beside the privilege name; the test pins the mask for each
  // privilege it uses.
  EXPECT_TRUE(Has(listJson.out, "\"user\":\"bob\",\"domain\":\"demo\",\"privilege\":\"upload-download\",\"mask\":2272"))
      << listJson.out;

  auto seen = As("bob", {"ls", "/Share for Me"});
  ASSERT_EQ(seen.exitCode, 0) << seen.err;
  // The shared folder appears in bob's Share for Me space under its own name.
  EXPECT_EQ(seen.out, "team/\n");

  ASSERT_EQ(Zeph({"share", "edit", "/My Disk/team", "bob", "--privilege", "download"}).exitCode, 0);
  list = Zeph({"--json", "share", "list", "/My Disk/team"});
  // Editing the privilege changes the mask as well.
  EXPECT_TRUE(Has(list.out, "\"privilege\":\"download\",\"mask\":2208")) << list.out;

  ASSERT_EQ(Zeph({"share", "remove", "/My Disk/team", "bob"}).exitCode, 0);
  // An empty share list prints [] in JSON mode.
  EXPECT_EQ(Zeph({"--json", "share", "list", "/My Disk/team"}).out, "[]\n");
  EXPECT_EQ(As("bob", {"ls", "/Share for Me"}).out, "");
  // Removing a share that no longer exists is a run-time failure, exit 1.
  auto notShared = Zeph({"share", "remove", "/My Disk/team", "bob"});
  EXPECT_EQ(notShared.exitCode, 1);
  EXPECT_TRUE(Has(notShared.err, "is not shared with 'bob'")) << notShared.err;

  // By e-mail address this time; bob leaves the share himself.
  ASSERT_EQ(Zeph({"share", "add", "/My Disk/team", "BOB@demo.example", "--privilege", "admin"}).exitCode, 0);
  EXPECT_TRUE(Has(Zeph({"share", "list", "/My Disk/team"}).out, "admin"));
  auto ownFolder = Zeph({"share", "leave", "/My Disk/team"});
  EXPECT_EQ(ownFolder.exitCode, 1);  // alice's own folder: never ends the shares
  EXPECT_TRUE(Has(ownFolder.err, "is not a folder shared with you")) << ownFolder.err;
  EXPECT_TRUE(Has(Zeph({"share", "list", "/My Disk/team"}).out, "bob"));
  // bob ends the share from his side, through his own path to the folder.
  auto leave = As("bob", {"share", "leave", "/Share for Me/team"});
  ASSERT_EQ(leave.exitCode, 0) << leave.err;
  EXPECT_EQ(Zeph({"--json", "share", "list", "/My Disk/team"}).out, "[]\n");
  EXPECT_EQ(As("bob", {"ls", "/Share for Me"}).out, "");
}

TEST_F(ZephSharingTest, SharingWithSomeoneWhoIsNoContactFails) {
  ASSERT_EQ(Zeph({"mkdir", "/My Disk/team"}).exitCode, 0);
  // carol is not a contact and alice is the caller herself; each run must fail with exit 1 and
  // name that second person.
  for (const std::string who : {"carol", "alice"}) {
    auto r = Zeph({"share", "add", "/My Disk/team", "bob", who, "--privilege", "download"});
    EXPECT_EQ(r.exitCode, 1) << who;
    EXPECT_TRUE(Has(r.err, "'" + who + "' is not one of your contacts")) << r.err;
  }
  // The failing add left bob out too, although he was named first.
  EXPECT_EQ(Zeph({"--json", "share", "list", "/My Disk/team"}).out, "[]\n");  // nobody was added
  auto missing = Zeph({"share", "add", "/My Disk/nowhere", "bob", "--privilege", "download"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Has(missing.err, "(0x80070002)")) << missing.err;
}

TEST_F(ZephSharingTest, LinkWithPasswordAndDownloadLimit) {
  UploadToRoot("report.txt", "hello link");
  const std::string password = "s3cret&pw";
  // The password comes in on standard input, never as an argument.
  auto made = Zeph({"link", "create", "/My Disk/report.txt", "--max-downloads", "3", "--password-stdin"},
                   password + "\n");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_TRUE(Has(made.out, "/link/")) << made.out;
  // The link address is the first line of standard output.
  const std::string url = made.out.substr(0, made.out.find('\n'));

  auto again = Zeph({"link", "create", "/My Disk/report.txt"});
  EXPECT_EQ(again.exitCode, 1);
  // A second link for the same file fails with exit 1 and a code in the error text.
  EXPECT_TRUE(Has(again.err, "(0x80071771)")) << again.err;

  auto show = Zeph({"link", "show", "/My Disk/report.txt"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  EXPECT_TRUE(Has(show.out, url)) << show.out;
  EXPECT_TRUE(Has(show.out, "downloads:      0 of 3")) << show.out;
  EXPECT_TRUE(Has(show.out, "password:       yes")) << show.out;
  EXPECT_TRUE(Has(show.out, "expires:        never")) << show.out;
  // The password must appear on neither output stream.
  EXPECT_FALSE(Has(show.out + show.err, password));
  auto json = Zeph({"--json", "link", "show", "/My Disk/report.txt"});
  // In JSON an absent expiry is an empty string.
  EXPECT_TRUE(Has(json.out, "\"maxDownloads\":3,\"downloads\":0,\"expires\":\"\",\"password\":true")) << json.out;

  // Each change touches only its own option: after both, the limit is 5, the expiry is set and the
  // password is still there.
  ASSERT_EQ(Zeph({"link", "change", "/My Disk/report.txt", "--max-downloads", "5"}).exitCode, 0);
  ASSERT_EQ(Zeph({"link", "change", "/My Disk/report.txt", "--expires", "2030-01-02"}).exitCode, 0);
  show = Zeph({"link", "show", "/My Disk/report.txt"});
  EXPECT_TRUE(Has(show.out, "downloads:      0 of 5")) << show.out;
  EXPECT_TRUE(Has(show.out, "expires:        2030-01-02")) << show.out;
  EXPECT_TRUE(Has(show.out, "password:       yes")) << show.out;
  // A new password alone keeps the number.
  ASSERT_EQ(Zeph({"link", "change", "/My Disk/report.txt", "--password-stdin"}, "another1\n").exitCode, 0);
  EXPECT_TRUE(Has(Zeph({"link", "show", "/My Disk/report.txt"}).out, "0 of 5"));

  auto sent = Zeph({"link", "send", "/My Disk/report.txt", "carol@example.com", "--message", "see & enjoy"});
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  // The mail reaches the outbox asynchronously, so the test waits for exactly one mail holding the
  // message, a CRLF and then the link address.
  EXPECT_TRUE(WaitFor([&] { return MailsWith("see & enjoy\r\n" + url) == 1; }));

  ASSERT_EQ(Zeph({"link", "delete", "/My Disk/report.txt"}).exitCode, 0);
  auto gone = Zeph({"link", "show", "/My Disk/report.txt"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_TRUE(Has(gone.err, "has no link")) << gone.err;

  // Without a password: an expiry date and a number.
  made = Zeph({"link", "create", "/My Disk/report.txt", "--expires", "2031-05-06", "--max-downloads", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  show = Zeph({"link", "show", "/My Disk/report.txt"});
  EXPECT_TRUE(Has(show.out, "0 of 2")) << show.out;
  EXPECT_TRUE(Has(show.out, "expires:        2031-05-06")) << show.out;
  EXPECT_TRUE(Has(show.out, "password:       no")) << show.out;
  ASSERT_EQ(Zeph({"link", "delete", "/My Disk/report.txt"}).exitCode, 0);

  ASSERT_EQ(Zeph({"mkdir", "/My Disk/box"}).exitCode, 0);
  auto folder = Zeph({"link", "create", "/My Disk/box"});
  EXPECT_EQ(folder.exitCode, 1);
  // Links for folders are refused with exit 1.
  EXPECT_TRUE(Has(folder.err, "links are made for files")) << folder.err;
}

TEST_F(ZephSharingTest, UploadCodes) {
  ASSERT_EQ(Zeph({"mkdir", "/My Disk/inbox"}).exitCode, 0);
  auto made = Zeph({"--json", "code", "create", "/My Disk/inbox"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // json_field pulls the id and the code out of the --json output.
  const std::string id = json_field(made.out, "id");
  const std::string code = json_field(made.out, "code");
  ASSERT_FALSE(id.empty()) << made.out;
  ASSERT_FALSE(code.empty()) << made.out;
  EXPECT_TRUE(Has(json_field(made.out, "uploadUrl"), code)) << made.out;

  auto list = Zeph({"code", "list", "/My Disk/inbox"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // rfind at position 0 checks that the table starts with its ID header.
  EXPECT_EQ(list.out.rfind("ID", 0), 0u) << list.out;
  // Two spaces separate the id column from the next one.
  EXPECT_TRUE(Has(list.out, id + "  ")) << list.out;
  EXPECT_TRUE(Has(list.out, code)) << list.out;

  ASSERT_EQ(Zeph({"code", "edit", "/My Disk/inbox", id, "--expires", "2030-01-02"}).exitCode, 0);
  // The expiry must start with the given date; anything after it is not checked.
  EXPECT_EQ(json_field(Zeph({"--json", "code", "list", "/My Disk/inbox"}).out, "expires").rfind("2030-01-02", 0), 0u);

  auto sent = Zeph({"code", "send", "/My Disk/inbox", id, "erin@example.com", "--message", "upload & go"});
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  // The mail carries the message, a CRLF, and then "Code: " followed by the code.
  EXPECT_TRUE(WaitFor([&] { return MailsWith("upload & go\r\nCode: " + code) == 1; }));

  ASSERT_EQ(Zeph({"code", "delete", "/My Disk/inbox", id}).exitCode, 0);
  EXPECT_EQ(Zeph({"--json", "code", "list", "/My Disk/inbox"}).out, "[]\n");
  auto again = Zeph({"code", "delete", "/My Disk/inbox", id});
  EXPECT_EQ(again.exitCode, 1);
  // Deleting the same code twice fails with exit 1, and the message names the id.
  EXPECT_TRUE(Has(again.err, "has no upload code with the id " + id)) << again.err;
}

TEST_F(ZephSharingTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"share"},
      {"share", "frob", "/My Disk/x"},
      {"share", "add", "/My Disk/x", "bob"},                                     // no privilege
      {"share", "add", "/My Disk/x", "bob", "--privilege", "owner"},             // unknown privilege
      {"share", "add", "/My Disk/x", "--privilege", "download"},                 // nobody
      {"share", "add", "/My Disk", "bob", "--privilege", "download"},            // a whole space
      {"share", "add", "My Disk/x", "bob", "--privilege", "download"},           // not from "/"
      {"share", "edit", "/My Disk/x", "bob", "carol", "--privilege", "upload"},  // one at a time
      {"share", "list", "/My Disk/x", "--all"},
      {"share", "remove", "/My Disk/x"},
      {"share", "leave", "/Share for Me/a/b"},
      {"contacts", "bob"},
      {"link", "create", "/My Disk/f", "--max-downloads", "0"},
      {"link", "create", "/My Disk/f", "--max-downloads", "many"},
      {"link", "create", "/My Disk/f", "--expires", "2020-01-01"},               // in the past
      {"link", "create", "/My Disk/f", "--expires", "2030-02-30"},               // no such day
      {"link", "create", "/My Disk/f", "--expires", "1/2/2030"},
      {"link", "create", "/My Disk/f", "--password", "secret99"},                // never an argument
      {"link", "create", "/My Disk/f", "--password-stdin", "--ask-password"},
      {"link", "change", "/My Disk/f"},                                          // nothing to change
      {"link", "send", "/My Disk/f"},
      {"link", "show"},
      {"link", "open", "/My Disk/f"},
      {"code", "create"},
      {"code", "edit", "/My Disk/x", "5"},                                       // no date
      {"code", "delete", "/My Disk/x", "abc"},
      {"code", "send", "/My Disk/x", "5"},
      {"code", "list", "/My Disk/x", "--expires", "2030-01-02"},
  };
  // Every case must end with exit 2, and secret99, passed once as a --password argument, must
  // never be echoed.
  for (const auto& args : cases) {
    auto r = Zeph(args);
    std::string line;
    for (const auto& a : args) line.append(a).push_back(' ');
    EXPECT_EQ(r.exitCode, 2) << line << "\n" << r.err;
    EXPECT_FALSE(Has(r.err, "secret99")) << r.err;
  }
  // Passwords that the link dialog refuses: too short, empty.
  for (const std::string password : {"12345", ""}) {
    auto r = Zeph({"link", "create", "/My Disk/f", "--password-stdin"}, password + "\n");
    EXPECT_EQ(r.exitCode, 2) << "'" << password << "'";
    if (!password.empty()) {
      EXPECT_FALSE(Has(r.err, password)) << r.err;
    }
  }
}

}  // namespace
}  // namespace zeph::cli::test
