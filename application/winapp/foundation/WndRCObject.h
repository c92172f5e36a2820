// Window objects with reference counts: an object that owns a wx window and offers interface
// parts, and lives while its window or a reference lives.
//
// A wx window object is deleted by wx itself when the window is destroyed (a child window with its
// parent, a top-level window after Destroy). A counted object that callers may still hold after
// that cannot be the wx window object, so the two are apart: T is the counted object, derives
// from WndRCObjectRoot<RCObjectMultiThreadModel> and from interface parts, and makes its window
// in
//   wxWindow-derived* CreateWnd(wxWindow* parent);   // null when the window cannot be made
// (the window usually keeps a plain pointer back to T for its event handlers: T outlives it).
//
// The point where the window is gone (what the window framework calls PostNcDestroy) is the end
// of the wx window object's destruction: the object registers a wxTrackerNode on the window, and
// wx calls it exactly once, from the wxTrackable base destructor, after the native window and every
// wx part of the window object are destroyed. There the window's reference on the object is
// dropped; GetWnd() answers null from then on.
//
//   IPage* page = nullptr;
//   wxWindow* wnd = nullptr;
//   WndImplWithRCObjectEx<Page>::Create(&page, &wnd, parent);
#pragma once

#include <wx/tracker.h>
#include <wx/window.h>

#include <new>

#include "application/winapp/foundation/RCObject.h"

// The part through which a window holds a reference on its own object.
struct IWndImplObjectLifeControl : IUnknown {
 protected:
  ~IWndImplObjectLifeControl() = default;
};

// The count root of a window object. Release deletes the whole object at 0.
template <class ThreadModel>
class WndRCObjectRoot : public RCObjectRootEx<ThreadModel> {
 public:
  virtual ~WndRCObjectRoot() {
    if (wnd_) wnd_->RemoveNode(&tracker_);  // only when a creator failed half-way
  }
  virtual ULONG ObjectAddRef() { return static_cast<ULONG>(this->InternalAddRef()); }
  virtual ULONG ObjectRelease() {
    const long n = this->InternalRelease();
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // The object's window; null before it is made and after it is gone.
  wxWindow* GetWnd() const { return wnd_; }

 protected:
  WndRCObjectRoot() : tracker_(this) {}

  // Runs once, after the window is gone.
  virtual void PostNcDestroy() {}

  // Binds the new window to the object.
  void AttachWnd(wxWindow* wnd) {
    wnd_ = wnd;
    wnd_->AddNode(&tracker_);
  }

 private:
  class WindowGone final : public wxTrackerNode {
   public:
    explicit WindowGone(WndRCObjectRoot* owner) : owner_(owner) {}
    void OnObjectDestroy() override {
      owner_->wnd_ = nullptr;
      owner_->PostNcDestroy();
    }

   private:
    WndRCObjectRoot* owner_;
  };

  wxWindow* wnd_ = nullptr;
  WindowGone tracker_;
};

namespace pelmor::detail {
// Makes T's window and hands it out; null when T could not make it.
template <class T, class W>
wxWindow* MakeWindow(T* obj, W** wnd, wxWindow* parent) {
  auto* w = obj->CreateWnd(parent);
  if (!w) return nullptr;
  if (wnd) *wnd = w;
  return w;
}
}  // namespace pelmor::detail

// The most-derived class of a window object whose window holds one reference on it for as long
// as the window exists.
template <class T, class Param = NullStruct>
class WndImplWithRCObject final : public T {
 public:
  using T::T;

  ULONG OwnerAddRef() override { return this->ObjectAddRef(); }
  ULONG OwnerRelease() override { return this->ObjectRelease(); }
  void OwnerFinalRelease(InterfaceImplBase* part) override {
    if constexpr (pelmor::detail::HasFinalReleaseHook<T>) T::OnFinalRelease(part);
  }

  // Constructs the object, takes the creator's reference through part I, runs the setup step,
  // makes the window, then takes the window's reference through I. On success *out gets I (and
  // *wnd the window, when asked); when anything fails the object is deleted here and the answer
  // is false.
  template <class I, class W = wxWindow>
  static bool Create(I** out, W** wnd, wxWindow* parent, const Param& p = Param{}) {
    auto* obj = new (std::nothrow) WndImplWithRCObject();
    if (!obj) return false;
    I* part = static_cast<I*>(obj);
    part->AddRef();
    if (!pelmor::detail::RunSetup<T, Param>(obj, p)) {
      part->Release();
      return false;
    }
    wxWindow* w = pelmor::detail::MakeWindow(static_cast<T*>(obj), wnd, parent);
    if (!w) {
      part->Release();
      return false;
    }
    part->AddRef();  // the window's reference
    obj->AttachWnd(w);
    *out = part;
    return true;
  }

 protected:
  void PostNcDestroy() override {
    T::PostNcDestroy();
    this->ObjectRelease();
  }
};

// As WndImplWithRCObject, but the window's reference goes through an IWndImplObjectLifeControl
// part and is dropped at the window's end only when it was taken.
template <class T, class Param = NullStruct>
class WndImplWithRCObjectEx final : public T, public InterfaceImpl<IWndImplObjectLifeControl> {
 public:
  using T::T;

  ULONG OwnerAddRef() override { return this->ObjectAddRef(); }
  ULONG OwnerRelease() override { return this->ObjectRelease(); }
  void OwnerFinalRelease(InterfaceImplBase* part) override {
    if constexpr (pelmor::detail::HasFinalReleaseHook<T>) T::OnFinalRelease(part);
  }

  // Constructs the object, takes the creator's reference through part I, runs the setup step and
  // makes the window. On success *wnd gets the window (when asked) and *out I, and the window
  // takes its reference on the object. When anything fails the object is deleted here and the
  // answer is false.
  template <class I, class W = wxWindow>
  static bool Create(I** out, W** wnd, wxWindow* parent, const Param& p = Param{}) {
    auto* obj = new (std::nothrow) WndImplWithRCObjectEx();
    if (!obj) return false;
    I* part = static_cast<I*>(obj);
    part->AddRef();
    if (!pelmor::detail::RunSetup<T, Param>(obj, p)) {
      part->Release();
      return false;
    }
    wxWindow* w = pelmor::detail::MakeWindow(static_cast<T*>(obj), wnd, parent);
    if (!w) {
      part->Release();
      return false;
    }
    obj->AttachWnd(w);
    *out = part;
    obj->LifeControl()->AddRef();
    obj->selfReferenced_ = true;
    return true;
  }

  bool IsSelfReferenced() const { return selfReferenced_; }

 protected:
  void PostNcDestroy() override {
    T::PostNcDestroy();
    if (selfReferenced_) {
      selfReferenced_ = false;
      LifeControl()->Release();
    }
  }

 private:
  IWndImplObjectLifeControl* LifeControl() { return static_cast<InterfaceImpl<IWndImplObjectLifeControl>*>(this); }

  bool selfReferenced_ = false;
};
