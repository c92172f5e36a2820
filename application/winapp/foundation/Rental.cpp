/*
 * Recycles blocks between renters. CreateRentalFactory looks up a maker in a shared table and
 * returns a factory; its CreateInstance takes a block from the idle list or makes one, and the
 * block's last Release sends it back through ReturnGoods. A rented block holds a reference on its
 * factory, so the factory lasts until the last one is back; an idle block holds none, or the two
 * would keep each other alive. The idle list and both counters change only under lock_.
 */
#include "application/winapp/foundation/Rental.h"

#include <mutex>
#include <vector>

#include "platform/win/report.h"

// ---- goods ----

HRESULT RentalGoods::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    RentalGoods::AddRef();
    return S_OK;
  }
  *out = nullptr;
  PELMOR_REPORT_INTERNAL_ERROR();
  return E_NOINTERFACE;
}

ULONG RentalGoods::AddRef() { return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG RentalGoods::Release() {
  const long n = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    if (IRentalFactoryCallback* cb = callback_.Get())
      cb->ReturnGoods(this);
    else
      delete this;
  }
  // A local copy, because the block may by now be deleted or rented again.
  return static_cast<ULONG>(n);
}

RentalGoods::~RentalGoods() = default;

// ---- factory ----

RentalFactoryBase::~RentalFactoryBase() { FreeIdleGoods(); }

HRESULT RentalFactoryBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IRentalFactory::iid || iid == IID_IClassFactory || iid == IID_IUnknown) {
    *out = static_cast<IRentalFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  PELMOR_REPORT_INTERNAL_ERROR();
  return E_NOINTERFACE;
}

ULONG RentalFactoryBase::AddRef() { return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG RentalFactoryBase::Release() {
  const long n = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT RentalFactoryBase::CreateInstance(IUnknown*, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock guard(lock_);
  RentalGoods* goods = idle_;
  if (goods) {
    idle_ = goods->link_;
    goods->link_ = nullptr;
  } else {
    goods = CreateGoods();
    if (!goods) return E_OUTOFMEMORY;
    ++created_;
  }
  // Set before QueryInterface takes the first reference, so the last Release finds its way back to
  // the factory.
  goods->callback_ = &callback_;
  goods->OnRent();
  const HRESULT hr = goods->QueryInterface(iid, out);
  if (FAILED(hr)) {
    // rented_ is not raised yet, so only created_ goes back: with 3 made and 2 rented, a failure
    // on the idle block leaves 2 and 2.
    --created_;
    delete goods;  // drops its reference on the factory; the caller still holds one
    return hr;
  }
  ++rented_;
  return S_OK;
}

HRESULT RentalFactoryBase::ReturnGoods(RentalGoods* goods) {
  {
    pelmor::win::CriticalSectionLock guard(lock_);
    goods->OnReturn();
    goods->link_ = idle_;
    idle_ = goods;
    --rented_;
    // Replaces the block's reference, which the next line drops and which may be the last;
    // otherwise the factory and lock_ could be destroyed while the guard still holds it.
    AddRef();
    goods->callback_ = nullptr;  // the block's reference on the factory
  }
  Release();  // may destroy the factory and with it the idle blocks
  return S_OK;
}

HRESULT RentalFactoryBase::LockServer(BOOL) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return E_FAIL;
}

HRESULT RentalFactoryBase::FreeIdleGoods() {
  pelmor::win::CriticalSectionLock guard(lock_);
  while (RentalGoods* goods = idle_) {
    idle_ = goods->link_;
    // An idle block's callback_ is null, so this does not touch the factory's count, which is
    // already 0 when the destructor runs this loop.
    delete goods;
    --created_;
  }
  return S_OK;
}

long RentalFactoryBase::CreatedCount() {
  pelmor::win::CriticalSectionLock guard(lock_);
  return created_;
}

long RentalFactoryBase::RentedCount() {
  pelmor::win::CriticalSectionLock guard(lock_);
  return rented_;
}

// ---- table of goods classes ----

namespace {
struct GoodsEntry {
  CLSID clsid;
  RentalFactoryMaker maker;
};

struct GoodsTable {
  std::mutex lock;
  std::vector<GoodsEntry> entries{
      {CLSID_UsbPacketCache, nullptr},   {CLSID_UsbAtomCache, nullptr},        {CLSID_SofBlockCache, nullptr},
      {CLSID_TransactionCache, nullptr}, {CLSID_UsbItemBlockCache, nullptr},
  };
};

GoodsTable& Table() {
  static GoodsTable table;
  return table;
}
}  // namespace

void RegisterRentalGoodsClass(const CLSID& clsid, RentalFactoryMaker maker) {
  GoodsTable& t = Table();
  std::lock_guard g(t.lock);
  for (GoodsEntry& e : t.entries) {
    if (e.clsid == clsid) {
      e.maker = maker;
      return;
    }
  }
  t.entries.push_back({clsid, maker});
}

HRESULT CreateRentalFactory(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, void** out) {
  RentalFactoryMaker maker = nullptr;
  {
    GoodsTable& t = Table();
    std::lock_guard g(t.lock);
    for (const GoodsEntry& e : t.entries) {
      if (e.clsid == clsid) {
        maker = e.maker;
        break;
      }
    }
  }
  // A listed class whose maker is still null answers like an unlisted one, before out is checked
  // or cleared.
  if (!maker) return REGDB_E_CLASSNOTREG;
  if (!out) return E_POINTER;
  *out = nullptr;
  RentalFactoryBase* factory = maker();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  // The count is still 0 after the failure, so the factory is deleted directly; a Release would
  // take it to -1.
  if (FAILED(hr)) delete factory;
  return hr;
}
