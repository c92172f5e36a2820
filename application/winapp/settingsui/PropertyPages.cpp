/*
 * Supports the pages of the capture settings dialog with control access, messages, number parsing,
 * device tests, change reports and filter storage, plus a trigger set control that has no window.
 * Questions to the user go first to a shared hook record, and to the real keyboard or folder
 * dialog only where a hook is empty. A page's report of a change runs through a mediator to one
 * reaction until that is detached. Filter selections travel between the settings tree and a bitmap
 * of 128 addresses, each with a 16-bit IN mask and OUT mask.
 */
#include "application/winapp/settingsui/PropertyPages.h"

#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdarg>

#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/settings/SettingHelpers.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/TriggerPageModels.h"

namespace {
// The one hook record of the process, built at first use, so it exists whenever a caller first
// needs it.
SettingsUiHooks& Hooks() {
  static SettingsUiHooks hooks;
  return hooks;
}
constexpr UINT kIdsRange = 61714;
}  // namespace

PageWnd::PageWnd(wxWindow* parent, std::function<bool(bool)> exchange)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL), exchange_(std::move(exchange)) {
  Hide();
}

// Replaces both hooks together: a default-made SettingsUiHooks brings back the real key state and
// folder dialog.
void SetSettingsUiHooks(SettingsUiHooks hooks) { Hooks() = std::move(hooks); }

bool IsCtrlKeyDown() { return Hooks().ctrlDown ? Hooks().ctrlDown() : wxGetKeyState(WXK_CONTROL); }

bool BrowseForFolder(wxWindow* parent, const std::string& start, std::string* chosen) {
  // A hook's answer is returned as it is; the test for an empty path below applies only to the
  // real dialog.
  if (Hooks().browseFolder) return Hooks().browseFolder(parent, start, chosen);
  wxDirDialog dialog(parent, ResourceWxText(62363), wxString::FromUTF8(start), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  *chosen = dialog.GetPath().utf8_string();
  return !chosen->empty();
}

// The variadic arguments reach the formatter unchecked, so their types and order must match the
// placeholders of the string-table text.
int PageMessage(wxWindow* parent, long style, UINT id, ...) {
  const std::string format = pelmor::ui::LoadResourceString(id);
  va_list args;
  va_start(args, id);
  const std::string text = pelmor::ui::FormatTextV(format.c_str(), args);
  va_end(args);
  return ShowDialogMessage(parent, text, style);
}

// Answers false also when the page has no such control or it is neither a check box nor a radio
// button.
bool GetCheck(wxWindow* page, int id) {
  wxWindow* w = page->FindWindow(id);
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) return c->GetValue();
  if (auto* r = dynamic_cast<wxRadioButton*>(w)) return r->GetValue();
  return false;
}

void SetCheck(wxWindow* page, int id, bool on) {
  wxWindow* w = page->FindWindow(id);
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) c->SetValue(on);
  if (auto* r = dynamic_cast<wxRadioButton*>(w)) r->SetValue(on);
}

std::string GetText(wxWindow* page, int id) {
  auto* t = dynamic_cast<wxTextCtrl*>(page->FindWindow(id));
  return t ? t->GetValue().utf8_string() : std::string();
}

// ChangeValue, unlike SetValue, sends no wxEVT_TEXT, so filling a field from the settings is not
// taken for typing by the user.
void SetText(wxWindow* page, int id, const std::string& text) {
  if (auto* t = dynamic_cast<wxTextCtrl*>(page->FindWindow(id))) t->ChangeValue(wxString::FromUTF8(text));
}

// Accepts one run of decimal digits with blanks or tabs around it: "  42 " gives 42, while "",
// "-5" and "12 34" are refused. `out` is written only on success.
bool ParseUnsigned(const std::string& text, std::uint64_t* out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return false;
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before multiplying, so that v * 10 + 9 can't wrap around: v may be at most
    // 1844674407370955160 here, which makes 18446744073709551609 the largest number that gets
    // through.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size() || (text.find_first_of("0123456789") == std::string::npos)) return false;
  *out = v;
  return true;
}

wxDEFINE_EVENT(EVT_SHOW_PAGE, wxCommandEvent);

// Answers false so that an exchange can end with "return RangeFailure(...)".
bool RangeFailure(wxWindow* page, int id, std::uint64_t lo, std::uint64_t hi) {
  wxCommandEvent show(EVT_SHOW_PAGE);
  show.SetEventObject(page);
  // Command events climb to parent windows, which is how the dialog hears of it. The call returns
  // after the handlers have run, so the page can be in front before the field takes the focus and
  // the message opens.
  page->ProcessWindowEvent(show);
  if (wxWindow* w = page->FindWindow(id)) w->SetFocus();
  PageMessage(page, wxOK | wxICON_WARNING, kIdsRange, static_cast<unsigned>(lo), static_cast<unsigned>(hi));
  return false;
}

// ---- capability tests ----

bool PortHasTriggerCapability(const PortDeviceEntry* entry) {
  // The edition is tested first and overrules the device; otherwise a null entry counts as
  // capable.
  if (GetDisplayEdition() == 2) return false;
  return !entry || entry->caps.triggers != 0;
}

// A null port and a port with nothing selected are treated alike: both hand a null entry to
// ReadTriggerPortCaps.
bool PortDescriptionFlag17Set(IGetPortDescription* port) {
  return trigger_ui::ReadTriggerPortCaps(port ? port->GetSelectedPort() : nullptr).mixedVbus;
}

bool PortDescriptionFlag18Set(IGetPortDescription* port) {
  return trigger_ui::ReadTriggerPortCaps(port ? port->GetSelectedPort() : nullptr).vbusTrigger;
}

// ---- mediator ----

namespace {

// One object serves both sides: the owner holds it as IMediator, the pages as IChangeNotify. A
// page's reference can therefore keep it alive after the owner has let go, and Detach is what
// stops further calls into the owner.
class ChangeNotifyMediator : public RCObjectRootEx<RCObjectSingleThreadModel>,
                             public InterfaceImpl<IMediator>,
                             public InterfaceImpl<IChangeNotify> {
 public:
  bool Setup(const std::function<void()>& reaction) {
    reaction_ = reaction;
    return true;
  }
  bool GetChangeNotify(IChangeNotify** out) override {
    *out = static_cast<IChangeNotify*>(this);
    (*out)->AddRef();
    return true;
  }
  void Detach() override { reaction_ = nullptr; }
  bool Notify() override {
    if (!reaction_) return false;
    // Detach empties reaction_; running the member itself would then destroy the function in the
    // middle of its own call.
    auto reaction = reaction_;  // the reaction may detach this mediator
    reaction();
    return true;
  }

 private:
  std::function<void()> reaction_;
};

}  // namespace

bool CreateChangeNotifyMediator(std::function<void()> reaction, IMediator** out) {
  return RCObject2Ex<ChangeNotifyMediator, std::function<void()>>::Create(out, reaction);
}

// ---- filter bitmaps ----

void ReadFilterBitmap(TotalSetting::RTFilter::Setting& set, AddrEndpBitmap* out) {
  using AddrEndp = TotalSetting::RTFilter::Setting::FilterAddrEndp;
  // Start from everything selected: an address without an element is skipped below and keeps its
  // full masks.
  out->SelectAll();
  for (std::uint32_t a = 0; a < 128; ++a) {
    ComPtr<AddrEndp> node;
    if (!FindFilterAddrEndp(set.AddrMap(), set.Element(), a, &node, false)) continue;
    BYTE in[2], outMask[2];
    ReadBinarySetting(node->Leaf(AddrEndp::InEndp), in, 2);
    ReadBinarySetting(node->Leaf(AddrEndp::OutEndp), outMask, 2);
    // The low byte is stored first: bytes 01 80 give the mask 0x8001. WriteFilterBitmap splits it
    // the same way, and the two must stay in step.
    out->entries[a].in = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
    out->entries[a].out = static_cast<std::uint16_t>(outMask[0] | (outMask[1] << 8));
  }
}

bool WriteFilterBitmap(TotalSetting::RTFilter::Setting& set, const AddrEndpBitmap& bitmap) {
  using AddrEndp = TotalSetting::RTFilter::Setting::FilterAddrEndp;
  bool ok = true;
  for (std::uint32_t a = 0; a < 128; ++a) {
    ComPtr<AddrEndp> node;
    // The last argument is true here and false when reading: writing makes an element that is not
    // there yet, reading leaves the tree as it is.
    if (!FindFilterAddrEndp(set.AddrMap(), set.Element(), a, &node, true)) {
      // One failed address does not stop the others; it only turns the final answer to false.
      ok = false;
      continue;
    }
    const BYTE in[2] = {static_cast<BYTE>(bitmap.entries[a].in & 0xFF), static_cast<BYTE>(bitmap.entries[a].in >> 8)};
    const BYTE out[2] = {static_cast<BYTE>(bitmap.entries[a].out & 0xFF), static_cast<BYTE>(bitmap.entries[a].out >> 8)};
    node->SetBinary(AddrEndp::InEndp, in, 2);
    node->SetBinary(AddrEndp::OutEndp, out, 2);
  }
  return ok;
}

// ---- trigger sets without a page ----

namespace {

// Stands in for a trigger page where only the set itself matters. Calls about the window answer
// that there is none, and names and Start/Stop values go straight to the set's node, which leaves
// UpdateData nothing to exchange.
class TriggerSetControl : public RCObjectRootEx<RCObjectMultiThreadModel>,
                          public InterfaceImpl<ILogPropertyPageControl4Trigger> {
 public:
  using Set = TotalSetting::Trigger::Setting;
  bool Setup(const ComPtr<Set>& set) {
    set_ = set;
    name_ = set->KeyText();
    return set_ != nullptr;
  }
  bool Show(bool, const wxRect*) override { return false; }
  bool GetWindowRect(wxRect* out) override {
    *out = wxRect();
    return false;
  }
  bool SetName(const char* name) override {
    name_ = name ? name : "";
    return set_->SetKeyText(name_);
  }
  // The pointer belongs to name_ and holds only until the next SetName or the end of the object.
  const char* GetName() override { return name_.c_str(); }
  bool InsertNode() override {
    // Without a parent element the answer is false and the tree stays unchanged; RemoveNode does
    // the same.
    const pelmor::xml::Node& parent = set_->ParentNode();
    return parent && static_cast<bool>(parent.AppendChild(set_->Element()));
  }
  bool RemoveNode() override {
    const pelmor::xml::Node& parent = set_->ParentNode();
    return parent && parent.RemoveChild(set_->Element());
  }
  bool UpdateData(bool) override { return true; }
  bool GetStartStop(int out[2]) override {
    out[0] = set_->GetInt(Set::StartOnTrigger);
    out[1] = set_->GetInt(Set::StopOnTrigger);
    return true;
  }
  bool SetStartStop(const int in[2]) override {
    // The stop value is written only if the start value was accepted.
    return set_->SetInt(Set::StartOnTrigger, in[0]) && set_->SetInt(Set::StopOnTrigger, in[1]);
  }
  bool EnableStopOnTrigger(bool) override { return true; }
  // Null by design: callers must test it before using the window.
  wxWindow* GetWnd() override { return nullptr; }

 private:
  ComPtr<Set> set_;
  std::string name_;
};

}  // namespace

bool CreateTriggerSetControl(ILogPropertyPageControl4Trigger** out, const ComPtr<TotalSetting::Trigger::Setting>& set) {
  return RCObject2Ex<TriggerSetControl, ComPtr<TotalSetting::Trigger::Setting>>::Create(out, set);
}
