// Sharing, links and access codes against the real emulator: alice shares a folder with bob
// (bob signed in on his own session), edits and removes the share, bob leaves a share; a
// link with a password and a download limit goes through create, detail, change, mail and
// delete; an upload code through create, list, edit, send and delete. Mails the service
// "sends" land in the emulator's outbox folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/data_store.h"
#include "emulator/emulator_fixture.h"
#include "service/remote/velmor_data_store_upload_disk.h"
#include "service/remote/velmor_signed_in_spaces.h"
#include "string_table.h"
#include "support/emulator_session.h"

namespace zeph {
namespace {

using emulator::test::EmulatorTest;
using test::Await;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;
constexpr std::int32_t kDownload = 0x8A0;
constexpr std::int32_t kUploadDownload = 0x8E0;

// Polls `done` until it holds or the deadline passes.
template <class Pred>
bool WaitFor(Pred done, std::chrono::steady_clock::duration limit = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::promise<void> never;
  auto tick = never.get_future();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    tick.wait_for(20ms);
  }
  return true;
}

class RemoteSharingE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    SetLanguage(Language::English);
    alice_ = SignIn("alice");
    bob_ = SignIn("bob");
    ASSERT_TRUE(alice_ && bob_);
    ASSERT_EQ(alice_->initStatus(), kOk);
    ASSERT_EQ(bob_->initStatus(), kOk);
  }
  void TearDown() override {
    alice_.reset();
    bob_.reset();
    EmulatorTest::TearDown();
  }

  std::unique_ptr<VelmorSignedInSpaces> SignIn(const std::string& user) {
    test::EmulatorSignIn in = test::SignInToEmulator(*emu, user);
    if (!in.ok) return nullptr;
    VelmorSessionValues values = in.values;
    values.rootLabel = "Cloud";
    VelmorAccountLogin login;
    if (in.rootId) login.rootId = *in.rootId;
    login.subAccount = in.subAccount;
    return std::make_unique<VelmorSignedInSpaces>(values, login);
  }

  emulator::test::Session Raw(VelmorSignedInSpaces& s) {
    VelmorSessionValues v = s.session().sessionValues();
    return {v.authCookie, v.sessionCookie};
  }

  template <class Info>
  static bool FindChild(DataStore& store, const ContainerInfo& folder, const std::string& name,
                        Info* out) {
    ContainerInfo f = folder;
    f.refreshable = 1;
    store.InvalidateChildren(f);
    ChildCounts counts = store.GetChildCounts(f);
    if (Failed(counts.status)) return false;
    for (int i = 0; i < counts.containers + counts.items; ++i) {
      ChildInfo child = store.GetChildInfo(f, i);
      if (Failed(child.status)) return false;
      if (auto* info = dynamic_cast<Info*>(child.info.get()); info && info->name == name) {
        *out = *info;
        return true;
      }
    }
    return false;
  }

  // The shares of `folder`, read through alice's personal space.
  BuddyExList Shares(const ContainerInfo& folder) {
    std::uint64_t total = 99;
    BuddyExList list;
    EXPECT_EQ(alice_->myDisk()->ListSharedBuddy(folder, 1, 20, &total, &list), kOk);
    EXPECT_EQ(total, list.empty() ? 0u : 1u);
    return list;
  }

  // Mails in the outbox that contain `text`.
  int MailsWith(const std::string& text) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir + "/outbox", ec)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream mail;
      mail << in.rdbuf();
      if (mail.str().find(text) != std::string::npos) ++n;
    }
    return n;
  }

  std::unique_ptr<VelmorSignedInSpaces> alice_;
  std::unique_ptr<VelmorSignedInSpaces> bob_;
};

TEST_F(RemoteSharingE2E, ShareWithAColleagueEditUnshareAndLeave) {
  DataStore& disk = *alice_->myDisk();
  DataStore& bobShare = *bob_->share();

  // Contacts: bob is alice's colleague.
  std::uint64_t pages = 0;
  BuddyList contacts;
  ASSERT_EQ(disk.GetBuddyList(1, 20, &pages, &contacts), kOk);
  EXPECT_GE(pages, 1u);
  const BuddyInfo* bob = nullptr;
  for (const auto& c : contacts)
    if (c->name == "bob" || c->email.rfind("bob", 0) == 0) bob = c.get();
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->domain, "demo");
  const std::uint64_t bobId = IdAsUint64(bob->id);
  ASSERT_NE(bobId, 0u);
  const std::vector<std::uint64_t> toBob{bobId};

  ContainerInfo team;
  team.name = "team";
  ASSERT_EQ(disk.CreateContainer(disk.RootInfo(), team), kOk);
  team.privilege = kUploadDownload;
  ASSERT_EQ(disk.ShareContainer(team, toBob), kOk);

  // Sharing with oneself (alice, as bob's contact list names her) is refused with 5001; an
  // unknown colleague with 1212.
  BuddyList bobsContacts;
  ASSERT_EQ(bob_->myDisk()->GetBuddyList(1, 20, &pages, &bobsContacts), kOk);
  std::uint64_t aliceId = 0;
  for (const auto& c : bobsContacts)
    if (c->name == "alice" || c->email.rfind("alice", 0) == 0) aliceId = IdAsUint64(c->id);
  ASSERT_NE(aliceId, 0u);
  {
    RefPtr<AsyncResult> r;
    StatusTuple t;
    EXPECT_EQ(Await(disk.remote().ShareContainer(team, {aliceId}, &r), r, &t),
              static_cast<Status>(0x80071389u));
    r.reset();
    EXPECT_EQ(Await(disk.remote().ShareContainer(team, {bobId, 987654321}, &r), r, &t),
              static_cast<Status>(0x800704BCu));
  }

  BuddyExList shares = Shares(team);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0]->buddy.name, "bob");
  EXPECT_EQ(IdAsUint64(shares[0]->buddy.id), bobId);
  EXPECT_EQ(shares[0]->privilege, kUploadDownload);
  EXPECT_EQ(shares[0]->revertText2, "team");

  // bob sees it in his "Share for Me" space, at that privilege.
  ContainerInfo seen;
  ASSERT_TRUE(FindChild(bobShare, bobShare.RootInfo(), "team", &seen));
  EXPECT_EQ(IdAsUint64(seen.id), IdAsUint64(team.id));
  EXPECT_EQ(seen.privilege, kUploadDownload);
  EXPECT_EQ(seen.spaceKind, ContainerKind::kSharedWithMe);

  // Edit to download only.
  team.privilege = kDownload;
  ASSERT_EQ(disk.EditPrivileges(team, toBob), kOk);
  shares = Shares(team);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0]->privilege, kDownload);
  ASSERT_TRUE(FindChild(bobShare, bobShare.RootInfo(), "team", &seen));
  EXPECT_EQ(seen.privilege, kDownload);

  // Unshare: gone on both sides.
  ASSERT_EQ(disk.UnShareContainer(team, toBob), kOk);
  EXPECT_TRUE(Shares(team).empty());
  EXPECT_FALSE(FindChild(bobShare, bobShare.RootInfo(), "team", &seen));

  // bob leaves a share ("/share/cancelsharedir"); the folder leaves his cache.
  ASSERT_EQ(disk.ShareContainer(team, toBob), kOk);
  ASSERT_TRUE(FindChild(bobShare, bobShare.RootInfo(), "team", &seen));
  ASSERT_EQ(bobShare.DelShareContainer(seen), kOk);
  EXPECT_TRUE(Shares(team).empty());
  ContainerInfo cached;
  EXPECT_EQ(bobShare.LookupContainerInfo(seen.path, &cached), 0);

  // The owner ends every share of the folder ("/share/removeshare").
  ASSERT_EQ(disk.ShareContainer(team, toBob), kOk);
  ASSERT_EQ(Shares(team).size(), 1u);
  {
    RefPtr<AsyncResult> r;
    StatusTuple t;
    EXPECT_EQ(Await(disk.remote().DelShareContainer(team, &r), r, &t), kOk);
  }
  EXPECT_TRUE(Shares(team).empty());
  // The owner's folder itself stays.
  EXPECT_TRUE(FindChild(disk, disk.RootInfo(), "team", &seen));
}

TEST_F(RemoteSharingE2E, LinkWithPasswordAndDownloadLimit) {
  DataStore& disk = *alice_->myDisk();
  ContainerInfo root = disk.RootInfo();
  upload(Raw(*alice_), std::to_string(IdAsUint64(root.id)), "report.txt", "hello link");
  ItemInfo file;
  ASSERT_TRUE(FindChild(disk, root, "report.txt", &file));

  // Form delimiters in the password reach the service as they were typed.
  const std::string password = "p&w+d%41 x=";
  std::string url;
  ASSERT_EQ(disk.CreateLinkWithPassword(file, 5, password, &url), kOk);
  EXPECT_NE(url.find("/link/"), std::string::npos) << url;

  // A second link of the same file: 6001, with the service's text in the tuple.
  {
    RefPtr<AsyncResult> r;
    TextTuple t;
    EXPECT_EQ(Await(disk.remote().CreateLinkWithPassword(file, 5, password, &r), r, &t),
              static_cast<Status>(0x80071771u));
    auto* failed = std::any_cast<TextTuple>(&r->value());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(std::get<1>(*failed), "External links generated by the file already exists.");
  }

  // The listing now names the link; the detail is read by it.
  ItemInfo linked;
  ASSERT_TRUE(FindChild(disk, root, "report.txt", &linked));
  ASSERT_NE(IdAsUint64(linked.linkId), 0u);
  LinkDetailTuple detail;
  ASSERT_EQ(disk.GetLinkDetail(linked, &detail), kOk);
  EXPECT_EQ(std::get<1>(detail), url);
  EXPECT_EQ(std::get<2>(detail), 5);
  EXPECT_EQ(std::get<3>(detail), 0);
  EXPECT_EQ(std::get<5>(detail), password);

  // Change the number and password, then the expiry (which alone is sent).
  ASSERT_EQ(disk.ChangeLink(linked, 7, "", "second&pass"), kOk);
  ASSERT_EQ(disk.GetLinkDetail(linked, &detail), kOk);
  EXPECT_EQ(std::get<2>(detail), 7);
  EXPECT_EQ(std::get<5>(detail), "second&pass");
  ASSERT_EQ(disk.ChangeLink(linked, 9, "2030-01-02", "ignored"), kOk);
  ASSERT_EQ(disk.GetLinkDetail(linked, &detail), kOk);
  EXPECT_EQ(std::get<2>(detail), 7);
  EXPECT_EQ(std::get<4>(detail).rfind("2030-01-02", 0), 0u) << std::get<4>(detail);
  EXPECT_EQ(std::get<5>(detail), "second&pass");

  // Mail the link, and send it.
  const std::string linkId = std::to_string(IdAsUint64(linked.linkId));
  ASSERT_EQ(disk.SendLinkByMail(linkId, "carol@example.com", "see & enjoy"), kOk);
  EXPECT_TRUE(WaitFor([&] { return MailsWith("see & enjoy\r\n" + url) == 1; }));
  ASSERT_EQ(disk.SendLink("dave@example.com", url, "r&d.txt"), kOk);
  EXPECT_TRUE(WaitFor([&] { return MailsWith("Subject: Link: r&d.txt") == 1; }));
  EXPECT_EQ(disk.SendLinkByMail(linkId, "not an address", "x"), static_cast<Status>(0x800703EAu));

  // Delete: the detail is gone (3001).
  ASSERT_EQ(disk.DeleteLink(linked), kOk);
  EXPECT_EQ(disk.GetLinkDetail(linked, &detail), static_cast<Status>(0x80070BB9u));

  // A link with an expiry date, deleted through the file id (the record has no link id).
  ASSERT_EQ(disk.CreateLink(file, 0, "2031-05-06", &url), kOk);
  EXPECT_FALSE(url.empty());
  EXPECT_FALSE(file.linkId.has_value());
  ASSERT_EQ(disk.GetLinkDetail(file, &detail), kOk);
  EXPECT_EQ(std::get<4>(detail).rfind("2031-05-06", 0), 0u);
  ASSERT_EQ(disk.DeleteLink(file), kOk);
  EXPECT_EQ(disk.GetLinkDetail(file, &detail), static_cast<Status>(0x80070BB9u));
}

TEST_F(RemoteSharingE2E, UploadCodeLifecycle) {
  DataStore& disk = *alice_->myDisk();
  ContainerInfo inbox;
  inbox.name = "inbox";
  ASSERT_EQ(disk.CreateContainer(disk.RootInfo(), inbox), kOk);

  AccessCodeTuple made;
  ASSERT_EQ(disk.CreateAccessCode(inbox, &made), kOk);
  const std::string codeId = std::get<1>(made);
  const std::string code = std::get<3>(made);
  EXPECT_FALSE(codeId.empty());
  EXPECT_FALSE(std::get<2>(made).empty());  // expiry
  EXPECT_FALSE(code.empty());
  EXPECT_FALSE(std::get<4>(made).empty());  // owner
  EXPECT_NE(std::get<5>(made).find(code), std::string::npos);

  ContainerCodeList codes;
  ASSERT_EQ(disk.ListAccessCodes(inbox, &codes), kOk);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].codeId, codeId);
  EXPECT_EQ(codes[0].text2, code);
  EXPECT_EQ(codes[0].directoryId, std::to_string(IdAsUint64(inbox.id)));
  EXPECT_EQ(codes[0].directoryName, "inbox");
  EXPECT_EQ(codes[0].uploadHref, std::get<5>(made));

  ASSERT_EQ(disk.EditAccessCode(codeId, "2030-01-02"), kOk);
  ASSERT_EQ(disk.ListAccessCodes(inbox, &codes), kOk);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].expireTime.rfind("2030-01-02", 0), 0u) << codes[0].expireTime;

  ASSERT_EQ(disk.SendAccessCode(code, "erin@example.com", "upload & go", codeId), kOk);
  EXPECT_TRUE(WaitFor([&] { return MailsWith("upload & go\r\nCode: " + code) == 1; }));
  EXPECT_EQ(disk.SendAccessCode(code, "erin@example.com", "x", "999999"),
            static_cast<Status>(0x800717D5u));  // 6101 "This code is invalid"

  AccessCodeTuple second;
  ASSERT_EQ(disk.CreateAccessCode(inbox, &second), kOk);
  ASSERT_EQ(disk.ListAccessCodes(inbox, &codes), kOk);
  EXPECT_EQ(codes.size(), 2u);
  ASSERT_EQ(disk.DeleteAccessCodes(codeId + "," + std::get<1>(second)), kOk);
  ASSERT_EQ(disk.ListAccessCodes(inbox, &codes), kOk);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(disk.DeleteAccessCodes(codeId), static_cast<Status>(0x80070BBBu));  // 3003
}

// An outsider signs in with an upload code and puts a file into the code's folder through
// the upload space's own create and commit requests; the owner sees it.
TEST_F(RemoteSharingE2E, UploadSpaceCreatesAndCommitsWithTheCode) {
  DataStore& disk = *alice_->myDisk();
  ContainerInfo inbox;
  inbox.name = "drop";
  ASSERT_EQ(disk.CreateContainer(disk.RootInfo(), inbox), kOk);
  AccessCodeTuple made;
  ASSERT_EQ(disk.CreateAccessCode(inbox, &made), kOk);
  auto login = http->request("POST", api("/accesscode/login"), "code=" + std::get<3>(made),
                             {"Content-Type: application/x-www-form-urlencoded"});
  ASSERT_EQ(emulator::test::json_field(login.body, "result"), "1") << login.body;
  VelmorSessionValues guest = alice_->session().sessionValues();
  guest.authCookie = login.cookie("AUTH_PRO");
  guest.sessionCookie = login.cookie("PHPSESSID");
  guest.rootLabel = "My Uploading";
  DataStore upload(std::make_unique<VelmorDataStoreUploadDisk>(guest, IdAsUint64(inbox.id)));
  ContainerInfo root = upload.RootInfo();

  const std::string data = "from outside";
  ItemInfo item;
  item.name = "from a&b.txt";
  item.size = static_cast<std::int64_t>(data.size());
  item.modifyTime = (1700000000LL + 11644473600LL) * 10000000LL;
  RefPtr<AsyncResult> r;
  CreateItemTuple created;
  ASSERT_EQ(Await(upload.remote().CreateItem(root, item, 0, &r), r, &created), kOk);
  ASSERT_TRUE(std::get<1>(created));
  ItemInfo remote = std::get<1>(created)->info;
  EXPECT_EQ(remote.name, "from a&b.txt");
  const auto* tokenText = std::any_cast<std::string>(&remote.versionId);
  ASSERT_TRUE(tokenText && !tokenText->empty());
  const std::string token = *tokenText;

  // Nothing written yet: the commit is refused.
  r.reset();
  StatusTuple t;
  EXPECT_EQ(Await(upload.remote().CompleteItem(remote, 0, &r), r, &t),
            static_cast<Status>(0x80071B5Au));

  // The bytes go up by the stream protocol (here straight over HTTP), then the commit.
  const emulator::test::Session raw{guest.authCookie, guest.sessionCookie};
  const std::string id = std::to_string(IdAsUint64(remote.id));
  const std::string last = std::to_string(data.size() - 1);
  auto open = post(file("/idtv1/stream/open/" + id),
                   "version=smb_1.0.0.1&stream_type=write&stream_range=bytes%3D0-" + last +
                       "&token_id=5c0e1f7a3b9d2468ac13579bdf02468e&token=" + token + "&chunk_size=32768",
                   raw);
  const std::string sid = emulator::test::json_field(open.body, "stream_id");
  ASSERT_FALSE(sid.empty()) << open.body;
  const std::string range = "bytes=0-" + last;
  http->request("POST", file("/idtv1/stream/write/" + id), data,
                {"range:" + range, "x-velmor-range:" + range, "x-velmorws-idt-chunk-range:" + range,
                 "x-velmorws-idt-stream-id:" + sid, "x-velmorws-idt-chunk-sequence:0"},
                raw.cookie());
  post(file("/idtv1/stream/close/" + id), "stream_id=" + sid, raw);
  r.reset();
  ASSERT_EQ(Await(upload.remote().CompleteItem(remote, 0, &r), r, &t), kOk);

  ItemInfo seen;
  ASSERT_TRUE(FindChild(disk, disk.RootInfo(), "drop", &inbox));  // the folder enters the cache
  ASSERT_TRUE(FindChild(disk, inbox, "from a&b.txt", &seen));
  EXPECT_EQ(seen.size, static_cast<std::int64_t>(data.size()));
}

}  // namespace
}  // namespace zeph
