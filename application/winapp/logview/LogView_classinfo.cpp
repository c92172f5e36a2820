// The view's side of the class-setting dialog: its bridge, which holds the view's class setting
// and reaches the view only while it lives, the dialog's command with its check mark, and the
// transaction of a clicked row handed to the dialog.
#include <wx/app.h>
#include <wx/docmdi.h>
#include <wx/menu.h>

#include "application/winapp/logview/LogView.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/ui/messages.h"

namespace {
constexpr UINT kCmdClassSetting = 32855;
}  // namespace

void CPelmorView::ActivateClassSetup() {
  if (!classSetup_) {
    UsbDB::ClassSetupViewCalls calls;
    calls.notifyClassInfo = [this](BYTE address, UsbDB::IUsbDevice* device) {
      return OnNotifyClassInfo(address, device);
    };
    calls.queryDeviceSpeed = [this](BYTE address) { return OnQueryDeviceSpeed(address); };
    // The devices the scan met so far and the ones the class setting assigned.
    calls.logDevices = [this] {
      std::bitset<128> present;
      ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
      if (database_ && SUCCEEDED(database_->GetDeviceClassScanner(&scanner)) && scanner) {
        scanner->ListDevices(scanner->GetScannedCount(), &present);
      }
      return present;
    };
    // The bridge keeps a weak reference to the view: once the view is gone it answers false
    // and -1 while the dialog may still hold it.
    if (!CreateClassSetupDlgBridge(this, std::move(calls), &classSetup_)) return;
  }
  classSetup_->Activate();
}

void CPelmorView::LeaveClassSetup() {
  if (!classSetup_) return;
  classSetup_ = nullptr;
  // The dialog may show this view's setting though another view is the active one (a log refused
  // at its opening goes without the view before it being activated again): once this view is
  // gone, the dialog shows the setting of the view that is active then.
  if (!wxTheApp) return;
  wxTheApp->CallAfter([] {
    wxView* active = nullptr;
    if (auto* main = dynamic_cast<wxMDIParentFrame*>(wxTheApp->GetTopWindow()))
      if (auto* child = dynamic_cast<wxDocMDIChildFrame*>(main->GetActiveChild())) active = child->GetView();
    if (!active)
      if (wxDocManager* docs = wxDocManager::GetDocumentManager()) active = docs->GetCurrentView();
    if (auto* view = dynamic_cast<CPelmorView*>(active)) view->ActivateClassSetup();
  });
}

void CPelmorView::SelectForClassSetup(std::uint32_t transaction) {
  if (!classSetup_ || !database_ || !IsClassSetupDlgVisible()) return;
  ComPtr<UsbDB::IUsbTransaction> t;
  if (FAILED(database_->GetTransaction(transaction, &t)) || !t) return;
  classSetup_->Select(t.Get());
}

void CPelmorView::BindClassSetupCommands() {
  const int id = pelmor::ui::WxCommandId(kCmdClassSetting);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    const bool show = !IsClassSetupDlgVisible();
    // Shown from this view, the dialog shows this view's setting (the view may have been
    // activated before the dialog existed).
    if (ShowClassSetupDlg(show) && show) ActivateClassSetup();
  }, id);
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) {
    e.Enable(true);
    e.Check(IsClassSetupDlgVisible());
  }, id);
}
