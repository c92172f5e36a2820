#include "application/winapp/mainwnd/QuickFilter.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <utility>

#include "application/winapp/devicemodel/AddrEndpCriteria.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/mainwnd/DialogLayout.h"

namespace quickfilter {

bool IsKnownKind(std::uint32_t code) {
  const std::uint32_t kind = code & kKindMask;
  return kind >= kHideAddress && kind <= kHideIdleSof;
}

std::string RequestText(std::uint32_t code) {
  if (!IsKnownKind(code)) return {};
  const std::uint32_t kind = code & kKindMask;
  const UINT id = 227 + (kind >> 16) - 1;
  const int address = static_cast<int>((code >> 4) & 0x7F), endpoint = static_cast<int>(code & 0xF);
  if (kind == kHideAddress) return FormatResourceString(id, address);
  if (kind <= kHideEndpointBoth) return FormatResourceString(id, address, endpoint);
  return FormatResourceString(id);
}

bool ApplyRequest(std::uint32_t code, ViewFilterSettings& filter) {
  using namespace AddrEndpBitmapOps;
  const unsigned address = (code >> 4) & 0x7F, endpoint = code & 0xF;
  AddrEndpBitmap& b = filter.AddrEndp;
  switch (code & kKindMask) {
    case kHideAddress: return ClearAddress(b, address);
    case kHideEndpoint:
    case kHideEndpointBoth:
      SetEndpoint(b, address, EndpointDirection::Out, endpoint, false);
      return SetEndpoint(b, address, EndpointDirection::In, endpoint, false);
    case kHideEndpointIn: return SetEndpoint(b, address, EndpointDirection::In, endpoint, false);
    case kHideEndpointOut: return SetEndpoint(b, address, EndpointDirection::Out, endpoint, false);
    case kHidePingNak: filter.HidePingNakTransaction = 1; return true;
    case kHideInNak: filter.HideInNakTransaction = 1; return true;
    case kHideOutSetupNak: filter.HideOutSetupNakTransaction = 1; return true;
    case kHideIdleSof: filter.HideIdleSOF = 1; return true;
    default: return false;
  }
}

bool ApplyRequests(const std::vector<std::uint32_t>& codes, ViewFilterSettings& filter) {
  if (codes.empty()) return false;
  for (std::uint32_t code : codes)
    if (!ApplyRequest(code, filter)) return false;
  return true;
}

UINT ApplyFilterMessage() {
  static const UINT message = pelmor::ui::RegisterWindowMessage("__Kt_WmApplyFilter__");
  return message;
}

}  // namespace quickfilter

namespace {

wxWeakRef<DlgModifyFilter> g_popup;
pelmor::ui::HWND g_target = pelmor::ui::kNoWindow;

DlgModifyFilter* Popup() {
  // Made on first use; made again should the application's windows have taken it along.
  if (!g_popup && wxTheApp) g_popup = new DlgModifyFilter(wxTheApp->GetTopWindow());
  return g_popup.get();
}

}  // namespace

DlgModifyFilter::DlgModifyFilter(wxWindow* owner)
    : wxDialog(owner, wxID_ANY, wxString::FromUTF8(FormatResourceString(64416)), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_FLOAT_ON_PARENT),
      hover_(this, 1) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  list_ = new wxListBox(this, kIdList, wxDefaultPosition, wxSize(300, 140), 0, nullptr, wxLB_EXTENDED);
  top->Add(list_, 1, wxEXPAND | wxALL, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kIdDelete, wxString::FromUTF8(FormatResourceString(64417))), 0, wxRIGHT, 4);
  buttons->AddStretchSpacer();
  auto* ok = new wxButton(this, wxID_OK);
  // The default button: Enter on a selected entry of the list presses it.
  ok->SetDefault();
  buttons->Add(ok, 0, wxRIGHT, 4);
  buttons->Add(new wxButton(this, wxID_CANCEL), 0);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  SetSizerAndFit(top);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDelete(); }, kIdDelete);
  BindEnterAsOk(this, [this] {
    if (FindWindow(wxID_OK)->IsEnabled()) OnOk();
  });
  list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
  // Selection changes made with the mouse are also caught by a short timer while it is over the
  // list, as a selection cleared by a click beside the entries sends no event on every toolkit.
  list_->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    if (!hover_.IsRunning()) hover_.Start(100);
    e.Skip();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    UpdateButtons();
    if (!list_->GetScreenRect().Contains(wxGetMousePosition())) hover_.Stop();
  });
  UpdateButtons();
}

bool DlgModifyFilter::Add(std::uint32_t code) {
  if (!quickfilter::IsKnownKind(code)) return false;
  const int at = list_->Append(wxString::FromUTF8(quickfilter::RequestText(code)),
                               reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)));
  UpdateButtons();
  return at >= 0;
}

void DlgModifyFilter::ClearRequests() {
  list_->Clear();
  UpdateButtons();
}

std::vector<std::uint32_t> DlgModifyFilter::Requests() const {
  std::vector<std::uint32_t> codes;
  for (unsigned i = 0; i < list_->GetCount(); ++i)
    codes.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(list_->GetClientData(i))));
  return codes;
}

void DlgModifyFilter::UpdateButtons() {
  wxArrayInt selected;
  const std::pair<wxWindow*, bool> buttons[] = {{FindWindow(wxID_OK), list_->GetCount() > 0},
                                                {FindWindow(kIdDelete), list_->GetSelections(selected) > 0}};
  for (const auto& [button, enable] : buttons) {
    // A button greyed while it holds the focus (Delete by its own click, OK as the view takes
    // the list) would leave the popup with no focused control, and Escape with none to take it:
    // the list takes the focus first.
    if (!enable && wxWindow::FindFocus() == button) list_->SetFocus();
    button->Enable(enable);
  }
}

void DlgModifyFilter::OnOk() {
  // The popup changes nothing itself: the view applies the list to its own filter.
  if (wxWindow* target = pelmor::ui::FindWindowFromHandle(g_target)) {
    pelmor::ui::WindowMessageEvent e(quickfilter::ApplyFilterMessage(), 0, 0);
    target->GetEventHandler()->ProcessEvent(e);
  }
}

void DlgModifyFilter::OnDelete() {
  // The chosen entries are read once, before any goes: the toolkit selects the row that takes a
  // deleted row's place, which is neither to be deleted nor to stay selected.
  wxArrayInt selected;
  list_->GetSelections(selected);
  for (std::size_t i = selected.size(); i-- > 0;) list_->Delete(static_cast<unsigned>(selected[i]));
  list_->DeselectAll();
  UpdateButtons();
}

bool ShowQuickFilter(bool show) {
  DlgModifyFilter* p = Popup();
  if (!p) return false;
  if (show) {
    if (!p->IsShown()) p->ShowWithoutActivating();
  } else {
    p->Hide();
  }
  return true;
}

bool IsQuickFilterVisible() {
  DlgModifyFilter* p = Popup();
  return p && p->IsShown();
}

bool AddQuickFilterRequest(std::uint32_t code) {
  if (!quickfilter::IsKnownKind(code)) return false;
  DlgModifyFilter* p = Popup();
  if (!p || !p->Add(code)) return false;
  return ShowQuickFilter(true);
}

bool ClearQuickFilterRequests() {
  DlgModifyFilter* p = Popup();
  if (!p) return false;
  p->ClearRequests();
  return true;
}

void SetQuickFilterTarget(wxWindow* window) {
  g_target = window ? pelmor::ui::AttachWindowHandle(window) : pelmor::ui::kNoWindow;
}

bool ApplyQuickFilterRequests(ViewFilterSettings& filter) {
  DlgModifyFilter* p = Popup();
  return p && quickfilter::ApplyRequests(p->Requests(), filter);
}

DlgModifyFilter* GetQuickFilterPopup() { return g_popup.get(); }
