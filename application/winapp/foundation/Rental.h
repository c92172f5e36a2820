// Rental factories: large cache blocks are handed out by a factory and come back to it when
// their last reference goes, so the next renter gets a block whose memory is already there.
//
// A goods class derives from RentalGoods (usually through RentalGoodsOf<I>), has a default
// constructor, and clears itself in OnRent / drops what it references in OnReturn. Its factory is
// RentalFactory<T>; CreateRentalFactory makes one by class identifier from a table that the
// libraries of the goods classes fill with RegisterRentalGoodsClass.
#pragma once

#include <atomic>
#include <new>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

class RentalGoods;

struct IRentalFactoryCallback : IUnknown {
  virtual HRESULT ReturnGoods(RentalGoods* goods) = 0;

 protected:
  ~IRentalFactoryCallback() = default;
};

struct IRentalFactory : IClassFactory {
  static constexpr IID iid = MakeGuid("9B68B662-7178-41A6-9C19-57510594BAA4");
  // Destroys every idle goods object.
  virtual HRESULT FreeIdleGoods() = 0;
  // Does nothing.
  virtual HRESULT Reserved(DWORD, DWORD) = 0;

 protected:
  ~IRentalFactory() = default;
};

// The base of every rentable block. At count 0 a rented block is not destroyed but given back to
// its factory; a block that never came from a factory is deleted.
class RentalGoods : public IUnknown {
 public:
  // IID_IUnknown only; anything else is reported as an internal error.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  virtual ~RentalGoods();
  // Prepares the block for a new renter.
  virtual void OnRent() {}
  // Drops whatever the block references.
  virtual void OnReturn() {}

  long RefCount() const { return refCount_.load(std::memory_order_acquire); }

 protected:
  RentalGoods() = default;

 private:
  friend class RentalFactoryBase;
  std::atomic<long> refCount_{0};
  ComPtr<IRentalFactoryCallback> callback_;  // null while idle
  RentalGoods* link_ = nullptr;              // idle list
};

// A goods class answering interface I (and IID_IUnknown with the same object).
template <class I>
class RentalGoodsOf : public RentalGoods, public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == uuidof<I>()) {
      *out = static_cast<I*>(this);
      RentalGoods::AddRef();
      return S_OK;
    }
    return RentalGoods::QueryInterface(iid, out);
  }
  ULONG AddRef() override { return RentalGoods::AddRef(); }
  ULONG Release() override { return RentalGoods::Release(); }
};

class RentalFactoryBase : public IRentalFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Rents an idle block or a new one and asks it for iid. E_OUTOFMEMORY when no block can be
  // made; the QueryInterface result (the block destroyed) when it does not answer iid.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // Not supported: reported as an internal error, E_FAIL.
  HRESULT LockServer(BOOL lock) override;
  HRESULT FreeIdleGoods() override;
  HRESULT Reserved(DWORD, DWORD) override { return S_OK; }
  virtual ~RentalFactoryBase();

  // Blocks in existence (rented or idle) and blocks handed out.
  long CreatedCount();
  long RentedCount();
  long RefCount() const { return refCount_.load(std::memory_order_acquire); }

 protected:
  RentalFactoryBase() : callback_(this) {}
  // A new block; null when it cannot be made.
  virtual RentalGoods* CreateGoods() = 0;

 private:
  // The callback part that rented blocks hold; its count is the factory's.
  class X_IRentalFactoryCallback final : public IRentalFactoryCallback {
   public:
    explicit X_IRentalFactoryCallback(RentalFactoryBase* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner_->QueryInterface(iid, out); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT ReturnGoods(RentalGoods* goods) override { return owner_->ReturnGoods(goods); }

   private:
    RentalFactoryBase* owner_;
  };

  HRESULT ReturnGoods(RentalGoods* goods);

  X_IRentalFactoryCallback callback_;
  std::atomic<long> refCount_{0};
  long created_ = 0;                // guarded by lock_
  long rented_ = 0;                 // guarded by lock_
  RentalGoods* idle_ = nullptr;     // guarded by lock_, newest first
  pelmor::win::CriticalSection lock_;
};

template <class T>
class RentalFactory final : public RentalFactoryBase {
 protected:
  RentalGoods* CreateGoods() override {
    try {
      return new (std::nothrow) T();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
};

// Makes a new factory for one goods class (null when there is no storage).
using RentalFactoryMaker = RentalFactoryBase* (*)();

template <class T>
RentalFactoryBase* MakeRentalFactory() {
  return new (std::nothrow) RentalFactory<T>();
}

// Sets (or, with null, clears) the factory maker of a goods class.
void RegisterRentalGoodsClass(const CLSID& clsid, RentalFactoryMaker maker);

// A new factory for the goods class, asked for iid. REGDB_E_CLASSNOTREG for a class that has no
// maker, E_OUTOFMEMORY when there is no storage, else the factory's QueryInterface result (the
// factory destroyed on failure). outer and context are ignored.
HRESULT CreateRentalFactory(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

inline constexpr CLSID CLSID_UsbPacketCache = MakeGuid("3421151D-D43C-4FAC-AC4A-F1087CD3E27F");
inline constexpr CLSID CLSID_UsbAtomCache = MakeGuid("1F2C9C1D-4A32-4E2F-A9DE-6C7684D9EE97");
inline constexpr CLSID CLSID_SofBlockCache = MakeGuid("3E2612C1-7BD6-4EA8-87A9-AEB58CDFDB0F");
inline constexpr CLSID CLSID_TransactionCache = MakeGuid("6FF27C58-6998-49A8-B22F-96B76FE96864");
inline constexpr CLSID CLSID_UsbItemBlockCache = MakeGuid("B050EFC5-0FA5-419D-A9AC-2F3598D89B38");
