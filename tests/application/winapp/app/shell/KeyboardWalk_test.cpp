// Dialogs of the program used with the keyboard alone (real key events on the display): Tab and
// Shift+Tab reach each enabled control; Space or the arrows operate it; Enter presses the default
// button and Escape cancels.
#include <gtest/gtest.h>
#include <wx/grid.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/frame.h>

#include "application/winapp/app/shell/AboutBox.h"
#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/DlgStatistic.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/mainwnd/SmallDialogs.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settingsui/CaptureSettingsDialog.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/mainwnd/statistics/FakeViewDatabase.h"
#include "tests/support/usbdb/FakeDataBase.h"
#include "tests/support/wxtest/KeyboardWalk.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using pelmor::test::KeyboardWalkOptions;

// A walked window.
struct Walked {
  Walked(wxWindow* w = nullptr, wxWindow* f = nullptr, std::shared_ptr<void> d = {})
      : window(w), frame(f), data(std::move(d)) {}
  wxWindow* window;            // the dialog, or a panel
  wxWindow* frame;             // the frame around a panel
  std::shared_ptr<void> data;  // what the window works on, kept until the window has gone
};

struct Row {
  const char* name;
  std::function<Walked()> make;
  bool enterAndEscape = true;
};

int AnswerOk(const std::string&, long) { return wxOK; }

// A panel in a view of a frame, as the program shows it: the view is a plain window, and beside
// the panel it holds a window that takes the focus too (as a graph does).
Walked InAView(const std::function<wxWindow*(wxWindow*)>& makePanel) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "view");
  auto* view = new wxWindow(frame, wxID_ANY);
  wxWindow* panel = makePanel(view);
  panel->Fit();
  auto* beside = new wxWindow(view, wxID_ANY, wxPoint(panel->GetSize().x, 0), wxSize(40, 40));
  frame->SetClientSize(panel->GetSize() + wxSize(beside->GetSize().x + 20, 20));
  return Walked{panel, frame};
}

// The capture settings dialog over the settings of the trigger pages' fixture, with the units
// `units` attached (none: the port page has nothing to choose).
Walked CaptureSettings(std::vector<PortDeviceEntry> units) {
  auto settings = std::make_shared<LoadedCaptureSettings>(
      LoadCaptureSettingsFile(std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/settings/trigger-pages.qrx"));
  if (!settings->tree) return {};
  // The port page's once-per-process message about a missing unit is not part of the walk.
  ResetPortPageQuestion(false);
  TotalSetting& t = *settings->tree;
  auto* dialog = new EntireLogPropertyDlg(nullptr);
  dialog->SetConfig(ComPtr<TotalSetting::Config>(t.GetConfig()), [units] { return units; });
  dialog->SetLogOpSetting(ComPtr<TotalSetting::LogOpSetting>(t.GetLogOpSetting()), 0);
  dialog->SetTemporarySetting(ComPtr<TotalSetting::TemporarySetting>(t.GetTemporarySetting()));
  dialog->SetRTFilter(ComPtr<TotalSetting::RTFilter>(t.GetRTFilter()));
  dialog->SetTrigger(ComPtr<TotalSetting::Trigger>(t.GetTrigger()));
  dialog->BuildDialog();
  return Walked{dialog, nullptr, settings};
}

PortDeviceEntry Unit(int number) {
  PortDeviceEntry e;
  e.kind = kPortDeviceKindPlugin;
  e.devicePath = "usb:1-" + std::to_string(number);
  e.displayName = "Unit " + std::to_string(number);
  e.caps.optionBits = 4;  // it can force high speed: the port page shows its check box
  e.caps.reconnectLine = 1;
  return e;
}

// The statistics dialog over a log of three transactions of two addresses: its grid shows rows
// of cells once they are counted.
Walked Statistics() {
  using namespace stats_test;
  using namespace statistics;
  struct Log {
    ComPtr<usbdbtest::FakeDataBase> db;
    ComPtr<FakeViewDatabase> view = NewFakeView();
  };
  auto log = std::make_shared<Log>();
  usbdbtest::FakeDataBase* d = nullptr;
  RCObject2<usbdbtest::FakeDataBase>::Create(&d);
  log->db = ComPtr<usbdbtest::FakeDataBase>::Attach(d);
  constexpr BYTE kTokDataHs = UsbDB::TRF_TOKEN | UsbDB::TRF_DATA | UsbDB::TRF_HANDSHAKE;
  const UsbDB::TransactionRecord records[] = {Record(kTokDataHs, kPidIn, 5, 1, kPidAck),
                                              Record(kTokDataHs, kPidOut, 2, 2, kPidAck),
                                              Record(kTokDataHs, kPidIn, 5, 1, kPidNak)};
  for (ULONG i = 0; i < 3; ++i) {
    UsbDB::TransactionRecord r = records[i];
    r.firstPacket = 10 * i;
    log->db->transactions.push_back(r);
    log->db->items.push_back({UsbDB::kItemTransaction, i});
    log->db->packetTimes[10 * i] = {i + 1, 60ull * i};
    log->db->packetTimes[10 * i + 2] = {i + 1, 60ull * i + 30};
    log->view->AddTransactionRow({r, 8});
    log->view->rows.back().itemNumber = i;
  }
  pelmor::win::SetProfilePath(PELMOR_TEST_TMP "/keyboard-walk-statistics.ini");
  auto* dialog = new CDlgStatistic(log->view.Get(), log->db.Get(), nullptr, nullptr, std::nullopt, nullptr);
  // Rows of addresses and endpoints (2, 2/2, 5, 5/1), else no walk.
  if (!pelmor::test::PumpUntil([&] { return dialog->Grid()->GetNumberRows() == 4; }, 20000)) {
    dialog->Destroy();
    return {};
  }
  return Walked{dialog, nullptr, log};
}

const Row kRows[] = {
    {"About box", [] { return Walked{new CAboutDlg(nullptr, 0, "/nonexistent/")}; }},
    {"Comment", [] { return Walked{new CDlgComment(nullptr)}; }},
    {"Transfer type prompt", [] { return Walked{new DlgPromptTransferType(nullptr, 5, 2, 2, 2)}; }},
    {"Trigger outputs of a set", [] { return Walked{new CTrigOutSettingDlg(nullptr, 8, nullptr)}; }},
    {"Trigger output levels", [] { return Walked{new CTrigOutInitDlg(nullptr, nullptr)}; }},
    {"Class Setting",
     [] { return Walked{new ClassSetupDlg(nullptr, [](std::vector<ComPtr<DescParse::IClassVendorSpecific>>*) { return true; })};
     }},
    {"Address/endpoint details", [] { return Walked{new DlgAddrEndpDetailSetting(AddrEndpBitmap{}, nullptr)}; }},
    {"Plug-in versions",
     [] {
       ClearPluginVersions();
       AddPluginVersion("/opt/pelmor/first.so", "1.0");
       AddPluginVersion("/opt/pelmor/second.so", "2.1");
       return Walked{new DlgPluginVersion(nullptr)};
     }},
    {"Endpoint chooser", [] { return Walked{new EndpointSetupDlg(nullptr)}; }},
    {"Quick filter",
     [] {
       auto* dialog = new DlgModifyFilter(nullptr);
       dialog->Add(quickfilter::kHideIdleSof);
       dialog->Add(quickfilter::kHideInNak);
       return Walked{dialog};
     }},
    {"Display settings", [] { return Walked{new CDlgFilterColor(nullptr)}; }},
    {"Find", [] { return Walked{new search::ui::CDlgFind(nullptr, PELMOR_TEST_TMP "/keyboard-walk-find.his")}; }},
    {"VBUS graph properties", [] { return InAView([](wxWindow* view) { return new DlgVbusProps(view); }); }, false},
    {"Capture settings without a unit", [] { return CaptureSettings({}); }},
    {"Capture settings with units", [] { return CaptureSettings({Unit(1), Unit(2)}); }},
    {"Statistics", &Statistics},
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
  // The condition tabs answer their keys by the tab they show (checked by the trigger page tests).
  options.operatedApart = [](wxWindow* w) { return w->GetId() == kIdTriggerTabs; };
  const std::vector<std::string> findings = pelmor::test::WalkByKeyboard(walked.window, options);
  std::string text;
  for (const std::string& f : findings) text += "\n  " + f;
  EXPECT_TRUE(findings.empty()) << row.name << ":" << text;
  (walked.frame ? walked.frame : walked.window)->Destroy();
  pelmor::test::PumpFor(20);
}

INSTANTIATE_TEST_SUITE_P(Windows, KeyboardWalk, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
});

}  // namespace
