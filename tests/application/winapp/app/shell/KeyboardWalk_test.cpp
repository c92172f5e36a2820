// Dialogs of the program used with the keyboard alone (real key events on the display): Tab and
// Shift+Tab reach each enabled control; Space or the arrows operate it; Enter presses the default
// button and Escape cancels.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "application/winapp/app/shell/AboutBox.h"
#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/mainwnd/SmallDialogs.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/KeyboardWalk.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using pelmor::test::KeyboardWalkOptions;

// A walked window.
struct Walked {
  wxWindow* window = nullptr;  // the dialog, or a panel
  wxWindow* frame = nullptr;   // the frame around a panel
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
