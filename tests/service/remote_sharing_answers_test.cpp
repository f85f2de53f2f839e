// The sharing, link and access-code requests against a loopback server that records each
// request and replies with a canned answer: the exact wire form of every operation (paths,
// verbs, form bodies, escaping of text values) and the mapping of answers to result tuples
// and statuses, including answers the emulator never sends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "service/remote/velmor_data_store_remote.h"
#include "service/remote/velmor_data_store_upload_disk.h"
#include "support/canned_http_server.h"
#include "support/loopback_session.h"

namespace zeph {
namespace {

using test::RecordedRequest;
using namespace std::chrono_literals;

// Each test gets its own loopback server and a remote store pointed at it with fixed auth and
// session cookies. The fixture also provides a folder and a file that the operations below address
// by id and path.
class RemoteSharingAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<VelmorDataStoreRemote>(
        test::LoopbackSessionValues(server_.base(), "auth", "sess"));
    // Every later request needs a store that initialized against the loopback base URL.
    ASSERT_EQ(store_->initStatus(), kOk);
    folder_.id = std::uint64_t{5};
    folder_.path = "/My Disk/f/";
    // 0x8E0 is 2272, the privilege value the share bodies below are expected to carry.
    folder_.privilege = 0x8E0;  // upload/download
    file_.id = std::uint64_t{9};
    file_.path = "/My Disk/f/x.txt";
  }

  // Starts an operation, waits for it and returns the result's status (tuple read out).
  template <class Tuple>
  Status Run(const std::function<Status(AsyncResultOut)>& start, Tuple* tuple) {
    // Dropping the previous result keeps a stale AsyncResult from being waited on or read.
    r_.reset();
    Status started = start(&r_);
    EXPECT_EQ(started, kOk);
    // A failed start, or one that produced no result object, returns at once, so *r_ is never
    // dereferenced while null.
    if (Failed(started) || !r_) return started;
    // The final false is passed through to WaitForResult as it stands. A 20 s limit fails the test
    // rather than hanging when no answer arrives.
    EXPECT_TRUE(WaitForResult(*r_, false, 20000ms));
    // ReadResult both fills the tuple and returns the result's status, so failures surface as the
    // returned Status.
    return ReadResult(*r_, tuple);
  }
  // Used by operations whose result carries nothing but a status.
  Status RunStatus(const std::function<Status(AsyncResultOut)>& start) {
    StatusTuple t;
    return Run(start, &t);
  }

  // server_ is declared before store_ and so is built first, which lets SetUp hand its base URL to
  // the store.
  test::CannedHttpServer server_;
  std::unique_ptr<VelmorDataStoreRemote> store_;
  ContainerInfo folder_;
  ItemInfo file_;
  RefPtr<AsyncResult> r_;
};

// The content type expected whenever a request has a body. Requests without a body must send no
// content type.
constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST_F(RemoteSharingAnswers, WireFormOfEveryOperation) {
  ItemInfo linked = file_;
  linked.linkId = std::uint64_t{44};
  ContainerInfo sharedWithMe = folder_;
  // Marking the folder as shared-with-me switches DelShareContainer from "/share/removeshare" to
  // "/share/cancelsharedir".
  sharedWithMe.spaceKind = ContainerKind::kSharedWithMe;
  VelmorDataStoreRemote& s = *store_;

  struct Case {
    const char* what;
    std::function<Status(AsyncResultOut)> start;
    const char* method;
    const char* path;
    const char* body;
  };
  // Rows worth noting: an empty password or expiry turns the link request into a bodiless GET. An
  // expiry drops the number from the path ("/file/getcodes/9"). ChangeLink sends only the date
  // when both a date and a password are given. DeleteLink uses linkId 44 when set, and the file id
  // 9 otherwise. Free text is escaped with EscapeFormValue, so '&', '+' and '%' become %26, %2B
  // and %25 while '=' and '@' stay.
  const Case cases[] = {
      {"share with three colleagues",
       [&](AsyncResultOut r) { return s.ShareContainer(folder_, {11, 12, 13}, r); }, "POST",
       "/share/addsharedir", "dirid=5&userid=11,12,13&privilege=2272"},
      {"edit privileges",
       [&](AsyncResultOut r) { return s.EditPrivileges(folder_, {11}, r); }, "POST",
       "/share/editsharedir", "dirid=5&userid=11&privilege=2272"},
      {"unshare", [&](AsyncResultOut r) { return s.UnShareContainer(folder_, {11, 12}, r); },
       "POST", "/share/unsharedir", "dirid=5&userid=11,12"},
      {"leave a folder shared with me",
       [&](AsyncResultOut r) { return s.DelShareContainer(sharedWithMe, r); }, "POST",
       "/share/cancelsharedir", "dirid=5"},
      {"end the shares of an own folder",
       [&](AsyncResultOut r) { return s.DelShareContainer(folder_, r); }, "POST",
       "/share/removeshare", "dirid=5"},
      {"contact list", [&](AsyncResultOut r) { return s.GetBuddyList(2, 20, r); }, "POST",
       "/contact/list/LOGO/timedesc/2/20", ""},
      {"shares of a folder", [&](AsyncResultOut r) { return s.ListSharedBuddy(folder_, 1, 10, r); },
       "POST", "/share/diraccess/5/LOGO/timedesc/1/10", ""},
      {"link with a password",
       [&](AsyncResultOut r) { return s.CreateLinkWithPassword(file_, 3, "p&w=x+y%z", r); },
       "POST", "/file/getcodes/9/3", "linkpwd=p%26w=x%2By%25z"},
      {"link with an empty password",
       [&](AsyncResultOut r) { return s.CreateLinkWithPassword(file_, 3, "", r); }, "GET",
       "/file/getcodes/9/3", ""},
      {"link with an expiry date",
       [&](AsyncResultOut r) { return s.CreateLink(file_, 3, "2027-01-02", r); }, "POST",
       "/file/getcodes/9", "overdate=2027-01-02"},
      {"link without an expiry date",
       [&](AsyncResultOut r) { return s.CreateLink(file_, 3, "", r); }, "GET",
       "/file/getcodes/9/3", ""},
      {"delete the link of a file with a link id",
       [&](AsyncResultOut r) { return s.DeleteLink(linked, r); }, "GET", "/file/removecodes/44", ""},
      {"delete the link of a file without a link id",
       [&](AsyncResultOut r) { return s.DeleteLink(file_, r); }, "GET", "/file/removecodes/9", ""},
      {"change with expiry date and password: the date only",
       [&](AsyncResultOut r) { return s.ChangeLink(linked, 5, "2027-01-02", "secret", r); },
       "POST", "/file/changecodes/44", "overdate=2027-01-02"},
      {"change the password",
       [&](AsyncResultOut r) { return s.ChangeLink(linked, 5, "", "a&b", r); }, "POST",
       "/file/changecodes/44/5", "linkpwd=a%26b"},
      {"change the number only",
       [&](AsyncResultOut r) { return s.ChangeLink(file_, 5, "", "", r); }, "GET",
       "/file/changecodes/9/5", ""},
      {"link detail", [&](AsyncResultOut r) { return s.GetLinkDetail(linked, r); }, "GET",
       "/file/clientlinkdetail/44", ""},
      {"mail a link",
       [&](AsyncResultOut r) { return s.SendLinkByMail("44", "a@b.c,d@e.f", "hi & bye", r); },
       "POST", "/file/sendtoemail", "id=44&mailAddress=a@b.c,d@e.f&content=hi %26 bye"},
      {"send a link",
       [&](AsyncResultOut r) { return s.SendLink("a@b.c", "https://h/link/x?a=1&b=2", "r&d.txt", r); },
       "POST", "/file/sendlink", "email=a@b.c&link=https://h/link/x?a=1%26b=2&filename=r%26d.txt"},
      {"list codes", [&](AsyncResultOut r) { return s.ListAccessCodes(folder_, r); }, "GET",
       "/accesscode/listsingle/5/TEXT/timedesc", ""},
      {"create a code", [&](AsyncResultOut r) { return s.CreateAccessCode(folder_, r); }, "GET",
       "/accesscode/createcode/5", ""},
      {"delete codes", [&](AsyncResultOut r) { return s.DeleteAccessCodes("1,2", r); }, "POST",
       "/accesscode/delete", "codeids=1,2"},
      {"edit a code",
       [&](AsyncResultOut r) { return s.EditAccessCode("7", "2027-01-02", r); }, "POST",
       "/accesscode/editcode", "codeid=7&expiration=2027-01-02"},
      {"send a code",
       [&](AsyncResultOut r) { return s.SendAccessCode("AB+CD", "x@y.z", "c&codeid=1", "7", r); },
       "POST", "/accesscode/sendtoemail",
       "code=AB%2BCD&emailvalue=x@y.z&content=c%26codeid=1&codeid=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One canned success answer carries both "url" and "list", so every kind of operation
    // completes. Only the recorded request is checked here.
    server_.Answer(R"({"result":1,"url":"u","list":[]})");
    r_.reset();
    ASSERT_EQ(c.start(&r_), kOk);
    ASSERT_TRUE(r_);
    ASSERT_TRUE(WaitForResult(*r_, false, 20000ms));
    // server_.last() is the request the server saw most recently, which here is the one this row
    // started.
    RecordedRequest got = server_.last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.body, c.body);
    // Requests with an empty expected body must arrive with no content type at all.
    EXPECT_EQ(got.contentType, std::string(c.body).empty() ? "" : kForm);
  }
}

// The upload space creates and commits with its upload code (the auth cookie) instead of a
// folder id, and sends no sec value.
TEST_F(RemoteSharingAnswers, UploadSpaceCreateAndCommitForms) {
  // The upload store is given "CODE1" as its auth cookie and 5 as its folder id.
  VelmorDataStoreUploadDisk upload(test::LoopbackSessionValues(server_.base(), "CODE1", "sess"), 5);
  ASSERT_EQ(upload.initStatus(), kOk);
  ContainerInfo root;
  Container rootNode{ContainerInfo()};
  // The root comes from InitializeRoot, and its path is then set by hand to the upload space's
  // label.
  ASSERT_EQ(upload.InitializeRoot(rootNode), kOk);
  root = rootNode.info;
  root.path = "/My Uploading/";
  ItemInfo file;
  file.name = "a b&.txt";
  file.size = 100;
  file.encryption = EncryptionMark::kEncrypted;
  // The ticks are 100 ns units from the 1601 epoch. The body must carry them back as Unix seconds,
  // lastmodifytime=1700000000.
  file.modifyTime = (1700000000LL + 11644473600LL) * 10000000LL;

  // This answer is pipe-separated plain text, not a JSON envelope, and ends with the loopback base
  // URL.
  server_.Answer("9|0|" + server_.base());
  r_.reset();
  ASSERT_EQ(upload.CreateItem(root, file, 1, &r_), kOk);
  ASSERT_TRUE(r_ && WaitForResult(*r_, false, 20000ms));
  RecordedRequest got = server_.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/accesscode/preupload");
  // The filename is percent-encoded so that "a b&.txt" becomes a%20b%26%2Etxt. The parameter name
  // "over_ride" is encoded the same way. The encrypted 100-byte file is reported as size=120. The
  // code takes the place of a folder id.
  EXPECT_EQ(got.body,
            "code=CODE1&filename=a%20b%26%2Etxt&size=120&over%5Fride=1&lastmodifytime=1700000000");
  EXPECT_EQ(got.contentType, kForm);

  ItemInfo made = file;
  made.id = std::uint64_t{9};
  // The version token is sent as the commit's token, with '+' escaped to %2B.
  made.versionId = std::string("tok+1");
  server_.Answer("1");
  StatusTuple t;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return upload.CompleteItem(made, 1, r); }, &t), kOk);
  got = server_.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/accesscode/uploadover");
  EXPECT_EQ(got.body, "fileid=9&code=CODE1&token=tok%2B1");
  // A bare "0" answer refuses the commit and maps to 0x80071B5A.
  server_.Answer("0");
  EXPECT_EQ(Run([&](AsyncResultOut r) { return upload.CompleteItem(made, 1, r); }, &t),
            static_cast<Status>(0x80071B5Au));
}

// Checks that the escaping round-trips. The server's decoded form must give back each value
// exactly as it was given, with no extra fields split off by the '&' and '=' inside the text.
TEST_F(RemoteSharingAnswers, EscapedTextValuesDecodeToWhatWasGiven) {
  const std::string password = "p&linkpwd=x+y%41 z";
  ASSERT_EQ(RunStatus([&](AsyncResultOut r) {
              return store_->SendAccessCode("C+1", "a@b.c", password, "7", r);
            }),
            kOk);
  RecordedRequest got = server_.last();
  ASSERT_EQ(got.form.count("content"), 1u) << got.body;
  EXPECT_EQ(got.form.find("content")->second, password);
  EXPECT_EQ(got.form.find("code")->second, "C+1");
  EXPECT_EQ(got.form.find("codeid")->second, "7");
  // Four fields: code, emailvalue, content and codeid. Any embedded delimiter that leaked would
  // have added more.
  EXPECT_EQ(got.form.size(), 4u);  // nothing added by the values

  // A link password with every form delimiter.
  ItemInfo file;
  file.id = std::uint64_t{9};
  server_.Answer(R"({"result":1,"url":"u"})");
  TextTuple link;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->CreateLinkWithPassword(file, 1, password, r); },
                &link),
            kOk);
  got = server_.last();
  // The whole password must arrive as the single linkpwd field.
  ASSERT_EQ(got.form.size(), 1u) << got.body;
  EXPECT_EQ(got.form.find("linkpwd")->second, password);
}

TEST_F(RemoteSharingAnswers, ContactListSkipsIncompleteElements) {
  server_.Answer(R"({"result":1,"pagesum":3,"list":[
    {"userid":"18446744073709551615","name":"bob","domain":"demo","jointime":"2026-01-02 03:04:05",
     "email":"bob@demo","msn":"m","photo":"p.png"},
    {"userid":"8","name":"no photo","domain":"demo","jointime":"t","email":"e","msn":""},
    {"userid":9,"name":"numeric id","domain":"demo","jointime":"t","email":"e","msn":"","photo":""},
    "not an object",
    {"userid":"10","name":"\u5f20","domain":"d","jointime":"t","email":"e","msn":"","photo":""}]})");
  BuddyListTuple t;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->GetBuddyList(1, 20, r); }, &t), kOk);
  // Tuple element 1 is "pagesum" and element 2 is the list.
  EXPECT_EQ(std::get<1>(t), 3u);
  ASSERT_TRUE(std::get<2>(t));
  const BuddyList& list = *std::get<2>(t);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name, "bob");
  EXPECT_EQ(list[0]->email, "bob@demo");
  EXPECT_EQ(list[0]->msn, "m");
  EXPECT_EQ(list[0]->domain, "demo");
  EXPECT_EQ(list[0]->photo, "p.png");
  EXPECT_EQ(list[0]->joinTime, "2026-01-02 03:04:05");
  ASSERT_NE(std::any_cast<std::uint64_t>(&list[0]->id), nullptr);
  EXPECT_EQ(std::any_cast<std::uint64_t>(list[0]->id), 18446744073709551615ull);
  EXPECT_EQ(list[1]->name, "\xE5\xBC\xA0");

  // Without "pagesum" the total is 0; without "list" the vector is empty.
  server_.Answer(R"({"result":1})");
  // The same tuple is reused, so these checks also show that a second run overwrites the earlier
  // total and list.
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->GetBuddyList(1, 20, r); }, &t), kOk);
  EXPECT_EQ(std::get<1>(t), 0u);
  ASSERT_TRUE(std::get<2>(t));
  EXPECT_TRUE(std::get<2>(t)->empty());
}

// The second share lacks "isrevert" and is dropped. In the share kept, uid and id are parsed as
// int64, unlike the uint64 contact ids. revertText1 comes from isrevert, revertText2 from
// directoryname, and joinTime from sharetime.
TEST_F(RemoteSharingAnswers, SharesOfAFolder) {
  server_.Answer(R"({"result":1,"pagesum":1,"list":[
    {"id":"31","uid":"7","dirid":"5","uname":"bob","directoryname":"f","privilege":"2272",
     "domain":"demo","isrevert":"1","sharetime":"2026-02-03 04:05:06"},
    {"id":"32","uid":"8","dirid":"5","uname":"no isrevert","directoryname":"f","privilege":"1",
     "domain":"demo","sharetime":"t"}]})");
  SharedBuddyTuple t;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->ListSharedBuddy(folder_, 1, 10, r); }, &t),
            kOk);
  EXPECT_EQ(std::get<1>(t), 1u);
  ASSERT_TRUE(std::get<2>(t));
  ASSERT_EQ(std::get<2>(t)->size(), 1u);
  const BuddyInfoEx& share = *std::get<2>(t)->front();
  EXPECT_EQ(share.type(), ObjectType::kBuddyShare);
  EXPECT_EQ(share.buddy.type(), ObjectType::kBuddy);
  EXPECT_EQ(share.buddy.name, "bob");
  EXPECT_EQ(share.buddy.domain, "demo");
  EXPECT_EQ(share.buddy.joinTime, "2026-02-03 04:05:06");
  ASSERT_NE(std::any_cast<std::int64_t>(&share.buddy.id), nullptr);
  EXPECT_EQ(std::any_cast<std::int64_t>(share.buddy.id), 7);
  EXPECT_EQ(share.privilege, 2272);
  EXPECT_EQ(share.revertText1, "1");
  EXPECT_EQ(share.revertText2, "f");
  ASSERT_NE(std::any_cast<std::int64_t>(&share.shareId), nullptr);
  EXPECT_EQ(std::any_cast<std::int64_t>(share.shareId), 31);
}

// An accepted answer without a url, or with an empty one, still fails with 0x80070646. Refused
// states map as in MapRefusedState: 6001 is 0x1771, and a state given as text works too. A refusal
// without a state, or a body that is not JSON, gives kInvalidArg.
TEST_F(RemoteSharingAnswers, LinkCreationAndDetailAnswers) {
  struct Case {
    const char* answer;
    Status status;
    const char* text;  // the tuple's text: the link, or the service's message
  };
  const Case cases[] = {
      {R"({"result":1,"url":"https://h/link/abc"})", kOk, "https://h/link/abc"},
      {R"({"result":1})", static_cast<Status>(0x80070646u), "Unkown error"},
      {R"({"result":1,"url":""})", static_cast<Status>(0x80070646u), "Unkown error"},
      {R"({"result":0,"state":6001,"errmsg":"exists"})", static_cast<Status>(0x80071771u), "exists"},
      {R"({"result":0,"state":"6003","errmsg":"not yours"})", static_cast<Status>(0x80071773u),
       "not yours"},
      {R"({"result":0,"errmsg":"no state"})", kInvalidArg, "no state"},
      {"not json", kInvalidArg, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.Answer(c.answer);
    TextTuple t;
    EXPECT_EQ(Run([&](AsyncResultOut r) { return store_->CreateLink(file_, 1, "", r); }, &t),
              c.status);
    // A failed result still carries its tuple: the status and the service's text.
    if (Failed(c.status)) {
      // On failure the AsyncResult keeps the whole TextTuple. Its text and message() both hold the
      // service's errmsg.
      EXPECT_EQ(r_->state(), AsyncState::kFailed);
      auto* failed = std::any_cast<TextTuple>(&r_->value());
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(std::get<0>(*failed), c.status);
      EXPECT_EQ(std::get<1>(*failed), c.text);
      EXPECT_EQ(r_->message(), c.text);
    } else {
      EXPECT_EQ(std::get<1>(t), c.text);
    }
  }

  // The numeric fields "dist" and "used" arrive as text and must come out as the integers 10 and
  // 3.
  server_.Answer(R"({"result":1,"dist":"10","url":"https://h/link/abc","used":"3",
                     "overtime":"2027-01-02","linkpwd":"p&w"})");
  LinkDetailTuple d;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->GetLinkDetail(file_, r); }, &d), kOk);
  EXPECT_EQ(d, (LinkDetailTuple{kOk, "https://h/link/abc", 10, 3, "2027-01-02", "p&w"}));

  server_.Answer(R"({"result":0,"state":3001,"errmsg":"gone"})");
  // State 3001 is 0xBB9 and so maps to 0x80070BB9. The failed tuple still carries "gone".
  EXPECT_EQ(Run([&](AsyncResultOut r) { return store_->GetLinkDetail(file_, r); }, &d),
            static_cast<Status>(0x80070BB9u));
  auto* failed = std::any_cast<LinkDetailTuple>(&r_->value());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(std::get<1>(*failed), "gone");
}

// The second code has no "isexpired" and is dropped. The third has no hrefs and is kept with both
// left empty. text2 is taken from "code", text3 from "name" and ownerOrLogo from "logourl".
TEST_F(RemoteSharingAnswers, AccessCodeListAndCreation) {
  server_.Answer(R"({"result":1,"list":[
    {"codeid":"1","directoryid":"5","code":"AAAA","expiretime":"2027-01-01 00:00:00","name":"f",
     "logourl":"logo","isexpired":"0","dirname":"folder","uploadHref":"https://h/upload/AAAA",
     "link":"https://h/l/AAAA"},
    {"codeid":"2","directoryid":"5","code":"BBBB","expiretime":"e","name":"f","logourl":"",
     "dirname":"no isexpired"},
    {"codeid":"3","directoryid":"5","code":"CCCC","expiretime":"e","name":"f","logourl":"",
     "isexpired":"1","dirname":"no hrefs"}]})");
  AccessCodesTuple t;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->ListAccessCodes(folder_, r); }, &t), kOk);
  ASSERT_TRUE(std::get<1>(t));
  const ContainerCodeList& codes = *std::get<1>(t);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].codeId, "1");
  EXPECT_EQ(codes[0].text2, "AAAA");
  EXPECT_EQ(codes[0].text3, "f");
  EXPECT_EQ(codes[0].expireTime, "2027-01-01 00:00:00");
  EXPECT_EQ(codes[0].ownerOrLogo, "logo");
  EXPECT_EQ(codes[0].directoryId, "5");
  EXPECT_EQ(codes[0].directoryName, "folder");
  EXPECT_EQ(codes[0].uploadHref, "https://h/upload/AAAA");
  EXPECT_EQ(codes[0].link, "https://h/l/AAAA");
  EXPECT_EQ(codes[1].codeId, "3");
  EXPECT_EQ(codes[1].uploadHref, "");
  EXPECT_EQ(codes[1].link, "");

  server_.Answer(R"({"result":1,"id":"12","expiretime":"2027-01-01","code":"ZZZZ","ownerid":"4",
                     "uploadHref":"https://h/upload/ZZZZ","link":"https://h/l/ZZZZ"})");
  AccessCodeTuple c;
  ASSERT_EQ(Run([&](AsyncResultOut r) { return store_->CreateAccessCode(folder_, r); }, &c), kOk);
  EXPECT_EQ(c, (AccessCodeTuple{kOk, "12", "2027-01-01", "ZZZZ", "4", "https://h/upload/ZZZZ",
                                "https://h/l/ZZZZ"}));
}

// Refusals of the kinds with data and of the success-only kinds take the frame's mapping.
TEST_F(RemoteSharingAnswers, RefusalsTakeTheFrameMapping) {
  struct Case {
    const char* answer;
    Status status;
    const char* message;
  };
  // Rows covered: 5001 and 5002 map into 0x8007xxxx and drop the errmsg, while 2006 becomes
  // kFileExists and keeps it. A missing state gives kServiceFailure with the errmsg, and so does a
  // "result" given as text. A negative state is returned as is.
  const Case cases[] = {
      {R"({"result":0,"state":5001,"errmsg":"self"})", static_cast<Status>(0x80071389u), ""},
      {R"({"result":0,"state":5002})", static_cast<Status>(0x8007138Au), ""},
      {R"({"result":0,"state":2006,"errmsg":"exists"})", kFileExists, "exists"},
      {R"({"result":0,"errmsg":"why"})", kServiceFailure, "why"},
      {R"({"result":"1"})", kServiceFailure, ""},
      {R"({"result":0,"state":-2})", -2, ""},
  };
  const std::function<Status(AsyncResultOut)> starts[] = {
      [&](AsyncResultOut r) { return store_->ShareContainer(folder_, {1}, r); },
      [&](AsyncResultOut r) { return store_->GetBuddyList(1, 10, r); },
      [&](AsyncResultOut r) { return store_->ListSharedBuddy(folder_, 1, 10, r); },
      [&](AsyncResultOut r) { return store_->ListAccessCodes(folder_, r); },
      [&](AsyncResultOut r) { return store_->CreateAccessCode(folder_, r); },
      [&](AsyncResultOut r) { return store_->SendAccessCode("c", "a@b.c", "x", "1", r); },
  };
  for (const Case& c : cases) {
    // One Answer serves all six operations, so the server repeats its canned reply for every
    // request.
    server_.Answer(c.answer);
    for (std::size_t i = 0; i < std::size(starts); ++i) {
      SCOPED_TRACE(std::string(c.answer) + " operation " + std::to_string(i));
      StatusTuple ignored;
      r_.reset();
      ASSERT_EQ(starts[i](&r_), kOk);
      ASSERT_TRUE(WaitForResult(*r_, false, 20000ms));
      // The refusal must appear the same way in all three places: the result's state, status() and
      // message(), and what ReadResult returns.
      EXPECT_EQ(r_->state(), AsyncState::kFailed);
      EXPECT_EQ(r_->status(), c.status);
      EXPECT_EQ(r_->message(), c.message);
      EXPECT_EQ(ReadResult(*r_, &ignored), c.status);
    }
  }
}

}  // namespace
}  // namespace zeph
