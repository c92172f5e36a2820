/*
 * Wraps a real IStorage and the IStream objects that come out of it, forwarding calls until a flag
 * in the shared FaultSwitch asks for a failure. MakeFaultStorage wraps the root; its create and
 * open methods run on the real storage first, then pass the result through Wrap or WrapStorage,
 * which hand the same switch on to streams and sub-storages. The flags are read at the time of the
 * call, so flipping one also affects streams that are already open.
 */
#include "tests/support/capturegen/FaultStorage.h"

#include <atomic>

namespace capturegen {
namespace {

class FaultStream final : public IStream {
 public:
  FaultStream(IStream* real, std::shared_ptr<FaultSwitch> f) : real_(real), f_(std::move(f)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Answering with the wrapper itself keeps a caller from reaching the real stream by a query;
    // other interfaces are refused even if the real stream has them.
    if (iid == IID_IUnknown || iid == uuidof<IStream>() || iid == uuidof<ISequentialStream>()) {
      AddRef();
      *out = static_cast<IStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone once the object deletes itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Read(void* b, ULONG n, ULONG* got) override {
    // Failing ahead of the real stream leaves its position, the buffer and the count untouched.
    if (f_->failReads) return STG_E_READFAULT;
    return real_->Read(b, n, got);
  }
  HRESULT Write(const void* b, ULONG n, ULONG* done) override {
    // failWrites wins over shortWrites when both are set.
    if (f_->failWrites) return f_->writeError;
    // A caller that looks just at the HRESULT takes this for a full write; the count of 0 is the
    // sign that nothing was stored.
    if (f_->shortWrites) {
      if (done) *done = 0;
      return S_OK;
    }
    return real_->Write(b, n, done);
  }
  HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return real_->Seek(m, o, p); }
  // The refusal looks like a full medium and leaves the real size as it was.
  HRESULT SetSize(ULARGE_INTEGER n) override { return f_->failSetSize ? STG_E_MEDIUMFULL : real_->SetSize(n); }
  HRESULT CopyTo(IStream* t, ULARGE_INTEGER n, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return real_->CopyTo(t, n, r, w);
  }
  HRESULT Commit(DWORD flags) override { return real_->Commit(flags); }
  HRESULT Revert() override { return real_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override { return real_->LockRegion(o, n, t); }
  HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override { return real_->UnlockRegion(o, n, t); }
  HRESULT Stat(STATSTG* s, DWORD flags) override { return real_->Stat(s, flags); }
  HRESULT Clone(IStream** out) override { return real_->Clone(out); }

 private:
  std::atomic<ULONG> refs_{0};
  ComPtr<IStream> real_;
  std::shared_ptr<FaultSwitch> f_;
};

class FaultStorage final : public IStorage {
 public:
  FaultStorage(IStorage* real, std::shared_ptr<FaultSwitch> f) : real_(real), f_(std::move(f)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == uuidof<IStorage>()) {
      AddRef();
      *out = static_cast<IStorage*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** out) override {
    ComPtr<IStream> s;
    const HRESULT hr = real_->CreateStream(name, mode, r1, r2, &s);
    return Wrap(hr, s.Get(), out);
  }
  HRESULT OpenStream(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** out) override {
    ComPtr<IStream> s;
    const HRESULT hr = real_->OpenStream(name, r1, mode, r2, &s);
    return Wrap(hr, s.Get(), out);
  }
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStorage** out) override {
    ComPtr<IStorage> s;
    const HRESULT hr = real_->CreateStorage(name, mode, r1, r2, &s);
    return WrapStorage(hr, s.Get(), out);
  }
  HRESULT OpenStorage(const OLECHAR* name, IStorage* p, DWORD mode, SNB ex, DWORD r, IStorage** out) override {
    ComPtr<IStorage> s;
    const HRESULT hr = real_->OpenStorage(name, p, mode, ex, r, &s);
    return WrapStorage(hr, s.Get(), out);
  }
  HRESULT CopyTo(DWORD n, const IID* ex, SNB snb, IStorage* t) override { return real_->CopyTo(n, ex, snb, t); }
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* t, const OLECHAR* nn, DWORD flags) override {
    return real_->MoveElementTo(name, t, nn, flags);
  }
  HRESULT Commit(DWORD flags) override { return real_->Commit(flags); }
  HRESULT Revert() override { return real_->Revert(); }
  HRESULT EnumElements(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** out) override {
    return real_->EnumElements(r1, r2, r3, out);
  }
  HRESULT DestroyElement(const OLECHAR* name) override { return real_->DestroyElement(name); }
  HRESULT RenameElement(const OLECHAR* a, const OLECHAR* b) override { return real_->RenameElement(a, b); }
  HRESULT SetElementTimes(const OLECHAR* n, const FILETIME* c, const FILETIME* a, const FILETIME* m) override {
    return real_->SetElementTimes(n, c, a, m);
  }
  HRESULT SetClass(REFCLSID clsid) override { return real_->SetClass(clsid); }
  HRESULT SetStateBits(DWORD bits, DWORD mask) override { return real_->SetStateBits(bits, mask); }
  HRESULT Stat(STATSTG* s, DWORD flags) override { return real_->Stat(s, flags); }

 private:
  // A failed real call gives a null stream and its own error; a success code is returned as it
  // came, not flattened to S_OK. The wrapper holds its own reference on the real stream, so the
  // caller's local pointer may go.
  HRESULT Wrap(HRESULT hr, IStream* s, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (FAILED(hr)) return hr;
    auto* w = new FaultStream(s, f_);
    // The count starts at 0, so this is the one reference the caller receives.
    w->AddRef();
    *out = w;
    return hr;
  }
  // Unlike Wrap, this takes no reference by hand: the ComPtr from MakeFaultStorage holds it and
  // Detach passes it to the caller.
  HRESULT WrapStorage(HRESULT hr, IStorage* s, IStorage** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (FAILED(hr)) return hr;
    *out = MakeFaultStorage(s, f_).Detach();
    return hr;
  }

  std::atomic<ULONG> refs_{0};
  ComPtr<IStorage> real_;
  std::shared_ptr<FaultSwitch> f_;
};

}  // namespace

ComPtr<IStorage> MakeFaultStorage(IStorage* real, std::shared_ptr<FaultSwitch> faults) {
  return ComPtr<IStorage>(new FaultStorage(real, std::move(faults)));
}

}  // namespace capturegen
