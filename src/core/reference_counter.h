// ReferenceCounter: an intrusive, thread-safe reference count, and RefPtr, the smart
// pointer that holds one reference.
//
// Ownership: a new object starts with one reference, owned by whoever created it. AddRef
// adds one; Release drops one and destroys the object (through its virtual destructor)
// when the count reaches 0 or less. RefPtr adopts or adds a reference and releases it when
// it goes away.
//
// Threads: AddRef and Release are atomic and may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace zeph {

class ReferenceCounter {
 public:
  ReferenceCounter() = default;
  virtual ~ReferenceCounter() = default;
  ReferenceCounter(const ReferenceCounter&) = delete;
  ReferenceCounter& operator=(const ReferenceCounter&) = delete;

  // Returns the new count.
  std::int32_t AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Returns the new count; at 0 or less the object has been destroyed.
  std::int32_t Release() {
    std::int32_t now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now <= 0) delete this;
    return now;
  }
  std::int32_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> count_{1};
};

// Holds one reference of a ReferenceCounter-derived object.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  // Adopt(): take over a reference the caller already owns (e.g. of a new object).
  static RefPtr Adopt(T* p) {
    RefPtr r;
    r.p_ = p;
    return r;
  }
  // Share(): add a reference of its own.
  static RefPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  RefPtr(const RefPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  RefPtr& operator=(RefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RefPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace zeph
