#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <type_traits>

#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/foundation/ui/FloatingPopup.h"
#include "application/winapp/foundation/ui/InPlaceEdit.h"
#include "application/winapp/foundation/ui/ListBoxWithBalloon.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

using UsbDB::ClassSetupDlgModel;

namespace {

enum : UINT {
  kIdsUsbAddress = 64331, kIdsDeviceClass = 64332, kIdsInterface = 64333, kIdsInterfaceClass = 64334,
  kIdsEndpointLabel = 64335, kIdsEndpointType = 64336, kIdsExport = 64337, kIdsImport = 64338, kIdsTitle = 64339,
  kIdsEndpointTitle = 64340, kIdsIn = 64341, kIdsOut = 64342, kIdsNumber = 64343, kIdsFilter = 64344,
  kIdsExportFailed = 64345, kIdsImportFailed = 64346, kIdsDelete = 64347, kIdsDirection = 64348,
  kIdsExportTitle = 64349, kIdsImportTitle = 64350,
};
constexpr UINT kContextMenu = 167;
constexpr std::size_t kListPopup = 5;

const UINT& PressDeleteMessage() {
  static const UINT m = pelmor::ui::RegisterWindowMessage("__KtPressDelete__");
  return m;
}
// Registered once per process; "__Kt_DeleteUsbAddress__" is registered and used by no window.
struct DialogMessages {
  UINT deleteItem = pelmor::ui::RegisterWindowMessage("__Kt_DeleteItem__");
  UINT pushEntry = pelmor::ui::RegisterWindowMessage("__Kt_PushEntryOnCombo__");
  UINT deleteAddress = pelmor::ui::RegisterWindowMessage("__Kt_DeleteUsbAddress__");
};
const DialogMessages& Messages() {
  static const DialogMessages m;
  return m;
}

std::function<wxMenu*(UINT, std::size_t)> g_menuLoader;
// The dialog the user types into (the address box or the interface edit): it keeps the
// activation meanwhile, as it does while one of its lists has the focus. There is one
// class-setting dialog.
const ClassSetupDlg* g_typing = nullptr;
std::map<const ClassSetupDlg*, std::unique_ptr<wxTimer>> g_giveBack;  // per dialog window
constexpr int kGiveBackTimerId = 3;
constexpr int kGiveBackMs = 200;
std::function<std::optional<BYTE>(wxWindow*)> g_endpointRunner;
std::function<std::string(wxWindow*, bool)> g_fileChooser;

std::optional<BYTE> RunEndpointSetup(wxWindow* parent) {
  if (g_endpointRunner) return g_endpointRunner(parent);
  EndpointSetupDlg dialog(parent);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.Address();
}

std::string ChooseFile(wxWindow* parent, bool save) {
  if (g_fileChooser) return g_fileChooser(parent, save);
  // A name without the extension gets it; the file of that name is the one asked about.
  const auto withExtension = [save](std::string path) {
    return save && !path.ends_with(".ucs") ? path + ".ucs" : path;
  };
  wxFileDialog dialog(parent, ResourceWxText(save ? kIdsExportTitle : kIdsImportTitle), wxEmptyString, wxEmptyString,
                      ResourceWxText(kIdsFilter), save ? wxFD_SAVE : (wxFD_OPEN | wxFD_FILE_MUST_EXIST));
  if (save)
    dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
      if (MayWriteFile(&dialog, withExtension(dialog.GetPath().utf8_string()), false)) e.Skip();
    }, wxID_OK);
  if (dialog.ShowModal() != wxID_OK) return {};
  return withExtension(dialog.GetPath().utf8_string());
}

// The list box's content as the texts; replaced only when they differ (no flicker).
void SetListTexts(wxListBox* list, const std::vector<std::string>& texts) {
  bool same = list->GetCount() == texts.size();
  for (size_t i = 0; same && i < texts.size(); ++i) same = list->GetString(static_cast<unsigned>(i)).utf8_string() == texts[i];
  if (same) return;
  wxArrayString items;
  for (const auto& t : texts) items.Add(wxString::FromUTF8(t));
  list->Set(items);
}

// "Add..." is never shown selected: the list reports a click only when it changes the selection,
// so a selected "Add..." (the program selects it when a list has nothing else, and it stays
// selected after an edit was cancelled) could not be clicked again.
template <class L>
void ShowList(wxListBox* list, const L& model) {
  SetListTexts(list, model.Texts());
  bool add = false;
  if constexpr (std::is_same_v<L, ClassSetupDlgModel::List<ClassSetupDlgModel::NumberEntry>>)
    add = model.selected >= 0 && model.selected < static_cast<int>(model.entries.size()) &&
          model.entries[model.selected].value == UsbDB::kAddEntry;
  if (add)
    list->SetSelection(wxNOT_FOUND);
  else if (model.selected >= 0 && model.selected < static_cast<int>(list->GetCount()))
    list->SetSelection(model.selected);
  else if (list->GetSelection() != wxNOT_FOUND)
    list->SetSelection(wxNOT_FOUND);
  list->Enable(model.enabled);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small controls

void RightClickDetector::Down(const void* window, wxPoint point, int64_t timeMs) {
  window_ = window;
  point_ = point;
  time_ = timeMs;
}

bool RightClickDetector::Up(const void* window, wxPoint point, int64_t timeMs) {
  const bool click = window_ && window == window_ && timeMs - time_ >= 0 && timeMs - time_ < 200 &&
                     std::abs(point.x - point_.x) < 5 && std::abs(point.y - point_.y) < 5;
  window_ = nullptr;
  return click;
}

void CEditNoMenu::Install(wxWindow* edit) {
  // The toolkit's edit opens its own menu on a right press and on the menu keys: all of them end
  // here, handled.
  edit->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  edit->Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
  edit->Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
  edit->Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& e) {
    if (e.GetKeyCode() != WXK_MENU && !(e.GetKeyCode() == WXK_F10 && e.GetModifiers() == wxMOD_SHIFT)) e.Skip();
  });
}

ComboBoxExEx_NoMenu::ComboBoxExEx_NoMenu(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : ComboBoxExEx(parent, id, pos, size, wxTE_PROCESS_ENTER) {
  if (wxTextCtrl* edit = GetTextCtrl()) CEditNoMenu::Install(edit);
}

EndpointSetupDlg::EndpointSetupDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ResourceWxText(kIdsEndpointTitle), wxDefaultPosition, wxSize(260, 300)) {
  SetClientSize(240, 270);
  new wxStaticText(this, wxID_ANY, ResourceWxText(kIdsDirection), wxPoint(10, 10));
  // No direction is chosen at start: a group always has a checked button, so the group starts
  // with a hidden one that stands for "none".
  auto* none = new wxRadioButton(this, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxDefaultSize, wxRB_GROUP);
  none->SetValue(true);
  none->Hide();
  new wxRadioButton(this, kInId, ResourceWxText(kIdsIn), wxPoint(16, 32));
  new wxRadioButton(this, kOutId, ResourceWxText(kIdsOut), wxPoint(16, 58));
  new wxStaticText(this, wxID_ANY, ResourceWxText(kIdsNumber), wxPoint(120, 10));
  numbers_ = new wxListBox(this, kNumberId, wxPoint(120, 32), wxSize(110, 190));
  for (int n = 1; n <= 14; ++n) numbers_->Append(wxString::Format("%d", n));
  // A label wider than the English one widens its button: Cancel keeps 10 after OK, and the
  // dialog grows to keep its margin after Cancel.
  wxButton* const ok = CreateButtonAtLeast(this, wxID_OK, wxEmptyString, wxPoint(40, 232), wxSize(80, 28));
  wxButton* const cancel =
      CreateButtonAtLeast(this, wxID_CANCEL, wxEmptyString, wxPoint(ok->GetRect().GetRight() + 11, 232), wxSize(80, 28));
  SetClientSize(std::max(240, cancel->GetRect().GetRight() + 31), 270);
  // Enter takes the chosen endpoint, also from the list of numbers.
  ok->SetDefault();
  Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateOk(); });
  numbers_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateOk(); });
  UpdateOk();
}

std::optional<BYTE> EndpointSetupDlg::Address() const {
  auto* in = static_cast<wxRadioButton*>(FindWindow(kInId));
  auto* out = static_cast<wxRadioButton*>(FindWindow(kOutId));
  const int n = numbers_->GetSelection();
  if (n == wxNOT_FOUND || !(in->GetValue() || out->GetValue())) return std::nullopt;
  return static_cast<BYTE>((n + 1) | (in->GetValue() ? 0x80 : 0));
}

void EndpointSetupDlg::UpdateOk() {
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->Enable(Address().has_value());
}

// ---------------------------------------------------------------------------------------------
// The dialog

ClassSetupDlg::ClassSetupDlg(wxWindow* parent, UsbDB::ClassEntrySource source)
    : wxDialog(parent, kTemplateId, ResourceWxText(kIdsTitle), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER),
      model_(std::move(source)),
      loadTimer_(this, kLoadTimerId),
      selectTimer_(this, kSelectTimerId) {
  pelmor::ui::AttachWindowHandle(this);
  // The layout's widths hold the English texts; a translation that needs more room widens its
  // column or button, and the dialog with them, so that every text shows whole.
  struct Column {
    int id;
    UINT label;
    int width, gap;  // the gap before the column
    int x = 0;
  };
  // The interface class list names the same specifications as the device class list: as wide.
  Column columns[] = {
      {kDeviceClassId, kIdsDeviceClass, 154, 0}, {kInterfaceId, kIdsInterface, 66, 8},
      {kInterfaceClassId, kIdsInterfaceClass, 154, 6}, {kEndpointId, kIdsEndpointLabel, 62, 8},
      {kTypeId, kIdsEndpointType, 100, 6},
  };
  int right = 16;
  for (Column& c : columns) {
    c.x = right + c.gap;
    c.width = std::max(c.width, GetTextExtent(ResourceWxText(c.label)).x + 4);
    right = c.x + c.width;
  }
  const int client = right + 16;  // the frame 8 beyond the last column, and 8 to the dialog's edge
  SetClientSize(client, 336);
  // A button is as wide as its text needs, and 80 at least.
  const auto button = [this](int id, const wxString& text) {
    return CreateButtonAtLeast(this, id, text, wxDefaultPosition, wxSize(80, 28));
  };
  new wxStaticText(this, wxID_ANY, ResourceWxText(kIdsUsbAddress), wxPoint(10, 14));
  address_ = new ComboBoxExEx_NoMenu(this, kAddressId, wxPoint(100, 8), wxSize(110, -1));
  wxButton* exportButton = button(kExportId, ResourceWxText(kIdsExport));
  wxButton* importButton = button(kImportId, ResourceWxText(kIdsImport));
  importButton->Move(client - 10 - importButton->GetSize().x, 8);
  exportButton->Move(importButton->GetPosition().x - 6 - exportButton->GetSize().x, 8);
  new wxStaticBox(this, kFrameId, wxEmptyString, wxPoint(8, 42), wxSize(client - 16, 246));
  for (const Column& c : columns) {
    new wxStaticText(this, wxID_ANY, ResourceWxText(c.label), wxPoint(c.x, 58));
    if (c.id == kTypeId) {
      auto* types = new ListBoxWithBalloon;
      types->Create(this, c.id, wxPoint(c.x, 78), wxSize(c.width, 200), 0);
    } else {
      new wxListBox(this, c.id, wxPoint(c.x, 78), wxSize(c.width, 200));
    }
    pelmor::ui::AttachWindowHandle(FindWindow(c.id));
  }
  // OK and Cancel side by side, 20 apart, centred.
  wxButton* ok = button(wxID_OK, wxEmptyString);
  wxButton* cancel = button(wxID_CANCEL, wxEmptyString);
  ok->SetDefault();
  const int left = (client - ok->GetSize().x - 20 - cancel->GetSize().x) / 2;
  ok->Move(left, 298);
  cancel->Move(left + ok->GetSize().x + 20, 298);

  // The layout: every control keeps its place except as the table says. (Screen positions of a
  // window not yet shown are only relative: wx's note about them is not wanted.)
  wxLogNull quiet;
  layout_.Attach(this, AnchorFixed);
  const LayoutEdge S = LayoutEdgeStay, F = LayoutEdgeFollow, third{1, 3}, twoThirds{2, 3}, half{1, 2};
  layout_.SetAnchor(FindWindow(kFrameId), {F, F, S, S});
  layout_.SetAnchor(FindWindow(kExportId), {S, S, F, S});
  layout_.SetAnchor(FindWindow(kImportId), {S, S, F, S});
  layout_.SetAnchor(List(kDeviceClassId), {third, F, S, S});
  layout_.SetAnchor(List(kInterfaceId), {S, F, third, S});
  layout_.SetAnchor(List(kInterfaceClassId), {third, F, third, S});
  layout_.SetAnchor(List(kEndpointId), {S, F, twoThirds, S});
  layout_.SetAnchor(List(kTypeId), {third, F, twoThirds, S});
  const std::pair<int, LayoutEdge> labels[] = {{kDeviceClassId, S}, {kInterfaceId, third}, {kInterfaceClassId, third},
                                               {kEndpointId, twoThirds}, {kTypeId, twoThirds}};
  for (const auto& [id, x] : labels)
    if (wxWindow* label = FindNearestLabelAbove(this, id, 1)) layout_.SetAnchor(label, {S, S, x, S});
  layout_.SetAnchor(FindWindow(wxID_OK), {S, S, half, F});
  layout_.SetAnchor(FindWindow(wxID_CANCEL), {S, S, half, F});
  SetMinSize(GetSize());
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    layout_.Resize();
    e.Skip();
  });

  // A floating popup that leaves the activation with its owner, except while the user types
  // into it: keys reach only the active window, so the address box and the interface edit keep
  // the activation until their typing ends.
  BindFloatingPresses(this);
  // The activation goes back to the owner a little later: after the click that activated the
  // dialog was handled (it may have begun typing) and the window system finished activating.
  g_giveBack[this] = std::make_unique<wxTimer>(this, kGiveBackTimerId);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    wxTopLevelWindow* owner = GetParent() ? TopLevelOwnerOf(GetParent()) : nullptr;
    // The keys stay with a list that has the focus (the arrows move in it, Escape closes).
    if (g_typing != this && !IsList(wxWindow::FindFocus()) && IsActive() && owner && owner != this &&
        owner->IsShown())
      owner->Raise();
  }, kGiveBackTimerId);
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    e.Skip();
    if (e.GetActive()) g_giveBack[this]->StartOnce(kGiveBackMs);
  });

  // The address box.
  address_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnAddressSelected(); });
  // The drop-down also offers the devices the view's log got since the setting was shown.
  address_->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& e) {
    e.Skip();
    const std::size_t listed = model_.Addresses().entries.size();
    model_.ListLogAddresses();
    if (model_.Addresses().entries.size() != listed) ShowModel();
  });
  if (wxTextCtrl* edit = address_->GetTextCtrl()) edit->Bind(wxEVT_KILL_FOCUS, &ClassSetupDlg::OnAddressFocusLost, this);
  address_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    pelmor::ui::PostMessage(this, Messages().pushEntry, 0, 0);
  });
  pelmor::ui::BindMessage(this, Messages().pushEntry, [this](WPARAM, LPARAM) {
    OnAddressTyped();
    address_->Navigate();
  });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    if (address_->GetTextCtrl() && wxWindow::FindFocus() == address_->GetTextCtrl()) SetFocusIgnoringChildren();
    e.Skip();
  });
  pelmor::ui::BindMessage(this, PressDeleteMessage(), [this](WPARAM w, LPARAM) { OnPressDelete(static_cast<int>(w)); });

  // The lists.
  for (int id : {kDeviceClassId, kInterfaceId, kInterfaceClassId, kEndpointId, kTypeId})
    List(id)->Bind(wxEVT_LISTBOX, [this, id](wxCommandEvent&) { OnListSelected(id); });
  for (int id : {kInterfaceId, kEndpointId}) {
    wxListBox* list = List(id);
    list->Bind(wxEVT_KEY_DOWN, [this, list](wxKeyEvent& e) {
      if (e.GetKeyCode() == WXK_DELETE)
        pelmor::ui::PostMessage(this, Messages().deleteItem, static_cast<WPARAM>(list->GetSelection()),
                                static_cast<LPARAM>(pelmor::ui::GetWindowHandle(list)));
      e.Skip();
    });
    list->Bind(wxEVT_RIGHT_UP, [this, list](wxMouseEvent& e) {
      if (rightClick_.Up(list, e.GetPosition(), wxGetLocalTimeMillis().GetValue()))
        OnRightClick(list, list->ClientToScreen(e.GetPosition()));
      e.Skip();
    });
  }
  pelmor::ui::BindMessage(this, Messages().deleteItem, [this](WPARAM w, LPARAM l) {
    OnDeleteItem(pelmor::ui::FindWindowFromHandle(static_cast<pelmor::ui::HWND>(l)), static_cast<int>(w));
  });
  Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
    if (e.Code() == IPN_ENDEDIT && e.IdFrom() == CInPlaceEdit::kDefaultId) OnInPlaceEditEnd(e.text, e.cancelled != 0);
    else e.Skip();
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnMenuDelete(); }, pelmor::ui::WxCommandId(kDeleteCommand));

  // Buttons and timers.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); }, wxID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnExport(); }, kExportId);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnImport(); }, kImportId);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) {
      e.Veto();
      Hide();
    } else {
      Destroy();
    }
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnLoadTimer(); }, kLoadTimerId);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnSelectTimer(); }, kSelectTimerId);

  RefreshSpecifications();
}

ClassSetupDlg::~ClassSetupDlg() {
  // The toolkit takes the focus from the address box while the dialog's bases are destroyed, when
  // this dialog is gone already: the box no longer reports to it.
  if (wxTextCtrl* edit = address_->GetTextCtrl())
    edit->Unbind(wxEVT_KILL_FOCUS, &ClassSetupDlg::OnAddressFocusLost, this);
  if (g_typing == this) g_typing = nullptr;
  g_giveBack.erase(this);
  loadTimer_.Stop();
  selectTimer_.Stop();
  model_.Reset();
}

void ClassSetupDlg::OnAddressFocusLost(wxFocusEvent& e) {
  if (g_typing == this && !CInPlaceEdit::Instance().Editing()) g_typing = nullptr;
  OnAddressTyped();
  e.Skip();
}

wxListBox* ClassSetupDlg::List(int id) const { return static_cast<wxListBox*>(FindWindow(id)); }

bool ClassSetupDlg::IsList(const wxWindow* window) const {
  for (int id : {kDeviceClassId, kInterfaceId, kInterfaceClassId, kEndpointId, kTypeId})
    if (window && window == FindWindow(id)) return true;
  return false;
}

bool ClassSetupDlg::Show(bool show) {
  const bool changed = wxDialog::Show(show);
  if (show && model_.HasPending()) OnLoadTimer();
  return changed;
}

bool ClassSetupDlg::RefreshSpecifications() {
  model_.RefreshSpecifications();
  ShowModel();
  return true;
}

bool ClassSetupDlg::Attach(UsbDB::IClassInfo_Total* setting, UsbDB::IClassInfoApply* apply) {
  if (model_.Attach(setting, apply, IsShown())) loadTimer_.StartOnce(kTimerMs);
  return true;
}

bool ClassSetupDlg::Select(UsbDB::IUsbTransaction* transaction) {
  if (!IsShown() || !transaction) return true;
  UsbDB::TransactionRecord record{};
  if (FAILED(transaction->GetRecord(&record))) return true;
  pendingSelection_ = record;
  selectTimer_.StartOnce(kTimerMs);
  return true;
}

void ClassSetupDlg::OnLoadTimer() {
  loadTimer_.Stop();
  if (!IsShown()) return;
  model_.LoadPending(true);
  ShowModel();
}

void ClassSetupDlg::OnSelectTimer() {
  selectTimer_.Stop();
  std::optional<UsbDB::TransactionRecord> record = pendingSelection_;
  pendingSelection_.reset();
  if (!IsShown() || !record || !(record->flags & UsbDB::TRF_TOKEN) || record->address == 0xFF) return;
  model_.PreSelect(record->address, record->endpoint == 0xFF ? 0 : record->endpoint, record->tokenPid == 0x69);
  ShowModel();
}

void ClassSetupDlg::ShowModel() {
  const auto& addresses = model_.Addresses();
  wxArrayString items;
  for (const auto& e : addresses.entries) items.Add(wxString::FromUTF8(e.text));
  if (address_->GetStrings() != items) address_->Set(items);
  if (addresses.selected >= 0) address_->SetSelection(addresses.selected);
  else address_->SetValue(wxString::FromUTF8(model_.AddressText()));
  ShowList(List(kDeviceClassId), model_.DeviceClasses());
  ShowList(List(kInterfaceId), model_.Interfaces());
  ShowList(List(kInterfaceClassId), model_.InterfaceClasses());
  ShowList(List(kEndpointId), model_.Endpoints());
  ShowList(List(kTypeId), model_.EndpointTypes());
  FindWindow(kExportId)->Enable(model_.ExportImportEnabled());
  FindWindow(kImportId)->Enable(model_.ExportImportEnabled());
  FindWindow(wxID_OK)->Enable(model_.OkEnabled());
}

void ClassSetupDlg::Perform(ClassSetupDlgModel::Action action) {
  switch (action) {
    case ClassSetupDlgModel::Action::None:
      break;
    case ClassSetupDlgModel::Action::Beep:
      wxBell();
      break;
    case ClassSetupDlgModel::Action::OpenInterfaceEdit:
      // After the click that chose "Add..." is done: the list takes the focus while it handles
      // the click, which would end the edit at once.
      CallAfter([this] { BeginInterfaceEdit(); });
      break;
    case ClassSetupDlgModel::Action::RunEndpointDialog:
      // After the press that chose "Add..." is done: a chooser run inside it takes the release of
      // that press from the list, which then takes its next press (the user's next click on it)
      // for the end of this one, and the keys stay with another list.
      CallAfter([this] {
        model_.AddEndpoint(RunEndpointSetup(this));
        ShowModel();
      });
      break;
  }
  ShowModel();
}

void ClassSetupDlg::BindFloatingPresses(wxWindow* window) {
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN}) {
    window->Bind(type, [this, window](wxMouseEvent& e) {
      if (address_ && window == address_->GetTextCtrl()) {
        // Typing an address: the dialog takes the activation.
        g_typing = this;
        e.Skip();
        Raise();
        return;
      }
      // A press on a list: the user goes on with the keys there (the arrows move in the list,
      // Escape closes the dialog), so the dialog keeps the activation. A press on the interface
      // list may also open the interface edit.
      if (IsList(window)) {
        Raise();
        // A right press selects nothing (the toolkit's list would select the entry under the
        // pointer, and a class, an interface or "Add..." would be chosen by it); it may begin a
        // right click.
        if (e.GetEventType() == wxEVT_RIGHT_DOWN)
          rightClick_.Down(window, e.GetPosition(), wxGetLocalTimeMillis().GetValue());
        else
          e.Skip();
        return;
      }
      FloatingPopupMessageFilter(this, e);
    });
  }
  for (wxWindow* child : window->GetChildren())
    if (!child->IsTopLevel()) BindFloatingPresses(child);
}

void ClassSetupDlg::BeginInterfaceEdit() {
  const int index = model_.Interfaces().selected;
  if (index < 0 || index >= static_cast<int>(model_.Interfaces().entries.size()) ||
      model_.Interfaces().entries[index].value != UsbDB::kAddEntry)
    return;
  // The click that chose "Add..." gave the activation to the owner: the edit needs it back.
  g_typing = this;
  Raise();
  wxListBox* list = List(kInterfaceId);
  const int height = list->GetCharHeight() + 6;
  const wxPoint at = list->GetPosition() + wxPoint(0, index * height);
  // The edit lies in the dialog over the entry (a list box holds no child window of its own), and
  // Enter or Escape gives the focus back to the list: given to the dialog, it would go to the first
  // control, the address box, where the next key typed would replace the address.
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  if (edit.Begin(this, wxRect(at, wxSize(list->GetClientSize().x, height)), "", index, CInPlaceEdit::kDefaultId, 0,
                 this))
    edit.m_hwndFocus = list;
}

void ClassSetupDlg::OnAddressSelected() {
  model_.SelectAddressIndex(address_->GetSelection());
  ShowModel();
}

void ClassSetupDlg::OnAddressTyped() {
  const std::string text = address_->GetValue().utf8_string();
  const int selected = model_.Addresses().selected;
  // The shown entry unchanged: nothing was typed.
  if (selected >= 0 && text == model_.Addresses().entries[selected].text) return;
  model_.TypeAddress(text);
  ShowModel();
}

void ClassSetupDlg::OnPressDelete(int index) {
  model_.DeleteAddressIndex(index);
  ShowModel();
  // The open list puts the text it was opened with back into the box when it closes (Escape):
  // that is the deleted address now, which the box losing the focus would type in again.
  if (address_->IsPopupShown() && address_->GetPopupControl())
    address_->GetPopupControl()->SetStringValue(address_->GetValue());
}

void ClassSetupDlg::OnDeleteItem(wxWindow* list, int index) {
  if (list == List(kInterfaceId)) model_.DeleteInterfaceIndex(index);
  else if (list == List(kEndpointId)) model_.DeleteEndpointIndex(index);
  ShowModel();
}

void ClassSetupDlg::OnListSelected(int id) {
  const int index = List(id)->GetSelection();
  switch (id) {
    case kDeviceClassId:
      model_.SelectDeviceClass(index);
      break;
    case kInterfaceId:
      Perform(model_.SelectInterface(index));
      return;
    case kInterfaceClassId:
      model_.SelectInterfaceClass(index);
      break;
    case kEndpointId:
      Perform(model_.SelectEndpoint(index));
      return;
    case kTypeId:
      model_.SelectEndpointType(index);
      break;
  }
  ShowModel();
}

void ClassSetupDlg::OnInPlaceEditEnd(const std::string& text, bool cancelled) {
  if (g_typing == this) {
    // Typing ended: the activation goes back to the owner, unless the keys went on to the list
    // (Enter and Escape give it the focus), as after a press on a list.
    g_typing = nullptr;
    g_giveBack[this]->StartOnce(kGiveBackMs);
  }
  if (cancelled) return;
  Perform(model_.AddInterface(text));
}

void ClassSetupDlg::OnRightClick(wxWindow* list, wxPoint screenPoint) {
  auto* box = dynamic_cast<wxListBox*>(list);
  if (!box) return;
  const int item = box->HitTest(box->ScreenToClient(screenPoint));
  const auto& entries = list == List(kInterfaceId) ? model_.Interfaces().entries : model_.Endpoints().entries;
  if (item == wxNOT_FOUND || item >= static_cast<int>(entries.size()) || entries[item].value == UsbDB::kAddEntry) return;
  menuItem_ = item;
  menuList_ = list == List(kInterfaceId) ? 0 : 1;
  std::unique_ptr<wxMenu> menu(g_menuLoader ? g_menuLoader(kContextMenu, kListPopup) : nullptr);
  if (!menu || !menu->FindItem(pelmor::ui::WxCommandId(kDeleteCommand))) {
    menu = std::make_unique<wxMenu>();
    menu->Append(pelmor::ui::WxCommandId(kDeleteCommand), ResourceWxText(kIdsDelete));
  }
  PopupMenu(menu.get(), ScreenToClient(screenPoint));
}

void ClassSetupDlg::OnMenuDelete() {
  if (menuList_ == 0) model_.DeleteInterfaceIndex(menuItem_);
  else if (menuList_ == 1) model_.DeleteEndpointIndex(menuItem_);
  menuList_ = menuItem_ = -1;
  ShowModel();
}

void ClassSetupDlg::OnOk() {
  model_.Apply();
  ShowModel();
}

void ClassSetupDlg::OnExport() {
  if (!model_.Device()) return;
  const std::string path = ChooseFile(this, true);
  if (path.empty()) return;
  std::string error;
  if (!model_.Export(path, &error))
    ShowDialogMessage(this,
                      pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsExportFailed).c_str(), path.c_str(),
                                             error.c_str()),
                      wxOK | wxICON_ERROR);
}

void ClassSetupDlg::OnImport() {
  if (!model_.Device()) return;
  const std::string path = ChooseFile(this, false);
  if (path.empty()) return;
  std::string error;
  if (!model_.Import(path, &error))
    ShowDialogMessage(this,
                      pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsImportFailed).c_str(), path.c_str(),
                                             error.c_str()),
                      wxOK | wxICON_ERROR);
  ShowModel();
}

// ---------------------------------------------------------------------------------------------
// Entry points, the dialog's interface and the bridge

namespace {

class ClassSetupDlgObject : public RCObjectRootEx<RCObjectSingleThreadModel>, public UsbDB::IClassSetupDlg {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassSetupDlgObject, UsbDB::IClassSetupDlg, IUnknown>::Find(this, iid);
  }
  bool Setup(ClassSetupDlg* const& dialog) {
    dialog_ = dialog;
    return true;
  }
  bool RefreshSpecifications() override { return dialog_ && dialog_->RefreshSpecifications(); }
  bool Attach(UsbDB::IClassInfo_Total* setting, UsbDB::IClassInfoApply* apply) override {
    return dialog_ && dialog_->Attach(setting, apply);
  }
  bool Select(UsbDB::IUsbTransaction* transaction) override { return dialog_ && dialog_->Select(transaction); }
  ClassSetupDlg* Dialog() const { return dialog_; }

 protected:
  ~ClassSetupDlgObject() = default;

 private:
  wxWeakRef<ClassSetupDlg> dialog_;
};

ComPtr<UsbDB::IClassSetupDlg> g_dialog;

ClassSetupDlg* DialogWindow() {
  return g_dialog ? static_cast<ClassSetupDlgObject*>(g_dialog.Get())->Dialog() : nullptr;
}

class ClassSetupDlgBridge : public RCObjectRootEx<RCObjectSingleThreadModel>,
                            public UsbDB::IClassSetupDlgBridge,
                            public UsbDB::IClassInfoApply {
 public:
  struct Param {
    wxEvtHandler* view;
    UsbDB::ClassSetupViewCalls calls;
  };
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassSetupDlgBridge, UsbDB::IClassSetupDlgBridge, UsbDB::IClassInfoApply, IUnknown>::Find(
        this, iid);
  }
  bool Setup(const Param& p) {
    view_ = p.view;
    calls_ = p.calls;
    return UsbDB::CreateClassInfoTotal(&setting_);
  }
  bool Activate() override {
    ComPtr<UsbDB::IClassSetupDlg> dialog;
    return GetClassSetupDlg(&dialog) && dialog->Attach(setting_.Get(), this);
  }
  bool Select(UsbDB::IUsbTransaction* transaction) override {
    ComPtr<UsbDB::IClassSetupDlg> dialog;
    return GetClassSetupDlg(&dialog) && dialog->Select(transaction);
  }
  bool NotifyClassInfo(BYTE address, UsbDB::IUsbDevice* device) override {
    return view_ && calls_.notifyClassInfo && calls_.notifyClassInfo(address, device);
  }
  int32_t QueryDeviceSpeed(BYTE address) override {
    return view_ && calls_.queryDeviceSpeed ? calls_.queryDeviceSpeed(address) : -1;
  }
  bool LogDevices(std::bitset<128>* present) override {
    present->reset();
    if (!view_ || !calls_.logDevices) return false;
    *present = calls_.logDevices();
    return true;
  }

 protected:
  ~ClassSetupDlgBridge() = default;

 private:
  wxWeakRef<wxEvtHandler> view_;
  UsbDB::ClassSetupViewCalls calls_;
  ComPtr<UsbDB::IClassInfo_Total> setting_;
};

}  // namespace

bool ShowClassSetupDlg(bool show) {
  ClassSetupDlg* dialog = DialogWindow();
  if (!dialog) {
    wxWindow* frame = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    dialog = new ClassSetupDlg(frame);
    g_dialog = nullptr;
    UsbDB::IClassSetupDlg* object = nullptr;
    if (!RCObject2<ClassSetupDlgObject, ClassSetupDlg*>::Create(&object, dialog)) {
      dialog->Destroy();
      return false;
    }
    g_dialog = ComPtr<UsbDB::IClassSetupDlg>::Attach(object);
  }
  if (show) dialog->ShowWithoutActivating();
  else dialog->Hide();
  return true;
}

bool IsClassSetupDlgVisible() {
  ClassSetupDlg* dialog = DialogWindow();
  return dialog && dialog->IsShown();
}

bool GetClassSetupDlg(UsbDB::IClassSetupDlg** out) {
  if (!DialogWindow()) return false;
  *out = ComPtr<UsbDB::IClassSetupDlg>(g_dialog).Detach();
  return true;
}

void ReleaseClassSetupDlg() {
  if (ClassSetupDlg* dialog = DialogWindow()) dialog->Destroy();
  g_dialog = nullptr;
}

bool CreateClassSetupDlgBridge(wxEvtHandler* view, UsbDB::ClassSetupViewCalls calls,
                               UsbDB::IClassSetupDlgBridge** out) {
  return RCObject2<ClassSetupDlgBridge, ClassSetupDlgBridge::Param>::Create(
      out, ClassSetupDlgBridge::Param{view, std::move(calls)});
}

void SetClassSetupMenuLoader(std::function<wxMenu*(UINT, std::size_t)> loader) { g_menuLoader = std::move(loader); }
void SetEndpointSetupRunner(std::function<std::optional<BYTE>(wxWindow*)> runner) {
  g_endpointRunner = std::move(runner);
}
void SetClassSettingFileChooser(std::function<std::string(wxWindow*, bool)> chooser) {
  g_fileChooser = std::move(chooser);
}
