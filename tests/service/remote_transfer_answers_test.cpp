// The block and stream transfer operations against a loopback server that records every
// request (raw target, headers, body) and replies with a canned answer (status, body,
// Set-Cookie, protocol status header): the exact wire form of each operation and the status
// each kind of answer completes with, including answers the emulator never sends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "core/log_mgr.h"
#include "platform/program_version.h"
#include "service/remote/velmor_data_store_remote.h"
#include "support/canned_http_server.h"
#include "support/capturing_log_sink.h"
#include "support/loopback_session.h"

namespace zeph {
namespace {

using test::CannedAnswer;
using test::RecordedRequest;
using namespace std::chrono_literals;

// Exercises VelmorDataStoreRemote against a loopback CannedHttpServer, using the cookies "authv"
// and "sessv". A test either checks the last recorded request to pin down an operation's wire
// form, or queues an answer with `server_.Answer` and compares the status the operation completes
// with. `Run` also reads the result tuple, while `RunStatus` keeps only the status. Statuses are
// compared as unsigned values through `U`, so they can be written in hex. `SetUp` builds a fresh
// store and resets the shared parent folder and file records for each test.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

class RemoteTransferAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<VelmorDataStoreRemote>(
        test::LoopbackSessionValues(server_.base(), "authv", "sessv"));
    ASSERT_EQ(store_->initStatus(), kOk);
    // Ids 5 and 9 show up in the request targets and in the `dirid` field below.
    parent_.id = std::uint64_t{5};
    parent_.path = "/My Disk/f/";
    file_.id = std::uint64_t{9};
    file_.name = "a b.txt";
    file_.path = "/My Disk/f/a b.txt";
    file_.size = 100;
    // 1700000000 s after 1970, in 100 ns ticks counted from 1601. The create requests turn it back
    // into `lastmodifytime=1700000000`.
    file_.modifyTime = kUnixEpochAsFileTime + 1700000000LL * 10000000LL;
    // The version id is the file's transfer token; it appears as `t=tok` in the block request
    // targets.
    file_.versionId = std::string("tok");
  }

  template <class Tuple>
  Status Run(const std::function<Status(AsyncResultOut)>& start, Tuple* tuple) {
    RefPtr<AsyncResult> r;
    Status started = start(&r);
    if (Failed(started)) return started;
    EXPECT_TRUE(r && WaitForResult(*r, false, 20000ms));
    return r ? ReadResult(*r, tuple) : kUnexpected;
  }
  // For operations whose tuple the tests do not read: a failed result gives its status, and any
  // other final state counts as kOk.
  Status RunStatus(const std::function<Status(AsyncResultOut)>& start) {
    StatusTuple ignored;
    RefPtr<AsyncResult> r;
    Status started = start(&r);
    if (Failed(started)) return started;
    EXPECT_TRUE(r && WaitForResult(*r, false, 20000ms));
    return r->state() == AsyncState::kFailed ? r->status() : kOk;
  }

  test::CannedHttpServer server_;
  std::unique_ptr<VelmorDataStoreRemote> store_;
  ContainerInfo parent_;
  ItemInfo file_;
};

// Converts a status to unsigned so it can be compared with the hex constants in the tables.
std::uint32_t U(Status s) { return static_cast<std::uint32_t>(s); }

TEST_F(RemoteTransferAnswers, BlockRequestsHaveTheirExactWireForm) {
  const Buffer data(4096, 0x5A);
  struct Case {
    const char* name;
    std::function<Status(VelmorDataStoreRemote&, AsyncResultOut)> start;
    const char* method;
    const char* target;  // regular expression over the raw target
    const char* range;   // expected "range" and "x-velmor-range", empty for none
    std::string body;
    const char* contentType;
  };
  ItemInfo encrypted = file_;
  encrypted.encryption = EncryptionMark::kEncrypted;
  ItemInfo already = file_;
  already.encryption = EncryptionMark::kAlreadyEncrypted;
  // With mark 1, 20 header bytes are added to the 100-byte file, so 120 is sent. With mark 2 the
  // size stays at 100. Both send `sec=1`. `over%5Fride` follows the third argument, which is 1 in
  // the first case and 0 in the second.
  const Case cases[] = {
      {"create, mark 1: 20 header bytes, sec 1",
       [&](auto& s, auto o) { return s.CreateItem(parent_, encrypted, 1, o); }, "POST",
       "/file/preupload", "",
       "dirid=5&filename=a%20b%2Etxt&size=120&over%5Fride=1&lastmodifytime=1700000000&sec=1",
       "application/x-www-form-urlencoded"},
      {"create, mark 2: size unchanged, sec 1",
       [&](auto& s, auto o) { return s.CreateItem(parent_, already, 0, o); }, "POST",
       "/file/preupload", "",
       "dirid=5&filename=a%20b%2Etxt&size=100&over%5Fride=0&lastmodifytime=1700000000&sec=1",
       "application/x-www-form-urlencoded"},
      {"open", [&](auto& s, auto o) { return s.OpenItem(file_, kOpenRead, o); }, "GET",
       "/file/predownloadnoredirect/9", "", "", ""},
      {"block read ends inclusively",
       [&](auto& s, auto o) { return s.ReadItem(file_, 0, 4096, o); }, "GET",
       "/file/downloadblock/9\\?a=authv&t=tok&random=([0-9]+)", "bytes=0-4095", "", ""},
      {"block write ends exclusively, extension after the id",
       [&](auto& s, auto o) { return s.WriteItem(file_, data, 0, 4096, o); }, "POST",
       "/file/uploadblock/9\\.txt/a=authv&t=tok&random=([0-9]+)", "bytes=0-4096",
       std::string(data.begin(), data.end()), ""},
      {"commit carries the sec flag",
       [&](auto& s, auto o) { return s.CompleteItem(encrypted, 0, o); }, "GET",
       "/file/uploadover/9/1\\?product=smb&a=authv&t=tok", "", "", ""},
      {"checksum", [&](auto& s, auto o) { return s.Md5Sum(file_, o); }, "GET",
       "/file/md5sum/9\\?a=authv&t=tok&random=([0-9]+)", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<AsyncResult> r;
    // Only the request is checked, so each case just has to start and finish, whatever the answer.
    ASSERT_EQ(c.start(*store_, &r), kOk);
    ASSERT_TRUE(WaitForResult(*r, false, 20000ms));
    const RecordedRequest seen = server_.last();
    EXPECT_EQ(seen.method, c.method);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(seen.target, m, std::regex(c.target))) << seen.target;
    // Where the target carries a `random` parameter, its captured value must not exceed 32767.
    if (m.size() > 1) {
      EXPECT_LE(std::stoi(m[1].str()), 32767);
    }
    EXPECT_EQ(seen.header("range"), c.range);
    EXPECT_EQ(seen.header("x-velmor-range"), c.range);
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("Content-Type"), c.contentType);
    // Every request carries both session cookies from the loopback values.
    EXPECT_EQ(seen.header("Cookie"), "AUTH_PRO=authv;PHPSESSID=sessv");
  }
}

TEST_F(RemoteTransferAnswers, StreamRequestsHaveTheirExactWireForm) {
  std::string version = ProgramVersion();
  if (version.empty()) version = "0.0.0.0";
  // A 2000 protocol status makes the opens and the close complete normally.
  server_.Answer({200, "{\"result\":1}", "", "code=2000"});

  RefPtr<AsyncResult> r;
  // A download from offset 65536 for 1048576 bytes ends inclusively at 65536+1048576-1 = 1114111.
  // The token `t&k` is sent encoded as `t%26k`.
  ASSERT_EQ(store_->OpenStream(file_, kStreamDownload, 65536, 1048576, "t&k", 32768, &r), kOk);
  ASSERT_TRUE(WaitForResult(*r, false, 20000ms));
  EXPECT_EQ(server_.last().target, "/idtv1/stream/open/9");
  EXPECT_EQ(server_.last().body,
            "version=smb_" + version +
                "&stream_type=read&stream_range=bytes%3D65536-1114111"
                "&token_id=5c0e1f7a3b9d2468ac13579bdf02468e&token=t%26k&chunk_size=32768");
  r.reset();
  // An upload of 10 bytes from offset 0 gives the range 0-9 and `stream_type=write`.
  ASSERT_EQ(store_->OpenStream(file_, kStreamUpload, 0, 10, "tok", 32768, &r), kOk);
  ASSERT_TRUE(WaitForResult(*r, false, 20000ms));
  EXPECT_NE(server_.last().body.find("&stream_type=write&stream_range=bytes%3D0-9&"),
            std::string::npos);

  r.reset();
  ASSERT_EQ(store_->CloseStream(file_, "s1", &r), kOk);
  ASSERT_TRUE(WaitForResult(*r, false, 20000ms));
  EXPECT_EQ(server_.last().target, "/idtv1/stream/close/9");
  EXPECT_EQ(server_.last().body, "stream_id=s1");
  EXPECT_EQ(server_.last().header("Content-Type"), "application/x-www-form-urlencoded");

  // Read and write chunks differ only in method, target and body. Offset 32768 with length 100
  // gives 32768-32867 in all three range headers, and the sequence number 3 goes in its own
  // header.
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write chunk" : "read chunk");
    r.reset();
    ASSERT_EQ(write ? store_->WriteChunk(file_, "s1", Buffer(100, 1), 32768, 100, 3, &r)
                    : store_->ReadChunk(file_, "s1", 32768, 100, 3, &r),
              kOk);
    ASSERT_TRUE(WaitForResult(*r, false, 20000ms));
    const RecordedRequest seen = server_.last();
    EXPECT_EQ(seen.method, write ? "POST" : "GET");
    EXPECT_EQ(seen.target, write ? "/idtv1/stream/write/9" : "/idtv1/stream/read/9");
    for (const char* h : {"range", "x-velmor-range", "x-velmorws-idt-chunk-range"})
      EXPECT_EQ(seen.header(h), "bytes=32768-32867") << h;
    EXPECT_EQ(seen.header("x-velmorws-idt-stream-id"), "s1");
    EXPECT_EQ(seen.header("x-velmorws-idt-chunk-sequence"), "3");
    EXPECT_EQ(seen.body, write ? std::string(100, '\1') : std::string());
  }
}

TEST_F(RemoteTransferAnswers, RequestsRefusedBeforeSending) {
  ContainerInfo noId = parent_;
  noId.id = std::any();
  ItemInfo empty = file_;
  empty.size = 0;
  RefPtr<AsyncResult> r;
  // Every refusal below must happen before a request is sent, so the server's count is taken first
  // and compared at the end.
  const int before = server_.count();
  EXPECT_EQ(U(store_->CreateItem(noId, file_, 0, &r)), 0x800707D3u);
  EXPECT_EQ(U(store_->CreateItem(parent_, empty, 0, &r)), 0x80070BCCu);
  EXPECT_EQ(store_->OpenItem(file_, kOpenWrite, &r), kNotImplemented);
  // A stream id that would add header lines, and lengths that describe no bytes.
  EXPECT_EQ(store_->ReadChunk(file_, "s\r\nx-evil: 1", 0, 10, 0, &r), kInvalidArg);
  EXPECT_EQ(store_->WriteChunk(file_, "s\nx: 1", Buffer(10), 0, 10, 0, &r), kInvalidArg);
  EXPECT_EQ(store_->ReadItem(file_, 0, 0, &r), kInvalidArg);
  // The buffer holds 5 bytes but the length asks for 10.
  EXPECT_EQ(store_->WriteItem(file_, Buffer(5), 0, 10, &r), kInvalidArg);
  EXPECT_FALSE(r);
  EXPECT_EQ(server_.count(), before);
}

TEST_F(RemoteTransferAnswers, CreateAnswersMapToStatusesOrANewItem) {
  struct Case {
    CannedAnswer answer;
    std::uint32_t status;
  };
  // Bare numbers map by code, and -2 and -10 share a status; unlisted numbers such as -99 give
  // 0x804F0000. A JSON refusal maps 3021 to 0x80070000 + 0xBCD, but 2006 gives 0x80070050, the
  // same status as -4. An id with no TOKEN cookie, or a TOKEN cookie with no numeric id, also
  // gives 0x804F0000.
  const Case cases[] = {
      {{200, "-1", "", ""}, 0x804F0007u},
      {{200, "-2", "", ""}, 0x804F0009u},
      {{200, "-10", "", ""}, 0x804F0009u},
      {{200, "-3", "", ""}, 0x800700A1u},
      {{200, "-4", "", ""}, 0x80070050u},
      {{200, "-7", "", ""}, 0x800707D3u},
      {{200, "-99", "", ""}, 0x804F0000u},
      {{200, R"({"result":0,"state":3021,"errmsg":"no"})", "", ""}, 0x80070BCDu},
      {{200, R"({"result":0,"state":2006,"errmsg":"exists"})", "", ""}, 0x80070050u},
      {{200, "12345|x|https://files.example", "", ""}, 0x804F0000u},  // no TOKEN cookie
      {{200, "not a number", "TOKEN=abc; path=/", ""}, 0x804F0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    server_.Answer(c.answer);
    CreateItemTuple t;
    EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->CreateItem(parent_, file_, 0, o); }, &t)),
              c.status);
  }

  // A successful answer is "id|…|host". The id comes from the first field, the transfer host from
  // the last, and the transfer token from the TOKEN cookie.
  server_.Answer({200, "12345|x|https://files.example:8443", "TOKEN=abc; path=/", ""});
  CreateItemTuple t;
  ASSERT_EQ(Run([&](AsyncResultOut o) { return store_->CreateItem(parent_, file_, 0, o); }, &t), kOk);
  const ItemInfo& made = std::get<1>(t)->info;
  EXPECT_EQ(IdAsUint64(made.id), 12345u);
  EXPECT_EQ(VelmorDataStoreRemote::TransferToken(made), "abc");
  EXPECT_EQ(made.transferHost, "https://files.example:8443");
  // The path is the parent path plus the file name.
  EXPECT_EQ(made.path, "/My Disk/f/a b.txt");
  EXPECT_EQ(made.inState1, 1);
  EXPECT_EQ(made.size, 100);  // the requested record, not the size sent

  server_.Answer({200, "777", "TOKEN=abc", ""});  // no "|": no transfer host
  ASSERT_EQ(Run([&](AsyncResultOut o) { return store_->CreateItem(parent_, file_, 0, o); }, &t), kOk);
  EXPECT_EQ(IdAsUint64(std::get<1>(t)->info.id), 777u);
  EXPECT_EQ(std::get<1>(t)->info.transferHost, "");
}

TEST_F(RemoteTransferAnswers, OpenCommitAndChecksumAnswers) {
  OpenItemTuple open;
  // For an open, the body is the transfer host and the TOKEN cookie is the token.
  server_.Answer({200, "https://files.example", "TOKEN=tk9; path=/", ""});
  ASSERT_EQ(Run([&](AsyncResultOut o) { return store_->OpenItem(file_, kOpenRead, o); }, &open), kOk);
  EXPECT_EQ(std::any_cast<std::string>(std::get<1>(open)), "tk9");
  EXPECT_EQ(std::get<2>(open), "https://files.example");
  for (const char* cookie : {"TOKEN=deleted; path=/", ""}) {
    // A refusal with state 3016 gives 0x80070002 here, whether the TOKEN cookie is marked deleted
    // or missing. The same state from the checksum below gives 0x80070BC8.
    server_.Answer({200, R"({"result":0,"state":3016})", cookie, ""});
    EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->OpenItem(file_, kOpenRead, o); }, &open)),
              0x80070002u)
        << cookie;
  }

  // A commit succeeds only when the body is exactly "1". A "0", an empty body or a JSON success
  // body all give 0x80071B5A.
  for (auto [body, status] : {std::pair<const char*, std::uint32_t>{"1", 0u}, {"0", 0x80071B5Au},
                              {"", 0x80071B5Au}, {"{\"result\":1}", 0x80071B5Au}}) {
    server_.Answer({200, body, "", ""});
    EXPECT_EQ(U(RunStatus([&](AsyncResultOut o) { return store_->CompleteItem(file_, 0, o); })), status)
        << body;
  }

  TextTuple md5;
  server_.Answer({200, R"({"result":1,"md5sum":"ABCDEF"})", "", ""});
  ASSERT_EQ(Run([&](AsyncResultOut o) { return store_->Md5Sum(file_, o); }, &md5), kOk);
  EXPECT_EQ(std::get<1>(md5), "ABCDEF");
  server_.Answer({200, R"({"result":0,"state":3016,"errmsg":"gone"})", "", ""});
  RefPtr<AsyncResult> r;
  ASSERT_EQ(store_->Md5Sum(file_, &r), kOk);
  ASSERT_TRUE(WaitForResult(*r, false, 20000ms));
  // The checksum refusal follows 0x80070000 + 3016 and keeps the service's message.
  EXPECT_EQ(U(r->status()), 0x80070BC8u);
  EXPECT_EQ(r->message(), "gone");
  server_.Answer({200, R"({"result":0})", "", ""});
  // A failed result with no state gives the generic 0x804F0000.
  EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->Md5Sum(file_, o); }, &md5)), 0x804F0000u);
}

TEST_F(RemoteTransferAnswers, BlockReadsCopyExactlyTheLengthAndRefuseShortOnes) {
  // The 206 answer holds 5000 bytes, but only the 4096 asked for are kept.
  server_.Answer({206, std::string(5000, 'x'), "", ""});  // more than asked: cut at the length
  ReadItemTuple t;
  ASSERT_EQ(Run([&](AsyncResultOut o) { return store_->ReadItem(file_, 0, 4096, o); }, &t), kOk);
  EXPECT_EQ(std::get<1>(t)->size(), 4096u);
  // A 5-byte body for a 4096-byte read is refused rather than returned short.
  server_.Answer({200, "short", "", ""});
  EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->ReadItem(file_, 0, 4096, o); }, &t)),
            0x80071F43u);
  // An HTTP error gives 0x804F0000 plus the HTTP status: 403 is 0x193.
  server_.Answer({403, "denied", "", ""});
  EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->ReadItem(file_, 0, 4096, o); }, &t)),
            0x804F0193u);
}

TEST_F(RemoteTransferAnswers, StreamStatusHeaderDecides) {
  struct Case {
    const char* header;
    std::uint32_t status;
  };
  // The protocol status header alone decides the outcome, even when the body reports success.
  // Codes 4000 to 4005 map to 0x804F0010 to 0x804F0015, and 5000 maps to 0x804F0016. Any other
  // code, a missing code or no header gives 0x80070002; "code=20000" is not read as 2000.
  const Case cases[] = {
      {"code=2000; message=OK", 0u},       {"code=4000", 0x804F0010u}, {"code=4001", 0x804F0011u},
      {"code=4002", 0x804F0012u},          {"code=4003", 0x804F0013u}, {"code=4004", 0x804F0014u},
      {"code=4005", 0x804F0015u},          {"code=5000", 0x804F0016u}, {"code=4006", 0x80070002u},
      {"message=no code", 0x80070002u},    {"", 0x80070002u},          {"code=20000", 0x80070002u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    server_.Answer({200, R"({"result":1,"stream_id":"S7","chunk_sequence_next":"2","stream_md5":"M"})",
                    "", c.header});
    OpenStreamTuple open;
    EXPECT_EQ(U(Run([&](AsyncResultOut o) {
                return store_->OpenStream(file_, kStreamUpload, 0, 10, "tok", 32768, o);
              }, &open)),
              c.status);
    // On success the open yields the stream id, and "chunk_sequence_next" is parsed from the
    // string "2" into the number 2.
    if (c.status == 0) {
      EXPECT_EQ(std::get<1>(open), "S7");
      EXPECT_EQ(std::get<2>(open), 2);
    }
    CloseStreamTuple close;
    // The close and the chunk write use the same header mapping as the open.
    EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->CloseStream(file_, "S7", o); }, &close)),
              c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::get<2>(close), "M");
    }
    EXPECT_EQ(U(RunStatus([&](AsyncResultOut o) {
                return store_->WriteChunk(file_, "S7", Buffer(4, 0), 0, 4, 0, o);
              })),
              c.status);
  }
  // A chunk read checks the length first, then the protocol status.
  server_.Answer({200, "abcd", "", "code=4003"});
  ReadChunkTuple chunk;
  EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->ReadChunk(file_, "S7", 0, 4, 0, o); }, &chunk)),
            0x804F0013u);
  // The length is right but the header says 4003, so the protocol status wins.
  server_.Answer({200, "ab", "", "code=2000"});
  EXPECT_EQ(U(Run([&](AsyncResultOut o) { return store_->ReadChunk(file_, "S7", 0, 4, 0, o); }, &chunk)),
            0x80071F43u);
  // A short body with code 2000 fails on length; a longer body is cut to the 4 bytes asked for.
  server_.Answer({200, "abcdef", "", "code=2000"});
  ASSERT_EQ(Run([&](AsyncResultOut o) { return store_->ReadChunk(file_, "S7", 0, 4, 0, o); }, &chunk), kOk);
  EXPECT_EQ(std::string(std::get<1>(chunk)->begin(), std::get<1>(chunk)->end()), "abcd");
}

TEST_F(RemoteTransferAnswers, SessionAndTokenStayOutOfTheLog) {
  auto* sink = new test::CapturingLogSink();
  // The log manager is reset before the capturing sink is added and again after the text is read,
  // so that no other test logs into this sink. The text is copied out before the second reset,
  // since the sink belongs to the manager.
  LogMgr::Instance().ResetForTesting();
  LogMgr::Instance().AddSink(sink);  // the manager owns it from here
  file_.versionId = std::string("TOKSECRET");
  // Each operation below gets the 500 answer, which maps to 0x804F0000 + 0x1F4.
  server_.Answer({500, "broken", "", ""});
  for (auto start : std::initializer_list<std::function<Status(AsyncResultOut)>>{
           [&](AsyncResultOut o) { return store_->WriteItem(file_, Buffer(8, 0), 0, 8, o); },
           [&](AsyncResultOut o) { return store_->ReadItem(file_, 0, 8, o); },
           [&](AsyncResultOut o) { return store_->Md5Sum(file_, o); },
           [&](AsyncResultOut o) { return store_->CompleteItem(file_, 0, o); },
           [&](AsyncResultOut o) {
             return store_->OpenStream(file_, kStreamUpload, 0, 8, "TOKSECRET", 8, o);
           }}) {
    EXPECT_EQ(U(RunStatus(start)), 0x804F01F4u);
  }
  const std::string log = sink->text();
  LogMgr::Instance().ResetForTesting();
  // The request path must reach the log, but the transfer token and the auth cookie must not.
  EXPECT_NE(log.find("/file/uploadblock/9.txt/"), std::string::npos) << log;
  EXPECT_EQ(log.find("TOKSECRET"), std::string::npos) << log;
  EXPECT_EQ(log.find("authv"), std::string::npos) << log;
}

}  // namespace
}  // namespace zeph
