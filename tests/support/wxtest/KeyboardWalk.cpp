#include "tests/support/wxtest/KeyboardWalk.h"

#include <wx/anybutton.h>
#include <wx/bookctrl.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <dlfcn.h>

#include <algorithm>
#include <set>

#include "tests/support/wxtest/WxTestApp.h"

namespace pelmor::test {

namespace {

constexpr int kWaitMs = 2000;

// Records the events of the walked window's controls while a check presses a key, and keeps them
// from the program: the program's own reactions (a dialog run by a button, a page changed by a
// list) would take the walk elsewhere.
class EventWatch : public wxEventFilter {
 public:
  struct Seen {
    wxWindow* from;
    wxEventType type;
    int id;
  };
  EventWatch() { wxEvtHandler::AddFilter(this); }
  ~EventWatch() override { wxEvtHandler::RemoveFilter(this); }
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

  // Watches command events coming from `root` or a window inside it; `buttonsOnly` lets every
  // other event through unseen. The close request of `top` is always watched.
  void Start(wxWindow* root, wxWindow* top, bool buttonsOnly) {
    root_ = root;
    top_ = top;
    buttonsOnly_ = buttonsOnly;
    seen.clear();
  }
  void Stop() { root_ = top_ = nullptr; }

  int FilterEvent(wxEvent& e) override {
    if (!root_) return Event_Skip;
    auto* from = dynamic_cast<wxWindow*>(e.GetEventObject());
    if (e.GetEventType() == wxEVT_CLOSE_WINDOW && from == top_) {
      seen.push_back({from, e.GetEventType(), e.GetId()});
      return Event_Processed;
    }
    if (!e.IsCommandEvent() || !from || e.GetEventType() == wxEVT_UPDATE_UI) return Event_Skip;
    if (buttonsOnly_ && e.GetEventType() != wxEVT_BUTTON) return Event_Skip;
    for (wxWindow* w = from; w; w = w->IsTopLevel() ? nullptr : w->GetParent())
      if (w == root_) {
        seen.push_back({from, e.GetEventType(), e.GetId()});
        return Event_Processed;
      }
    return Event_Skip;
  }

  std::vector<Seen> seen;

 private:
  wxWindow* root_ = nullptr;
  wxWindow* top_ = nullptr;
  bool buttonsOnly_ = false;
};

bool IsText(wxWindow* w) {
  return dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxComboCtrl*>(w) || dynamic_cast<wxComboBox*>(w);
}
bool IsButtonLike(wxWindow* w) { return dynamic_cast<wxAnyButton*>(w) != nullptr; }
// Controls that the arrow keys operate.
bool TakesArrows(wxWindow* w) {
  return dynamic_cast<wxListBox*>(w) || dynamic_cast<wxChoice*>(w) || dynamic_cast<wxSpinButton*>(w) ||
         dynamic_cast<wxSpinCtrl*>(w) || dynamic_cast<wxSpinCtrlDouble*>(w) || dynamic_cast<wxSlider*>(w) ||
         dynamic_cast<wxTreeCtrl*>(w) || dynamic_cast<wxListCtrl*>(w) || dynamic_cast<wxRadioButton*>(w) ||
         dynamic_cast<wxGrid*>(w);
}
// A tab strip: Left and Right change its page.
bool IsTabStrip(wxWindow* w) { return dynamic_cast<wxBookCtrlBase*>(w) != nullptr; }
// The toolkit's own controls that show their focus themselves.
bool IsToolkitControl(wxWindow* w) {
  return IsText(w) || IsButtonLike(w) || TakesArrows(w) || IsTabStrip(w) || dynamic_cast<wxCheckBox*>(w);
}

void Collect(wxWindow* parent, std::vector<wxWindow*>* out) {
  for (wxWindow* child : parent->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown()) continue;
    // A control made of windows (a combo with its edit) is one control.
    // A tab strip is a control, and so are the controls of its page shown.
    if (IsTabStrip(child) && child->IsEnabled()) {
      out->push_back(child);
      Collect(child, out);
      continue;
    }
    if (child->IsEnabled() && child->CanAcceptFocusFromKeyboard() &&
        (child->GetChildren().empty() || IsToolkitControl(child))) {
      out->push_back(child);
      continue;
    }
    Collect(child, out);
  }
}

// The control of `controls` that holds the window with the focus, or null.
wxWindow* FocusedControl(const std::vector<wxWindow*>& controls) {
  for (wxWindow* w = wxWindow::FindFocus(); w; w = w->IsTopLevel() ? nullptr : w->GetParent())
    if (std::find(controls.begin(), controls.end(), w) != controls.end()) return w;
  // The toolkit does not tell every focus to the program: the button inside a drop-down list
  // that Tab has reached has the focus (and shows it), and the program knows no focused window.
  // The control is then the nearest one around the toolkit's focused widget.
  using WidgetOf = void* (*)(void*);
  static const auto focusOf = reinterpret_cast<WidgetOf>(::dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
  static const auto parentOf = reinterpret_cast<WidgetOf>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_parent"));
  wxWindow* const top = controls.empty() ? nullptr : wxGetTopLevelParent(controls.front());
  if (!focusOf || !parentOf || !top) return nullptr;
  for (void* widget = focusOf(top->GetHandle()); widget; widget = parentOf(widget))
    for (wxWindow* c : controls)
      if (c->GetHandle() == widget) return c;
  return nullptr;
}

bool FocusOn(wxWindow* control, const std::vector<wxWindow*>& controls) {
  control->SetFocus();
  return PumpUntil([&] { return FocusedControl(controls) == control; }, kWaitMs);
}

std::string FocusName() {
  wxWindow* focus = wxWindow::FindFocus();
  return focus ? ControlName(focus) : "nothing";
}

}  // namespace

std::vector<wxWindow*> KeyboardControls(wxWindow* top) {
  std::vector<wxWindow*> out;
  Collect(top, &out);
  return out;
}

std::string ControlName(wxWindow* control) {
  std::string name = control->GetClassInfo() ? wxString(control->GetClassInfo()->GetClassName()).utf8_string() : "window";
  name += " " + std::to_string(control->GetId());
  const std::string label = control->GetLabel().utf8_string();
  if (!label.empty()) name += " \"" + label + "\"";
  return name;
}

bool ActivateForKeys(wxWindow* top) {
  auto* tlw = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(top));
  if (!tlw) return false;
  tlw->Show();
  tlw->Raise();
  // Without a window manager the keys go to the window under the pointer.
  const wxRect r = tlw->GetScreenRect();
  wxUIActionSimulator().MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + 8);
  return PumpUntil([tlw] { return tlw->IsActive(); }, 5000);
}

namespace {
// Dialogs that a key brought up and the walk closed again (a key that opens a dialog operates
// its control; the walk goes on without it).
int g_dialogsClosed = 0;
}  // namespace

bool PressKey(int key, int modifiers, const std::function<bool()>& done) {
  // A dialog run by the key would hold the walk in its own loop: it is cancelled.
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) {
        ++g_dialogsClosed;
        d->EndModal(wxID_CANCEL);
      }
  });
  guard.Start(200);
  wxUIActionSimulator keys;
  keys.Char(key, modifiers);
  return PumpUntil(done, kWaitMs);
}

std::vector<std::string> WalkByKeyboard(wxWindow* top, const KeyboardWalkOptions& options) {
  std::vector<std::string> findings;
  std::vector<wxWindow*> controls = KeyboardControls(top);
  if (options.skip) std::erase_if(controls, options.skip);
  if (controls.empty()) return {"no control takes the focus"};
  if (!ActivateForKeys(top)) return {"the window never became active"};
  wxWindow* const first = controls.front();
  if (!FocusOn(first, controls)) return {"the focus cannot be put on " + ControlName(first)};

  // Tab forward: every control in turn, back to the first (a lone control keeps the focus).
  std::vector<wxWindow*> order{first};
  for (std::size_t step = 0; controls.size() > 1 && step <= controls.size() + 2; ++step) {
    wxWindow* const from = FocusedControl(controls);
    const wxWindow* const focusBefore = wxWindow::FindFocus();
    if (!PressKey(WXK_TAB, wxMOD_NONE, [&] { return wxWindow::FindFocus() != focusBefore; })) {
      findings.push_back("Tab leaves the focus on " + ControlName(from ? from : first));
      break;
    }
    // The focus may pass a window of the toolkit's on its way.
    PumpUntil([&] { return FocusedControl(controls) != nullptr; }, kWaitMs);
    wxWindow* const now = FocusedControl(controls);
    if (!now) {
      findings.push_back("Tab after " + ControlName(from ? from : first) + " gives the focus to " + FocusName());
      if (!FocusOn(first, controls)) break;
      continue;
    }
    if (now == first) break;
    if (std::find(order.begin(), order.end(), now) != order.end()) {
      findings.push_back("Tab comes back to " + ControlName(now) + " without passing " + ControlName(first));
      break;
    }
    order.push_back(now);
  }
  // Of a group of radio buttons Tab reaches one, the arrows the others.
  const auto reached = [&](wxWindow* c) {
    if (std::find(order.begin(), order.end(), c) != order.end()) return true;
    return dynamic_cast<wxRadioButton*>(c) && std::any_of(order.begin(), order.end(), [c](wxWindow* o) {
             return dynamic_cast<wxRadioButton*>(o) && o->GetParent() == c->GetParent();
           });
  };
  for (wxWindow* c : controls)
    if (!reached(c)) findings.push_back("Tab never reaches " + ControlName(c));

  // Shift+Tab: the same controls the other way round.
  if (controls.size() > 1 && FocusOn(first, controls)) {
    std::vector<wxWindow*> back;
    for (std::size_t step = 0; step <= controls.size() + 2; ++step) {
      const wxWindow* const focusBefore = wxWindow::FindFocus();
      if (!PressKey(WXK_TAB, wxMOD_SHIFT, [&] { return wxWindow::FindFocus() != focusBefore; })) {
        findings.push_back("Shift+Tab leaves the focus on " + FocusName());
        break;
      }
      PumpUntil([&] { return FocusedControl(controls) != nullptr; }, kWaitMs);
      wxWindow* const now = FocusedControl(controls);
      if (now == first || !now) break;
      back.push_back(now);
    }
    std::reverse(back.begin(), back.end());
    back.insert(back.begin(), first);
    if (back != order) {
      std::string text = "Shift+Tab goes another way:";
      for (wxWindow* c : back) text += " " + ControlName(c) + ";";
      findings.push_back(text);
    }
  }

  // Each control operated from the keyboard: Space presses a button or a check box (twice, so
  // that a check box is as before), the arrows move in lists, choices and spins (down and up
  // again); an own-drawn button answers Space by its command.
  EventWatch watch;
  for (wxWindow* c : order) {
    if (IsText(c) || !FocusOn(c, controls)) continue;
    watch.Start(c, top, false);
    const int dialogsBefore = g_dialogsClosed;
    const auto reacted = [&] { return !watch.seen.empty() || g_dialogsClosed != dialogsBefore; };
    bool operated = false;
    if (IsTabStrip(c)) {
      // The next page and back again, each told by a change of its own.
      operated = PressKey(WXK_RIGHT, wxMOD_NONE, reacted);
      const std::size_t seenBefore = watch.seen.size();
      PressKey(WXK_LEFT, wxMOD_NONE, [&] { return watch.seen.size() > seenBefore; });
    } else if (TakesArrows(c)) {
      const auto thereAndBack = [&](int there, int back) {
        bool moved = PressKey(there, wxMOD_NONE, reacted);
        // The way back is waited for by a reaction of its own: left on its way, it would reach
        // the next control and move the focus away from it.
        const std::size_t seenBefore = watch.seen.size();
        const int closedBefore = g_dialogsClosed;
        const bool returned = PressKey(back, wxMOD_NONE, [&] {
          return watch.seen.size() > seenBefore || g_dialogsClosed != closedBefore;
        });
        return moved || returned;
      };
      operated = thereAndBack(WXK_DOWN, WXK_UP);
      // Radio buttons side by side take Right and Left instead.
      if (!operated && dynamic_cast<wxRadioButton*>(c) && FocusOn(c, controls))
        operated = thereAndBack(WXK_RIGHT, WXK_LEFT);
    } else if (IsButtonLike(c) || dynamic_cast<wxCheckBox*>(c)) {
      operated = PressKey(WXK_SPACE, wxMOD_NONE, reacted);
      if (dynamic_cast<wxCheckBox*>(c)) PressKey(WXK_SPACE, wxMOD_NONE, [&] { return watch.seen.size() > 1; });
    } else if (options.operatedApart && options.operatedApart(c)) {
      operated = true;
    } else {
      operated = PressKey(WXK_SPACE, wxMOD_NONE, reacted);
    }
    watch.Stop();
    if (!operated) findings.push_back(ControlName(c) + " does nothing on " + (TakesArrows(c) || IsTabStrip(c) ? "the arrow keys" : "Space"));
  }

  if (!options.enterAndEscape) return findings;
  auto* tlw = dynamic_cast<wxTopLevelWindow*>(top);
  auto* defaultButton = tlw ? dynamic_cast<wxButton*>(tlw->GetDefaultItem()) : nullptr;
  if (!defaultButton) {
    findings.push_back("no default button");
  } else {
    // Enter presses the default button from every control that does not take Enter itself.
    for (wxWindow* c : order) {
      if (IsButtonLike(c) || !IsToolkitControl(c) || dynamic_cast<wxChoice*>(c) || c->HasFlag(wxTE_PROCESS_ENTER) ||
          c->HasFlag(wxTE_MULTILINE) || c->HasFlag(wxWANTS_CHARS) || !FocusOn(c, controls))
        continue;
      watch.Start(top, top, true);
      const bool pressed = PressKey(WXK_RETURN, wxMOD_NONE, [&] {
        return std::any_of(watch.seen.begin(), watch.seen.end(), [&](const EventWatch::Seen& s) {
          return s.from == defaultButton;
        });
      });
      watch.Stop();
      if (!pressed) findings.push_back("Enter in " + ControlName(c) + " does not press " + ControlName(defaultButton));
    }
  }
  // Escape cancels: the Cancel button, or the window is asked to close.
  if (FocusOn(first, controls)) {
    watch.Start(top, top, true);
    // As the toolkit's dialogs take it: the escape button, Cancel, or the only button of a box
    // that has no Cancel (its OK).
    const auto* dialog = dynamic_cast<wxDialog*>(top);
    std::set<int> ids;
    if (dialog && dialog->GetEscapeId() != wxID_ANY) {
      ids.insert(dialog->GetEscapeId());
    } else {
      ids.insert(wxID_CANCEL);
      if (!top->FindWindow(wxID_CANCEL)) ids.insert(dialog ? dialog->GetAffirmativeId() : wxID_OK);
    }
    const bool cancelled = PressKey(WXK_ESCAPE, wxMOD_NONE, [&] {
      return std::any_of(watch.seen.begin(), watch.seen.end(), [&](const EventWatch::Seen& s) {
        return (s.type == wxEVT_BUTTON && ids.count(s.id)) || s.type == wxEVT_CLOSE_WINDOW;
      });
    });
    watch.Stop();
    if (!cancelled) findings.push_back("Escape does not cancel");
  }
  return findings;
}

}  // namespace pelmor::test
