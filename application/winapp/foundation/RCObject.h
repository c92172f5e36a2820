// Reference-counted objects behind COM-style interfaces.
//
// A class T derives from RCObjectRootEx<ThreadModel> and from its interfaces, and says which
// identifiers it answers with a FindInterface member:
//
//   class Foo : public RCObjectRootEx<RCObjectMultiThreadModel>, public IFoo {
//    public:
//     void* FindInterface(REFIID iid) { return InterfaceMap<Foo, IFoo, IUnknown>::Find(this, iid); }
//     static void OnUnknownInterface() { PELMOR_REPORT_INTERNAL_ERROR(); }  // optional
//     bool Setup(const Param& p);                                             // optional
//   };
//
// RCObject2<Foo, Param> is the most-derived class: it supplies QueryInterface, AddRef and
// Release, deletes the object at count 0, and its Create runs Setup. A class that declares no
// FindInterface answers E_NOINTERFACE to every identifier, IID_IUnknown included.
// A class with `static constexpr bool kUseBlockPool = true;` takes its storage from its own block
// pool (FixedBlockPool.h) instead of the heap.
//
// The other members of the family:
// - RCObject2WithoutDeleting<T>: static singletons; Release never deletes.
// - RCObject2Ex<T, Param>: objects built from interface parts (InterfaceImpl<I>, InterfaceImpl2,
//   InterfaceImpl3, InterfaceImplWithFinalRelease); every part counts on the object's count.
// - RCObject<I>: a self-contained counted base answering IID_IUnknown only.
// - RCObjectWithoutDeleting<I>: a counted base for objects embedded in another object; at count 0
//   it calls FinalRelease instead of deleting.
// - Window objects: WndRCObject.h.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/com/unknown.h"
#include "platform/win/report.h"

// The empty creation parameter.
struct NullStruct {};

// Plain increment and decrement.
struct RCObjectSingleThreadModel {
  using Count = long;
  static long Increment(Count& c) { return ++c; }
  static long Decrement(Count& c) { return --c; }
  static long Load(const Count& c) { return c; }
};

// Interlocked increment and decrement.
struct RCObjectMultiThreadModel {
  using Count = std::atomic<long>;
  static long Increment(Count& c) { return c.fetch_add(1, std::memory_order_relaxed) + 1; }
  static long Decrement(Count& c) { return c.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  static long Load(const Count& c) { return c.load(std::memory_order_acquire); }
};

// The reference count of a counted object, 0 after construction.
template <class ThreadModel>
class RCObjectRootEx {
 public:
  using ThreadModelType = ThreadModel;

  long InternalAddRef() { return ThreadModel::Increment(refCount_); }
  long InternalRelease() { return ThreadModel::Decrement(refCount_); }
  long RefCount() const { return ThreadModel::Load(refCount_); }

 protected:
  RCObjectRootEx() = default;
  ~RCObjectRootEx() = default;

 private:
  typename ThreadModel::Count refCount_{0};
};

using RCObjectRoot = RCObjectRootEx<RCObjectSingleThreadModel>;

// Looks up an identifier among interfaces I... of T, in the order given. IUnknown in the list
// answers with T's first interface.
template <class T, class... I>
struct InterfaceMap {
  template <class First, class... Rest>
  static IUnknown* FirstOf(T* self) {
    if constexpr (std::is_same_v<First, IUnknown>) {
      static_assert(sizeof...(Rest) > 0, "IUnknown alone needs another interface before it");
      return FirstOf<Rest...>(self);
    } else {
      return static_cast<First*>(self);
    }
  }

  static void* Find(T* self, REFIID iid) {
    void* found = nullptr;
    (void)((iid == uuidof<I>() ? (found = Cast<I>(self), true) : false) || ...);
    return found;
  }

 private:
  template <class J>
  static void* Cast(T* self) {
    if constexpr (std::is_same_v<J, IUnknown>)
      return FirstOf<I...>(self);
    else
      return static_cast<J*>(self);
  }
};

namespace pelmor::detail {
template <class T>
concept HasFindInterface = requires(T* t, REFIID iid) {
  { t->FindInterface(iid) } -> std::convertible_to<void*>;
};
template <class T>
concept ReportsUnknownInterface = requires { T::OnUnknownInterface(); };

// Shared QueryInterface of the most-derived classes.
template <class T>
HRESULT QueryInterfaceOf(T* self, REFIID iid, void** out, ULONG (*addRef)(T*)) {
  if (!out) return E_POINTER;
  void* p = nullptr;
  if constexpr (HasFindInterface<T>) p = self->FindInterface(iid);
  if (p) {
    addRef(self);
    *out = p;
    return S_OK;
  }
  *out = nullptr;
  if constexpr (ReportsUnknownInterface<T>) T::OnUnknownInterface();
  return E_NOINTERFACE;
}

// Runs T's setup step with the creation argument, when T has one.
template <class T, class Param>
bool RunSetup(T* obj, const Param& p) {
  if constexpr (std::is_same_v<Param, NullStruct>) {
    if constexpr (requires { obj->Setup(); })
      return obj->Setup();
    else
      return true;
  } else {
    return obj->Setup(p);
  }
}
}  // namespace pelmor::detail

// The most-derived class of an ordinary counted object.
template <class T, class Param = NullStruct>
class RCObject2 final : public T {
 public:
  using T::T;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return pelmor::detail::QueryInterfaceOf<T>(this, iid, out, [](T* t) -> ULONG {
      return static_cast<ULONG>(t->InternalAddRef());
    });
  }
  ULONG AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
  ULONG Release() override {
    const long n = this->InternalRelease();
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  virtual ~RCObject2() = default;

  // Makes the object, runs its setup step and hands out one reference through *out (T or one
  // of its bases). False, with *out untouched, when there is no storage or the setup failed.
  template <class Out>
  static bool Create(Out** out, const Param& p = Param{}) {
    auto* obj = new (std::nothrow) RCObject2();
    if (!obj) return false;
    obj->AddRef();
    if (!pelmor::detail::RunSetup<T, Param>(obj, p)) {
      obj->Release();
      return false;
    }
    *out = static_cast<Out*>(obj);
    return true;
  }

  // Pooled classes (T::kUseBlockPool) take their storage from the class's block pool.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t size) = delete;
};

// Most-derived class of a static singleton: Release never deletes.
template <class T, class Param = NullStruct>
class RCObject2WithoutDeleting final : public T {
 public:
  using T::T;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return pelmor::detail::QueryInterfaceOf<T>(this, iid, out, [](T* t) -> ULONG {
      return static_cast<ULONG>(t->InternalAddRef());
    });
  }
  ULONG AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
  ULONG Release() override { return static_cast<ULONG>(this->InternalRelease()); }
};

// The base of every interface part. AddRef and Release of a part reach the object's count
// through OwnerAddRef and OwnerRelease, which the most-derived class fills in.
class InterfaceImplBase {
 public:
  virtual ~InterfaceImplBase() = default;
  virtual ULONG OwnerAddRef() = 0;
  virtual ULONG OwnerRelease() = 0;
  // Called when the outside references of a part that counts them (InterfaceImplWithFinalRelease)
  // drop to 0; the most-derived class forwards it to T::OnFinalRelease(part) when T has one.
  virtual void OwnerFinalRelease(InterfaceImplBase* part) {}
};

// One part implementing interface I.
template <class I>
class InterfaceImpl : public I, public InterfaceImplBase {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return OwnerAddRef(); }
  ULONG Release() override { return OwnerRelease(); }

 protected:
  InterfaceImpl() = default;
  ~InterfaceImpl() override = default;
};

// One part implementing two interfaces.
template <class I1, class I2>
class InterfaceImpl2 : public I1, public I2, public InterfaceImplBase {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return OwnerAddRef(); }
  ULONG Release() override { return OwnerRelease(); }

 protected:
  InterfaceImpl2() = default;
  ~InterfaceImpl2() override = default;
};

// One part implementing three interfaces.
template <class I1, class I2, class I3>
class InterfaceImpl3 : public I1, public I2, public I3, public InterfaceImplBase {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return OwnerAddRef(); }
  ULONG Release() override { return OwnerRelease(); }

 protected:
  InterfaceImpl3() = default;
  ~InterfaceImpl3() override = default;
};

// A part that also counts its own outside references. When they drop to 0 the owner hears of it
// (OwnerFinalRelease, with the object still alive) before the object's count is lowered, so the
// object learns that its last outside user has gone while it may still be held internally.
template <class ThreadModel, class I>
class InterfaceImplWithFinalRelease : public InterfaceImpl<I> {
 public:
  ULONG AddRef() override {
    const ULONG n = this->OwnerAddRef();
    ThreadModel::Increment(partCount_);
    return n;
  }
  ULONG Release() override {
    if (ThreadModel::Decrement(partCount_) == 0) this->OwnerFinalRelease(this);
    return this->OwnerRelease();
  }
  long PartRefCount() const { return ThreadModel::Load(partCount_); }

 protected:
  InterfaceImplWithFinalRelease() = default;
  ~InterfaceImplWithFinalRelease() override = default;

 private:
  typename ThreadModel::Count partCount_{0};
};

namespace pelmor::detail {
template <class T>
concept HasFinalReleaseHook = requires(T* t, InterfaceImplBase* part) { t->OnFinalRelease(part); };
}  // namespace pelmor::detail

// The most-derived class of an object built from interface parts. T derives from
// RCObjectRootEx<ThreadModel> and from InterfaceImpl... parts and may declare
//   void OnFinalRelease(InterfaceImplBase* part);
// for its InterfaceImplWithFinalRelease parts. The object has no QueryInterface of its own:
// clients only ever hold its parts, whose AddRef and Release reach the object-wide count.
template <class T, class Param = NullStruct>
class RCObject2Ex final : public T {
 public:
  using T::T;
  virtual ~RCObject2Ex() = default;

  ULONG ObjectAddRef() { return static_cast<ULONG>(this->InternalAddRef()); }
  ULONG ObjectRelease() {
    const long n = this->InternalRelease();
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  ULONG OwnerAddRef() override { return ObjectAddRef(); }
  ULONG OwnerRelease() override { return ObjectRelease(); }
  void OwnerFinalRelease(InterfaceImplBase* part) override {
    if constexpr (pelmor::detail::HasFinalReleaseHook<T>) T::OnFinalRelease(part);
  }

  // As RCObject2::Create; *out is one of T's parts (or an interface of one).
  template <class Out>
  static bool Create(Out** out, const Param& p = Param{}) {
    auto* obj = new (std::nothrow) RCObject2Ex();
    if (!obj) return false;
    obj->ObjectAddRef();
    if (!pelmor::detail::RunSetup<T, Param>(obj, p)) {
      obj->ObjectRelease();
      return false;
    }
    *out = static_cast<Out*>(obj);
    return true;
  }

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t size) = delete;
};

// A self-contained counted base that implements IUnknown (or the IUnknown of interface I) itself:
// QueryInterface answers IID_IUnknown only, the count is interlocked and Release deletes through
// the virtual destructor.
template <class I = IUnknown>
class RCObject : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(RCObjectMultiThreadModel::Increment(refCount_)); }
  ULONG Release() override {
    const long n = RCObjectMultiThreadModel::Decrement(refCount_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  virtual ~RCObject() = default;
  long RefCount() const { return RCObjectMultiThreadModel::Load(refCount_); }

 protected:
  RCObject() = default;

 private:
  RCObjectMultiThreadModel::Count refCount_{0};
};

// A counted base for objects embedded in another object, whose storage belongs to the enclosing
// object: Release never deletes; when the count reaches 0 it calls FinalRelease (empty unless
// overridden). QueryInterface answers IID_IUnknown only.
template <class I = IUnknown>
class RCObjectWithoutDeleting : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(RCObjectMultiThreadModel::Increment(refCount_)); }
  ULONG Release() override {
    const long n = RCObjectMultiThreadModel::Decrement(refCount_);
    if (n == 0) FinalRelease();
    return static_cast<ULONG>(n);
  }
  virtual ~RCObjectWithoutDeleting() = default;
  virtual void FinalRelease() {}
  long RefCount() const { return RCObjectMultiThreadModel::Load(refCount_); }

 protected:
  RCObjectWithoutDeleting() = default;

 private:
  RCObjectMultiThreadModel::Count refCount_{0};
};

#include "application/winapp/foundation/RCObjectPool.inl"
