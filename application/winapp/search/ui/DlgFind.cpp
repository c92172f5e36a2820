#include "application/winapp/search/ui/DlgFind.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/mdi.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <cstdio>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ui/ComboBoxExEx.h"
#include "application/winapp/foundation/ui/InPlaceEdit.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/search/ParseFindTemplate.h"
#include "application/winapp/search/ui/TemplatePattern.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/search/ui/PatternEditor.h"
#include "application/winapp/settings/SettingsFile.h"
#include "platform/ui/messages.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace search::ui {
namespace {

wxWindow* g_commandTarget = nullptr;

void Message(wxWindow* parent, UINT id) {
  ShowDialogMessage(parent, pelmor::ui::LoadResourceString(id), wxOK | wxICON_WARNING);
}

// Puts the address/endpoint panel where the placeholder stands in the sizer.
UsbAddrEndpCriteriaDlg* PlaceCriteria(wxWindow* page, wxSizer* sizer, wxWindow* placeholder) {
  UsbAddrEndpCriteriaDlg* dlg = CreateUsbAddrEndpCriteriaDlg(page, kCriteriaPlaceholderId);
  if (!dlg) return nullptr;
  sizer->Replace(placeholder, dlg, true);
  placeholder->Destroy();
  return dlg;
}

wxWindow* NewPlaceholder(wxWindow* parent) {
  return new wxPanel(parent, kCriteriaPlaceholderId, wxDefaultPosition, wxSize(-1, 10));
}

// The history file's combo text of each form: a format with the joined bytes as its argument.
constexpr UINT kHistoryFormatIds[4] = {62883, 62884, 62885, 62886};

std::string FormatLine(UINT formatId, const std::string& bytes) {
  const std::string format = pelmor::ui::LoadResourceString(formatId);
  const std::size_t at = format.find("%s");
  if (at == std::string::npos) return bytes;
  return format.substr(0, at) + bytes + format.substr(at + 2);
}

// The editing keys of a text box with the focus (select all, cut, paste, undo, and copy while it
// has a selection) act on that box, not on the log.
bool EditsFocusedText(const wxKeyEvent& e) {
  if (e.GetModifiers() != wxMOD_CONTROL) return false;
  auto* box = dynamic_cast<wxTextEntry*>(wxWindow::FindFocus());
  if (!box || !box->IsEditable()) return false;
  switch (e.GetKeyCode()) {
    case 'A':
    case 'X':
    case 'V':
    case 'Z':
      return true;
    case 'C': {
      long from = 0, to = 0;
      box->GetSelection(&from, &to);
      return from != to;
    }
    default:
      return false;
  }
}

}  // namespace

// ---- transaction page -----------------------------------------------------------------------------

FindTransactionDlgPage::FindTransactionDlgPage(wxWindow* parent) : FindPage(parent, wxID_ANY) {
  const wxString tokens[] = {ResourceWxText(kLabelAny), "SETUP", "IN", "OUT", "PING"};
  const wxString handshakes[] = {ResourceWxText(kLabelAny), "ACK", "NAK", "STALL", "NYET", "ERR"};
  tokenBox_ = new wxRadioBox(this, kTokenRadioId, ResourceWxText(kLabelToken), wxDefaultPosition, wxDefaultSize, 5,
                             tokens, 5);
  handshakeBox_ = new wxRadioBox(this, kHandshakeRadioId, ResourceWxText(kLabelHandshake), wxDefaultPosition,
                                 wxDefaultSize, 6, handshakes, 6);
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(tokenBox_, 0, wxEXPAND | wxBOTTOM, 4);
  box->Add(handshakeBox_, 0, wxEXPAND | wxBOTTOM, 4);
  wxWindow* placeholder = NewPlaceholder(this);
  box->Add(placeholder, 0, wxEXPAND);
  SetSizer(box);
  criteria_ = PlaceCriteria(this, box, placeholder);
}

bool FindTransactionDlgPage::TransferDataFromWindow() {
  token_ = tokenBox_->GetSelection();
  handshake_ = handshakeBox_->GetSelection();
  if (token_ <= 0 && handshake_ <= 0) {
    Message(this, kIdsChooseTokenOrHandshake);
    return false;
  }
  return !criteria_ || criteria_->TransferDataFromWindow();
}

bool FindTransactionDlgPage::GetBitmap(AddrEndpBitmap* out) { return criteria_ && criteria_->GetBitmap(out); }

// ---- data page ------------------------------------------------------------------------------------

FindDataDlgPage::FindDataDlgPage(wxWindow* parent, const std::filesystem::path& historyFile)
    : FindPage(parent, wxID_ANY), historyFile_(historyFile) {
  combo_ = new ComboBoxExEx(this, kHistoryComboId);
  combo_->SetEditable(false);
  editor_ = new CDlgFTCriteria(this, &criteria_, kMaxPatternBytes);
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(kLabelHistory)), 0);
  box->Add(combo_, 0, wxEXPAND | wxBOTTOM, 6);
  box->Add(editor_, 0, wxEXPAND | wxBOTTOM, 6);
  wxWindow* placeholder = NewPlaceholder(this);
  box->Add(placeholder, 0, wxEXPAND);
  SetSizer(box);
  criteria2_ = PlaceCriteria(this, box, placeholder);
  combo_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) { ApplyHistoryEntry(e.GetSelection()); });
  pelmor::ui::AttachWindowHandle(this);
  pelmor::ui::BindMessage(this, pelmor::ui::RegisterWindowMessage("__KtPressDelete__"), [this](WPARAM w, LPARAM l) {
    if (static_cast<pelmor::ui::HWND>(l) == pelmor::ui::GetWindowHandle(combo_)) DeleteHistoryEntry(static_cast<int>(w));
  });
  history_ = LoadFindHistory(historyFile_);
  FillHistoryCombo();
  if (!history_.empty()) ApplyHistoryEntry(0);
}

void FindDataDlgPage::FillHistoryCombo() {
  combo_->Clear();
  for (const FindHistoryEntry& e : history_) {
    std::string bytes;
    if (!FormatHistoryBytes(e, &bytes)) {
      ReportInternalError("FindDataDlgPage", 505);
      break;
    }
    combo_->Append(wxString::FromUTF8(FormatLine(kHistoryFormatIds[e.form], bytes)));
  }
}

void FindDataDlgPage::ApplyHistoryEntry(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= history_.size()) return;
  criteria_.form = history_[static_cast<std::size_t>(index)].form;
  record_ = history_[static_cast<std::size_t>(index)].record;
  editor_->TransferDataToWindow();
}

void FindDataDlgPage::DeleteHistoryEntry(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= history_.size()) return;
  history_.erase(history_.begin() + index);
  combo_->Delete(static_cast<unsigned>(index));
  SaveFindHistory(historyFile_, history_);
}

bool FindDataDlgPage::TransferDataFromWindow() {
  if (!editor_->TransferDataFromWindow()) return false;
  if (record_.length == 0) {
    Message(this, kIdsEmptyPattern);
    return false;
  }
  return !criteria2_ || criteria2_->TransferDataFromWindow();
}

bool FindDataDlgPage::TransferDataToWindow() {
  editor_->TransferDataToWindow();
  return !criteria2_ || criteria2_->TransferDataToWindow();
}

bool FindDataDlgPage::GetBitmap(AddrEndpBitmap* out) { return criteria2_ && criteria2_->GetBitmap(out); }

void FindDataDlgPage::AddToHistory() {
  FindHistoryEntry e;
  e.form = criteria_.form;
  e.record = record_;
  search::ui::AddToHistory(&history_, e);
  FillHistoryCombo();
}

void FindDataDlgPage::CommitHistory(bool selectFirst) {
  if (selectFirst && !history_.empty()) {
    combo_->SetSelection(0);
    ApplyHistoryEntry(0);
  }
  SaveFindHistory(historyFile_, history_);
}

// ---- other criteria page ----------------------------------------------------------------------------

FindEtcDlgPage::FindEtcDlgPage(wxWindow* parent, const bool* exchanging)
    : FindPage(parent, wxID_ANY), exchanging_(exchanging) {
  auto* grid = new wxFlexGridSizer(2, 4, 8);
  modes_[0] = new wxRadioButton(this, kEtcModeFrameId, ResourceWxText(kLabelFrameNumber), wxDefaultPosition,
                                wxDefaultSize,
                                wxRB_GROUP);
  frame_ = new wxTextCtrl(this, kFrameEditId);
  modes_[1] = new wxRadioButton(this, kEtcModeIdleId, ResourceWxText(kLabelLongIdle));
  idle_ = new wxTextCtrl(this, kIdleEditId);
  modes_[2] = new wxRadioButton(this, kEtcModeErrorsId, ResourceWxText(kLabelErrors));
  grid->Add(modes_[0], 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(frame_, 0);
  grid->Add(modes_[1], 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(idle_, 0);
  grid->Add(modes_[2], 0);
  auto* checks = new wxBoxSizer(wxVERTICAL);
  for (int i = 0; i < 5; ++i) {
    checks_[i] = new wxCheckBox(this, kErrorCheckFirstId + i, ResourceWxText(kLabelFirstCheck + static_cast<UINT>(i)));
    checks->Add(checks_[i], 0, wxBOTTOM, 2);
  }
  grid->Add(checks, 0);
  SetSizer(grid);
  for (int m = 0; m < 3; ++m)
    modes_[m]->Bind(wxEVT_RADIOBUTTON, [this, m](wxCommandEvent&) {
      TransferDataFromWindow();
      if (m == 2) return;
      wxTextCtrl* edit = m == 0 ? frame_ : idle_;
      edit->SetFocus();
      edit->SelectAll();
    });
  TransferDataToWindow();
}

void FindEtcDlgPage::EnableForMode() {
  frame_->Enable(values_.mode == 0);
  idle_->Enable(values_.mode == 1);
  for (wxCheckBox* c : checks_) c->Enable(values_.mode == 2);
}

bool FindEtcDlgPage::TransferDataToWindow() {
  modes_[std::clamp(values_.mode, 0, 2)]->SetValue(true);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", values_.frame);
  frame_->ChangeValue(buf);
  idle_->ChangeValue(std::to_string(values_.idle));
  const bool flags[5] = {values_.crc, values_.broken, values_.busEvents, values_.toggle, values_.shape};
  for (int i = 0; i < 5; ++i) checks_[i]->SetValue(flags[i]);
  EnableForMode();
  return true;
}

bool FindEtcDlgPage::TransferDataFromWindow() {
  for (int m = 0; m < 3; ++m)
    if (modes_[m]->GetValue()) values_.mode = m;
  EnableForMode();
  if (!*exchanging_) return true;
  // The refused text is selected once the message is answered: the message box takes the
  // selection while it is up, which would leave the edit with none.
  const auto refuse = [this](wxTextCtrl* edit, UINT message) {
    Message(this, message);
    edit->SetFocus();
    edit->SelectAll();
    return false;
  };
  if (values_.mode == 0 && !ParseFrameNumberText(frame_->GetValue().ToStdString(), &values_.frame))
    return refuse(frame_, kIdsBadFrameNumber);
  if (values_.mode == 1 && !ParseIdleLengthText(idle_->GetValue().ToStdString(), &values_.idle))
    return refuse(idle_, kIdsBadIdleLength);
  bool* flags[5] = {&values_.crc, &values_.broken, &values_.busEvents, &values_.toggle, &values_.shape};
  for (int i = 0; i < 5; ++i) *flags[i] = checks_[i]->GetValue();
  return true;
}

DWORD FindEtcDlgPage::GetCriteria() const {
  const DWORD w = search::ui::GetCriteria(values_);
  if (!w) PELMOR_REPORT_INTERNAL_ERROR();
  return w;
}

// ---- template page --------------------------------------------------------------------------------

FindTemplateDlgPage::FindTemplateDlgPage(wxWindow* parent) : FindPage(parent, wxID_ANY) {
  patterns_ = new wxChoice(this, kPatternComboId);
  units_ = new wxListCtrl(this, kUnitListId, wxDefaultPosition, wxSize(-1, 140), wxLC_REPORT | wxLC_SINGLE_SEL);
  units_->InsertColumn(0, wxString::FromUTF8(pelmor::ui::LoadResourceString(62889)), wxLIST_FORMAT_LEFT, 180);
  units_->InsertColumn(1, wxString::FromUTF8(pelmor::ui::LoadResourceString(62890)), wxLIST_FORMAT_LEFT, 80);
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(patterns_, 0, wxEXPAND | wxBOTTOM, 4);
  box->Add(units_, 1, wxEXPAND | wxBOTTOM, 4);
  wxWindow* placeholder = NewPlaceholder(this);
  box->Add(placeholder, 0, wxEXPAND);
  SetSizer(box);
  criteria_ = PlaceCriteria(this, box, placeholder);
  patterns_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnPatternChanged(); });
  // The toolkit's list draws its rows in an inner window below the header, which takes the
  // clicks; its coordinates are the ones the list's hit test and cell rectangles use.
  for (wxWindow* child : units_->GetChildren()) child->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { OnListClick(e); });
  if (units_->GetChildren().empty()) units_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { OnListClick(e); });
  units_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { BeginValueEdit(e.GetIndex()); });
  units_->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& e) {
    if (e.GetKeyCode() == WXK_F2) {
      BeginValueEdit(units_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
      return;
    }
    e.Skip();
  });
  editTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnEditTimer(); });
  units_->Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
    if (e.Code() != IPN_ENDEDIT || e.IdFrom() != static_cast<int>(kValueEditId)) {
      e.Skip();
      return;
    }
    if (!e.cancelled) SetUnitValue(e.lParam, e.text);
    e.result = 0;
  });
}

void FindTemplateDlgPage::SetGroup(IFindGroup* group) {
  patterns_->Clear();
  list_.clear();
  group_ = group;
  for (unsigned i = 0; group; ++i) {
    ComPtr<IFindPattern> pattern;
    if (!group->GetPattern(i, &pattern) || !pattern) break;
    patterns_->Append(wxString::FromUTF8(pattern->GetLabel() ? pattern->GetLabel() : ""));
    list_.push_back(pattern);
  }
  if (!list_.empty()) {
    patterns_->SetSelection(0);
    OnPatternChanged();
  }
}

IFindPattern* FindTemplateDlgPage::Chosen() const {
  const int i = patterns_->GetSelection();
  return i >= 0 && static_cast<std::size_t>(i) < list_.size() ? list_[static_cast<std::size_t>(i)].Get() : nullptr;
}

void FindTemplateDlgPage::OnPatternChanged() {
  units_->DeleteAllItems();
  values_.clear();
  IFindPattern* pattern = Chosen();
  if (!pattern) return;
  for (unsigned i = 0;; ++i) {
    int kind = 0, offset = 0, count = 0;
    const char* label = pattern->GetWildcardUnit(i, &kind, &offset, &count);
    if (!label) break;
    values_.push_back(WildcardPlaceholder(kind, count));
    const long row = units_->InsertItem(static_cast<long>(i), wxString::FromUTF8(label));
    units_->SetItem(row, 1, values_.back());
  }
}

wxWindow* FindTemplateDlgPage::UnitRows() const {
  // The lowest of the list's windows: the header lies above the rows.
  wxWindow* rows = units_;
  for (wxWindow* child : units_->GetChildren()) {
    if (rows == units_ || child->GetPosition().y > rows->GetPosition().y) rows = child;
  }
  return rows;
}

bool FindTemplateDlgPage::ValueCell(long row, wxRect* cell) const {
  // The list gives the cell in its own coordinates, header included.
  if (!units_->GetSubItemRect(row, 1, *cell)) return false;
  if (wxWindow* rows = UnitRows(); rows != units_) cell->Offset(-rows->GetPosition());
  return true;
}

void FindTemplateDlgPage::OnListClick(wxMouseEvent& e) {
  e.Skip();
  if (e.GetEventObject() != UnitRows()) return;
  int flags = 0;
  const long row = units_->HitTest(e.GetPosition(), flags);
  wxRect cell;
  if (row < 0 || !ValueCell(row, &cell) || !cell.Contains(e.GetPosition())) return;
  clickPoint_ = wxGetMousePosition();
  clickRow_ = row;
  editTimer_.StartOnce(200);
}

void FindTemplateDlgPage::OnEditTimer() {
  const wxPoint now = wxGetMousePosition();
  if (std::abs(now.x - clickPoint_.x) > 4 || std::abs(now.y - clickPoint_.y) > 4) return;
  BeginValueEdit(clickRow_);
}

bool FindTemplateDlgPage::BeginValueEdit(long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= values_.size()) return false;
  units_->EnsureVisible(row);
  wxRect cell;
  if (!ValueCell(row, &cell)) return false;
  return CInPlaceEdit::Instance().Begin(UnitRows(), cell, values_[static_cast<std::size_t>(row)].c_str(), row, kValueEditId,
                                        wxBORDER_SIMPLE | wxTE_RIGHT, units_);
}

bool FindTemplateDlgPage::SetUnitValue(long row, const std::string& text) {
  IFindPattern* pattern = Chosen();
  int kind = 0, offset = 0, count = 0;
  if (!pattern || row < 0 || static_cast<std::size_t>(row) >= values_.size() ||
      !pattern->GetWildcardUnit(static_cast<unsigned>(row), &kind, &offset, &count)) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  std::vector<PatternEntry> entries;
  if (!ParseWildcardValue(kind, text, count, &entries)) {
    wxBell();
    return false;
  }
  values_[static_cast<std::size_t>(row)] = text;
  units_->SetItem(row, 1, wxString::FromUTF8(text));
  return true;
}

bool FindTemplateDlgPage::TransferDataFromWindow() { return !criteria_ || criteria_->TransferDataFromWindow(); }

bool FindTemplateDlgPage::GetBitmap(AddrEndpBitmap* out) { return criteria_ && criteria_->GetBitmap(out); }

ULONG FindTemplateDlgPage::CompilePattern(std::vector<BYTE>* values, std::vector<BYTE>* masks, bool* anchored) {
  IFindPattern* pattern = Chosen();
  return pattern ? CompileTemplatePattern(pattern, values_, values, masks, anchored) : 0;
}

bool FindTemplateDlgPage::GetCriteria(char* buffer, int size, AddrEndpBitmap* out) {
  IFindPattern* pattern = Chosen();
  AddrEndpBitmap own{};
  // The search uses the editor's selection; the template's own set is read but not used.
  return pattern && pattern->GetSearchCriteria(buffer, size, &own) && GetBitmap(out);
}

IFindTemplateList* LoadTemplates() {
  static ComPtr<IFindTemplateList> list;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    const char* folder = GetProgramFolder();
    const std::uint16_t variation =
        pelmor::ui::GetUiLanguage() == pelmor::ui::UiLanguage::Japanese ? kVariationSecond : kVariationFirst;
    if (folder) LoadFindTemplates(folder, variation, &list);
  }
  return list.Get();
}

// ---- the dialog -------------------------------------------------------------------------------------

void CDlgFind::SetCommandTarget(wxWindow* target) { g_commandTarget = target; }

CDlgFind::CDlgFind(wxWindow* mainFrame, const std::filesystem::path& historyFile)
    : wxDialog(mainFrame, wxID_ANY, ResourceWxText(kLabelFind), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      main_(mainFrame) {
  const wxString pages[] = {ResourceWxText(kLabelTransactionPage), ResourceWxText(kLabelDataPage),
                            ResourceWxText(kLabelOtherPage)};
  choice_ = new wxChoice(this, kPageComboId, wxDefaultPosition, wxDefaultSize, 3, pages);
  transaction_ = new FindTransactionDlgPage(this);
  data_ = new FindDataDlgPage(this, historyFile);
  etc_ = new FindEtcDlgPage(this, &exchanging_);
  template_ = new FindTemplateDlgPage(this);
  if (IFindTemplateList* templates = LoadTemplates()) {
    for (unsigned i = 0;; ++i) {
      ComPtr<IFindGroup> group;
      if (!templates->GetGroup(i, &group) || !group) break;
      choice_->Append(wxString::FromUTF8(group->GetLabel() ? group->GetLabel() : ""));
      groups_.push_back(group);
    }
  }
  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(choice_, 0, wxEXPAND | wxBOTTOM, 8);
  for (wxWindow* p : {static_cast<wxWindow*>(transaction_), static_cast<wxWindow*>(data_),
                      static_cast<wxWindow*>(etc_), static_cast<wxWindow*>(template_)})
    left->Add(p, 1, wxEXPAND);
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  auto* next = new wxButton(this, wxID_OK, ResourceWxText(kLabelFindNext));
  auto* previous = new wxButton(this, pelmor::ui::WxCommandId(kCmdFindPrevious), ResourceWxText(kLabelFindPrevious));
  auto* close = new wxButton(this, wxID_CANCEL, ResourceWxText(kLabelClose));
  next->SetDefault();
  buttons->Add(next, 0, wxEXPAND | wxBOTTOM, 4);
  buttons->Add(previous, 0, wxEXPAND | wxBOTTOM, 4);
  buttons->Add(close, 0, wxEXPAND);
  auto* all = new wxBoxSizer(wxHORIZONTAL);
  all->Add(left, 1, wxEXPAND | wxALL, 10);
  all->Add(buttons, 0, wxTOP | wxRIGHT | wxBOTTOM, 10);
  SetSizer(all);
  choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { SelectPage(e.GetSelection()); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNext(false, wxGetKeyState(WXK_SHIFT)); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNext(true, wxGetKeyState(WXK_SHIFT)); }, previous->GetId());
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
  Bind(wxEVT_CHAR_HOOK, [this, close](wxKeyEvent& e) {
    // The toolkit's Tab leaves the focus nowhere after the last button: Tab there and Shift+Tab on
    // the page choice go round.
    if (e.GetKeyCode() == WXK_TAB && !e.ControlDown() && !e.AltDown()) {
      const wxWindow* const focus = FindFocus();
      if (!e.ShiftDown() && focus == close) return choice_->SetFocusFromKbd();
      if (e.ShiftDown() && focus == choice_) return close->SetFocusFromKbd();
    }
    ForwardAccelerators(e);
  });
  ready_ = false;
  SelectPage(0);
  // Every page takes the size of the largest one, so that the dialog keeps its size.
  wxSize largest;
  for (wxWindow* p : {static_cast<wxWindow*>(transaction_), static_cast<wxWindow*>(data_),
                      static_cast<wxWindow*>(etc_), static_cast<wxWindow*>(template_)})
    largest.IncTo(p->GetBestSize());
  largest.x = std::min(largest.x, 520);
  for (wxWindow* p : {static_cast<wxWindow*>(transaction_), static_cast<wxWindow*>(data_),
                      static_cast<wxWindow*>(etc_), static_cast<wxWindow*>(template_)})
    p->SetMinSize(largest);
  SelectPage(0);
  Fit();
}

CDlgFind::~CDlgFind() = default;

void CDlgFind::SelectPage(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= 3 + groups_.size()) return;
  page_ = index;
  choice_->SetSelection(index);
  transaction_->Show(index == 0);
  data_->Show(index == 1);
  etc_->Show(index == 2);
  if (index >= 3) template_->SetGroup(groups_[static_cast<std::size_t>(index - 3)].Get());
  template_->Show(index >= 3);
  Layout();
}

bool CDlgFind::ExchangeActivePage() {
  exchanging_ = true;
  bool ok = false;
  switch (page_) {
    case 0: ok = transaction_->TransferDataFromWindow(); break;
    case 1: ok = data_->TransferDataFromWindow(); break;
    case 2: ok = etc_->TransferDataFromWindow(); break;
    default: ok = template_->TransferDataFromWindow(); break;
  }
  exchanging_ = false;
  return ok;
}

bool CDlgFind::FindNext(bool backward, bool shift) {
  if (!ExchangeActivePage()) return false;
  if (page_ == 1) {
    data_->AddToHistory();
    data_->CommitHistory(true);
  } else if (page_ == 2 && backward && !shift && (etc_->GetCriteria() & kCriteriaErrors) &&
             (etc_->GetCriteria() & kErrorDataToggle)) {
    Message(this, kIdsToggleCheckForwardOnly);
    return false;
  }
  ready_ = true;
  if (shift) backward = !backward;
  wxWindow* target = g_commandTarget ? g_commandTarget : main_;
  if (target) {
    // The search runs once this handler has returned. A message it shows (nothing found) hands
    // the activation to the main window when it closes; the dialog takes it back when it had it,
    // so that the keys (Escape, Enter for the next search) reach it again.
    const int command = pelmor::ui::WxCommandId(backward ? kCmdFindPreviousDirect : kCmdFindNextDirect);
    CallAfter([self = wxWeakRef<CDlgFind>(this), to = wxWeakRef<wxWindow>(target), command, active = IsActive()] {
      if (!to) return;
      wxCommandEvent cmd(wxEVT_MENU, command);
      cmd.SetEventObject(to.get());
      to->GetEventHandler()->ProcessEvent(cmd);
      if (self && active && self->IsShown() && !self->IsActive()) self->Raise();
    });
  }
  return true;
}

bool CDlgFind::BuildMatchingMethod(ISearchHost* host, IUsbMatchingMethod** out) {
  if (!ExchangeActivePage()) return false;
  AddrEndpBitmap bitmap{};
  switch (page_) {
    case 0: {
      const int t = transaction_->Token(), h = transaction_->Handshake();
      if (!transaction_->GetBitmap(&bitmap)) return false;
      return CreateTransactionMatchingMethod(t > 0, kTokenPids[std::clamp(t, 0, 4)], false, h > 0,
                                             kHandshakePids[std::clamp(h, 0, 5)], bitmap, out);
    }
    case 1: {
      if (!data_->GetBitmap(&bitmap)) return false;
      const DataPatternRecord& r = data_->Pattern();
      return CreateDataByteMatchingMethod2(0, r.length, r.values, r.masks, bitmap, out);
    }
    case 2: {
      const DWORD w = etc_->GetCriteria();
      if (w & kCriteriaFrame) return CreateFrameNoMatchingMethod(static_cast<WORD>(w & 0x7FF), out);
      if (w & kCriteriaIdle) return CreateLongIdleMatchingMethod(static_cast<ULONG>((w & 0x7FFFFFFF) * 8u), out);
      if (w & kCriteriaErrors) return CreateErrorPacketMatchingMethod(w, host, out);
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
    }
    default: {
      std::vector<BYTE> values, masks;
      bool anchored = false;
      const ULONG n = template_->CompilePattern(&values, &masks, &anchored);
      std::vector<char> shapes(1000, 0);
      if (!template_->GetCriteria(shapes.data(), static_cast<int>(shapes.size()), &bitmap)) return false;
      return CreateDataByteMatchingMethod3(anchored, n, values.data(), masks.data(), bitmap, shapes.data(), out);
    }
  }
}

void CDlgFind::ShowFindDialog() {
  // The dialog comes up in front of the main window, which keeps the activation and the keyboard:
  // the keys go on to the log until the user clicks into the dialog. The find command reached
  // from the dialog itself (its shortcut forwarded) hands the activation back to the main window.
  const bool active = IsActive();
  if (!IsShown()) ShowWithoutActivating();
  if (!main_) return;
  if (active) {
    if (wxWindow* top = wxGetTopLevelParent(main_)) top->Raise();
  }
  main_->SetFocus();
}

void CDlgFind::ForwardAccelerators(wxKeyEvent& e) {
  // The menus shown are those of the active child frame when it has its own. The main window may
  // be any window (a plain frame, or no frame at all): asked with dynamic_cast, as wxDynamicCast
  // first casts to the asked type.
  auto* frame = dynamic_cast<wxFrame*>(main_);
  wxMenuBar* bar = nullptr;
  if (auto* mdi = dynamic_cast<wxMDIParentFrame*>(main_); mdi && mdi->GetActiveChild())
    bar = mdi->GetActiveChild()->GetMenuBar();
  if (!bar && frame) bar = frame->GetMenuBar();
  const int key = e.GetKeyCode();
  const bool fkey = key >= WXK_F1 && key <= WXK_F24;
  if (!bar || (!fkey && !e.ControlDown()) || EditsFocusedText(e)) {
    e.Skip();
    return;
  }
  int flags = 0;
  if (e.ControlDown()) flags |= wxACCEL_CTRL;
  if (e.ShiftDown()) flags |= wxACCEL_SHIFT;
  if (e.AltDown()) flags |= wxACCEL_ALT;
  std::function<int(wxMenu*)> find = [&](wxMenu* menu) -> int {
    for (wxMenuItem* item : menu->GetMenuItems()) {
      if (item->IsSubMenu()) {
        if (const int id = find(item->GetSubMenu())) return id;
        continue;
      }
      std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
      if (accel && accel->GetFlags() == flags && accel->GetKeyCode() == (key >= 'a' && key <= 'z' ? key - 32 : key))
        return item->GetId();
    }
    return 0;
  };
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    if (const int id = find(bar->GetMenu(i))) {
      wxCommandEvent cmd(wxEVT_MENU, id);
      cmd.SetEventObject(main_);
      main_->GetEventHandler()->AddPendingEvent(cmd);
      return;
    }
  }
  e.Skip();
}

std::filesystem::path FindHistoryPath() {
  std::string folder;
  if (!CopyDataFolder(&folder)) return kSearchHistoryFileName;
  return std::filesystem::path(folder) / kSearchHistoryFileName;
}

CDlgFind* GetFindDialog() {
  static wxWeakRef<CDlgFind> dialog;
  if (!dialog) {
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    dialog = new CDlgFind(main, FindHistoryPath());
  }
  return dialog.get();
}

}  // namespace search::ui
