/*
 * Names, describes and runs the queued calls of a store that works on worker threads. A record
 * gets a fresh result when it is built. A worker then calls Run, which passes through the record's
 * gate, lets the owner's ExecuteCall do the work, and completes the result with the returned
 * status. Describe wraps the record's own DescribeParameters text as "Name(...)" for the failure
 * log. The destructor cancels any result still held, so a record dropped unrun still ends its
 * result.
 */
#include "core/data_store_remote_async_call_parameters.h"

#include "core/data_store_remote_impl_base.h"
#include "core/log_mgr.h"

namespace zeph {

const char* AsyncCallOperationName(std::int32_t operation) {
  static const char* const kNames[] = {
      "ListSubContainersAndItemCount", "ListSubItems", "CreateContainer", "DeleteContainer",
      "RenameContainer", "MoveContainer", "CreateItem", "OpenItem", "DeleteItem", "RenameItem",
      "MoveItem", "CompleteItem", "ReadItem", "WriteItem"};
  // The bound 14 is the table's entry count, so a number outside 0-13 gives an empty name instead
  // of reading past the array.
  if (operation < 0 || operation >= 14) return "";
  return kNames[operation];
}

// The result is created with the record, so it exists before any worker runs the call.
DataStoreRemote_AsyncCallParameters::DataStoreRemote_AsyncCallParameters(
    DataStoreRemoteImplBase* o, std::int32_t op)
    : owner(o), operation(op), result(AsyncResult::Create()) {}

DataStoreRemote_AsyncCallParameters::~DataStoreRemote_AsyncCallParameters() {
  // A record destroyed before it ran (the pool dropped it) must not leave its caller waiting.
  if (result) result->Cancel();
}

void DataStoreRemote_AsyncCallParameters::Describe(std::string& out) const {
  out += AsyncCallOperationName(operation);
  out += '(';
  DescribeParameters(out);
  out += ')';
}

void DataStoreRemote_AsyncCallParameters::Run() {
  // The status starts as kAborted, so a missing gate or one whose Enter fails completes the result
  // as aborted without calling the owner.
  Status status = kAborted;
  if (gate && gate->Enter()) {
    try {
      status = owner->ExecuteCall(*this);
    } catch (...) {
      status = kUnexpected;
    }
    gate->Leave();
  }
  // The description is only built when the call failed.
  if (Failed(status)) LogWarn("DataStoreRemote", "Fail: Do %s, ret = %08X",
                              Description().c_str(), static_cast<unsigned>(status));
  result->Complete(status);
}

namespace {
// Prints the end as from+length, not the count: offset 100 and length 50 give "100-150".
void Range(std::string& out, std::int64_t from, std::int64_t length) {
  out += std::to_string(from);
  out += '-';
  out += std::to_string(from + length);
}
}  // namespace

void DataStoreRemote_AsyncCallParameters_ListSubContainersAndItemCount::DescribeParameters(
    std::string& out) const {
  out += folder.path;
}
void DataStoreRemote_AsyncCallParameters_ListSubItems::DescribeParameters(
    std::string& out) const {
  out += folder.path;
  out += ": ";
  Range(out, first, count);
  out += ',';
  // The sort order is logged as its integer value.
  out += std::to_string(static_cast<std::int32_t>(order));
}
void DataStoreRemote_AsyncCallParameters_CreateContainer::DescribeParameters(
    std::string& out) const {
  out += parent.path + "->" + newFolder.name;
}
void DataStoreRemote_AsyncCallParameters_DeleteContainer::DescribeParameters(
    std::string& out) const {
  out += folder.path;
}
void DataStoreRemote_AsyncCallParameters_RenameContainer::DescribeParameters(
    std::string& out) const {
  out += folder.path + "->" + newName;
}
void DataStoreRemote_AsyncCallParameters_MoveContainer::DescribeParameters(
    std::string& out) const {
  out += folder.path + ": " + sourceParent.path + "->" + targetParent.path;
}
void DataStoreRemote_AsyncCallParameters_CreateItem::DescribeParameters(
    std::string& out) const {
  out += parent.path + "->" + file.name;
}
void DataStoreRemote_AsyncCallParameters_OpenItem::DescribeParameters(std::string& out) const {
  // Every mode other than kOpenRead prints as "Write".
  out += file.path + ": " + (mode == kOpenRead ? "Read" : "Write");
}
void DataStoreRemote_AsyncCallParameters_DeleteItem::DescribeParameters(
    std::string& out) const {
  out += file.path;
}
void DataStoreRemote_AsyncCallParameters_RenameItem::DescribeParameters(
    std::string& out) const {
  out += file.path + "->" + newName;
}
void DataStoreRemote_AsyncCallParameters_MoveItem::DescribeParameters(std::string& out) const {
  out += file.path + ": " + sourceParent.path + "->" + targetParent.path;
}
void DataStoreRemote_AsyncCallParameters_CompleteItem::DescribeParameters(
    std::string& out) const {
  out += file.path;
}
void DataStoreRemote_AsyncCallParameters_ReadItem::DescribeParameters(std::string& out) const {
  out += file.path + ": ";
  Range(out, offset, length);
}
void DataStoreRemote_AsyncCallParameters_WriteItem::DescribeParameters(
    std::string& out) const {
  out += file.path + ": ";
  Range(out, offset, length);
}

}  // namespace zeph
