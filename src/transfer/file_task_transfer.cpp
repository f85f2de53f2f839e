// FileTask, step 4: the groups of blocks through the remote side's streams.
#include <algorithm>
#include <array>
#include <cctype>

#include "core/log_mgr.h"
#include "security/crypto_api.h"
#include "security/encrypted_file.h"
#include "transfer/file_task.h"
#include "transfer/store_call.h"
#include "transfer/task_family.h"

namespace zeph {

namespace {

constexpr const char* kTag = "FileTask";

// Compares hex digests ignoring case, so "ab12" matches "AB12"; strings of different lengths never
// match.
bool SameHex(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// One outstanding operation for a block: `writing` tells whether `r` is the source read or the
// destination write. That picks the store for Cancel and decides what a completion does next.
struct FileTask::Flight {
  std::uint32_t block = 0;
  bool writing = false;
  RefPtr<AsyncResult> r;
};

// A group's blocks run from group * kBlocksPerGroup to the next group's first block, cut at
// BlockCount(), so the last group may be shorter.
bool FileTask::GroupHasPending(std::uint32_t group) const {
  const std::uint32_t end =
      std::min<std::uint32_t>((group + 1) * kBlocksPerGroup, BlockCount());
  for (std::uint32_t b = group * kBlocksPerGroup; b < end; ++b)
    if (pendingBlocks_[b]) return true;
  return false;
}

bool FileTask::AnyPending() const {
  return std::find(pendingBlocks_.begin(), pendingBlocks_.end(), true) != pendingBlocks_.end();
}

// An empty string means the group has no open stream.
std::string FileTask::StreamOf(std::uint32_t group) {
  std::lock_guard<std::mutex> guard(streamsLock_);
  auto it = streams_.find(group);
  return it == streams_.end() ? std::string() : it->second;
}

// Marks every block of the group pending again and rolls progress back by the lengths of the
// blocks that had been done. The group is flagged for NextBlock and its kept enciphered bytes are
// dropped, since its digest must cover a fresh pass. Save runs only when something was undone.
void FileTask::RestartGroup(std::uint32_t group) {
  const std::uint32_t end =
      std::min<std::uint32_t>((group + 1) * kBlocksPerGroup, BlockCount());
  std::int64_t done = 0;
  for (std::uint32_t b = group * kBlocksPerGroup; b < end; ++b) {
    if (!pendingBlocks_[b]) done += BlockLength(b);
    pendingBlocks_[b] = true;
  }
  if (group < groupsToCheck_.size()) groupsToCheck_[group] = true;
  groupBytes_.erase(group);
  if (done > 0) {
    Report(TaskEvent::kProgressRollback, done);
    Save();
  }
}

// Each group with a pending block starts again from its first block, and any stream left open for
// it is closed unchecked. Groups with nothing pending stay unflagged, so NextBlock never visits
// them.
void FileTask::RestartPartialGroups(Event& stop) {
  groupsToCheck_.assign(GroupCount(), false);
  for (std::uint32_t g = 0; g < GroupCount(); ++g) {
    if (!GroupHasPending(g)) continue;
    RestartGroup(g);  // from its first block; what was done of it is taken back
    CloseGroup(g, false, stop);
  }
  groupBytes_.clear();
  lastGroupStartTick_ = std::chrono::steady_clock::now();
  groupThrottle_ = false;
}

// Scans flagged groups in order for the first pending block that is not in flight. Inside a group
// a block may start only once the block before it is done. Example: with first and first+1 done,
// first+2 in flight and first+3 pending, first+3 is found, but the group is passed over because
// first+2 is still pending. A group's first block also waits until groupThrottle has passed since
// the last group opened.
bool FileTask::NextBlock(const std::vector<Flight>& flights, std::uint32_t* block) {
  if (Enciphers() && !flights.empty()) return false;  // one request at a time
  auto inFlight = [&](std::uint32_t b) {
    return std::any_of(flights.begin(), flights.end(),
                       [b](const Flight& f) { return f.block == b; });
  };
  for (std::uint32_t g = 0; g < GroupCount(); ++g) {
    if (!groupsToCheck_[g]) continue;
    const std::uint32_t first = g * kBlocksPerGroup;
    const std::uint32_t end = std::min<std::uint32_t>(first + kBlocksPerGroup, BlockCount());
    std::uint32_t b = first;
    while (b < end && !(pendingBlocks_[b] && !inFlight(b))) ++b;
    if (b == end) continue;
    if (b != first) {
      // Blocks of one group travel in order, one at a time.
      if (pendingBlocks_[b - 1]) {
        LogTrace(kTag, "File Task Context : %p,第%u组第%u块读写,但前一块%u未完成",
                 static_cast<void*>(this), g, b, b - 1);
        // When enciphering, no other group starts while this one waits for its previous block.
        if (Enciphers()) return false;
        continue;  // another group may go on meanwhile
      }
    } else if (groupThrottle_ &&
               std::chrono::steady_clock::now() - lastGroupStartTick_ < timing_.groupThrottle) {
      return false;
    }
    *block = b;
    return true;
  }
  return false;
}

Status FileTask::StartRead(std::uint32_t block, const std::string& streamId,
                           RefPtr<AsyncResult>* r) {
  IDataStoreRemote& source = family()->source()->remote();
  const std::int64_t offset = static_cast<std::int64_t>(block) * blockSize_;
  // Downloads read through the group's stream, passing the block's index in its group. An
  // enciphered upload reads the plain range that yields this encrypted block rather than the range
  // at block * blockSize_.
  if (IsDownload())
    return source.ReadChunk(sourceFile_, streamId, offset, BlockLength(block),
                            static_cast<std::int32_t>(block % kBlocksPerGroup), r);
  if (Enciphers()) {
    const PlainRange range =
        EncryptedBlockPlainRange(block, static_cast<std::uint64_t>(sourceFile_.size));
    return source.ReadItem(sourceFile_, static_cast<std::int64_t>(range.offset),
                           static_cast<std::int32_t>(range.length), r);
  }
  return source.ReadItem(sourceFile_, offset, BlockLength(block), r);
}

// A download writes into the local item at the block's offset; an upload sends the chunk through
// the group's stream with its index in the group.
Status FileTask::StartWrite(std::uint32_t block, const std::string& streamId, Buffer data,
                            RefPtr<AsyncResult>* r) {
  IDataStoreRemote& dest = family()->destination()->remote();
  const std::int64_t offset = static_cast<std::int64_t>(block) * blockSize_;
  const std::int32_t length = BlockLength(block);
  if (IsDownload()) return dest.WriteItem(destinationFile_, std::move(data), offset, length, r);
  return dest.WriteChunk(destinationFile_, streamId, std::move(data), offset, length,
                         static_cast<std::int32_t>(block % kBlocksPerGroup), r);
}

// Creates the cipher on first use and appends the enciphered block to its group's kept bytes,
// which LocalGroupMd5 hashes in place of rereading the file. On failure `data` is left unchanged.
Status FileTask::Encipher(std::uint32_t block, Buffer* data) {
  if (!cipher_) cipher_ = std::make_unique<CryptoAPI>();
  Buffer out;
  Status s = EncryptFileBlock(*cipher_, family()->PasswordText(), block, data->data(),
                              data->size(), &out);
  if (Failed(s)) return s;
  Buffer& kept = groupBytes_[block / kBlocksPerGroup];
  kept.insert(kept.end(), out.begin(), out.end());
  *data = std::move(out);
  return kOk;
}

// Produces the digest that is compared with the server's: for enciphered uploads the hash of the
// bytes sent, otherwise a fresh read of the group's whole span from the local file.
Status FileTask::LocalGroupMd5(std::uint32_t group, Event& stop, std::string* hex) {
  if (Enciphers()) {
    const Buffer& kept = groupBytes_[group];
    *hex = CryptoAPI::Md5Hex(kept.data(), kept.size());
    return kOk;
  }
  // Read back from the local file: what is on the disk is what counts.
  DataStore& local = IsDownload() ? *family()->destination() : *family()->source();
  const ItemInfo file = IsDownload() ? destinationFile_ : sourceFile_;
  const std::int64_t offset = GroupOffset(group);
  const auto length = static_cast<std::int32_t>(GroupLength(group));
  ReadItemTuple t;
  Status s = CallStore(local, stop, [&](AsyncResultOut o) {
    return local.remote().ReadItem(file, offset, length, o);
  }, &t);
  if (Failed(s)) return s;
  const auto& bytes = std::get<1>(t);
  // A missing or short read fails rather than hashing a partial group.
  if (!bytes || bytes->size() != static_cast<std::size_t>(length)) return kFail;
  *hex = CryptoAPI::Md5Hex(bytes->data(), bytes->size());
  return kOk;
}

// The stream is removed from streams_ under the lock before it is closed; a group without one
// returns kOk at once. Without `check` the close result is ignored. With it, an empty server
// digest restarts an unenciphered group, a mismatch restarts the group and counts a failure, and a
// match clears the group's flag, its kept bytes and failureCount.
Status FileTask::CloseGroup(std::uint32_t group, bool check, Event& stop) {
  std::string streamId;
  {
    std::lock_guard<std::mutex> guard(streamsLock_);
    auto it = streams_.find(group);
    if (it == streams_.end()) return kOk;
    streamId = it->second;
    streams_.erase(it);
  }
  groupThrottle_ = false;
  DataStore& remote = RemoteStore();
  const ItemInfo item = StreamItem();
  CloseStreamTuple t;
  Status s = CallStore(remote, stop, [&](AsyncResultOut o) {
    return remote.remote().CloseStream(item, streamId, o);
  }, &t);
  if (!check) return kOk;
  if (Failed(s)) return s;
  const std::string& server = std::get<2>(t);
  std::string local;
  if (server.empty()) {
    if (!Enciphers()) {
      RestartGroup(group);
      return kOk;
    }
  } else {
    s = LocalGroupMd5(group, stop, &local);
    if (Failed(s)) return s;
    if (!SameHex(server, local)) {
      LogTrace(kTag, "File Task Context : %p,第%u组校验失败,服务器md5:%s -- 本地md5:%s",
               static_cast<void*>(this), group, server.c_str(), local.c_str());
      RestartGroup(group);
      // A group that never verifies counts towards the failures in a row.
      return ++failureCount > 9 ? kTooManyBlockFailures : kOk;
    }
  }
  groupsToCheck_[group] = false;
  groupBytes_.erase(group);
  failureCount = 0;
  return kOk;
}

// Waits retryWait first and returns false if stop is set meanwhile. Otherwise the group is closed
// unchecked and restarted. Once failureCount passes 9, the counter is reset, the error reported
// and stop set, and false tells the caller to cancel its flights.
bool FileTask::OnBlockFailure(std::uint32_t group, Event& stop) {
  if (stop.Wait(timing_.retryWait)) return false;
  CloseGroup(group, false, stop);
  RestartGroup(group);
  if (++failureCount > 9) {
    failureCount = 0;
    Report(TaskEvent::kError, kTooManyBlockFailures);
    stop.Set();
    return false;
  }
  return true;
}

// Returns 0 when stopped or given up, -1 when every block is done, and after a failed open
// OnError's result or -1. Each round fills up to kMaxInFlight flights from NextBlock, then waits
// for stop or any completion. Each finished read then becomes a write, and each finished write a
// done block; the group is checked after its last block.
std::int32_t FileTask::Transfer(Event& stop) {
  if (pendingBlocks_.size() != BlockCount()) pendingBlocks_.assign(BlockCount(), true);
  RestartPartialGroups(stop);
  std::vector<Flight> flights;
  // Reads are cancelled on the source store, writes on the destination.
  auto cancelAll = [&] {
    for (Flight& f : flights) {
      DataStore& store = f.writing ? *family()->destination() : *family()->source();
      store.remote().Cancel(f.r.get());
    }
    flights.clear();
  };
  auto fail = [&](std::uint32_t group) {
    if (OnBlockFailure(group, stop)) return true;
    cancelAll();
    return false;
  };

  while (AnyPending() && !stop.IsSet()) {
    bool openFailed = false;
    while (flights.size() < kMaxInFlight && !stop.IsSet()) {
      std::uint32_t b = 0;
      if (!NextBlock(flights, &b)) break;
      const std::uint32_t g = b / kBlocksPerGroup;
      std::string streamId = StreamOf(g);
      // A group's first block opens a new stream over the whole group; a stream still recorded for
      // that group is closed unchecked first.
      if (b % kBlocksPerGroup == 0) {
        if (!streamId.empty()) CloseGroup(g, false, stop);  // a stale stream of this group
        DataStore& remote = RemoteStore();
        const ItemInfo item = StreamItem();
        const std::int32_t direction = IsDownload() ? kStreamDownload : kStreamUpload;
        const std::int64_t offset = GroupOffset(g);
        const std::int64_t length = GroupLength(g);
        const std::string token = Token();
        OpenStreamTuple t;
        Status s = CallStore(remote, stop, [&](AsyncResultOut o) {
          return remote.remote().OpenStream(item, direction, offset, length, token,
                                            static_cast<std::int32_t>(blockSize_), o);
        }, &t);
        if (stop.IsSet()) break;
        if (Failed(s)) {
          cancelAll();
          const std::int32_t r = OnError(s, stop, timing_.openRetryWait);
          return r >= 0 ? r : -1;  // -1: Execute runs the transfer again
        }
        lastGroupStartTick_ = std::chrono::steady_clock::now();
        groupThrottle_ = true;
        streamId = std::get<1>(t);
        if (streamId.empty()) {
          LogTrace(kTag, "File Task Context : %p,开始第%u组第%u块读写,打开流失败",
                   static_cast<void*>(this), g, b);
          openFailed = true;
          break;
        }
        std::lock_guard<std::mutex> guard(streamsLock_);
        streams_[g] = streamId;
      } else if (streamId.empty()) {
        RestartGroup(g);  // its stream is gone: the group starts over
        continue;
      }
      if (b % kBlocksPerGroup == 0) groupBytes_.erase(g);
      RefPtr<AsyncResult> r;
      if (Failed(StartRead(b, streamId, &r)) || !r) {
        if (!fail(g)) return 0;
        continue;
      }
      flights.push_back(Flight{b, false, std::move(r)});
    }
    if (stop.IsSet()) break;
    if (flights.empty()) {
      // Nothing may start now (a stream without id, or a group waiting for its turn).
      if (stop.Wait(openFailed ? timing_.openRetryWait : timing_.retryWait)) break;
      continue;
    }

    std::vector<Event*> events{&stop};
    for (Flight& f : flights) events.push_back(&f.r->event());
    Event::WaitAny(events, timing_.completionWait);
    if (stop.IsSet()) break;

    // The index advances only past unfinished flights, since erasing moves the next flight into
    // slot i.
    for (std::size_t i = 0; i < flights.size();) {
      if (!flights[i].r->event().IsSet()) {
        ++i;
        continue;
      }
      Flight f = std::move(flights[i]);
      flights.erase(flights.begin() + static_cast<std::ptrdiff_t>(i));
      const std::uint32_t b = f.block;
      const std::uint32_t g = b / kBlocksPerGroup;
      if (!f.writing) {
        std::shared_ptr<Buffer> data;
        Status s;
        if (IsDownload()) {
          ReadChunkTuple t;
          s = ReadResult(*f.r, &t);
          data = std::get<1>(t);
        } else {
          ReadItemTuple t;
          s = ReadResult(*f.r, &t);
          data = std::get<1>(t);
        }
        // A read counts only with data of exactly the block's length, checked after enciphering.
        if (Succeeded(s) && !data) s = kFail;
        if (Succeeded(s) && Enciphers()) s = Encipher(b, data.get());
        if (Succeeded(s) && data->size() != static_cast<std::size_t>(BlockLength(b)))
          s = kFail;
        RefPtr<AsyncResult> w;
        if (Succeeded(s)) s = StartWrite(b, StreamOf(g), std::move(*data), &w);
        if (Failed(s) || !w) {
          if (!fail(g)) return 0;
          continue;
        }
        flights.push_back(Flight{b, true, std::move(w)});
        continue;
      }
      StatusTuple t;
      if (Failed(ReadResult(*f.r, &t))) {
        if (!fail(g)) return 0;
        continue;
      }
      pendingBlocks_[b] = false;
      Save();
      Report(TaskEvent::kProgress, BlockLength(b));
      // A block ends its group when the next index starts a new group or lies past the file's last
      // block.
      const bool lastOfGroup = (b + 1) % kBlocksPerGroup == 0 || b + 1 == BlockCount();
      if (!lastOfGroup) continue;
      Status c = CloseGroup(g, true, stop);
      if (stop.IsSet()) break;
      // Repeated digest mismatches end the transfer: the counter is reset, the error reported and
      // stop set.
      if (c == kTooManyBlockFailures) {
        failureCount = 0;
        Report(TaskEvent::kError, kTooManyBlockFailures);
        stop.Set();
        break;
      }
      if (Failed(c) && !fail(g)) return 0;
    }
  }
  if (stop.IsSet()) {
    cancelAll();
    return 0;
  }
  step_ = kStepComplete;
  Save();
  Report(TaskEvent::kProgress, 0);
  return -1;
}

// Returns 1 in every case and does nothing without transfer state. Finished groups lose their
// flag; each unfinished one is restarted from its first block and its stream closed unchecked,
// with an event that is never set.
std::int32_t FileTask::Finish(Event&) {
  if (pendingBlocks_.size() != BlockCount() || step_ < kStepCreated) return 1;
  // Streams are closed whatever the executor's stop event says: the service should not keep
  // them open for a task that has gone.
  Event never;
  groupsToCheck_.resize(GroupCount(), false);
  for (std::uint32_t g = 0; g < GroupCount(); ++g) {
    if (!GroupHasPending(g)) {
      groupsToCheck_[g] = false;
      continue;
    }
    RestartGroup(g);
    CloseGroup(g, false, never);
  }
  return 1;
}

}  // namespace zeph
