#include "application/winapp/mainwnd/SmallDialogs.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/statbmp.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/renderer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "application/winapp/foundation/ui/Texts.h"
#include "platform/ui/resources.h"

namespace {

constexpr UINT kFileHeader = 358, kVersionHeader = 359;
constexpr int kFileWidth = 150, kVersionWidth = 75;
constexpr UINT kVersionTitle = 62700, kPromptTitle = 62701, kPromptText = 62702, kAddressLabel = 62703,
               kEndpointLabel = 62704, kTypeGroup = 62705, kTypeFirst = 62706, kSpeedGroup = 62710,
               kSpeedFirst = 62711, kSkipLabel = 62714, kWarnTitle = 62715, kWarnText = 62716,
               kDontWarnLabel = 62717;

std::mutex g_versionsLock;
std::vector<std::pair<std::string, std::string>>& Versions() {
  static std::vector<std::pair<std::string, std::string>> list;
  return list;
}

wxWindow* MainWindow(wxWindow* parent) {
  if (parent) return parent;
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

}  // namespace

// ---- Plug-in version list ----

void ClearPluginVersions() {
  std::lock_guard g(g_versionsLock);
  Versions().clear();
}

bool AddPluginVersion(const char* modulePath, const char* version) {
  std::lock_guard g(g_versionsLock);
  Versions().emplace_back(std::filesystem::path(modulePath ? modulePath : "").filename().string(),
                          version ? version : "");
  return true;
}

std::vector<std::pair<std::string, std::string>> PluginVersions() {
  std::lock_guard g(g_versionsLock);
  return Versions();
}

DlgPluginVersion::DlgPluginVersion(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ResourceWxText(kVersionTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  list_ = new wxListCtrl(this, kListId, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
  list_->AppendColumn(ResourceWxText(kFileHeader), wxLIST_FORMAT_LEFT, kFileWidth);
  list_->AppendColumn(ResourceWxText(kVersionHeader), wxLIST_FORMAT_RIGHT, kVersionWidth);
  long row = 0;
  for (const auto& [file, version] : PluginVersions()) {
    list_->InsertItem(row, wxString::FromUTF8(file));
    list_->SetItem(row, 1, wxString::FromUTF8(version));
    ++row;
  }
  // The list opens with room for every module (up to half the display) and exactly its two
  // columns; the version column takes whatever width the list gains, so that no empty column
  // shows beside it.
  wxRect line(0, 0, 0, list_->GetCharHeight() + 6);
  if (row > 0) list_->GetItemRect(0, line);
  const int header = wxRendererNative::Get().GetHeaderButtonHeight(list_);
  const int rowsHeight = std::min<int>(static_cast<int>(std::max<long>(row, 1)) * line.height,
                                       wxGetDisplaySize().y / 2);
  list_->SetMinClientSize(wxSize(kFileWidth + kVersionWidth, header + rowsHeight + line.height / 2));
  list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    const int rest = list_->GetClientSize().x - list_->GetColumnWidth(0);
    list_->SetColumnWidth(1, std::max(rest, kVersionWidth));
  });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list_, 1, wxEXPAND | wxALL, 8);
  sizer->Add(CreateSeparatedButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
}

void ShowPluginVersionDialog(wxWindow* parent) {
  DlgPluginVersion dialog(parent);
  dialog.ShowModal();
}

// ---- Transfer-type prompt ----

DlgPromptTransferType::DlgPromptTransferType(wxWindow* parent, std::uint8_t address, std::uint8_t endpoint, int type,
                                             int speed)
    : wxDialog(parent, wxID_ANY, ResourceWxText(kPromptTitle)),
      typeUnknown_(type == kTransferTypeUnknown),
      speedUnknown_(speed == kBusSpeedUnknown) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(kPromptText)), 0, wxALL, 8);
  auto* where = new wxBoxSizer(wxHORIZONTAL);
  auto number = [&](UINT label, int id, unsigned value) {
    where->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    where->Add(new wxTextCtrl(this, id, wxString::Format("%u", value), wxDefaultPosition, wxSize(50, -1), wxTE_READONLY),
               0, wxRIGHT, 12);
  };
  number(kAddressLabel, kAddressId, address);
  number(kEndpointLabel, kEndpointId, endpoint);
  sizer->Add(where, 0, wxLEFT | wxRIGHT, 8);

  auto group = [&](UINT title, UINT firstLabel, int firstId, int count, wxRadioButton** out, int checked) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, ResourceWxText(title));
    for (int i = 0; i < count; ++i) {
      out[i] = new wxRadioButton(box->GetStaticBox(), firstId + i, ResourceWxText(firstLabel + static_cast<UINT>(i)),
                                 wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
      box->Add(out[i], 0, wxALL, 2);
    }
    // A radio group always has one button on; a hidden one stands for "none chosen".
    out[count] = new wxRadioButton(box->GetStaticBox(), wxID_ANY, wxEmptyString);
    out[count]->Hide();
    (checked >= 0 && checked < count ? out[checked] : out[count])->SetValue(true);
    for (int i = 0; i < count; ++i)
      out[i]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Update(); });
    return box;
  };
  auto* groups = new wxBoxSizer(wxHORIZONTAL);
  groups->Add(group(kTypeGroup, kTypeFirst, kTypeFirstId, 4, types_, type), 1, wxEXPAND | wxRIGHT, 8);
  groups->Add(group(kSpeedGroup, kSpeedFirst, kSpeedFirstId, 3, speeds_, speed), 1, wxEXPAND);
  sizer->Add(groups, 0, wxEXPAND | wxALL, 8);
  skip_ = new wxCheckBox(this, kSkipId, ResourceWxText(kSkipLabel));
  skip_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Update(); });
  sizer->Add(skip_, 0, wxLEFT | wxRIGHT, 8);
  sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
  wxBell();
  Update();
}

int DlgPromptTransferType::Type() const {
  for (int i = 0; i < 4; ++i)
    if (types_[i]->GetValue()) return i;
  return kTransferTypeUnknown;
}

int DlgPromptTransferType::Speed() const {
  for (int i = 0; i < 3; ++i)
    if (speeds_[i]->GetValue()) return i;
  return kBusSpeedUnknown;
}

bool DlgPromptTransferType::Skip() const { return skip_->GetValue(); }

void DlgPromptTransferType::Update() {
  const bool skip = Skip();
  for (int i = 0; i < 4; ++i) types_[i]->Enable(!skip && typeUnknown_);
  for (int i = 0; i < 3; ++i) speeds_[i]->Enable(!skip && speedUnknown_);
  if (wxWindow* ok = FindWindow(wxID_OK))
    ok->Enable(skip || (Type() != kTransferTypeUnknown && Speed() != kBusSpeedUnknown));
}

int PromptTransferType(const UsbDB::TransactionRecord& record, int* transferType, int* busSpeed, wxWindow* parent) {
  DlgPromptTransferType dialog(MainWindow(parent), record.address, record.endpoint,
                               transferType ? *transferType : kTransferTypeUnknown,
                               busSpeed ? *busSpeed : kBusSpeedUnknown);
  if (dialog.ShowModal() != wxID_OK) return kPromptCancel;
  if (transferType) *transferType = dialog.Type();
  if (busSpeed) *busSpeed = dialog.Speed();
  return dialog.Skip() ? kPromptSkip : kPromptOk;
}

// ---- Full-speed warning ----

std::string SubstituteFirstInsert(const std::string& format, const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '1') {
      out += name;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

CDlgWarnFullSpeed::CDlgWarnFullSpeed(wxWindow* parent, const std::string& deviceTypeName)
    : wxDialog(MainWindow(parent), wxID_ANY, ResourceWxText(kWarnTitle)) {
  text_ = SubstituteFirstInsert(pelmor::ui::LoadResourceString(kWarnText), deviceTypeName);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX)), 0,
           wxRIGHT, 12);
  row->Add(new wxStaticText(this, kTextId, wxString::FromUTF8(text_)), 1);
  sizer->Add(row, 0, wxEXPAND | wxALL, 12);
  dontWarn_ = new wxCheckBox(this, kDontWarnId, ResourceWxText(kDontWarnLabel));
  sizer->Add(dontWarn_, 0, wxLEFT | wxRIGHT, 12);
  sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
}

bool CDlgWarnFullSpeed::DontWarnAgain() const { return dontWarn_->GetValue(); }

std::string CDlgWarnFullSpeed::Text() const { return text_; }
