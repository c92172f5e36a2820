/*
 * Places a dialog's controls from margins measured once, and gives dialogs id-based helpers and a
 * process-wide table of window factories. Attach stores the client size and the children's
 * margins, SetAnchor then refines single controls, and a later Resize feeds both into
 * ComputeAnchoredRect. Every placement starts from those stored values, not from the previous
 * rectangle, so truncated divisions do not add up over many size events. The id helpers look
 * controls up through Item and pass over ids that are not found.
 */
#include "application/winapp/mainwnd/DialogLayout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <map>

#include "platform/ui/resources.h"

LayoutAnchor* MergeLayoutAnchor(LayoutAnchor* out, const LayoutAnchor& given, const LayoutAnchor& def) {
  // A numerator of 0 counts as "not given", so a given LayoutEdgeStay cannot override a default
  // that follows.
  auto pick = [](const LayoutEdge& g, const LayoutEdge& d) { return g.num != 0 ? g : d; };
  *out = LayoutAnchor{pick(given.width, def.width), pick(given.height, def.height), pick(given.x, def.x),
                      pick(given.y, def.y)};
  return out;
}

namespace {

bool Full(const LayoutEdge& e) { return e.num == e.den; }

// num × delta / den as signed 32-bit arithmetic (a zero denominator counts as 1).
int Part(const LayoutEdge& e, int delta) {
  const std::int32_t den = e.den ? e.den : 1;
  return static_cast<int>(static_cast<std::int32_t>(e.num) * static_cast<std::int32_t>(delta) / den);
}

// wxWidgets hands out negative ids for wxID_ANY, while stock ids such as wxID_OK are positive and
// count as fixed.
bool HasFixedId(const wxWindow* w) { return w->GetId() >= 0; }

}  // namespace

// Example across: client width 400 grows to 500, margins left 10 and right 290, so w0 is 100.
// AnchorStretchX gives left 10, right 210. AnchorMoveX gives left 110, right 210. An x ratio of
// 1/2 alone gives left 60, right 160.
wxRect ComputeAnchoredRect(const LayoutAnchor& anchor, const LayoutMargins& m, wxSize initial, wxSize now) {
  const int dW = now.x - initial.x;
  const int dH = now.y - initial.y;
  const int w0 = initial.x - m.left - m.right;
  const int h0 = initial.y - m.top - m.bottom;
  int left, right, top, bottom;
  if (Full(anchor.x)) {
    left = now.x - m.right - w0;
  } else {
    left = m.left;
    if (anchor.x.num != 0) left += Part(anchor.x, dW);
  }
  if (Full(anchor.width)) {
    right = now.x - m.right;
  } else {
    // Built on the left edge already moved, so a moving control keeps its width; a width ratio
    // adds growth on top of that move.
    right = left + w0;
    if (anchor.width.num != 0) right += Part(anchor.width, dW);
  }
  if (Full(anchor.y)) {
    top = now.y - m.bottom - h0;
  } else {
    top = m.top;
    if (anchor.y.num != 0) top += Part(anchor.y, dH);
  }
  if (Full(anchor.height)) {
    bottom = now.y - m.bottom;
  } else {
    bottom = top + h0;
    if (anchor.height.num != 0) bottom += Part(anchor.height, dH);
  }
  return wxRect(left, top, right - left, bottom - top);
}

void DialogLayout::Attach(wxWindow* dialog, const LayoutAnchor& defaultAnchor) {
  dialog_ = dialog;
  initial_ = dialog->GetClientSize();
  entries_.clear();
  // Top-level children are left out because their position is in screen coordinates, not in the
  // dialog's client area.
  for (wxWindow* child : dialog->GetChildren())
    if (HasFixedId(child) && !child->IsTopLevel()) AddControl(child, defaultAnchor);
}

void DialogLayout::SetAnchor(wxWindow* child, const LayoutAnchor& anchor) {
  for (Entry& e : entries_)
    if (e.window == child) {
      e.anchor = anchor;
      return;
    }
  AddControl(child, anchor);
}

// The margins come from the present client size, but Resize measures growth from the size at
// Attach. Register controls while the dialog still has that size, otherwise the two do not match.
// A child is not checked for being registered already; SetAnchor does that.
void DialogLayout::AddControl(wxWindow* child, const LayoutAnchor& anchor) {
  if (!dialog_ || !child) return;
  const wxSize size = dialog_->GetClientSize();
  const wxRect r = child->GetRect();
  const LayoutMargins m{r.x, size.x - (r.x + r.width), r.y, size.y - (r.y + r.height)};
  entries_.push_back(Entry{child, anchor, m});
}

// The pointer leads into the entry vector, so it holds only until an entry is added or removed.
const LayoutAnchor* DialogLayout::AnchorOf(const wxWindow* child) const {
  for (const Entry& e : entries_)
    if (e.window == child) return &e.anchor;
  return nullptr;
}

void DialogLayout::Resize() {
  if (!dialog_) return;
  const wxSize now = dialog_->GetClientSize();
  // Children destroyed meanwhile are dropped.
  const wxWindowList& children = dialog_->GetChildren();
  // Must run before the placement loop, which dereferences the windows; here the pointers are only
  // compared. Only direct children of the dialog stay registered.
  std::erase_if(entries_, [&](const Entry& e) { return !children.Find(e.window); });
  for (const Entry& e : entries_) e.window->SetSize(ComputeAnchoredRect(e.anchor, e.margins, initial_, now));
}

// ---- Control helpers ----

namespace {

wxWindow* Item(wxWindow* dialog, int id) { return dialog ? dialog->FindWindow(id) : nullptr; }

bool Checked(wxWindow* w) {
  // The undetermined state of a three-state box counts as checked.
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) return c->Get3StateValue() != wxCHK_UNCHECKED;
  if (auto* r = dynamic_cast<wxRadioButton*>(w)) return r->GetValue();
  if (auto* t = dynamic_cast<wxToggleButton*>(w)) return t->GetValue();
  return false;
}

// SetValue sends no wxWidgets command event, so changing a control here does not run its click
// handler.
void SetChecked(wxWindow* w, bool on) {
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) c->SetValue(on);
  else if (auto* r = dynamic_cast<wxRadioButton*>(w)) r->SetValue(on);
  else if (auto* t = dynamic_cast<wxToggleButton*>(w)) t->SetValue(on);
}

// The sibling just before the window among its parent's children.
wxWindow* PreviousSibling(wxWindow* w) {
  wxWindow* parent = w->GetParent();
  if (!parent) return nullptr;
  wxWindow* prev = nullptr;
  // Children are listed in creation order unless reordered, so a label must be created directly
  // before its control to be found.
  for (wxWindow* c : parent->GetChildren()) {
    if (c == w) return prev;
    prev = c;
  }
  return nullptr;
}

}  // namespace

void SetRadioPairExclusive(wxWindow* dialog, int clickedId, std::span<const IdPair> pairs) {
  for (const IdPair& p : pairs) {
    if (p.first != clickedId && p.second != clickedId) continue;
    // Unchecking the clicked box leaves its partner alone, so both may end up off.
    if (Checked(Item(dialog, clickedId))) {
      const int other = p.first == clickedId ? p.second : p.first;
      if (wxWindow* w = Item(dialog, other)) SetChecked(w, false);
    }
    return;
  }
}

void SetDlgItemTextsFromStringTable(wxWindow* dialog, std::span<const std::pair<int, UINT>> table) {
  for (const auto& [id, stringId] : table)
    if (wxWindow* w = Item(dialog, id)) w->SetLabel(wxString::FromUTF8(pelmor::ui::LoadResourceString(stringId)));
}

void SetDlgItemsEnabled(wxWindow* dialog, std::span<const int> ids, bool enable) {
  for (int id : ids) SetDlgItemEnabled(dialog, id, enable);
}

void SetDlgItemEnabled(wxWindow* dialog, int id, bool enable) {
  if (wxWindow* w = Item(dialog, id)) w->Enable(enable);
}

void BindEnterAsOk(wxWindow* dialog, std::function<void()> ok) {
  dialog->Bind(wxEVT_CHAR_HOOK, [ok = std::move(ok)](wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    // HasAnyModifiers counts Shift too. Skipped keys go on to the focused control; a handled Enter
    // stops here.
    if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || e.HasAnyModifiers() ||
        dynamic_cast<wxButton*>(wxWindow::FindFocus())) {
      e.Skip();
      return;
    }
    ok();
  });
}

void EnableWindowChain(wxWindow* window, bool enable) {
  if (!window) return;
  wxWindow* parent = window->GetParent();
  // A window without a parent has no siblings to walk, so it alone is switched.
  if (!parent) {
    window->Enable(enable);
    return;
  }
  bool on = false;
  for (wxWindow* c : parent->GetChildren()) {
    if (c == window) on = true;
    if (on && !c->IsTopLevel()) c->Enable(enable);
  }
}

void ShowDlgItems(wxWindow* dialog, std::span<const int> ids, bool show, bool withLabels) {
  for (int id : ids) {
    wxWindow* w = Item(dialog, id);
    if (!w) continue;
    w->Show(show);
    if (withLabels)
      if (wxWindow* label = PreviousSibling(w)) label->Show(show);
  }
}

void CheckDlgItems(wxWindow* dialog, std::span<const int> ids, bool check) {
  for (int id : ids)
    if (wxWindow* w = Item(dialog, id)) SetChecked(w, check);
}

bool IsDlgItemChecked(wxWindow* dialog, int id) { return Checked(Item(dialog, id)); }

void ShowWindows(std::span<wxWindow* const> windows, bool show) {
  for (wxWindow* w : windows)
    if (w) w->Show(show);
}

wxWindow* FindNearestLabelAbove(wxWindow* dialog, int id, unsigned flags) {
  if (!(flags & 1)) return nullptr;
  wxWindow* control = Item(dialog, id);
  if (!control) return nullptr;
  // Siblings share the parent's coordinates: no screen position is needed, so a dialog that
  // is not shown yet answers the same.
  const wxRect r = control->GetRect();
  const long rx = r.x + r.width / 2, ry = r.y;
  wxWindow* best = nullptr;
  unsigned long bestDistance = 0;
  for (wxWindow* c : control->GetParent()->GetChildren()) {
    if (c == control || c->IsTopLevel()) continue;
    const wxRect cr = c->GetRect();
    // Example: a label at (10,10) sized 80x16 has its bottom centre at (50,26). For a control at
    // (10,30), 100 wide, dx is -10 and dy is -4, so d is 116. Squaring drops the sign, so a child
    // lower down competes as well; on a tie the earlier child stays.
    const long dx = cr.x + cr.width / 2 - rx, dy = cr.y + cr.height - ry;
    const auto d = static_cast<unsigned long>(dx * dx + dy * dy);
    if (!best || d < bestDistance) best = c, bestDistance = d;
  }
  return best;
}

wxButton* CreateButtonAtLeast(wxWindow* parent, int id, const wxString& label, wxPoint position, wxSize least) {
  // Fitted exactly, its best width is what the label needs (not the toolkit's standard width).
  auto* button = new wxButton(parent, id, label, position, least, wxBU_EXACTFIT);
  button->SetSize(std::max(least.x, button->GetBestSize().x), least.y);
  return button;
}

// ---- Dialog templates ----

namespace {
std::map<UINT, DialogTemplateFactory>& Templates() {
  // Built on first use, so factories can be registered during static initialization in any order.
  static std::map<UINT, DialogTemplateFactory> table;
  return table;
}
}  // namespace

void RegisterDialogTemplate(UINT templateId, DialogTemplateFactory factory) {
  Templates()[templateId] = std::move(factory);
}

bool HasDialogTemplate(UINT templateId) { return Templates().contains(templateId); }

wxSize GetDialogTemplateSize(UINT templateId) {
  auto it = Templates().find(templateId);
  if (it == Templates().end() || !it->second) return wxDefaultSize;
  wxWindow* w = it->second(nullptr);
  if (!w) return wxDefaultSize;
  // The outer size, frame included, read before Destroy gives the window up.
  const wxSize size = w->GetSize();
  w->Destroy();
  return size;
}
