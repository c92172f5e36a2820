// Every dialog and panel of the program used with the keyboard alone (real key events on the
// display): Tab and Shift+Tab reach each enabled control, which shows its focus; Space or the arrows
// operate it; Enter presses the default button and Escape cancels.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/winapp/app/shell/AboutBox.h"
#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/ErrorLogWindow.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/mainwnd/SmallDialogs.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/search/ui/DlgCancel.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settingsui/CaptureSettingsDialog.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/KeyboardWalk.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace fs = std::filesystem;

namespace {

using pelmor::test::KeyboardWalkOptions;

// A walked window and what goes with it until the walk ends.
struct Walked {
  wxWindow* window = nullptr;  // the dialog, or the frame around a panel
  std::shared_ptr<void> keep = nullptr;  // what the window works on
};

struct Row {
  const char* name;
  std::function<Walked()> make;
  bool enterAndEscape = true;
};

int AnswerOk(const std::string&, long) { return wxOK; }

// The capture settings dialog over the trigger-pages fixture, showing the page of `item`.
Walked SettingsPage(std::function<wxTreeItemId(EntireLogPropertyDlg&)> item) {
  auto settings = std::make_shared<LoadedCaptureSettings>(
      LoadCaptureSettingsFile(fs::path(PELMOR_SOURCE_DIR) / "tests/fixtures/settings/trigger-pages.qrx"));
  auto* dialog = new EntireLogPropertyDlg(nullptr);
  TotalSetting& t = *settings->tree;
  dialog->SetConfig(ComPtr<TotalSetting::Config>(t.GetConfig()), {});
  dialog->SetLogOpSetting(ComPtr<TotalSetting::LogOpSetting>(t.GetLogOpSetting()), 0);
  dialog->SetTemporarySetting(ComPtr<TotalSetting::TemporarySetting>(t.GetTemporarySetting()));
  dialog->SetRTFilter(ComPtr<TotalSetting::RTFilter>(t.GetRTFilter()));
  dialog->SetTrigger(ComPtr<TotalSetting::Trigger>(t.GetTrigger()));
  dialog->SetActiveRTFilterName("");
  dialog->SetActiveTriggerNames({});
  EXPECT_TRUE(dialog->BuildDialog());
  dialog->Show();
  dialog->Tree()->SelectItem(item(*dialog));
  pelmor::test::PumpFor(100);
  return {dialog, settings};
}

Walked BasicSettingsPage(EntireLogPropertyDlg::BasicPage page) {
  return SettingsPage([page](EntireLogPropertyDlg& d) { return d.BasicItem(page); });
}

const Row kRows[] = {
    {"About box", [] { return Walked{new CAboutDlg(nullptr, 0, "/nonexistent/")}; }},
    {"Endpoint chooser",
     [] {
       auto* d = new EndpointSetupDlg(nullptr);
       // A direction and a number chosen: OK is enabled.
       static_cast<wxRadioButton*>(d->FindWindow(EndpointSetupDlg::kInId))->SetValue(true);
       static_cast<wxListBox*>(d->FindWindow(EndpointSetupDlg::kNumberId))->SetSelection(0);
       d->FindWindow(wxID_OK)->Enable();
       return Walked{d};
     }},
    {"Class Setting", [] { return Walked{new ClassSetupDlg(nullptr)}; }},
    {"Comment", [] { return Walked{new CDlgComment(nullptr)}; }},
    {"Transfer type prompt", [] { return Walked{new DlgPromptTransferType(nullptr, 5, 2, 2, 2)}; }},
    {"Plug-in versions", [] { return Walked{new DlgPluginVersion(nullptr)}; }},
    {"Quick filter", [] { return Walked{new DlgModifyFilter(nullptr)}; }},
    {"Trigger outputs of a set", [] { return Walked{new CTrigOutSettingDlg(nullptr, 8, nullptr)}; }},
    {"Trigger output levels", [] { return Walked{new CTrigOutInitDlg(nullptr, nullptr)}; }},
    {"Display settings", [] { return Walked{new CDlgFilterColor(nullptr)}; }},
    {"Address and endpoint details", [] { return Walked{new DlgAddrEndpDetailSetting(AddrEndpBitmap{}, nullptr)}; }},
    {"Search cancel", [] { return Walked{new search::ui::CDlgCancel(nullptr)}; }},
    {"Print options",
     [] {
       auto style = std::make_shared<int>(0);
       return Walked{new CPrintDialog2(nullptr, style.get(), true), style};
     }},
    {"Error log",
     [] {
       auto* d = new CDlgErrorLog;
       d->Create(nullptr, "errors");
       return Walked{d};
     }},
    {"Find",
     [] {
       auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
       auto* d = new search::ui::CDlgFind(frame, fs::path(PELMOR_TEST_TMP) / "keyboard-walk-find-history");
       return Walked{d, std::shared_ptr<void>(nullptr, [frame](void*) { frame->Destroy(); })};
     }},
    {"VBUS graph properties",
     [] {
       auto* frame = new wxFrame(nullptr, wxID_ANY, "graph");
       new DlgVbusProps(frame);
       frame->Fit();
       return Walked{frame};
     },
     false},
    {"Capture settings: port", [] { return BasicSettingsPage(EntireLogPropertyDlg::kPortPage); }},
    {"Capture settings: log operation", [] { return BasicSettingsPage(EntireLogPropertyDlg::kLogOpPage); }},
    {"Capture settings: VBUS", [] { return BasicSettingsPage(EntireLogPropertyDlg::kVbusPage); }},
    {"Capture settings: temporary folder", [] { return BasicSettingsPage(EntireLogPropertyDlg::kTemporaryPage); }},
    {"Capture settings: pre-trigger", [] { return BasicSettingsPage(EntireLogPropertyDlg::kPretriggerPage); }},
    {"Capture settings: a new filter",
     [] {
       return SettingsPage([](EntireLogPropertyDlg& d) {
         return d.SetItemOf(d.Model().Items(SetPlace::Filter).back().id);
       });
     }},
    {"Capture settings: a new trigger set",
     [] {
       return SettingsPage([](EntireLogPropertyDlg& d) {
         return d.SetItemOf(d.Model().Items(SetPlace::Active).back().id);
       });
     }},
};

class KeyboardWalk : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    SetDialogMessageHook(&AnswerOk);
  }
  void TearDown() override { SetDialogMessageHook(nullptr); }
  pelmor::test::PointerGoesBack pointer_;
};

TEST_P(KeyboardWalk, EveryControlByTheKeyboard) {
  const Row& row = GetParam();
  Walked walked = row.make();
  ASSERT_NE(walked.window, nullptr);
  KeyboardWalkOptions options;
  options.enterAndEscape = row.enterAndEscape;
  const std::vector<std::string> findings = pelmor::test::WalkByKeyboard(walked.window, options);
  std::string text;
  for (const std::string& f : findings) text += "\n  " + f;
  EXPECT_TRUE(findings.empty()) << row.name << ":" << text;
  walked.window->Destroy();
  pelmor::test::PumpFor(20);
}

INSTANTIATE_TEST_SUITE_P(Windows, KeyboardWalk, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
});

}  // namespace
