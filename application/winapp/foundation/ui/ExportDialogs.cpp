#include "application/winapp/foundation/ui/ExportDialogs.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "platform/ui/resources.h"

namespace {

ExportDialogHook g_hook;

// The dialogs ask before an existing file is replaced themselves: the name written may get the
// default extension, and a file appended to is not replaced.
constexpr long kSaveStyle = wxFD_SAVE;

wxString MessageTitle() { return wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(); }

// The extension of the file name at the end of `path`, without its dot; empty when it has none.
std::string ExtensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// The options of the text dialog being opened. The file dialog makes its extra controls through
// a plain function, which finds them here (one modal dialog at a time, on the UI thread).
struct PendingTextOptions {
  bool selectionAllowed = false;
  bool csvOnly = false;
  int style = 0;
};
const PendingTextOptions* g_pendingText = nullptr;

wxWindow* MakeTextExportOptions(wxWindow* parent) {
  const PendingTextOptions o = g_pendingText ? *g_pendingText : PendingTextOptions{};
  return new TextExportOptions(parent, o.selectionAllowed, o.csvOnly, o.style);
}

// The same for the binary dialog: whether a selection exists and the values last used.
struct PendingBinaryOptions {
  bool selectionAllowed = false;
  ExportDialogAnswer preset;
};
const PendingBinaryOptions* g_pendingBinary = nullptr;

wxWindow* MakeBinaryExportOptions(wxWindow* parent) {
  const PendingBinaryOptions o = g_pendingBinary ? *g_pendingBinary : PendingBinaryOptions{};
  return new BinaryExportOptions(parent, o.selectionAllowed, o.preset);
}

// The range choice of both dialogs: the whole log or the selected rows, the selection preset
// when there is one and disabled when there is none.
wxRadioBox* MakeRangeBox(wxWindow* parent, int id, bool selectionAllowed, bool wholeLog) {
  const wxString ranges[2] = {ResourceWxText(kIdsWholeLog), ResourceWxText(kIdsSelectedRows)};
  auto* range = new wxRadioBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2, ranges, 1);
  range->Enable(1, selectionAllowed);
  range->SetSelection(selectionAllowed && !wholeLog ? 1 : 0);
  return range;
}

bool ParseNumber(const std::string& text, std::uint32_t highest, std::uint32_t* out) {
  std::size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
  if (a == std::string::npos) return false;
  std::uint32_t v = 0;
  const char* first = text.data() + a;
  const char* last = text.data() + b + 1;
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last || v > highest) return false;
  *out = v;
  return true;
}

}  // namespace

bool MayWriteFile(wxWindow* parent, const std::string& path, bool append) {
  std::error_code error;
  if (append || !std::filesystem::exists(path, error)) return true;
  const std::string question =
      pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsReplaceFile).c_str(), path.c_str());
  return ShowMessageBox(parent, MessageText(question), MessageTitle(),
                        wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION) == wxYES;
}

void SetExportDialogHook(ExportDialogHook hook) { g_hook = std::move(hook); }

// ---- text and CSV

TextExportOptions::TextExportOptions(wxWindow* parent, bool selectionAllowed, bool csvOnly, int detailStyle)
    : wxPanel(parent, wxID_ANY), csvOnly_(csvOnly) {
  range_ = MakeRangeBox(this, kRangeId, selectionAllowed, !selectionAllowed);
  const wxString styles[3] = {ResourceWxText(kIdsSetupTablesAll), ResourceWxText(kIdsSetupTablesOpen),
                              ResourceWxText(kIdsSetupTablesNone)};
  detail_ = new wxRadioBox(this, kDetailId, ResourceWxText(kIdsDetailBoxes), wxDefaultPosition, wxDefaultSize, 3, styles, 1);
  detail_->SetSelection(std::clamp(detailStyle, 0, 2));
  // CSV has no request details: the layout is fixed.
  if (csvOnly) detail_->Disable();
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(range_, 0, wxALIGN_TOP | wxRIGHT, 12);
  sizer->Add(detail_, 0, wxALIGN_TOP);
  SetSizerAndFit(sizer);
}

bool TextExportOptions::WholeLog() const { return range_->GetSelection() != 1; }

int TextExportOptions::DetailStyle() const { return csvOnly_ ? 2 : detail_->GetSelection(); }


CFileDialogForText::CFileDialogForText(wxWindow* parent, int* detailStyle, const std::string& defaultExtension,
                                       const std::string& filter)
    : parent_(parent), detailStyle_(detailStyle), extension_(defaultExtension), filter_(filter) {}

int CFileDialogForText::ShowModal() {
  answer_ = {};
  answer_.wholeLog = wholeOnly_;
  answer_.detailStyle = csvOnly_ ? 2 : (detailStyle_ ? *detailStyle_ : 0);
  if (g_hook) {
    if (!g_hook(ExportDialogKind::Text, &answer_) || !answer_.ok) return wxID_CANCEL;
    if (wholeOnly_) answer_.wholeLog = true;
    if (csvOnly_) answer_.detailStyle = 2;
  } else {
    wxFileDialog dialog(parent_, ResourceWxText(csvOnly_ ? kIdsExportCsvTitle : kIdsExportTextTitle), wxEmptyString, wxEmptyString,
                        wxString::FromUTF8(filter_), kSaveStyle);
    const PendingTextOptions pending{!wholeOnly_, csvOnly_, answer_.detailStyle};
    g_pendingText = &pending;
    dialog.SetExtraControlCreator(&MakeTextExportOptions);
    dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
      if (MayWriteFile(&dialog, FinalPath(dialog.GetPath().utf8_string()), false)) e.Skip();
    }, wxID_OK);
    const int result = dialog.ShowModal();
    g_pendingText = nullptr;
    if (result != wxID_OK) return wxID_CANCEL;
    answer_.ok = true;
    answer_.path = dialog.GetPath().utf8_string();
    answer_.filterIndex = dialog.GetFilterIndex();
    if (const auto* options = dynamic_cast<const TextExportOptions*>(dialog.GetExtraControl())) {
      answer_.wholeLog = options->WholeLog();
      answer_.detailStyle = options->DetailStyle();
    }
  }
  answer_.path = FinalPath(answer_.path);
  if (detailStyle_) *detailStyle_ = answer_.detailStyle;
  return wxID_OK;
}

std::string CFileDialogForText::FinalPath(const std::string& chosen) const {
  // A name without the text or CSV extension gets the default one.
  const std::string ext = ExtensionOf(chosen);
  if (ext != "txt" && ext != "csv" && !extension_.empty()) return chosen + "." + extension_;
  return chosen;
}

// ---- binary

BinaryExportOptions::BinaryExportOptions(wxWindow* parent, bool selectionAllowed, const ExportDialogAnswer& preset)
    : wxPanel(parent, wxID_ANY) {
  range_ = MakeRangeBox(this, kRangeId, selectionAllowed, preset.wholeLog);
  auto* fields = new wxFlexGridSizer(2, 4, 4, 8);
  auto field = [&](UINT label, std::uint32_t value) {
    fields->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(label)), 0, wxALIGN_CENTER_VERTICAL);
    auto* text = new wxTextCtrl(this, wxID_ANY, wxString::Format("%u", value), wxDefaultPosition, wxSize(70, -1));
    fields->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    return text;
  };
  address_ = field(kIdsAddress, preset.address);
  skip_ = field(kIdsSkipAtStart, preset.skip);
  endpoint_ = field(kIdsEndpoint, preset.endpoint);
  hold_ = field(kIdsHoldBackAtEnd, preset.holdBack);
  append_ = new wxCheckBox(this, wxID_ANY, ResourceWxText(kIdsAppend));
  append_->SetValue(preset.append);
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(fields, 0);
  right->Add(append_, 0, wxTOP, 6);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(range_, 0, wxALIGN_TOP | wxRIGHT, 12);
  sizer->Add(right, 0, wxALIGN_TOP);
  SetSizerAndFit(sizer);
}

bool BinaryExportOptions::WholeLog() const { return range_->GetSelection() != 1; }

bool BinaryExportOptions::Read(ExportDialogAnswer* answer, std::string* message) const {
  answer->append = append_->GetValue();
  return CFileDialogForBinary::ParseOptions(address_->GetValue().utf8_string(), endpoint_->GetValue().utf8_string(),
                                            skip_->GetValue().utf8_string(), hold_->GetValue().utf8_string(), answer,
                                            message);
}


CFileDialogForBinary::CFileDialogForBinary(wxWindow* parent, const std::string& filter,
                                           const std::string& defaultExtension)
    : parent_(parent), filter_(filter), extension_(defaultExtension) {}

std::string CFileDialogForBinary::FinalPath(const std::string& chosen) const {
  // A name without any extension gets the default one.
  if (ExtensionOf(chosen).empty() && !extension_.empty()) return chosen + "." + extension_;
  return chosen;
}

void CFileDialogForBinary::SetOptions(bool selectionAllowed, std::uint32_t address, std::uint32_t endpoint,
                                      std::uint32_t skip, std::uint32_t holdBack, bool append) {
  selectionAllowed_ = selectionAllowed;
  answer_.wholeLog = !selectionAllowed;
  answer_.address = address;
  answer_.endpoint = endpoint;
  answer_.skip = skip;
  answer_.holdBack = holdBack;
  answer_.append = append;
}

bool CFileDialogForBinary::ParseOptions(const std::string& address, const std::string& endpoint,
                                        const std::string& skip, const std::string& holdBack,
                                        ExportDialogAnswer* answer, std::string* message) {
  struct Field {
    const std::string& text;
    UINT label;
    std::uint32_t highest;
    std::uint32_t* out;
  };
  const Field fields[] = {{address, kIdsAddress, 127, &answer->address},
                          {endpoint, kIdsEndpoint, 15, &answer->endpoint},
                          {skip, kIdsSkipAtStart, 512, &answer->skip},
                          {holdBack, kIdsHoldBackAtEnd, 512, &answer->holdBack}};
  for (const Field& f : fields) {
    if (ParseNumber(f.text, f.highest, f.out)) continue;
    *message = pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsOutOfRange).c_str(),
                                      pelmor::ui::LoadResourceString(f.label).c_str(), 0, static_cast<int>(f.highest));
    return false;
  }
  return true;
}

int CFileDialogForBinary::ShowModal() {
  if (g_hook) {
    ExportDialogAnswer a = answer_;
    if (!g_hook(ExportDialogKind::Binary, &a) || !a.ok) return wxID_CANCEL;
    std::string message;
    if (a.skip > 512 || a.holdBack > 512 || a.address > 127 || a.endpoint > 15) return wxID_CANCEL;
    if (!selectionAllowed_) a.wholeLog = true;
    answer_ = a;
    answer_.path = FinalPath(answer_.path);
    return wxID_OK;
  }
  wxFileDialog dialog(parent_, ResourceWxText(kIdsExportBinaryTitle), wxEmptyString, wxEmptyString,
                      wxString::FromUTF8(filter_), kSaveStyle);
  const PendingBinaryOptions pending{selectionAllowed_, answer_};
  g_pendingBinary = &pending;
  dialog.SetExtraControlCreator(&MakeBinaryExportOptions);
  if (!answer_.path.empty()) dialog.SetPath(wxString::FromUTF8(answer_.path));
  ExportDialogAnswer parsed = answer_;
  // Save with a value out of range: the range message, and the dialog stays open with the
  // values as typed for the user to correct.
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    const auto* options = dynamic_cast<const BinaryExportOptions*>(dialog.GetExtraControl());
    std::string message;
    parsed = answer_;
    if (options && !options->Read(&parsed, &message)) {
      ShowMessageBox(&dialog, MessageText(message), MessageTitle(), wxOK | wxICON_EXCLAMATION);
      return;
    }
    if (MayWriteFile(&dialog, FinalPath(dialog.GetPath().utf8_string()), parsed.append)) e.Skip();
  }, wxID_OK);
  const int result = dialog.ShowModal();
  g_pendingBinary = nullptr;
  const auto* options = dynamic_cast<const BinaryExportOptions*>(dialog.GetExtraControl());
  if (result != wxID_OK || !options) return wxID_CANCEL;
  answer_ = parsed;
  answer_.path = FinalPath(dialog.GetPath().utf8_string());
  answer_.wholeLog = options->WholeLog() || !selectionAllowed_;
  answer_.ok = true;
  return wxID_OK;
}

bool CFileDialogForBinary::GetOptions(std::uint32_t* address, std::uint32_t* endpoint, std::uint32_t* skip,
                                      std::uint32_t* holdBack, bool* append) const {
  *address = answer_.address;
  *endpoint = answer_.endpoint;
  *skip = answer_.skip;
  *holdBack = answer_.holdBack;
  *append = answer_.append;
  return answer_.wholeLog;
}

// ---- print options

CPrintDialog2::CPrintDialog2(wxWindow* parent, int* detailStyle, bool selectionAllowed)
    : wxDialog(parent, wxID_ANY, ResourceWxText(kIdsPrintOptions)), detailStyle_(detailStyle), selectionAllowed_(selectionAllowed) {}

int CPrintDialog2::ShowModal() {
  secondButton_ = false;
  if (g_hook) {
    ExportDialogAnswer a;
    a.detailStyle = detailStyle_ ? *detailStyle_ : 0;
    a.wholeLog = !selectionAllowed_;
    if (!g_hook(ExportDialogKind::Print, &a) || !a.ok) return wxID_CANCEL;
    if (detailStyle_) *detailStyle_ = std::clamp(a.detailStyle, 0, 2);
    selection_ = selectionAllowed_ && !a.wholeLog;
    secondButton_ = a.preview;
    return wxID_OK;
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const wxString styles[3] = {ResourceWxText(kIdsSetupTablesAll), ResourceWxText(kIdsSetupTablesOpen), ResourceWxText(kIdsSetupTablesNone)};
  auto* detail = new wxRadioBox(this, wxID_ANY, ResourceWxText(kIdsDetailBoxes), wxDefaultPosition, wxDefaultSize, 3, styles, 1);
  detail->SetSelection(detailStyle_ ? std::clamp(*detailStyle_, 0, 2) : 0);
  const wxString ranges[2] = {ResourceWxText(kIdsWholeLog), ResourceWxText(kIdsSelectedRows)};
  auto* range = new wxRadioBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2, ranges, 1);
  range->Enable(1, selectionAllowed_);
  range->SetSelection(selectionAllowed_ ? 1 : 0);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* print = new wxButton(this, wxID_OK, ResourceWxText(kIdsPrintButton));
  auto* preview = new wxButton(this, 1130, ResourceWxText(kIdsPreviewButton));
  buttons->Add(print, 0, wxALL, 5);
  buttons->Add(preview, 0, wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 5);
  sizer->Add(detail, 0, wxEXPAND | wxALL, 8);
  sizer->Add(range, 0, wxEXPAND | wxALL, 8);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
  SetSizerAndFit(sizer);
  print->SetDefault();
  preview->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    secondButton_ = true;
    EndModal(wxID_OK);
  });
  CentreOnParent();
  const int result = wxDialog::ShowModal();
  if (result == wxID_OK) {
    if (detailStyle_) *detailStyle_ = detail->GetSelection();
    selection_ = selectionAllowed_ && range->GetSelection() == 1;
  }
  return result;
}
