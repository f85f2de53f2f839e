// The block and stream transfer operations against the real emulator: a file of two and a
// half groups (32 KiB blocks, 32 blocks a group) goes up through create, one stream per
// group, the group MD5 and commit, on the file host the create answer names, and comes back
// through open, stream reads and block reads; a wrong group MD5 is seen; refusals map to
// their statuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <random>

#include "emulator/emulator_fixture.h"
#include "service/remote/velmor_data_store_remote.h"
#include "support/emulator_session.h"

namespace zeph {
namespace {

using emulator::test::EmulatorTest;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;
constexpr std::int32_t kBlock = 32768;
constexpr std::int64_t kGroup = kBlock * 32;
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

std::string Md5Hex(const std::string& data) {
  unsigned char out[16];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  static const char* d = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(d[out[i] >> 4]);
    hex.push_back(d[out[i] & 15]);
  }
  return hex;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(engine() & 0xFF);
  return data;
}

Buffer ToBuffer(const std::string& s, std::size_t at, std::size_t n) {
  return Buffer(s.begin() + static_cast<std::ptrdiff_t>(at),
                s.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Starts an operation and waits for it with a deadline; the status of the result, its tuple
// in *tuple.
template <class Tuple>
Status Await(const std::function<Status(AsyncResultOut)>& start, Tuple* tuple) {
  RefPtr<AsyncResult> r;
  Status started = start(&r);
  if (Failed(started)) return started;
  if (!r || !WaitForResult(*r, false, std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline)))
    return kAborted;
  return ReadResult(*r, tuple);
}

class RemoteTransferE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    SignIn("alice");
    // The session starts on the API host for its file requests too: the create answer must
    // move the data to the file host.
    VelmorSessionValues v = values_;
    v.fileBase = emu->lines.at("api_base");
    session_ = std::make_unique<VelmorDataStoreRemote>(v);
    ASSERT_EQ(session_->initStatus(), kOk);
    root_.id = rootId_;
    root_.path = "/My Disk/";
  }
  void TearDown() override {
    files_.reset();
    session_.reset();
    EmulatorTest::TearDown();
  }

  void SignIn(const std::string& user) {
    test::EmulatorSignIn in = test::SignInToEmulator(*emu, user);
    ASSERT_TRUE(in.ok);
    values_ = in.values;
    ASSERT_TRUE(in.rootId.has_value());
    rootId_ = *in.rootId;
  }

  ItemInfo NewFile(const std::string& name, std::int64_t size) const {
    ItemInfo f;
    f.name = name;
    f.size = size;
    f.modifyTime = kUnixEpochAsFileTime + 1700000000LL * 10000000LL;
    return f;
  }

  // Creates the file; on success moves files_ to the transfer host of the answer.
  Status Create(const ItemInfo& file, ItemInfo* made, std::int32_t overwrite = 0) {
    CreateItemTuple t;
    Status s = Await([&](AsyncResultOut o) { return session_->CreateItem(root_, file, overwrite, o); }, &t);
    if (Failed(s)) return s;
    *made = std::get<1>(t)->info;
    files_ = std::make_unique<VelmorDataStoreRemote>(*session_, made->transferHost);
    return files_->initStatus();
  }

  // Sends one group through a stream; returns the stream MD5 of the close answer.
  std::string SendGroup(const ItemInfo& file, const std::string& data, std::int64_t group) {
    const std::int64_t start = group * kGroup;
    const std::int64_t length = std::min<std::int64_t>(kGroup, static_cast<std::int64_t>(data.size()) - start);
    OpenStreamTuple open;
    EXPECT_EQ(Await([&](AsyncResultOut o) {
                return files_->OpenStream(file, kStreamUpload, start, length,
                                          VelmorDataStoreRemote::TransferToken(file), kBlock, o);
              }, &open), kOk);
    const std::string sid = std::get<1>(open);
    EXPECT_FALSE(sid.empty());
    std::int32_t seq = 0;
    for (std::int64_t at = start; at < start + length; at += kBlock, ++seq) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, start + length - at));
      StatusTuple w;
      EXPECT_EQ(Await([&](AsyncResultOut o) {
                  return files_->WriteChunk(file, sid, ToBuffer(data, at, n), at, n, seq, o);
                }, &w), kOk) << "group " << group << " chunk " << seq;
    }
    CloseStreamTuple close;
    EXPECT_EQ(Await([&](AsyncResultOut o) { return files_->CloseStream(file, sid, o); }, &close), kOk);
    EXPECT_EQ(std::get<1>(close), sid);
    return std::get<2>(close);
  }

  Status Commit(const ItemInfo& file) {
    StatusTuple t;
    return Await([&](AsyncResultOut o) { return session_->CompleteItem(file, 0, o); }, &t);
  }

  void SetFault(const std::string& form) {
    auto r = http->request("POST", api("/admin/faults"), form,
                           {"Content-Type: application/x-www-form-urlencoded",
                            "X-Admin-Token: " + emu->lines.at("admin_token")});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  VelmorSessionValues values_;
  std::uint64_t rootId_ = 0;
  ContainerInfo root_;
  std::unique_ptr<VelmorDataStoreRemote> session_;
  std::unique_ptr<VelmorDataStoreRemote> files_;  // on the file's transfer host
};

TEST_F(RemoteTransferE2E, GroupsGoUpByStreamAndComeBackByStreamAndBlock) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kGroup * 5 / 2), 7);
  ItemInfo file;
  ASSERT_EQ(Create(NewFile("big.bin", static_cast<std::int64_t>(data.size())), &file), kOk);
  EXPECT_EQ(file.transferHost, emu->lines.at("file_base"));
  EXPECT_FALSE(VelmorDataStoreRemote::TransferToken(file).empty());
  EXPECT_EQ(file.path, "/My Disk/big.bin");

  // The session's own file host is not the one named for this file.
  OpenStreamTuple wrongHost;
  EXPECT_TRUE(Failed(Await([&](AsyncResultOut o) {
    return session_->OpenStream(file, kStreamUpload, 0, kGroup, VelmorDataStoreRemote::TransferToken(file),
                                kBlock, o);
  }, &wrongHost)));

  for (std::int64_t g = 0; g < 3; ++g) {
    const std::int64_t start = g * kGroup;
    const auto length = std::min<std::int64_t>(kGroup, static_cast<std::int64_t>(data.size()) - start);
    EXPECT_EQ(Upper(SendGroup(file, data, g)),
              Md5Hex(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length))))
        << "group " << g;
  }
  TextTuple whole;
  ASSERT_EQ(Await([&](AsyncResultOut o) { return files_->Md5Sum(file, o); }, &whole), kOk);
  EXPECT_EQ(Upper(std::get<1>(whole)), Md5Hex(data));
  ASSERT_EQ(Commit(file), kOk);

  // Download: open names the file host and gives a read token.
  ItemInfo down = file;
  down.versionId = std::any();
  OpenItemTuple open;
  ASSERT_EQ(Await([&](AsyncResultOut o) { return session_->OpenItem(down, kOpenRead, o); }, &open), kOk);
  down.versionId = std::any_cast<std::string>(std::get<1>(open));
  EXPECT_EQ(std::get<2>(open), emu->lines.at("file_base"));
  VelmorDataStoreRemote reader(*session_, std::get<2>(open));

  std::string streamed;
  for (std::int64_t g = 0; g < 3; ++g) {
    const std::int64_t start = g * kGroup;
    const auto length = std::min<std::int64_t>(kGroup, static_cast<std::int64_t>(data.size()) - start);
    OpenStreamTuple s;
    ASSERT_EQ(Await([&](AsyncResultOut o) {
      return reader.OpenStream(down, kStreamDownload, start, length, VelmorDataStoreRemote::TransferToken(down),
                               kBlock, o);
    }, &s), kOk);
    std::int32_t seq = 0;
    for (std::int64_t at = start; at < start + length; at += kBlock, ++seq) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, start + length - at));
      ReadChunkTuple chunk;
      ASSERT_EQ(Await([&](AsyncResultOut o) { return reader.ReadChunk(down, std::get<1>(s), at, n, seq, o); },
                    &chunk), kOk);
      streamed.append(std::get<1>(chunk)->begin(), std::get<1>(chunk)->end());
    }
    CloseStreamTuple close;
    ASSERT_EQ(Await([&](AsyncResultOut o) { return reader.CloseStream(down, std::get<1>(s), o); }, &close), kOk);
    EXPECT_EQ(Upper(std::get<2>(close)),
              Md5Hex(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length))));
  }
  EXPECT_TRUE(streamed == data);

  std::string blocks;
  for (std::int64_t at = 0; at < static_cast<std::int64_t>(data.size()); at += kBlock) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(data.size()) - at));
    ReadItemTuple block;
    ASSERT_EQ(Await([&](AsyncResultOut o) { return reader.ReadItem(down, at, n, o); }, &block), kOk) << at;
    blocks.append(std::get<1>(block)->begin(), std::get<1>(block)->end());
  }
  EXPECT_TRUE(blocks == data);
}

TEST_F(RemoteTransferE2E, WrongGroupMd5IsSeenAndTheResentGroupCommits) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kBlock * 3 + 100), 11);
  ItemInfo file;
  ASSERT_EQ(Create(NewFile("checked.bin", static_cast<std::int64_t>(data.size())), &file), kOk);
  SetFault("endpoint=idtv1/stream/close&md5=1");
  EXPECT_NE(Upper(SendGroup(file, data, 0)), Md5Hex(data));
  SetFault("clear=1");
  EXPECT_EQ(Upper(SendGroup(file, data, 0)), Md5Hex(data));
  EXPECT_EQ(Commit(file), kOk);
}

TEST_F(RemoteTransferE2E, BlockUploadThenRefusals) {
  // Block upload (the exclusive range end, the extension in the path), checksum, commit.
  const std::string data = RandomBytes(static_cast<std::size_t>(kBlock + 1000), 3);
  ItemInfo file;
  ASSERT_EQ(Create(NewFile("blocks.txt", static_cast<std::int64_t>(data.size())), &file), kOk);
  StatusTuple w;
  EXPECT_EQ(Commit(file), kCommitFailed);  // nothing sent yet
  for (std::int64_t at = 0; at < static_cast<std::int64_t>(data.size()); at += kBlock) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(data.size()) - at));
    ASSERT_EQ(Await([&](AsyncResultOut o) { return files_->WriteItem(file, ToBuffer(data, at, n), at, n, o); }, &w),
              kOk);
  }
  TextTuple md5;
  ASSERT_EQ(Await([&](AsyncResultOut o) { return files_->Md5Sum(file, o); }, &md5), kOk);
  EXPECT_EQ(Upper(std::get<1>(md5)), Md5Hex(data));
  ASSERT_EQ(Commit(file), kOk);

  // The name exists now; a folder that does not exist; an empty file.
  ItemInfo again;
  EXPECT_EQ(Create(NewFile("blocks.txt", 10), &again), kFileExists);
  EXPECT_EQ(Create(NewFile("blocks.txt", 10), &again, 1), kOk);  // overwrite asked
  ContainerInfo gone = root_;
  gone.id = std::uint64_t{999999};
  CreateItemTuple t;
  EXPECT_EQ(Await([&](AsyncResultOut o) { return session_->CreateItem(gone, NewFile("x", 10), 0, o); }, &t),
            kNoParentFolder);
  EXPECT_EQ(Await([&](AsyncResultOut o) { return session_->CreateItem(root_, NewFile("x", 0), 0, o); }, &t),
            kEmptyUpload);

  // Opening a file that does not exist: the service answers TOKEN=deleted.
  ItemInfo missing = file;
  missing.id = std::uint64_t{999999};
  OpenItemTuple open;
  EXPECT_EQ(Await([&](AsyncResultOut o) { return session_->OpenItem(missing, kOpenRead, o); }, &open),
            kFileNotFound);

  // Stream protocol refusals: a chunk out of sequence, a stream that is not there.
  ItemInfo upload;
  ASSERT_EQ(Create(NewFile("seq.bin", kBlock * 2), &upload), kOk);
  OpenStreamTuple s;
  ASSERT_EQ(Await([&](AsyncResultOut o) {
    return files_->OpenStream(upload, kStreamUpload, 0, kBlock * 2, VelmorDataStoreRemote::TransferToken(upload),
                              kBlock, o);
  }, &s), kOk);
  EXPECT_EQ(static_cast<std::uint32_t>(Await([&](AsyncResultOut o) {
              return files_->WriteChunk(upload, std::get<1>(s), Buffer(kBlock, 1), kBlock, kBlock, 1, o);
            }, &w)),
            0x804F0013u);
  CloseStreamTuple close;
  EXPECT_EQ(static_cast<std::uint32_t>(Await([&](AsyncResultOut o) { return files_->CloseStream(upload, "nope", o); },
                                           &close)),
            0x804F0012u);
}

}  // namespace
}  // namespace zeph
