/*
 * Gives Task its destructor and BaseRecord, which fills kind, task id and family id (0 without a
 * family).
 */
#include "transfer/task.h"

#include "transfer/task_family.h"

namespace zeph {

Task::~Task() = default;

TaskRecord Task::BaseRecord() const {
  TaskRecord record;
  record.kind = kind_;
  record.taskId = id_;
  record.familyId = family_ ? family_->id() : 0;
  return record;
}

}  // namespace zeph
