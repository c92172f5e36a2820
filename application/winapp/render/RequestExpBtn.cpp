#include "application/winapp/render/RequestExpBtn.h"

#include <wx/dcclient.h>

#include <new>
#include <tuple>

#include "application/winapp/foundation/ui/ResourceImage.h"
#include "platform/ui/messages.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "RequestExpBtn.cpp";

wxBitmap ButtonBitmap(UINT id) {
  wxImage image = LoadResourcePng(id);
  if (!image.IsOk()) return wxBitmap();
  return wxBitmap(image);
}
}  // namespace

bool ImageRectLess::operator()(const ImageRect& a, const ImageRect& b) const {
  return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
}

// ---- the button window

int ExpandButtonControlId(int toolkitId) {
  for (int id : {toolkitId, toolkitId + 0x7000})
    if (id >= kFirstExpandButtonId && id <= kLastExpandButtonId && pelmor::ui::WxCommandId(id) == toolkitId) return id;
  return 0;
}

RequestExpBtnWnd::RequestExpBtnWnd(wxWindow* parent, int controlId)
    : wxWindow(parent, pelmor::ui::WxCommandId(controlId), wxPoint(0, 0), wxSize(1, 1), wxBORDER_NONE),
      controlId_(controlId),
      up_(ButtonBitmap(kExpandButtonUpBitmap)),
      down_(ButtonBitmap(kExpandButtonDownBitmap)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
  mouse_.Attach(this, [this] {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    GetParent()->GetEventHandler()->ProcessEvent(click);
  });
  Hide();
}

void RequestExpBtnWnd::MoveTo(const ImageRect& r) {
  // Shown before it is placed: the toolkit only allocates a hidden child's new place when the
  // parent is laid out again, so a window first shown after the view had its size kept no
  // place on the screen until the view was resized.
  Show();
  SetSize(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
}

void RequestExpBtnWnd::OnPaint() {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxBitmap& bitmap = mouse_.IsPressed() && down_.IsOk() ? down_ : up_;
  if (!bitmap.IsOk()) {
    // No picture: a plain box with a plus, as the expand box looks.
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(mouse_.IsPressed() ? *wxLIGHT_GREY_BRUSH : *wxWHITE_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.DrawLine(3, size.y / 2, size.x - 3, size.y / 2);
    dc.DrawLine(size.x / 2, 3, size.x / 2, size.y - 3);
    return;
  }
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  dc.DrawBitmap(bitmap, (size.x - bitmap.GetWidth()) / 2, (size.y - bitmap.GetHeight()) / 2, true);
}

// ---- the window manager

void RequestExpBtnWndManager::BeginPass() {
  for (auto& [rect, wnd] : current_) previous_[rect] = wnd;  // an older window there is only dropped from the map
  current_.clear();
}

int RequestExpBtnWndManager::AssignId(const ImageRect& rect) {
  RequestExpBtnWnd* wnd = nullptr;
  if (auto it = previous_.find(rect); it != previous_.end()) {
    wnd = it->second;
    previous_.erase(it);
  } else if (!pool_.empty()) {
    wnd = pool_.back();
    pool_.pop_back();
  } else {
    if (nextId_ > kLastExpandButtonId || !parent_) return 0;
    wnd = new (std::nothrow) RequestExpBtnWnd(parent_, nextId_);
    if (!wnd) return 0;
    ++nextId_;
  }
  // A second button at the same rectangle in one pass: the first keeps its window in the batch.
  if (auto it = current_.find(rect); it != current_.end()) pool_.push_back(it->second);
  current_[rect] = wnd;
  return wnd->ControlId();
}

void RequestExpBtnWndManager::EndPass() {
  if (parent_) parent_->Freeze();
  for (auto& [rect, wnd] : current_) wnd->MoveTo(rect);
  for (auto& [rect, wnd] : previous_) {
    wnd->HideButton();
    pool_.push_back(wnd);
  }
  previous_.clear();
  if (parent_) parent_->Thaw();
}

void RequestExpBtnWndManager::CancelPass() {
  // Nothing moved: the windows of this pass stay where they are and the map of the last placed
  // pass is what the previous map and the current one hold together.
  for (auto& [rect, wnd] : previous_) {
    if (!current_.emplace(rect, wnd).second) {
      wnd->HideButton();
      pool_.push_back(wnd);
    }
  }
  previous_.clear();
}

void RequestExpBtnWndManager::OffsetButtons(int dx, int dy) {
  Map moved;
  for (auto& [rect, wnd] : current_)
    moved[ImageRect{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy}] = wnd;
  current_.swap(moved);
}

RequestExpBtnWnd* RequestExpBtnWndManager::WindowAt(const ImageRect& rect) const {
  auto it = current_.find(rect);
  return it == current_.end() ? nullptr : it->second;
}

// ---- buttons and sets

bool RequestExpBtn2::GetRect(ImageRect* out) {
  if (!out || !rect_) return false;
  *out = *rect_->Get();
  return true;
}

void* RequestExpBtnSet::FindInterface(REFIID iid) {
  if (iid == IRequestExpBtnSet::iid || iid == IUnknown::iid) return static_cast<IRequestExpBtnSet*>(this);
  if (iid == IRequestExpBtnAssigner2::iid) return static_cast<IRequestExpBtnAssigner2*>(this);
  return nullptr;
}

bool RequestExpBtnSet::AddButton(IUnknown* key, IRect* rect, IRequestExpBtn** out) {
  if (out) *out = nullptr;
  IRequestExpBtn* made = nullptr;
  if (!RCObject2<RequestExpBtn2, IRect*>::Create(&made, rect)) return false;
  ComPtr<IRequestExpBtn> button = ComPtr<IRequestExpBtn>::Attach(made);
  try {
    buttons_.push_back(Button{ComPtr<IUnknown>(key), button});
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (out) button.CopyTo(out);
  return true;
}

bool RequestExpBtnSet::AssignWindows(RequestExpBtnWndManager* pass) {
  bool ok = true;
  ids_.clear();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    ImageRect rect{};
    buttons_[i].button->GetRect(&rect);
    const int id = pass->AssignId(rect);
    if (id)
      ids_[id] = i;
    else
      ok = false;
  }
  return ok;
}

bool RequestExpBtnSet::Clear() {
  for (std::size_t i = 0; i < buttons_.size(); ++i) ShowDebugAssertion(kSource, __LINE__);
  buttons_.clear();
  ids_.clear();
  return true;
}

bool RequestExpBtnSet::FindButton(int id, IUnknown** key, ImageRect* rect) {
  auto it = ids_.find(id);
  if (it == ids_.end()) return false;
  const Button& b = buttons_[it->second];
  if (key) b.key.CopyTo(key);
  if (rect) b.button->GetRect(rect);
  return true;
}

// ---- the manager

bool RequestExpBtnManager::CreateAssigner(IRequestExpBtnAssigner2** out) {
  IRequestExpBtnSet* set = nullptr;
  if (!RCObject2<RequestExpBtnSet>::Create(&set)) return false;
  ComPtr<IRequestExpBtnSet> held = ComPtr<IRequestExpBtnSet>::Attach(set);
  return SUCCEEDED(held->QueryInterface(IRequestExpBtnAssigner2::iid, reinterpret_cast<void**>(out)));
}

bool RequestExpBtnManager::Commit(IUnknown* any) {
  ComPtr<IRequestExpBtnSet> set;
  if (!any || FAILED(any->QueryInterface(IRequestExpBtnSet::iid, set.PutVoid())) || !set) return false;
  windows_.BeginPass();
  if (set->AssignWindows(&windows_)) {
    current_ = set;
    windows_.EndPass();
  } else {
    windows_.CancelPass();
  }
  return true;
}

bool RequestExpBtnManager::FindButton(int id, IUnknown** key, ImageRect* rect) {
  return current_ && current_->FindButton(id, key, rect);
}

bool RequestExpBtnManager::OffsetButtons(int dx, int dy) {
  windows_.OffsetButtons(dx, dy);
  return true;
}
