#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/TextCheck.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kIdsAddressTip = 62786, kIdsEndpointTip = 62787, kIdsBadText = 62798, kIdsAddresses = 63136,
               kIdsEndpoints = 63137, kIdsDetails = 63138;

int (*g_messageHook)(const std::string&, long) = nullptr;

bool RunDetailGrid(wxWindow* parent, AddrEndpBitmap* bitmap) {
  DlgAddrEndpDetailSetting dialog(*bitmap, parent);
  if (dialog.ShowModal() != wxID_OK) return false;
  *bitmap = dialog.Bitmap();
  return true;
}
bool (*g_detailRunner)(wxWindow*, AddrEndpBitmap*) = &RunDetailGrid;
}  // namespace

namespace {
int g_messagesShowing = 0;  // messages of ShowDialogMessage up now (UI thread only)
}

int ShowDialogMessage(wxWindow* parent, const std::string& text, long style) {
  if (g_messageHook) return g_messageHook(text, style);
  ++g_messagesShowing;
  const int answer =
      ShowMessageBox(parent, MessageText(text), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(), style);
  --g_messagesShowing;
  return answer;
}

bool IsDialogMessageShowing() { return g_messagesShowing > 0; }

bool IsEventLoopYielding() {
  const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  return loop && loop->IsYielding();
}

void SetDialogMessageHook(int (*hook)(const std::string&, long)) { g_messageHook = hook; }

void UsbAddrEndpCriteriaDlg::SetDetailRunner(bool (*runner)(wxWindow*, AddrEndpBitmap*)) {
  g_detailRunner = runner ? runner : &RunDetailGrid;
}

UsbAddrEndpCriteriaDlg::UsbAddrEndpCriteriaDlg(wxWindow* parent) : UsbAddrEndpCriteriaDlg_If(parent, wxID_ANY) {
  auto* grid = new wxFlexGridSizer(3, 4, 6);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(kIdsAddresses)), 0, wxALIGN_CENTER_VERTICAL);
  address_ = new wxTextCtrl(this, kAddressId);
  KeepOneLine(address_);
  address_->SetToolTip(ResourceWxText(kIdsAddressTip));
  grid->Add(address_, 1, wxEXPAND);
  auto* detail = new wxButton(this, kDetailId, ResourceWxText(kIdsDetails));
  grid->Add(detail, 0);
  grid->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(kIdsEndpoints)), 0, wxALIGN_CENTER_VERTICAL);
  endpoint_ = new wxTextCtrl(this, kEndpointId);
  KeepOneLine(endpoint_);
  endpoint_->SetToolTip(ResourceWxText(kIdsEndpointTip));
  grid->Add(endpoint_, 1, wxEXPAND);
  SetSizerAndFit(grid);
  address_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    e.Skip();  // the one-line check of the edit hears it too
    changed_ = true;
  });
  endpoint_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    e.Skip();  // the one-line check of the edit hears it too
    changed_ = true;
  });
  detail->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDetail(); });
}

bool UsbAddrEndpCriteriaDlg::TransferDataToWindow() {
  address_->ChangeValue(wxString::FromUTF8(addressText_));
  endpoint_->ChangeValue(wxString::FromUTF8(endpointText_));
  return true;
}

bool UsbAddrEndpCriteriaDlg::TransferDataFromWindow() {
  addressText_ = address_->GetValue().utf8_string();
  endpointText_ = endpoint_->GetValue().utf8_string();
  if (changed_ && !criteria_.SetTexts(addressText_, endpointText_)) {
    address_->SetFocus();
    ShowDialogMessage(this, pelmor::ui::LoadResourceString(kIdsBadText), wxOK | wxICON_WARNING);
    return false;
  }
  return true;
}

void UsbAddrEndpCriteriaDlg::OnDetail() {
  TransferDataFromWindow();
  if (changed_) criteria_.SetTexts(addressText_, endpointText_);
  AddrEndpBitmap bitmap;
  criteria_.GetBitmap(&bitmap);
  if (!g_detailRunner(this, &bitmap)) return;
  criteria_.SetBitmap(bitmap);
  changed_ = criteria_.GetTexts(&addressText_, &endpointText_);
  TransferDataToWindow();
}

UsbAddrEndpCriteriaDlg* CreateUsbAddrEndpCriteriaDlg(wxWindow* parent, int placeholderId) {
  wxWindow* placeholder = parent ? parent->FindWindow(placeholderId) : nullptr;
  if (!placeholder) return nullptr;
  auto* dlg = new UsbAddrEndpCriteriaDlg(parent);
  dlg->SetSize(placeholder->GetRect());
  dlg->MoveAfterInTabOrder(placeholder);
  dlg->Show();
  placeholder->Hide();
  return dlg;
}
