// The remote store's requests and answer handling against a loopback server that records
// each request and replies with a canned answer: the wire form of the folder and file
// operations, and answers the emulator never sends (malformed elements, odd states).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "core/log_mgr.h"
#include "service/remote/velmor_data_store_remote.h"
#include "string_table.h"
#include "support/canned_http_server.h"
#include "support/capturing_log_sink.h"
#include "support/loopback_session.h"

namespace zeph {
namespace {

using namespace std::chrono_literals;

class RemoteAnswers : public ::testing::Test {
 protected:
  // English is chosen so the privilege wording in owner labels matches the English text the tests
  // compare.
  void SetUp() override {
    SetLanguage(Language::English);
    store_ = MakeStore(false);
    folder_.id = std::uint64_t{5};
    // The folder path ends in a slash, and child paths are this text plus the child's name, as in
    // /My Disk/f/shared/.
    folder_.path = "/My Disk/f/";
    file_.id = std::uint64_t{9};
    file_.path = "/My Disk/f/x.txt";
  }

  // Builds a store against the loopback server with fixed credentials; subAccount sets the account
  // kind that changes how CreateContainer builds its request.
  std::unique_ptr<VelmorDataStoreRemote> MakeStore(bool subAccount) {
    VelmorSessionValues v = test::LoopbackSessionValues(server_.base(), "auth", "sess");
    v.subAccount = subAccount;
    auto store = std::make_unique<VelmorDataStoreRemote>(v);
    EXPECT_EQ(store->initStatus(), kOk);
    return store;
  }

  // Waits for the started operation; returns the result's status and reads the tuple.
  template <class Tuple>
  Status Run(Status started, Tuple* tuple) {
    EXPECT_EQ(started, kOk);
    // If the start failed or set no result object, there is nothing to wait for, so the start
    // status is returned as it is.
    if (Failed(started) || !r_) return started;
    // The wait is bounded at 20 seconds, so a lost reply fails the test instead of hanging it.
    EXPECT_TRUE(WaitForResult(*r_, false, 20000ms));
    return ReadResult(*r_, tuple);
  }

  test::CannedHttpServer server_;
  std::unique_ptr<VelmorDataStoreRemote> store_;
  ContainerInfo folder_;
  ItemInfo file_;
  // Each start writes its result here, and the tests reset it first so a start that sets nothing
  // is not mistaken for the previous one.
  RefPtr<AsyncResult> r_;
};

TEST_F(RemoteAnswers, FolderListingSkipsMalformedElementsAndLabelsOwners) {
  server_.Answer(R"({"result":1,"files":7,"list":[
    {"dirid":"11","dirname":"shared","isshare":"1","privilege":"2272","ownername":"bob"},
    {"dirid":"12","dirname":"mine","isshare":"0","privilege":"65535","ownername":"x"},
    {"dirid":"13","dirname":"no privilege","isshare":"0"},
    {"dirid":14,"dirname":"numeric id","isshare":"0","privilege":"1"},
    "not an object",
    {"dirid":"15","dirname":"..","isshare":"0","privilege":"1"},
    {"dirid":"16","dirname":"a/b","isshare":"0","privilege":"1"},
    {"dirid":"18446744073709551615","dirname":"big","isshare":"0","privilege":"4294969568"}]})");
  ListSubContainersTuple t;
  ASSERT_EQ(Run(store_->ListSubContainersAndItemCount(folder_, &r_), &t), kOk);
  EXPECT_EQ(server_.last().method, "GET");
  EXPECT_EQ(server_.last().path, "/directory/listandcount/5");
  ASSERT_TRUE(std::get<1>(t));
  const auto& list = *std::get<1>(t);
  // Of the eight elements only the ones with ids 11, 12 and the last survive. The listing drops an
  // element lacking privilege, one whose dirid is a number, a non-object, one named .., and one
  // whose name holds a slash.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->info.name, "shared");
  EXPECT_EQ(list[0]->info.path, "/My Disk/f/shared/");
  EXPECT_EQ(IdAsUint64(list[0]->info.id), 11u);
  EXPECT_EQ(list[0]->info.privilege, 2272);
  EXPECT_EQ(list[0]->info.spaceKind, ContainerKind::kOrdinary);
  EXPECT_EQ(list[0]->info.ownerLabel, "bob(Upload/Download)");
  EXPECT_EQ(list[1]->info.ownerLabel, "x");  // one character: no privilege text
  // 4294969568 is 2^32 + 2272, so the privilege keeps only 2272, while the id text at UINT64_MAX
  // is kept in full.
  EXPECT_EQ(IdAsUint64(list[2]->info.id), 18446744073709551615u);
  EXPECT_EQ(list[2]->info.privilege, 2272);  // the low 32 bits
  // The "files" member supplies the item count, read separately from the folder list.
  EXPECT_EQ(std::get<2>(t), 7);

  // Without "list": no folders, the count still read.
  server_.Answer(R"({"result":1,"files":3})");
  r_.reset();
  ASSERT_EQ(Run(store_->ListSubContainersAndItemCount(folder_, &r_), &t), kOk);
  EXPECT_TRUE(std::get<1>(t)->empty());
  EXPECT_EQ(std::get<2>(t), 3);
}

TEST_F(RemoteAnswers, FilePageFieldsAndSortText) {
  server_.Answer(R"({"result":1,"list":[
    {"fileid":"21","name":"report.LOCK","size":"123456789012","modifytime":"2024-02-29 13:14:15",
     "time":"2024-03-01","state":"1","sec":"0","linkid":"77"},
    {"fileid":"22","name":"plain.txt","size":"1","modifytime":"","time":"x","state":"4","sec":"1"},
    {"fileid":"23","name":"no sec","size":"1","modifytime":"","time":"","state":"0"}]})");
  ListSubItemsTuple t;
  // Order 11 has no named value. The path segments after listrandom are the folder id, the fixed
  // LOGO, the sort text, the start and the count.
  ASSERT_EQ(Run(store_->ListSubItems(folder_, 0, 31, static_cast<ItemSortOrder>(11), &r_), &t), kOk);
  EXPECT_EQ(server_.last().path, "/file/listrandom/5/LOGO//0/31");  // unknown order: empty
  ASSERT_TRUE(std::get<1>(t));
  const auto& items = *std::get<1>(t);
  // The third element has no "sec" member and is dropped, so only two items come back.
  ASSERT_EQ(items.size(), 2u);
  const ItemInfo& a = items[0]->info;
  EXPECT_EQ(a.path, "/My Disk/f/report.LOCK");
  EXPECT_EQ(IdAsUint64(a.id), 21u);
  EXPECT_EQ(a.size, 123456789012);
  EXPECT_EQ(a.encryption, EncryptionMark::kEncrypted);  // by the extension, whatever "sec" says
  // State "1" sets only inState1; in the second item, state "4" sets inState4.
  EXPECT_EQ(a.inState1, 1);
  EXPECT_EQ(a.inState4, 0);
  EXPECT_EQ(IdAsUint64(a.linkId), 77u);
  // tm_year counts from 1900 and tm_mon from zero, so these fields restate the modifytime text; a
  // tm_isdst of -1 lets mktime decide daylight saving, as a local-time reading would.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 13;
  tm.tm_min = 14;
  tm.tm_sec = 15;
  tm.tm_isdst = -1;
  // The expected value adds the seconds between the Unix and Windows file-time epochs, then scales
  // the total to 100-nanosecond ticks, the unit modifyTime is held in.
  EXPECT_EQ(a.modifyTime, (static_cast<std::int64_t>(std::mktime(&tm)) + 11644473600LL) * 10000000LL);
  EXPECT_GT(a.uploadTime, a.modifyTime);  // the date alone: midnight of the next day
  const ItemInfo& b = items[1]->info;
  // A "sec" of "1" also marks a file encrypted, so either the extension or that flag is enough.
  EXPECT_EQ(b.encryption, EncryptionMark::kEncrypted);
  EXPECT_EQ(b.inState4, 1);
  EXPECT_EQ(b.modifyTime, 0);  // no date at all
  // With no linkid member the optional stays empty rather than holding zero.
  EXPECT_FALSE(b.linkId.has_value());

  r_.reset();
  // A named order puts its lower-case text into the path, followed by the start and the count.
  ASSERT_EQ(Run(store_->ListSubItems(folder_, 31, 10, ItemSortOrder::kModifyTimeDesc, &r_), &t), kOk);
  EXPECT_EQ(server_.last().path, "/file/listrandom/5/LOGO/modifytimedesc/31/10");
}

TEST_F(RemoteAnswers, CreateFolderFormsAndAnswers) {
  ContainerInfo made;
  made.name = "a b/c";
  server_.Answer(R"({"result":1,"id":"31"})");
  CreateContainerTuple t;
  ASSERT_EQ(Run(store_->CreateContainer(folder_, made, &r_), &t), kOk);
  EXPECT_EQ(server_.last().path, "/directory/create");
  // The form body escapes the space and the slash, while the local path checked below keeps the
  // name as given.
  EXPECT_EQ(server_.last().body, "parentid=5&dirname=a%20b%2Fc");
  EXPECT_EQ(server_.last().contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(std::get<1>(t)->info.path, "/My Disk/f/a b/c/");
  EXPECT_EQ(IdAsUint64(std::get<1>(t)->info.id), 31u);

  // Already there: Succeeded, the tuple says so and carries the existing id.
  server_.Answer(R"({"result":0,"state":2006,"errmsg":"exists","id":"30"})");
  r_.reset();
  EXPECT_EQ(Run(store_->CreateContainer(folder_, made, &r_), &t), kFileExists);
  // kFileExists is the status the tuple carries, yet the result itself reached kSucceeded.
  EXPECT_EQ(r_->state(), AsyncState::kSucceeded);
  EXPECT_EQ(IdAsUint64(std::get<1>(t)->info.id), 30u);

  // Other refusals: the state alone, no message; 2006 without an id is the conflict.
  const struct {
    const char* answer;
    std::uint32_t status;
  } refusals[] = {
      {R"({"result":0,"state":2014,"errmsg":"no"})", 0x800707DEu},
      {R"({"result":0,"state":-2})", 0xFFFFFFFEu},
      {R"({"result":0})", 0x804F0000u},
      {R"(garbage)", 0x804F0000u},
      {R"({"result":0,"state":2006,"errmsg":"exists"})", 0x80070050u},
      {R"({"result":1})", 0x804F0000u},
  };
  // Every refusal must leave the result failed. In this table -2 comes back as its own 32-bit
  // pattern, while a missing state, unreadable text and a success without an id all give
  // 0x804F0000.
  for (const auto& c : refusals) {
    server_.Answer(c.answer);
    r_.reset();
    EXPECT_EQ(static_cast<std::uint32_t>(Run(store_->CreateContainer(folder_, made, &r_), &t)),
              c.status)
        << c.answer;
    EXPECT_EQ(r_->state(), AsyncState::kFailed) << c.answer;
  }

  // A sub-account makes folders below an upload-only folder with the upload-folder request.
  auto sub = MakeStore(true);
  ContainerInfo parent = folder_;
  // 0x8040 includes the 0x40 bit yet takes the ordinary request, so the upload-folder request is
  // not chosen by that bit alone.
  for (auto [privilege, path] : {std::pair{0x40, "/directory/uploaddir"},
                                 std::pair{0x8040, "/directory/create"},
                                 std::pair{0x20, "/directory/create"}}) {
    parent.privilege = privilege;
    server_.Answer(R"({"result":1,"id":"32"})");
    r_.reset();
    ASSERT_EQ(Run(sub->CreateContainer(parent, made, &r_), &t), kOk);
    EXPECT_EQ(server_.last().path, path) << privilege;
  }
  // No new answer is set, so the server repeats the last one; the ordinary store must still use
  // the ordinary request for the same parent.
  parent.privilege = 0x40;
  r_.reset();
  ASSERT_EQ(Run(store_->CreateContainer(parent, made, &r_), &t), kOk);
  EXPECT_EQ(server_.last().path, "/directory/create");  // not a sub-account
}

TEST_F(RemoteAnswers, OperationsWithoutDataSendTheirForms) {
  ContainerInfo target;
  target.id = std::uint64_t{6};
  StatusTuple t;
  struct Case {
    // Each row starts one operation through the given out-pointer, so the loop can drive them all
    // through Run.
    std::function<Status(AsyncResultOut)> start;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {[&](AsyncResultOut o) { return store_->DeleteContainer(folder_, o); }, "/directory/delete", "dirid=5"},
      {[&](AsyncResultOut o) { return store_->RenameContainer(folder_, "n&m", o); }, "/directory/rename",
       "dirid=5&dirname=n%26m"},
      {[&](AsyncResultOut o) { return store_->MoveContainer(folder_, folder_, target, 3, o); }, "/directory/move",
       "dirid=5&targetid=6"},
      {[&](AsyncResultOut o) { return store_->DeleteItem(file_, o); }, "/file/delete", "fileid=9"},
      {[&](AsyncResultOut o) { return store_->RenameItem(file_, "y.txt", o); }, "/file/rename",
       "fileid=9&filename=y%2Etxt"},
      {[&](AsyncResultOut o) { return store_->MoveItem(file_, folder_, target, 1, o); }, "/file/move",
       "fileid=9&targetid=6&override=1"},
      {[&](AsyncResultOut o) { return store_->MoveItem(file_, folder_, target, 0, o); }, "/file/move",
       "fileid=9&targetid=6&override=0"},
      {[&](AsyncResultOut o) { return store_->CopyItem(file_, folder_, target, 1, o); }, "/file/copy",
       "fileid=9&targetid=6&override=1"},
  };
  // One answer serves every row, because the server keeps replying with the last one it was given.
  server_.Answer(R"({"result":1})");
  for (const auto& c : cases) {
    r_.reset();
    EXPECT_EQ(Run(c.start(&r_), &t), kOk) << c.path;
    EXPECT_EQ(server_.last().method, "POST");
    EXPECT_EQ(server_.last().path, c.path);
    // The bodies show that the form encoding escapes '&' and even '.', that MoveContainer's
    // numeric argument is not sent, and that the item operations send theirs as override.
    EXPECT_EQ(server_.last().body, c.body);
  }
}

TEST_F(RemoteAnswers, FailuresAreLoggedWithKindStatusAndBody) {
  // Allocated bare because AddSink takes ownership; the pointer is kept only to read the captured
  // text.
  auto* sink = new test::CapturingLogSink();
  // Clears earlier sinks so only this test's messages are captured.
  LogMgr::Instance().ResetForTesting();
  LogMgr::Instance().AddSink(sink);  // the manager owns it from here

  StatusTuple t;
  server_.Answer(R"({"result":"1"})");  // result as text: unreadable
  EXPECT_EQ(static_cast<std::uint32_t>(Run(store_->RenameItem(file_, "secret name", &r_), &t)),
            0x804F0000u);
  server_.Answer(R"({"result":2})");
  r_.reset();
  EXPECT_EQ(static_cast<std::uint32_t>(Run(store_->CopyItem(file_, folder_, folder_, 0, &r_), &t)),
            0x804F0000u);
  // An HTTP 503 with a non-JSON body fails with a status whose low bits, 0x1F7, are that 503.
  server_.Answer("busy", 503);
  r_.reset();
  EXPECT_EQ(static_cast<std::uint32_t>(Run(store_->DeleteItem(file_, &r_), &t)), 0x804F01F7u);

  // The text is copied out before the manager is reset again, since the sink belongs to the
  // manager.
  const std::string log = sink->text();
  LogMgr::Instance().ResetForTesting();
  // Each unreadable answer logs the reason with the body quoted, then a second line with the
  // request kind, the status and the response body.
  EXPECT_NE(log.find("Invalid Json Response, No result field found: {\"result\":\"1\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("Http Request Failed: RequestType = hrtRenameItem, hr = 0x804F0000, "
                     "ResponseBody = {\"result\":\"1\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Invalid Json Response, result not in [0,1]"), std::string::npos);
  EXPECT_NE(log.find("RequestType = INVALID, hr = 0x804F0000"), std::string::npos);  // copy: no name
  EXPECT_EQ(log.find("secret%20name"), std::string::npos);  // request bodies stay out of the log
}

}  // namespace
}  // namespace zeph
