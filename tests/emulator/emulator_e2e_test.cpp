// End-to-end tests: the real emulator over HTTPS on loopback.
#include <filesystem>
#include <fstream>

#include "emulator_fixture.h"
#include "support/test_files.h"

namespace zeph::emulator::test {

// Checks both the digest the stream close reports and the digest of the whole file.
std::string md5_hex(const std::string& data);

namespace {

using E2E = EmulatorTest;

// Most refusals in these tests are checked through this JSON "state" field rather than the HTTP
// status.
std::string state_of(const HttpResult& r) { return json_field(r.body, "state"); }

// Good credentials give result 1, both session cookies, class 1 and a backup-space id. Each
// refused login still answers 200 with result 0 and a state, and sets no AUTH_PRO cookie. A wrong
// password, an unknown user and a right password under another domain all give the same state. An
// empty name and an empty password each have their own state.
TEST_F(E2E, LoginSetsSessionAndRefusesBadCredentials) {
  auto ok = http->request("POST", api("/2nddomain/loginnorandom"),
                          "loginname=alice&password=" + emu->passwords["alice"] + "&domain=demo&macaddr=00-11",
                          {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(json_field(ok.body, "result"), "1");
  EXPECT_FALSE(ok.cookie("AUTH_PRO").empty());
  EXPECT_FALSE(ok.cookie("PHPSESSID").empty());
  EXPECT_EQ(json_field(ok.body, "class"), "1");
  EXPECT_NE(json_field(ok.body, "secdirid"), "0");  // alice has a backup space
  struct Case {
    std::string form, state;
  } cases[] = {
      {"loginname=alice&password=wrong&domain=demo", "1203"},
      {"loginname=nobody&password=x&domain=demo", "1203"},
      {"loginname=alice&password=" + emu->passwords["alice"] + "&domain=other", "1203"},
      {"loginname=&password=x&domain=demo", "1201"},
      {"loginname=alice&password=&domain=demo", "1202"},
  };
  for (const auto& c : cases) {
    auto r = http->request("POST", api("/2nddomain/loginnorandom"), c.form, {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json_field(r.body, "result"), "0") << c.form;
    EXPECT_EQ(state_of(r), c.state) << c.form;
    EXPECT_TRUE(r.cookie("AUTH_PRO").empty());
  }
}

TEST_F(E2E, EveryEndpointNeedsAValidSession) {
  // The forged session uses a made-up 40-character auth value. The third session pairs alice's
  // real auth with a wrong session id, so both cookies must match for a request to pass.
  Session none{"", ""}, forged{"0123456789abcdef0123456789abcdef01234567", "x"};
  auto alice = login("alice");
  Session wrong_sessid{alice.auth, "not-the-session"};
  for (const auto& s : {none, forged, wrong_sessid}) {
    EXPECT_EQ(get(api("/directory/listandcount/1"), s).status, 401);
    EXPECT_EQ(get(api("/account/getspace"), s).status, 401);
    EXPECT_EQ(post(file("/idtv1/stream/open/1"), "stream_type=write", s).status, 401);
  }
  EXPECT_EQ(get(api("/account/getspace"), alice).status, 200);
  // Wrong host: block and stream paths live only on the file host, and the reverse.
  EXPECT_EQ(post(api("/idtv1/stream/open/1"), "x=1", alice).status, 404);
  EXPECT_EQ(get(file("/directory/listandcount/1"), alice).status, 404);
}

// Creating an existing name again gives 2006 along with the existing folder's id. A slash, "..",
// ".", a NUL byte or a backslash gives 3004, and an unknown parent gives 2003.
TEST_F(E2E, FolderLifecycleAndRefusals) {
  auto s = login("alice");
  // "%20" is the form-encoded space; the listing shows the name decoded as "a b".
  auto a = post(api("/directory/create"), "parentid=1&dirname=a%20b", s);
  std::string a_id = json_field(a.body, "id");
  ASSERT_FALSE(a_id.empty()) << a.body;
  auto again = post(api("/directory/create"), "parentid=1&dirname=a%20b", s);
  EXPECT_EQ(state_of(again), "2006");
  EXPECT_EQ(json_field(again.body, "id"), a_id);
  for (const char* bad : {"x%2Fy", "..", ".", "x%00y", "x%5Cy"})
    EXPECT_EQ(state_of(post(api("/directory/create"), std::string("parentid=1&dirname=") + bad, s)), "3004") << bad;
  EXPECT_EQ(state_of(post(api("/directory/create"), "parentid=999999&dirname=z", s)), "2003");
  std::string b_id = json_field(post(api("/directory/create"), "parentid=" + a_id + "&dirname=b", s).body, "id");
  auto list = get(api("/directory/listandcount/1"), s);
  EXPECT_NE(list.body.find("\"dirname\":\"a b\""), std::string::npos) << list.body;
  // b is a child of a here. Moving a into b, its own child, gives 3017. Moving b into a, where it
  // already is, gives -3. Moving b to the root succeeds.
  EXPECT_EQ(state_of(post(api("/directory/move"), "dirid=" + a_id + "&targetid=" + b_id, s)), "3017");
  EXPECT_EQ(state_of(post(api("/directory/move"), "dirid=" + b_id + "&targetid=" + a_id, s)), "-3");
  EXPECT_EQ(json_field(post(api("/directory/move"), "dirid=" + b_id + "&targetid=1", s).body, "result"), "1");
  // b now sits beside a at the root, so renaming a to "b" collides with 2006, while "c" succeeds.
  EXPECT_EQ(state_of(post(api("/directory/rename"), "dirid=" + a_id + "&dirname=b", s)), "2006");
  EXPECT_EQ(json_field(post(api("/directory/rename"), "dirid=" + a_id + "&dirname=c", s).body, "result"), "1");
  EXPECT_EQ(state_of(post(api("/directory/delete"), "dirid=1", s)), "2005");  // a root
  EXPECT_EQ(json_field(post(api("/directory/delete"), "dirid=" + a_id, s).body, "result"), "1");
  // Once a is deleted, listing it gives 2002.
  EXPECT_EQ(state_of(get(api("/directory/listandcount/" + a_id), s)), "2002");
}

TEST_F(E2E, StreamUploadDownloadAndFileOperations) {
  auto s = login("alice");
  // 32768 × 32 + 1000 = 1,049,576 bytes, so the stream read from 1,048,576 (32 × 32768) covers the
  // last 1000 bytes. The values of i*7 + i/251 do not repeat with a short period, so a shifted
  // range shows up as wrong bytes.
  std::string data(32768 * 32 + 1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // This preupload leaves r.bin pending with "|0|" and the file host in its answer. r.bin is never
  // completed, so the listing must not show it.
  auto create = post(api("/file/preupload"), "dirid=1&filename=r.bin&size=10&over%5Fride=0&lastmodifytime=1&sec=0", s);
  EXPECT_NE(create.body.find("|0|" + emu->lines["file_base"]), std::string::npos) << create.body;
  std::string id = upload(s, "1", "big.bin", data);
  auto page = get(api("/file/listrandom/1/LOGO/titledesc/0/50"), s);
  EXPECT_NE(page.body.find("\"name\":\"big.bin\""), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("r.bin"), std::string::npos) << "pending uploads are invisible";
  // A name already in the folder gives the raw body "-4", an unknown folder gives "-7", and size 0
  // gives state 3020.
  EXPECT_EQ(post(api("/file/preupload"), "dirid=1&filename=big.bin&size=5&over%5Fride=0&lastmodifytime=1", s).body, "-4");
  EXPECT_EQ(post(api("/file/preupload"), "dirid=424242&filename=x&size=5&over%5Fride=0&lastmodifytime=1", s).body, "-7");
  EXPECT_EQ(state_of(post(api("/file/preupload"), "dirid=1&filename=x&size=0&over%5Fride=0", s)), "3020");

  // Download: open names the file host; a block and a stream of chunks come back.
  auto open = get(api("/file/predownloadnoredirect/" + id), s);
  // The body is exactly the file host base; the TOKEN cookie set here authorises the block, stream
  // and md5 calls.
  EXPECT_EQ(open.body, emu->lines["file_base"]);
  std::string token = open.cookie("TOKEN");
  // The inclusive range 100–4195 is 4096 bytes, sent in both range header forms.
  auto block = http->request("GET", file("/file/downloadblock/" + id + "?a=" + s.auth + "&t=" + token + "&random=1"), {},
                             {"range:bytes=100-4195", "x-velmor-range:bytes=100-4195"}, s.cookie());
  EXPECT_EQ(block.body, data.substr(100, 4096));
  // A range end equal to the file size is one past the last byte, which gives 416.
  auto outside = http->request("GET", file("/file/downloadblock/" + id + "?t=" + token), {},
                               {"range:bytes=0-" + std::to_string(data.size())}, s.cookie());
  EXPECT_EQ(outside.status, 416);
  auto stream = post(file("/idtv1/stream/open/" + id),
                     "version=smb_1&stream_type=read&stream_range=bytes%3D1048576-" + std::to_string(data.size() - 1) +
                         "&token=" + token + "&chunk_size=32768",
                     s);
  // The read stream has only one chunk, sequence 0, which carries all 1000 bytes.
  std::string sid = json_field(stream.body, "stream_id");
  std::string range = "bytes=1048576-" + std::to_string(data.size() - 1);
  auto chunk = http->request("GET", file("/idtv1/stream/read/" + id), {},
                             {"x-velmorws-idt-chunk-range:" + range, "x-velmorws-idt-stream-id:" + sid,
                              "x-velmorws-idt-chunk-sequence:0"},
                             s.cookie());
  EXPECT_EQ(chunk.body, data.substr(1048576));
  auto closed = post(file("/idtv1/stream/close/" + id), "stream_id=" + sid, s);
  EXPECT_EQ(json_field(closed.body, "stream_md5"), md5_hex(data.substr(1048576)));
  auto sum = get(file("/file/md5sum/" + id + "?a=" + s.auth + "&t=" + token + "&random=3"), s);
  EXPECT_EQ(json_field(sum.body, "md5sum"), md5_hex(data));

  // Copy, rename, move, delete.
  std::string sub = json_field(post(api("/directory/create"), "parentid=1&dirname=sub", s).body, "id");
  // The first copy succeeds; the same copy again with override=0 gives 3009. Moving to the folder
  // the file is already in gives -3, and a slash in the new name gives 3004. With override=1 the
  // move replaces the copy already in sub. Deleting a second time gives 3016.
  EXPECT_EQ(json_field(post(api("/file/copy"), "fileid=" + id + "&targetid=" + sub + "&override=0", s).body, "result"), "1");
  EXPECT_EQ(state_of(post(api("/file/copy"), "fileid=" + id + "&targetid=" + sub + "&override=0", s)), "3009");
  EXPECT_EQ(state_of(post(api("/file/move"), "fileid=" + id + "&targetid=1&override=0", s)), "-3");
  EXPECT_EQ(state_of(post(api("/file/rename"), "fileid=" + id + "&filename=a%2Fb", s)), "3004");
  EXPECT_EQ(json_field(post(api("/file/move"), "fileid=" + id + "&targetid=" + sub + "&override=1", s).body, "result"), "1");
  EXPECT_NE(get(api("/file/listrandom/" + sub + "/LOGO//0/10"), s).body.find("big.bin"), std::string::npos);
  EXPECT_EQ(json_field(post(api("/file/delete"), "fileid=" + id, s).body, "result"), "1");
  EXPECT_EQ(state_of(post(api("/file/delete"), "fileid=" + id, s)), "3016");
}

TEST_F(E2E, StreamRefusesChunksOutOfOrderAndForeignTokens) {
  auto s = login("alice");
  auto create = post(api("/file/preupload"), "dirid=1&filename=o.bin&size=65536&over%5Fride=0&lastmodifytime=1", s);
  // The file id is the text before the first '|' of the preupload answer.
  std::string id = create.body.substr(0, create.body.find('|'));
  std::string token = create.cookie("TOKEN");
  auto open = [&](const std::string& tok, const std::string& range) {
    return post(file("/idtv1/stream/open/" + id),
                "stream_type=write&stream_range=bytes%3D" + range + "&token=" + tok + "&chunk_size=32768", s);
  };
  // Only the leading "code=NNNN" of the status header is compared. A wrong token gives 4001, and a
  // range ending at 65536 (one past the last byte) gives 4004.
  EXPECT_EQ(open("wrong", "0-65535").headers["x-velmorws-idt-status"].substr(0, 9), "code=4001");
  EXPECT_EQ(open(token, "0-65536").headers["x-velmorws-idt-status"].substr(0, 9), "code=4004");
  auto ok = open(token, "0-65535");
  std::string sid = json_field(ok.body, "stream_id");
  auto write = [&](int seq, const std::string& range, size_t len, const Session& who) {
    return http->request("POST", file("/idtv1/stream/write/" + id), std::string(len, 'x'),
                         {"x-velmorws-idt-chunk-range:" + range, "x-velmorws-idt-stream-id:" + sid,
                          "x-velmorws-idt-chunk-sequence:" + std::to_string(seq)},
                         who.cookie());
  };
  // Sequence 1 before 0 gives 4003. A 100-byte body for a 32768-byte range gives 4000, a range not
  // starting at 0 gives 4004, and bob's session gives 4002. Only the proper chunk, with code 2000,
  // is accepted.
  EXPECT_EQ(write(1, "bytes=32768-65535", 32768, s).headers["x-velmorws-idt-status"].substr(0, 9), "code=4003");
  EXPECT_EQ(write(0, "bytes=0-32767", 100, s).headers["x-velmorws-idt-status"].substr(0, 9), "code=4000");
  EXPECT_EQ(write(0, "bytes=1-32768", 32768, s).headers["x-velmorws-idt-status"].substr(0, 9), "code=4004");
  EXPECT_EQ(write(0, "bytes=0-32767", 32768, login("bob")).headers["x-velmorws-idt-status"].substr(0, 9), "code=4002");
  EXPECT_EQ(write(0, "bytes=0-32767", 32768, s).headers["x-velmorws-idt-status"].substr(0, 9), "code=2000");
  post(file("/idtv1/stream/close/" + id), "stream_id=" + sid, s);
  // Half the bytes: the commit is refused.
  EXPECT_EQ(get(api("/file/uploadover/" + id + "/0?product=smb&t=" + token), s).body, "0");
}

// Each upload block pairs 32768 bytes with a range like "0-32768", so here the end is one past the
// last byte. The first half survives the restart: uploadover still refuses with "0", and the
// second block is accepted. A block past the 65536-byte size gives 416. After both halves, the
// commit gives "1" and r.bin is listed.
TEST_F(E2E, HalfDoneUploadSurvivesRestart) {
  auto s = login("alice");
  std::string data(65536, 'q');
  auto create = post(api("/file/preupload"), "dirid=1&filename=r.bin&size=65536&over%5Fride=0&lastmodifytime=1", s);
  std::string id = create.body.substr(0, create.body.find('|'));
  std::string token = create.cookie("TOKEN");
  auto block = [&](const std::string& range) {
    return http->request("POST", file("/file/uploadblock/" + id + ".bin/a=" + s.auth + "&t=" + token + "&random=5"),
                         std::string(32768, 'q'), {"range:bytes=" + range, "x-velmor-range:bytes=" + range}, s.cookie());
  };
  EXPECT_EQ(json_field(block("0-32768").body, "result"), "1");
  restart();
  EXPECT_EQ(get(api("/file/uploadover/" + id + "/0?product=smb&t=" + token), s).body, "0");
  EXPECT_EQ(block("32768-65536").status, 200);
  EXPECT_EQ(block("32769-65537").status, 416);
  EXPECT_EQ(get(api("/file/uploadover/" + id + "/0?product=smb&a=" + s.auth + "&t=" + token), s).body, "1");
  EXPECT_NE(get(api("/file/listrandom/1/LOGO/title/0/10"), s).body.find("r.bin"), std::string::npos);
}

// Before sharing, bob gets 2002 both for the new folder and for alice's root. An unknown user id
// gives 1212 and user id 1 gives 5001. With privilege 2208 bob sees the folder with alice as owner
// but cannot create in it (2014). After an edit to 2272 he can. Once bob cancels the share, the
// folder is closed to him again.
TEST_F(E2E, SharingGrantsOnlyTheSharedPrivilege) {
  auto alice = login("alice"), bob = login("bob");
  std::string dir = json_field(post(api("/directory/create"), "parentid=1&dirname=team", alice).body, "id");
  EXPECT_EQ(state_of(get(api("/directory/listandcount/" + dir), bob)), "2002");
  EXPECT_EQ(state_of(get(api("/directory/listandcount/1"), bob)), "2002");
  auto contacts = post(api("/contact/list/LOGO/timedesc/1/20"), "", alice);
  // The first userid after the "list" key is taken as bob's.
  std::string bob_id = json_field(contacts.body.substr(contacts.body.find("\"list\"")), "userid");
  EXPECT_EQ(state_of(post(api("/share/addsharedir"), "dirid=" + dir + "&userid=999&privilege=2208", alice)), "1212");
  EXPECT_EQ(state_of(post(api("/share/addsharedir"), "dirid=" + dir + "&userid=1&privilege=2208", alice)), "5001");
  EXPECT_EQ(json_field(post(api("/share/addsharedir"), "dirid=" + dir + "&userid=" + bob_id + "&privilege=2208", alice).body,
                       "result"), "1");
  auto shared = get(api("/directory/listandcount/0"), bob);
  EXPECT_NE(shared.body.find("\"ownername\":\"alice\""), std::string::npos) << shared.body;
  EXPECT_EQ(state_of(post(api("/directory/create"), "parentid=" + dir + "&dirname=x", bob)), "2014");  // download only
  EXPECT_EQ(json_field(post(api("/share/editsharedir"), "dirid=" + dir + "&userid=" + bob_id + "&privilege=2272", alice).body,
                       "result"), "1");
  EXPECT_EQ(json_field(post(api("/directory/create"), "parentid=" + dir + "&dirname=x", bob).body, "result"), "1");
  EXPECT_NE(get(api("/share/diraccess/" + dir + "/LOGO/timedesc/1/10"), alice).body.find("\"uname\":\"bob\""), std::string::npos);
  EXPECT_EQ(json_field(post(api("/share/cancelsharedir"), "dirid=" + dir, bob).body, "result"), "1");
  EXPECT_EQ(state_of(get(api("/directory/listandcount/" + dir), bob)), "2002");
}

// The code lets a guest log in and learn the folder id. With the guest's session, listing the
// folder gives 2005 and the ordinary preupload gives 3021. Only the access-code preupload, with
// the guest's auth as its code, and the following block and commit work. The uploaded g.txt then
// appears in alice's folder.
TEST_F(E2E, UploadCodeOpensOnlyItsFolderForUploads) {
  auto alice = login("alice");
  std::string dir = json_field(post(api("/directory/create"), "parentid=1&dirname=inbox", alice).body, "id");
  auto made = get(api("/accesscode/createcode/" + dir), alice);
  std::string code = json_field(made.body, "code"), code_id = json_field(made.body, "id");
  ASSERT_FALSE(code.empty()) << made.body;
  EXPECT_NE(get(api("/accesscode/listsingle/" + dir + "/TEXT/timedesc"), alice).body.find(code), std::string::npos);
  auto login_r = http->request("POST", api("/accesscode/login"), "code=" + code, {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(json_field(login_r.body, "dirid"), dir);
  Session guest{login_r.cookie("AUTH_PRO"), login_r.cookie("PHPSESSID")};
  EXPECT_EQ(state_of(get(api("/directory/listandcount/" + dir), guest)), "2005");
  EXPECT_EQ(state_of(post(api("/file/preupload"), "dirid=" + dir + "&filename=a&size=3", guest)), "3021");
  auto create = post(api("/accesscode/preupload"), "code=" + guest.auth + "&filename=g.txt&size=3&over%5Fride=0&lastmodifytime=1", guest);
  std::string id = create.body.substr(0, create.body.find('|'));
  std::string token = create.cookie("TOKEN");
  auto w = http->request("POST", file("/file/uploadblock/" + id + ".txt/a=" + guest.auth + "&t=" + token + "&random=1"), "abc",
                         {"range:bytes=0-3"}, guest.cookie());
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(post(api("/accesscode/uploadover"), "fileid=" + id + "&code=" + guest.auth + "&token=" + token, guest).body, "1");
  EXPECT_NE(get(api("/file/listrandom/" + dir + "/LOGO/title/0/10"), alice).body.find("g.txt"), std::string::npos);
  // An expired code closes the door, for new logins and for the open session.
  EXPECT_EQ(json_field(post(api("/accesscode/editcode"), "codeid=" + code_id + "&expiration=2001-01-01 00:00:00", alice).body, "result"), "1");
  EXPECT_EQ(state_of(http->request("POST", api("/accesscode/login"), "code=" + code, {"Content-Type: application/x-www-form-urlencoded"})), "6101");
  EXPECT_EQ(post(api("/accesscode/preupload"), "code=" + guest.auth + "&filename=h&size=3", guest).status, 401);
  // Mail for the code is still sent after expiry. An address with CR LF gives 1002.
  EXPECT_EQ(json_field(post(api("/accesscode/sendtoemail"), "code=" + code + "&emailvalue=x@y.example&content=hi&codeid=" + code_id, alice).body, "result"), "1");
  EXPECT_EQ(state_of(post(api("/accesscode/sendtoemail"), "code=" + code + "&emailvalue=bad%0D%0Ax&content=hi&codeid=" + code_id, alice)), "1002");
  // Addresses as the user types them, separated by commas: one mail to all, or none.
  EXPECT_EQ(state_of(post(api("/accesscode/sendtoemail"), "code=" + code + "&emailvalue=a@y.example,bad&content=hi&codeid=" + code_id, alice)), "1002");
  EXPECT_EQ(json_field(post(api("/accesscode/sendtoemail"), "code=" + code + "&emailvalue=a@y.example, b@y.example,&content=hi&codeid=" + code_id, alice).body, "result"), "1");
  EXPECT_EQ(json_field(post(api("/accesscode/delete"), "codeids=" + code_id, alice).body, "result"), "1");
  std::vector<std::string> mails;
  // Exactly two mails reach the outbox: the single address, and the list joined into one To
  // header.
  for (const auto& e : std::filesystem::directory_iterator(data_dir + "/outbox")) mails.push_back(zeph::test::ReadFile(e.path()));
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(std::count_if(mails.begin(), mails.end(), [](const std::string& m) { return m.find("\r\nTo: a@y.example, b@y.example\r\n") != std::string::npos; }), 1);
}

// The link from getcodes works with password "pw" and the detail shows dist 1. A second getcodes
// by alice gives 6001, and bob gets 3016. A wrong password gives 403. After one download the link
// answers 410, until changecodes raises the count to 5. After removecodes the link gives 404.
TEST_F(E2E, LinksHonourPasswordAndDownloadCount) {
  auto alice = login("alice"), bob = login("bob");
  std::string id = upload(alice, "1", "l.txt", "link-data");
  auto made = post(api("/file/getcodes/" + id + "/1"), "linkpwd=pw", alice);
  std::string url = json_field(made.body, "url");
  ASSERT_FALSE(url.empty()) << made.body;
  EXPECT_EQ(state_of(get(api("/file/getcodes/" + id + "/1"), alice)), "6001");
  EXPECT_EQ(state_of(get(api("/file/getcodes/" + id + "/1"), bob)), "3016");
  auto detail = get(api("/file/clientlinkdetail/" + id), alice);
  EXPECT_EQ(json_field(detail.body, "dist"), "1");
  EXPECT_EQ(json_field(detail.body, "linkpwd"), "pw");
  EXPECT_EQ(http->request("GET", url + "?pwd=no").status, 403);
  auto got = http->request("GET", url + "?pwd=pw");
  EXPECT_EQ(got.body, "link-data");
  EXPECT_EQ(http->request("GET", url + "?pwd=pw").status, 410);  // one download allowed
  std::string link_id = json_field(get(api("/file/listrandom/1/LOGO/share/0/10"), alice).body, "linkid");
  EXPECT_EQ(json_field(get(api("/file/changecodes/" + link_id + "/5"), alice).body, "result"), "1");
  EXPECT_EQ(http->request("GET", url + "?pwd=pw").status, 200);
  EXPECT_EQ(json_field(post(api("/file/sendlink"), "email=x@y.example&link=" + url + "&filename=l.txt", alice).body, "result"), "1");
  EXPECT_EQ(json_field(get(api("/file/removecodes/" + link_id), alice).body, "result"), "1");
  EXPECT_EQ(http->request("GET", url + "?pwd=pw").status, 404);
}

// A wrong admin token gives 403. error=0.5 makes listrandom fail every second request, in a fixed
// order. drop=1 closes the connection so curl reports an error, and clear=1 restores normal
// answers.
TEST_F(E2E, FaultsTransferLogAndRequestLog) {
  auto s = login("alice");
  std::string admin = "X-Admin-Token: " + emu->lines["admin_token"];
  auto set = [&](const std::string& form, const std::string& token) {
    return http->request("POST", api("/admin/faults"), form, {"Content-Type: application/x-www-form-urlencoded", token});
  };
  EXPECT_EQ(set("endpoint=file/listrandom&error=0.5", "X-Admin-Token: wrong").status, 403);
  EXPECT_EQ(set("endpoint=file/listrandom&error=0.5", admin).status, 200);
  std::vector<long> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(get(api("/file/listrandom/1/LOGO/title/0/10"), s).status);
  EXPECT_EQ(statuses, (std::vector<long>{200, 503, 200, 503}));  // deterministic
  set("endpoint=directory/countfiles&drop=1", admin);
  EXPECT_NE(get(api("/directory/countfiles/1"), s).code, CURLE_OK);
  set("clear=1", admin);
  EXPECT_EQ(get(api("/directory/countfiles/1"), s).status, 200);

  // transfer.log keeps the reported fields but not the Token value.
  EXPECT_EQ(json_field(post(api("/errorlog.php"), "log=OS=1.0.0.1\tFileName=a\tAuth=" + s.auth + "\tToken=sekrit", s).body, "result"), "1");
  std::ifstream tl(data_dir + "/transfer.log");
  std::string transfer((std::istreambuf_iterator<char>(tl)), {});
  EXPECT_NE(transfer.find("FileName=a"), std::string::npos);
  EXPECT_EQ(transfer.find("sekrit"), std::string::npos);
  get(file("/file/md5sum/1?a=" + s.auth + "&t=sekrit&random=1"), s);
  std::ifstream rl(data_dir + "/requests.log");
  std::string requests((std::istreambuf_iterator<char>(rl)), {});
  // requests.log masks the a and t query values as "***", and alice's auth never appears in it.
  EXPECT_NE(requests.find("/file/md5sum/1?a=***&t=***&random=1"), std::string::npos) << requests;
  EXPECT_EQ(requests.find(s.auth), std::string::npos);
}

TEST_F(E2E, RefusesOversizedAndMalformedBodies) {
  auto s = login("alice");
  // 5 MiB of form data gives 413, and a form body labelled as JSON gives 400. A non-numeric page
  // offset still answers 200, with state 3000.
  EXPECT_EQ(post(api("/directory/create"), std::string(5 << 20, 'a'), s).status, 413);
  auto garbage = http->request("POST", api("/directory/create"), "parentid=1&dirname=x",
                               {"Content-Type: application/json"}, s.cookie());
  EXPECT_EQ(garbage.status, 400);
  EXPECT_EQ(get(api("/file/listrandom/1/LOGO/title/x/10"), s).status, 200);
  EXPECT_EQ(state_of(get(api("/file/listrandom/1/LOGO/title/x/10"), s)), "3000");
}

// Writes an update description and a signature file into a temporary folder named by process id.
// It passes that folder with --updates before the base SetUp starts the emulator, and removes the
// folder only after the emulator has stopped.
class UpdatesTest : public EmulatorTest {
 protected:
  void SetUp() override {
    updates = "/tmp/zeph-emu-updates-" + std::to_string(getpid());
    std::filesystem::create_directories(updates);
    std::ofstream(updates + "/ZEPH400.xml") << "<root><version>1.0.0.2</version><description>x</description></root>";
    std::ofstream(updates + "/ZEPH400.exe.sig") << "signature bytes";
    extra_args = {"--updates", updates};
    EmulatorTest::SetUp();
  }
  void TearDown() override {
    EmulatorTest::TearDown();
    std::filesystem::remove_all(updates);
  }
  std::string updates;
};

// Files in the updates folder are served without a session, and the query after ".xml?" does not
// matter. A name not in the folder gives 404, whether it is a .dll or a .sig.
TEST_F(UpdatesTest, ServesUpdateDocumentsWithoutSession) {
  auto r = http->request("GET", api("/ZEPH400.xml?12345"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("1.0.0.2"), std::string::npos);
  EXPECT_EQ(http->request("GET", api("/VelmorDiagnosis.dll?1")).status, 404);
  auto sig = http->request("GET", api("/ZEPH400.exe.sig"));
  EXPECT_EQ(sig.status, 200);
  EXPECT_EQ(sig.body, "signature bytes");
  EXPECT_EQ(http->request("GET", api("/VelmorDiagnosis.dll.sig")).status, 404);
}

}  // namespace
}  // namespace zeph::emulator::test
