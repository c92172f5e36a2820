// Enumerators: cheap cursors over an immutable list shared by the enumerator and its clones.
//
//   IEnumTemplate<IFoo*>* e = nullptr;
//   CreateEnumSmartPtrList<IFoo>(items.begin(), items.end(), &e);   // interface pointers
//   IEnumTemplate<BYTE>* b = nullptr;
//   CreateEnumTemplate<BYTE>(bytes.begin(), bytes.end(), &b);        // values
//
// Enumerators and bodies answer E_NOINTERFACE to every identifier: they are only handed out as
// the creator's interface pointer. They count with the single-thread model and are used on one
// thread.
#pragma once

#include <iterator>
#include <new>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

template <class T>
struct IEnumTemplate : IUnknown {
  // Up to `count` items into items[] (new references for interface pointers); *fetched (when not
  // null) gets the number stored. S_OK when at least one was stored, else S_FALSE.
  virtual HRESULT Next(ULONG count, T* items, ULONG* fetched) = 0;
  // Moves the position forward by n, also past the end.
  virtual HRESULT Skip(ULONG n) = 0;
  virtual HRESULT Reset() = 0;
  // A new enumerator over the same list at the same position.
  virtual HRESULT Clone(IEnumTemplate<T>** out) = 0;

 protected:
  ~IEnumTemplate() = default;
};

// The shared list of interface pointers.
template <class I>
struct IEnumBody : IUnknown {
  // False when index is not below the count; true without storing when out is null.
  virtual bool GetAt(ULONG index, I** out) = 0;

 protected:
  ~IEnumBody() = default;
};

// The shared list of values.
template <class T>
struct IEnumBody2 : IUnknown {
  virtual bool GetAt(ULONG index, T* out) = 0;

 protected:
  ~IEnumBody2() = default;
};

template <class I, class ThreadModel = RCObjectSingleThreadModel>
class EnumSmartPtrListBody : public RCObjectRootEx<ThreadModel>, public IEnumBody<I> {
 public:
  template <class It>
  bool Fill(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>)
      items_.reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) items_.emplace_back(*first);
    return true;
  }
  bool GetAt(ULONG index, I** out) override {
    if (index >= items_.size()) return false;
    if (out) {
      *out = items_[index].Get();
      if (*out) (*out)->AddRef();
    }
    return true;
  }
  std::size_t Count() const { return items_.size(); }

 private:
  std::vector<ComPtr<I>> items_;
};

template <class T, class ThreadModel = RCObjectSingleThreadModel>
class EnumTemplateBody : public RCObjectRootEx<ThreadModel>, public IEnumBody2<T> {
 public:
  template <class It>
  bool Fill(It first, It last) {
    items_.assign(first, last);
    return true;
  }
  bool GetAt(ULONG index, T* out) override {
    if (index >= items_.size()) return false;
    if (out) *out = items_[index];
    return true;
  }
  std::size_t Count() const { return items_.size(); }

 private:
  std::vector<T> items_;
};

namespace pelmor::detail {
// Next, Skip, Reset and Clone over a body B whose GetAt(index, Item*) hands out one item.
template <class Self, class Item, class Body, class Enum, class ThreadModel>
class EnumCursor : public RCObjectRootEx<ThreadModel>, public Enum {
 public:
  void Bind(Body* body, ULONG position) {
    body_ = body;
    position_ = position;
  }

  HRESULT Next(ULONG count, Item* items, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && body_->GetAt(position_, &items[n])) {
      ++position_;
      ++n;
    }
    if (fetched) *fetched = n;
    return n > 0 ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    position_ += n;
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Enum** out) override {
    if (!out) return E_POINTER;
    Self* clone = nullptr;
    if (!RCObject2<Self>::Create(&clone)) return E_OUTOFMEMORY;
    clone->Bind(body_.Get(), position_);
    *out = clone;
    return S_OK;
  }
  ULONG Position() const { return position_; }

 private:
  ComPtr<Body> body_;
  ULONG position_ = 0;
};
}  // namespace pelmor::detail

// Enumerator over interface pointers I*.
template <class I, class Enum = IEnumTemplate<I*>, class ThreadModel = RCObjectSingleThreadModel>
class EnumSmartPtrList
    : public pelmor::detail::EnumCursor<EnumSmartPtrList<I, Enum, ThreadModel>, I*, IEnumBody<I>, Enum, ThreadModel> {
};

// Enumerator over values of T.
template <class T, class Enum = IEnumTemplate<T>, class ThreadModel = RCObjectSingleThreadModel>
class EnumTemplate
    : public pelmor::detail::EnumCursor<EnumTemplate<T, Enum, ThreadModel>, T, IEnumBody2<T>, Enum, ThreadModel> {};

// Makes the list from [first, last) (a reference is taken on each pointer) and an enumerator at
// position 0 over it, handed out with one reference. False when something cannot be made.
template <class I, class It>
bool CreateEnumSmartPtrList(It first, It last, IEnumTemplate<I*>** out) {
  using Body = EnumSmartPtrListBody<I>;
  Body* rawBody = nullptr;
  if (!RCObject2<Body>::Create(&rawBody)) return false;
  auto body = ComPtr<Body>::Attach(rawBody);
  try {
    if (!body->Fill(first, last)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  EnumSmartPtrList<I>* e = nullptr;
  if (!RCObject2<EnumSmartPtrList<I>>::Create(&e)) return false;
  e->Bind(body.Get(), 0);
  *out = e;
  return true;
}

template <class T, class It>
bool CreateEnumTemplate(It first, It last, IEnumTemplate<T>** out) {
  using Body = EnumTemplateBody<T>;
  Body* rawBody = nullptr;
  if (!RCObject2<Body>::Create(&rawBody)) return false;
  auto body = ComPtr<Body>::Attach(rawBody);
  try {
    if (!body->Fill(first, last)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  EnumTemplate<T>* e = nullptr;
  if (!RCObject2<EnumTemplate<T>>::Create(&e)) return false;
  e->Bind(body.Get(), 0);
  *out = e;
  return true;
}
