// DataStoreRemote_AsyncCallParameters: the record of one queued call of a store that runs
// its operations on worker threads (DataStoreRemoteImplBase), one derived record per
// operation number:
//
//   0 ListSubContainersAndItemCount  "%1%"              7 OpenItem      "%1%: Read|Write"
//   1 ListSubItems  "%1%: first-(first+count),order"    8 DeleteItem    "%1%"
//   2 CreateContainer "%1%->%2%"                        9 RenameItem    "%1%->%2%"
//   3 DeleteContainer "%1%"                            10 MoveItem      "%1%: %2%->%3%"
//   4 RenameContainer "%1%->%2%"                       11 CompleteItem  "%1%"
//   5 MoveContainer "%1%: %2%->%3%"                    12 ReadItem      "%1%: off-(off+len)"
//   6 CreateItem "%1%->%2%"                            13 WriteItem     "%1%: off-(off+len)"
//
// (%1% is the first argument's path, or a name where the argument is one.)
//
// Ownership: the record owns copies of the call's arguments and one reference to its Pending
// result. Destroying a record whose result is still Pending cancels the result, so a caller
// waiting on it is released even when the pool drops the record unrun.
//
// Threads: a record is built on the caller's thread and then used by one worker only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data_store_remote.h"

namespace zeph {

class CallGate;
class DataStoreRemoteImplBase;

// The operation name of number 0-13 ("ListSubContainersAndItemCount", ...); "" otherwise.
const char* AsyncCallOperationName(std::int32_t operation);

class DataStoreRemote_AsyncCallParameters {
 public:
  DataStoreRemote_AsyncCallParameters(DataStoreRemoteImplBase* owner, std::int32_t operation);
  virtual ~DataStoreRemote_AsyncCallParameters();
  DataStoreRemote_AsyncCallParameters(const DataStoreRemote_AsyncCallParameters&) = delete;
  DataStoreRemote_AsyncCallParameters& operator=(const DataStoreRemote_AsyncCallParameters&) =
      delete;

  // Appends "Name(parameters)" for the log.
  void Describe(std::string& out) const;
  std::string Description() const {
    std::string s;
    Describe(s);
    return s;
  }

  // Worker side: runs the body through the owner unless `gate` is closed (then kAborted),
  // logs a failure, completes the result.
  void Run();

  DataStoreRemoteImplBase* owner;
  std::int32_t operation;
  RefPtr<AsyncResult> result;
  std::shared_ptr<CallGate> gate;

 protected:
  // The parameters by the record's format.
  virtual void DescribeParameters(std::string& out) const = 0;
};

#define ZEPH_ASYNC_CALL_RECORD(Name, Number)                                        \
  class DataStoreRemote_AsyncCallParameters_##Name                                  \
      : public DataStoreRemote_AsyncCallParameters {                                \
   public:                                                                          \
    static constexpr std::int32_t kOperation = Number;                              \
    explicit DataStoreRemote_AsyncCallParameters_##Name(DataStoreRemoteImplBase* o) \
        : DataStoreRemote_AsyncCallParameters(o, Number) {}                         \
                                                                                    \
   protected:                                                                       \
    void DescribeParameters(std::string& out) const override;                       \
                                                                                    \
   public:

ZEPH_ASYNC_CALL_RECORD(ListSubContainersAndItemCount, 0)
  ContainerInfo folder;
};
ZEPH_ASYNC_CALL_RECORD(ListSubItems, 1)
  ContainerInfo folder;
  std::int32_t first = 0;
  std::int32_t count = 0;
  ItemSortOrder order = ItemSortOrder::kTitle;
};
ZEPH_ASYNC_CALL_RECORD(CreateContainer, 2)
  ContainerInfo parent;
  ContainerInfo newFolder;
};
ZEPH_ASYNC_CALL_RECORD(DeleteContainer, 3)
  ContainerInfo folder;
};
ZEPH_ASYNC_CALL_RECORD(RenameContainer, 4)
  ContainerInfo folder;
  std::string newName;
};
ZEPH_ASYNC_CALL_RECORD(MoveContainer, 5)
  ContainerInfo folder;
  ContainerInfo sourceParent;
  ContainerInfo targetParent;
  std::int32_t option = 0;
};
ZEPH_ASYNC_CALL_RECORD(CreateItem, 6)
  ContainerInfo parent;
  ItemInfo file;
  std::int32_t option = 0;
};
ZEPH_ASYNC_CALL_RECORD(OpenItem, 7)
  ItemInfo file;
  std::int32_t mode = kOpenRead;
};
ZEPH_ASYNC_CALL_RECORD(DeleteItem, 8)
  ItemInfo file;
};
ZEPH_ASYNC_CALL_RECORD(RenameItem, 9)
  ItemInfo file;
  std::string newName;
};
ZEPH_ASYNC_CALL_RECORD(MoveItem, 10)
  ItemInfo file;
  ContainerInfo sourceParent;
  ContainerInfo targetParent;
  std::int32_t option = 0;
};
ZEPH_ASYNC_CALL_RECORD(CompleteItem, 11)
  ItemInfo file;
  std::int32_t option = 0;
};
ZEPH_ASYNC_CALL_RECORD(ReadItem, 12)
  ItemInfo file;
  std::int64_t offset = 0;
  std::int32_t length = 0;
};
ZEPH_ASYNC_CALL_RECORD(WriteItem, 13)
  ItemInfo file;
  Buffer data;
  std::int64_t offset = 0;
  std::int32_t length = 0;
};

#undef ZEPH_ASYNC_CALL_RECORD

}  // namespace zeph
