// The tree nodes of a store cache: Container (a folder) and Item (a file), the owning slot
// that holds a node (ObjectSlot) and the listing of a folder (ChildList).
//
// Ownership: every node is owned by exactly one ObjectSlot: the store's root slot or a slot
// of its parent's ChildList. Destroying a Container destroys its ChildList and with it the
// whole subtree. Callers never get nodes from a store cache, only copies of their info.
//
// Threads: not synchronised; the DataStore lock guards its tree.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/object_info.h"

namespace zeph {

class Object {
 public:
  virtual ~Object() = default;
  ObjectType type() const { return type_; }

 protected:
  explicit Object(ObjectType type) : type_(type) {}
  Object(const Object&) = default;
  Object(Object&&) = default;
  Object& operator=(const Object&) { return *this; }
  Object& operator=(Object&&) { return *this; }

 private:
  ObjectType type_;
};

// An owning, nullable pointer. An absent slot in a ChildList stands for an entry whose data
// has not been fetched yet. Assigning destroys the previous object.
template <class T>
class ObjectSlot {
 public:
  ObjectSlot() = default;
  explicit ObjectSlot(std::unique_ptr<T> object) : object_(std::move(object)) {}
  ObjectSlot(ObjectSlot&&) noexcept = default;
  ObjectSlot& operator=(ObjectSlot&&) noexcept = default;

  bool present() const { return object_ != nullptr; }
  T* get() const { return object_.get(); }
  T* operator->() const { return object_.get(); }
  T& operator*() const { return *object_; }
  void assign(std::unique_ptr<T> object) { object_ = std::move(object); }
  void reset() { object_.reset(); }
  std::unique_ptr<T> release() { return std::move(object_); }

 private:
  std::unique_ptr<T> object_;
};

class Container;
class Item;

// The listing of a folder: all its sub-folders (always present), then one slot per file,
// filled page by page. A child's position is its index in `containers`, or the length of
// `containers` plus its index in `items`.
struct ChildList {
  std::vector<ObjectSlot<Container>> containers;
  std::vector<ObjectSlot<Item>> items;
};

class Container : public Object {
 public:
  Container() : Object(ObjectType::kContainer) {}
  explicit Container(ContainerInfo i) : Object(ObjectType::kContainer), info(std::move(i)) {}
  Container(Container&&) = default;
  Container& operator=(Container&&) = default;

  ContainerInfo info;
  // Present exactly when the folder has been listed.
  ObjectSlot<ChildList> children;

  bool listed() const { return children.present(); }
};

class Item : public Object {
 public:
  Item() : Object(ObjectType::kItem) {}
  explicit Item(ItemInfo i) : Object(ObjectType::kItem), info(std::move(i)) {}
  Item(const Item&) = default;
  Item(Item&&) = default;
  Item& operator=(Item&&) = default;

  ItemInfo info;
};

}  // namespace zeph
