/*
 * Implements a tree of images in which a node holds child images, a bounding rectangle, a sorted
 * list of break offsets and an attached content object. Adding a child widens the parent's
 * rectangle and merges the child's breaks, so both are kept up to date while the tree is built.
 * Two enumerators serve the readers: a plain list, filled by hit tests and child listings, and a
 * stack-based walk that clones nodes as it reaches them. The walk must be Reset before its first
 * Next, which WalkThrough does before handing it out.
 */
#include "application/winapp/viewdb/ItemImage.h"

#include <algorithm>
#include <new>

#include "platform/win/report.h"

namespace {

constexpr char kSource[] = "ItemImage.cpp";

// Zero width or height counts as empty, and so do inverted edges.
bool IsEmpty(const ImageRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// A list of images with a cursor.
class EnumItemImage : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnumItemImage {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) {
    return InterfaceMap<EnumItemImage, IEnumItemImage, IUnknown>::Find(this, iid);
  }

  // A short batch still returns S_OK: with three images left and n = 5, *fetched is 3. Only a call
  // that delivers nothing returns S_FALSE, so a caller asking for more than one needs `fetched`.
  // Each delivered pointer carries its own reference, which the caller releases.
  HRESULT Next(ULONG n, IItemImage** out, ULONG* fetched) override {
    ULONG k = 0;
    while (k < n && cursor_ < images_.size()) {
      out[k] = images_[cursor_++].Get();
      out[k]->AddRef();
      ++k;
    }
    if (fetched) *fetched = k;
    return k ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HRESULT Skip(ULONG) override {
    ReportInternalError(kSource, __LINE__);
    return E_NOTIMPL;
  }
  HRESULT Clone(IEnumItemImage** out) override {
    if (out) *out = nullptr;
    ReportInternalError(kSource, __LINE__);
    return E_NOTIMPL;
  }
  // Appends without moving the cursor, so an image added after the list ran out is delivered by
  // the next call to Next. The image must not be null, because Next calls AddRef on it.
  HRESULT Add(IItemImage* image) override {
    try {
      images_.emplace_back(image);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 protected:
  EnumItemImage() = default;
  ~EnumItemImage() = default;

 private:
  std::vector<ComPtr<IItemImage>> images_;
  std::size_t cursor_ = 0;
};

// A depth-first pre-order walk over an image tree; every image comes out as a flat copy.
class EnumItemWalkThrough : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnumItemImage {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<EnumItemWalkThrough, IEnumItemImage, IUnknown>::Find(this, iid);
  }
  bool Setup(IItemImage* const& root) {
    root_ = root;
    return true;
  }

  // For a root A with children B and C, where B has a child D, the order is A, B, D, C. The top
  // frame first yields its own image, then its children one at a time, and each child becomes a
  // new frame. `top` is invalid once the stack is pushed or popped, so those branches do not touch
  // it again.
  HRESULT Next(ULONG n, IItemImage** out, ULONG* fetched) override {
    ULONG k = 0;
    HRESULT hr = S_OK;
    while (k < n) {
      if (stack_.empty()) break;
      Frame& top = stack_.back();
      if (top.pending) {
        IItemImage* copy = nullptr;
        hr = top.pending->Clone(&copy, false);
        if (FAILED(hr)) break;
        // An empty `pending` marks the image as delivered; from here on the frame only supplies
        // children.
        top.pending.Reset();
        out[k++] = copy;
        continue;
      }
      ComPtr<IItemImage> child;
      hr = top.children->Next(1, &child, nullptr);
      if (FAILED(hr)) break;
      if (hr == S_FALSE) {
        stack_.pop_back();
        hr = S_OK;
        continue;
      }
      ComPtr<IEnumItemImage> grandChildren;
      hr = child->EnumChildren(&grandChildren);
      if (FAILED(hr)) break;
      try {
        stack_.push_back(Frame{child, grandChildren});
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        break;
      }
    }
    // A failed batch hands out nothing: the copies made so far in this call are released and their
    // slots nulled, so the caller has nothing to free.
    if (FAILED(hr)) {
      for (ULONG i = 0; i < k; ++i) {
        out[i]->Release();
        out[i] = nullptr;
      }
      if (fetched) *fetched = 0;
      return hr;
    }
    if (fetched) *fetched = k;
    return k ? S_OK : S_FALSE;
  }
  // Starts the walk by pushing the root's frame; until then the stack is empty and Next returns
  // S_FALSE. A walk that ran to its end has emptied the stack, so only a restart in mid-walk is
  // reported.
  HRESULT Reset() override {
    while (!stack_.empty()) {
      ReportInternalError(kSource, __LINE__);
      stack_.pop_back();
    }
    ComPtr<IEnumItemImage> children;
    const HRESULT hr = root_->EnumChildren(&children);
    if (FAILED(hr)) return hr;
    try {
      stack_.push_back(Frame{root_, children});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT Skip(ULONG) override {
    ReportInternalError(kSource, __LINE__);
    return E_NOTIMPL;
  }
  HRESULT Clone(IEnumItemImage** out) override {
    if (out) *out = nullptr;
    ReportInternalError(kSource, __LINE__);
    return E_NOTIMPL;
  }
  HRESULT Add(IItemImage*) override {
    ReportInternalError(kSource, __LINE__);
    return E_NOTIMPL;
  }

 protected:
  EnumItemWalkThrough() = default;
  ~EnumItemWalkThrough() = default;

 private:
  struct Frame {
    // The image still to be delivered, null once its copy is out.
    ComPtr<IItemImage> pending;
    ComPtr<IEnumItemImage> children;
  };
  ComPtr<IItemImage> root_;
  std::vector<Frame> stack_;
};

}  // namespace

bool CreateEmptyItemImage(IItemImage** out) { return RCObject2<ItemImage>::Create(out); }

// On success the caller owns the new image's reference; if creation fails, *out is not written.
bool CreateItemImageFor(int kind, IUnknown* content, IItemImage** out) {
  IItemImage* image = nullptr;
  if (!CreateEmptyItemImage(&image)) return false;
  image->SetContent(kind, content);
  *out = image;
  return true;
}

bool CreateEnumItemImage(IEnumItemImage** out) { return RCObject2<EnumItemImage>::Create(out); }

void ItemImage::Clear() {
  children_.clear();
  rect_ = ImageRect{};
  breaks_.clear();
  content_.Reset();
  kind_ = 0;
}

void ItemImage::SetContent(int kind, IUnknown* content) {
  kind_ = kind;
  content_ = content;
}

HRESULT ItemImage::QueryContent(REFIID iid, void** out) {
  if (!content_) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  return content_->QueryInterface(iid, out);
}

// Hands out this same object, not a copy of the rectangle, with a reference the caller must
// release.
bool ItemImage::GetRectInterface(IRect** out) {
  static_cast<IItemImage*>(this)->AddRef();
  *out = static_cast<IRect*>(this);
  return true;
}

bool ItemImage::Set(const ImageRect*) {
  ReportInternalError(kSource, __LINE__);
  return false;
}

// Children move along because their rectangles share the parent's coordinates. The breaks stay as
// they are: they count from the image's own top, and AddBreaksOf adds a child's top when merging.
HRESULT ItemImage::Offset(int dx, int dy) {
  for (auto& child : children_) child->Offset(dx, dy);
  rect_.left += dx;
  rect_.right += dx;
  rect_.top += dy;
  rect_.bottom += dy;
  return S_OK;
}

// Keeps breaks_ sorted and free of duplicates, which the binary search relies on. Adding 20 to
// {10, 30} gives {10, 20, 30}; adding 30 again changes nothing and still succeeds.
HRESULT ItemImage::AddBreak(int y) {
  const auto at = std::lower_bound(breaks_.begin(), breaks_.end(), y);
  if (at != breaks_.end() && *at == y) return S_OK;
  try {
    breaks_.insert(at, y);
  } catch (const std::bad_alloc&) {
    ReportInternalError(kSource, __LINE__);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// One index past the last break is valid and yields the height plus one. With breaks {10, 20} and
// a height of 30, index 2 gives 31, while index 3 returns S_FALSE and leaves *offset alone.
HRESULT ItemImage::GetBreak(int index, int* offset) {
  const int count = static_cast<int>(breaks_.size());
  if (index < 0 || index > count) return S_FALSE;
  *offset = index < count ? breaks_[static_cast<std::size_t>(index)] : rect_.bottom - rect_.top + 1;
  return S_OK;
}

// Shifts the child's breaks into this image's offsets: a child at top 40 with breaks 10 and 25
// adds 50 and 65.
HRESULT ItemImage::AddBreaksOf(IItemImage* child, int top) {
  const int n = child->GetBreakCount();
  for (int i = 0; i < n; ++i) {
    int b = 0;
    child->GetBreak(i, &b);
    const HRESULT hr = AddBreak(b + top);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ItemImage::AddChild(IItemImage* child, bool front) {
  ImageRect r;
  child->GetRect(&r);
  try {
    if (front) children_.insert(children_.begin(), ComPtr<IItemImage>(child));
    else children_.emplace_back(child);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // An empty rectangle is replaced, not merged. Merging a first child that spans 50 to 80 into an
  // empty box at 0 would give 0 to 80.
  if (IsEmpty(rect_)) {
    rect_ = r;
  } else {
    rect_.left = std::min(rect_.left, r.left);
    rect_.top = std::min(rect_.top, r.top);
    rect_.right = std::max(rect_.right, r.right);
    rect_.bottom = std::max(rect_.bottom, r.bottom);
  }
  return AddBreaksOf(child, r.top);
}

HRESULT ItemImage::RemoveFirstChild() {
  if (children_.empty()) return S_OK;
  children_.erase(children_.begin());
  rect_ = ImageRect{};
  // Merged breaks don't record which child they came from, so the list is rebuilt from the
  // remaining children. Breaks set directly through AddBreak are dropped too.
  breaks_.clear();
  for (auto& child : children_) {
    ImageRect r;
    child->GetRect(&r);
    rect_.left = std::min(rect_.left, r.left);
    rect_.top = std::min(rect_.top, r.top);
    rect_.right = std::max(rect_.right, r.right);
    rect_.bottom = std::max(rect_.bottom, r.bottom);
    const HRESULT hr = AddBreaksOf(child.Get(), r.top);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Lists each child under the point, followed by the hits inside it, so an outer image comes before
// the ones it contains. The point is passed down unchanged, as all levels use the same
// coordinates.
HRESULT ItemImage::HitTest(ImagePoint p, IEnumItemImage** out) {
  ComPtr<IEnumItemImage> result;
  if (!CreateEnumItemImage(&result)) return E_OUTOFMEMORY;
  for (auto& child : children_) {
    ImageRect r;
    child->GetRect(&r);
    // Right and bottom edges are exclusive, so a point on the border between two adjoining
    // children hits only one of them.
    if (!(r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom)) continue;
    HRESULT hr = result->Add(child.Get());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumItemImage> inner;
    if (child->HitTest(p, &inner) != S_OK) continue;
    inner->Reset();
    for (;;) {
      ComPtr<IItemImage> hit;
      if (inner->Next(1, &hit, nullptr) != S_OK) break;
      hr = result->Add(hit.Get());
      if (FAILED(hr)) return hr;
    }
  }
  *out = result.Detach();
  return S_OK;
}

// The result is a snapshot with its own references; adding or removing children later does not
// disturb an enumeration under way.
HRESULT ItemImage::EnumChildren(IEnumItemImage** out) {
  ComPtr<IEnumItemImage> e;
  if (!CreateEnumItemImage(&e)) return E_OUTOFMEMORY;
  for (auto& child : children_)
    if (FAILED(e->Add(child.Get()))) return E_OUTOFMEMORY;
  e->Reset();
  *out = e.Detach();
  return S_OK;
}

HRESULT ItemImage::WalkThrough(IEnumItemImage** out) {
  ComPtr<IEnumItemImage> walk;
  IItemImage* self = this;
  if (!RCObject2<EnumItemWalkThrough, IItemImage*>::Create(&walk, self)) return E_OUTOFMEMORY;
  const HRESULT hr = walk->Reset();
  if (FAILED(hr)) return hr;
  *out = walk.Detach();
  return S_OK;
}

HRESULT ItemImage::Clone(IItemImage** out, bool deep) {
  ComPtr<IItemImage> copy;
  if (!CreateEmptyItemImage(&copy)) return E_OUTOFMEMORY;
  if (deep) {
    ReportInternalError(kSource, __LINE__);
    for (auto& child : children_) {
      const HRESULT hr = copy->AppendChild(child.Get());
      if (FAILED(hr)) return hr;
    }
  }
  // The rectangle is copied outright, since a flat copy has no children to derive it from.
  copy->SetRect(&rect_);
  for (int b : breaks_) {
    const HRESULT hr = copy->AddBreak(b);
    if (FAILED(hr)) return hr;
  }
  // The copy shares the content object with the original; the content itself is not duplicated.
  copy->SetContent(kind_, content_.Get());
  copy->SetUserData(user_);
  *out = copy.Detach();
  return S_OK;
}
