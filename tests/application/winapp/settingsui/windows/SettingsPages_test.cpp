// The pages of the capture settings dialog and the address/endpoint grid, on real windows.
#include <gtest/gtest.h>
#include <wx/grid.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settings/SettingHelpers.h"
#include "application/winapp/settingsui/PageBase.h"
#include "host/res/HostModule.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// Drives the settings pages and the address/endpoint grid through real wx windows, then compares
// the controls, the recorded messages and the settings tree. SetUp builds an empty tree and a
// dialog that serves as parent for the pages; MakePort then creates the port page, whose port_ the
// log, VBUS and filter pages are given, so it has to run before those are made. A test edits
// controls, starts an exchange with TransferDataFromWindow or UpdateData, and reads the tree back.
// Message boxes end in a hook that records the text in g_messages and replies with g_answer.
std::vector<std::string> g_messages;
int g_answer = wxYES;
// The return value is what the page gets as the pressed button, so a test picks the outcome of a
// Yes/No question by setting g_answer before the exchange.
int RecordMessage(const std::string& text, long) {
  g_messages.push_back(text);
  return g_answer;
}

// Several expected values below come from these capabilities, so changing one here changes what
// the tests must expect.
PortDeviceEntry Unit() {
  PortDeviceEntry e;
  e.kind = kPortDeviceKindPlugin;
  e.devicePath = "usb:1-2";
  e.displayName = "Unit 1";
  e.caps.hiresTime = 1;
  e.caps.captureFilter = 1;
  e.caps.mixedVbus = 1;
  // Upper limit for the file count: FileCountNeedsTwoOnlyWithADevice types 9 and expects a
  // refusal.
  e.caps.maxRepeatDocuments = 8;
  e.caps.vbusCapture = 0x1FFF;
  // Shown by the VBUS page as "100ms" in choice 255.
  e.options.vbusSamplingRate = 0.1;
  return e;
}

class SettingsPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but TearDown still runs, which is why TearDown
    // checks parent_ before using it.
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    g_messages.clear();
    g_answer = wxYES;
    SetDialogMessageHook(&RecordMessage);
    // The callback reads ctrl_ at the moment it is asked, so a test can press or release Ctrl
    // between two exchanges on the same page. It captures the fixture and must be removed in
    // TearDown.
    SetSettingsUiHooks({[this] { return ctrl_; }, {}});
    document_ = pelmor::xml::Document::FromString("<USB-Fluxmire/>");
    TotalSetting* tree = nullptr;
    ASSERT_TRUE(CreateTotalSetting(&tree, document_));
    tree_ = ComPtr<TotalSetting>::Attach(tree);
    parent_ = new wxDialog(nullptr, wxID_ANY, "pages");
  }
  // The pages are released while their parent still exists, because destroying a wx parent takes
  // its child windows with it. The hooks go as well, since one of them captures this fixture and
  // would outlive it.
  void TearDown() override {
    pages_.clear();
    port_ = nullptr;
    portPage_ = nullptr;
    if (parent_) parent_->Destroy();
    SetDialogMessageHook(nullptr);
    SetSettingsUiHooks({});
  }

  // The port page over the given devices (its description feeds the other pages).
  void MakePort(std::vector<PortDeviceEntry> devices) {
    ILogPropertyPageControl* page = nullptr;
    IGetPortDescription* port = nullptr;
    // The callback holds its own copy of the device list, because the parameter ends with this
    // call while the page can ask for devices later.
    ASSERT_TRUE(CreatePortSettingPage(&page, nullptr, kTemplatePortPage, parent_,
                                      [devices] { return devices; },
                                      ComPtr<TotalSetting::Config>(tree_->GetConfig()), &port));
    // Assigning releases what an earlier call left here, so a test can call MakePort again for
    // another device list.
    portPage_ = ComPtr<ILogPropertyPageControl>::Attach(page);
    port_ = ComPtr<IGetPortDescription>::Attach(port);
  }

  // A template because the factories hand out different interface types; all of them are stored as
  // the common page interface. The returned window stays valid for as long as pages_ holds the
  // page.
  template <class I>
  wxWindow* Keep(I* page, wxWindow* wnd) {
    pages_.push_back(ComPtr<ILogPropertyPageControl>(page));
    // The ComPtr above took its own reference, so the one from the factory is given back.
    // Otherwise pages_.clear() would not drop the last reference and the window would stay.
    page->Release();
    page->Show(true, nullptr);
    return wnd;
  }

  wxWindow* LogOpPage() {
    ILogOpSettingPage* page = nullptr;
    wxWindow* wnd = nullptr;
    // EXPECT instead of ASSERT, because the fatal form needs a function that returns void.
    EXPECT_TRUE(CreateLogOpSettingPage(&page, &wnd, kTemplateLogOpPage, parent_, port_,
                                       ComPtr<TotalSetting::LogOpSetting>(tree_->GetLogOpSetting()), 0));
    return Keep(page, wnd);
  }
  wxWindow* VbusPage() {
    ILogPropertyPageControl* page = nullptr;
    wxWindow* wnd = nullptr;
    EXPECT_TRUE(CreateVbusSettingPage(&page, &wnd, kTemplateVbusPage, parent_, port_,
                                      ComPtr<TotalSetting::LogOpSetting>(tree_->GetLogOpSetting())));
    return Keep(page, wnd);
  }
  // Takes no port, so a test of this page alone does not need MakePort.
  wxWindow* TemporaryPage() {
    ILogPropertyPageControl* page = nullptr;
    wxWindow* wnd = nullptr;
    EXPECT_TRUE(CreateTemporarySettingPage(&page, &wnd, kTemplateTemporaryPage, parent_,
                                           ComPtr<TotalSetting::TemporarySetting>(tree_->GetTemporarySetting())));
    return Keep(page, wnd);
  }

  // ChangeValue sends no text event, unlike SetValue, so the page meets the new text at its next
  // exchange and not while it is being typed.
  static void Type(wxWindow* page, int id, const std::string& text) {
    static_cast<wxTextCtrl*>(page->FindWindow(id))->ChangeValue(wxString::FromUTF8(text));
  }
  // Setting a wxCheckBox from code raises no event, so the event a user's click would cause is
  // built and sent by hand. The box is set first, so a handler sees the new state in the control
  // and in the event alike.
  static void Click(wxWindow* page, int id, bool on) {
    auto* box = static_cast<wxCheckBox*>(page->FindWindow(id));
    box->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, id);
    e.SetEventObject(box);
    e.SetInt(on);
    box->GetEventHandler()->ProcessEvent(e);
  }

  bool ctrl_ = false;
  pelmor::xml::Document document_;
  ComPtr<TotalSetting> tree_;
  wxDialog* parent_ = nullptr;
  ComPtr<ILogPropertyPageControl> portPage_;
  ComPtr<IGetPortDescription> port_;
  // In order of creation, so back() is the page made last.
  std::vector<ComPtr<ILogPropertyPageControl>> pages_;
};

TEST_F(SettingsPages, PortPagePreselectsWithoutWritingUntilTheUserPicks) {
  using Config = TotalSetting::Config;
  PortDeviceEntry second = Unit();
  second.devicePath = "usb:3-1";
  second.displayName = "Unit 2";
  // These two capabilities are what sets the second unit apart from Unit(), and they decide
  // whether control 249 is visible after the pick.
  second.caps.optionBits = 4;
  second.caps.reconnectLine = 1;
  MakePort({Unit(), second});
  ASSERT_NE(port_->GetSelectedPort(), nullptr);
  EXPECT_EQ(port_->GetSelectedPort()->devicePath, "usb:1-2");
  std::string stored;
  // False means that no value is stored: the preselection is display only and must not turn into a
  // saved setting.
  EXPECT_FALSE(tree_->GetConfig()->GetString(Config::LogDevice, &stored));  // no text yet
  // Picking the second unit writes its path; it can force high speed, so 249 shows.
  wxWindow* page = nullptr;
  for (wxWindow* w : parent_->GetChildren())
    if (w->FindWindow(1064)) page = w;
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->FindWindow(249)->IsShown());
  auto* combo = static_cast<wxChoice*>(page->FindWindow(1064));
  // SetSelection raises no event either, so the page learns of the pick from the event sent below.
  combo->SetSelection(1);
  wxCommandEvent pick(wxEVT_CHOICE, 1064);
  pick.SetEventObject(combo);
  combo->GetEventHandler()->ProcessEvent(pick);
  tree_->GetConfig()->GetString(Config::LogDevice, &stored);
  EXPECT_EQ(stored, "usb:3-1");
  EXPECT_TRUE(page->FindWindow(249)->IsShown());
  // A configured unit that is not attached: nothing is selected.
  tree_->GetConfig()->SetString(Config::LogDevice, "usb:9-9");
  // The new page reads the path stored just before. "usb:9-9" is not in the list, and the page
  // must report no port instead of falling back to the first unit as it does when nothing is
  // stored.
  MakePort({Unit()});
  EXPECT_EQ(port_->GetSelectedPort(), nullptr);
}

TEST_F(SettingsPages, LogSizeLimitAllowsMoreOnlyWhileCtrlIsHeld) {
  MakePort({Unit()});
  wxWindow* page = LogOpPage();
  struct Case {
    const char* text;
    bool ctrl;
    bool accepted;
  };
  // 2048 is accepted without Ctrl and 3000 is not; with Ctrl 3000 passes but 4096 is still
  // refused, so Ctrl raises the limit without removing it. Zero and text that is no number fail
  // too.
  const Case cases[] = {{"2048", false, true}, {"3000", false, false}, {"3000", true, true},
                        {"4096", true, false}, {"0", false, false},    {"x", false, false}};
  for (const Case& c : cases) {
    ctrl_ = c.ctrl;
    g_messages.clear();
    Type(page, 1123, c.text);
    EXPECT_EQ(page->TransferDataFromWindow(), c.accepted) << c.text << " ctrl " << c.ctrl;
    // A message appears exactly when the value is refused.
    EXPECT_EQ(g_messages.empty(), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(tree_->GetLogOpSetting()->GetUInt(TotalSetting::LogOpSetting::LimitLogSizeInMByte2),
                std::stoul(c.text));
    }
  }
  // Ctrl is up again, so the refusal has to name the limit that applies now, 2048, and not the
  // larger one.
  ctrl_ = false;
  Type(page, 1123, "3000");
  page->TransferDataFromWindow();
  ASSERT_FALSE(g_messages.empty());
  EXPECT_NE(g_messages.back().find("2048"), std::string::npos) << g_messages.back();
}

TEST_F(SettingsPages, FileCountNeedsTwoOnlyWithADevice) {
  for (bool withDevice : {true, false}) {
    SCOPED_TRACE(withDevice);
    MakePort(withDevice ? std::vector<PortDeviceEntry>{Unit()} : std::vector<PortDeviceEntry>{});
    wxWindow* page = LogOpPage();
    Type(page, 1124, "1");
    // With a device a count of 1 is too small; without one neither the lower nor the upper bound
    // is applied, so 1 and 9 both pass.
    EXPECT_EQ(page->TransferDataFromWindow(), !withDevice);
    // The node holds the value even when the check fails.
    EXPECT_EQ(tree_->GetLogOpSetting()->GetUInt(TotalSetting::LogOpSetting::LimitFiles), 1u);
    Type(page, 1124, "9");
    EXPECT_EQ(page->TransferDataFromWindow(), !withDevice);  // the unit takes 8 at most
  }
}

TEST_F(SettingsPages, VbusDurationShowsLargestUnitsFirstAndRefusesOverTwoGiB) {
  MakePort({Unit()});
  using LogOp = TotalSetting::LogOpSetting;
  struct Case {
    std::uint64_t seconds;
    std::vector<std::string> shown;
  };
  // Units above the largest one in use stay blank, while smaller ones show their zero: 7205 s is 2
  // h 0 min 5 s, giving a blank day, then 2, 0 and 5. A duration of 0 leaves all four fields
  // blank.
  const Case cases[] = {{7205, {"", "2", "0", "5"}}, {60, {"", "", "1", "0"}}, {0, {"", "", "", ""}}};
  for (const Case& c : cases) {
    tree_->GetLogOpSetting()->SetUInt64(LogOp::VbusLimitTime, c.seconds);
    // A new page for each case, so that it loads the value just stored.
    wxWindow* page = VbusPage();
    std::vector<std::string> shown;
    // 256 to 259 are days, hours, minutes and seconds, in that order.
    for (int id = 256; id <= 259; ++id) shown.push_back(GetText(page, id));
    EXPECT_EQ(shown, c.shown) << c.seconds;
    EXPECT_EQ(static_cast<wxChoice*>(page->FindWindow(255))->GetStringSelection(), "100ms");
  }
  wxWindow* page = VbusPage();
  Type(page, 256, "9999");
  g_answer = wxYES;
  // The exchange fails even though the question is answered Yes, because the answer only corrects
  // the fields.
  EXPECT_FALSE(page->TransferDataFromWindow());
  // The list was not cleared since SetUp, so a count of one also shows that loading the three
  // durations raised no message.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("414 days, 6 hours, 3 minutes, 14 seconds"), std::string::npos) << g_messages[0];
  // Yes writes the longest time into the edits; the value is taken at the next exchange.
  EXPECT_EQ(GetText(page, 256), "414");
  EXPECT_EQ(GetText(page, 259), "14");
  EXPECT_TRUE(page->TransferDataFromWindow());
  // 414 days, 6 hours, 3 minutes and 14 seconds: 35769600 + 21600 + 180 + 14 = 35791394 seconds.
  EXPECT_EQ(tree_->GetLogOpSetting()->GetUInt64(LogOp::VbusLimitTime), 35791394u);
  Type(page, 257, "24");
  EXPECT_FALSE(page->TransferDataFromWindow());  // hours run to 23
}

TEST_F(SettingsPages, LowSpaceOptionsExcludeEachOther) {
  wxWindow* page = TemporaryPage();
  using Temp = TotalSetting::TemporarySetting;
  Click(page, 1087, true);
  // 1087 is Stop and 1086 is Warn. Checking one clears the other in the page and in the tree, and
  // the click writes both flags without a separate exchange.
  Click(page, 1086, true);
  EXPECT_FALSE(GetCheck(page, 1087));
  EXPECT_TRUE(page->FindWindow(1088)->IsEnabled());
  EXPECT_EQ(tree_->GetTemporarySetting()->GetInt(Temp::StopOnLowSpace), 0);
  EXPECT_EQ(tree_->GetTemporarySetting()->GetInt(Temp::WarnOnLowSpace), 1);
  // Now neither option is on, so the size field 1088 has no use and is disabled.
  Click(page, 1086, false);
  EXPECT_FALSE(page->FindWindow(1088)->IsEnabled());
  // The folder of the browser must be absolute, existing and writable.
  testutil::ScratchFolder folder("low-space");
  EXPECT_TRUE(IsUsableTempFolder(folder.Path()));
  EXPECT_FALSE(IsUsableTempFolder("relative/folder"));
  EXPECT_FALSE(IsUsableTempFolder("/no/such/folder"));
}

// A low-space size that is refused does not swallow the click on an option: the option is taken
// and the controls follow it (the folder could not be typed after clearing the default box).
TEST_F(SettingsPages, RefusedLowSpaceSizeStillTakesTheClickedOption) {
  wxWindow* page = TemporaryPage();
  using Temp = TotalSetting::TemporarySetting;
  // Leaves an invalid size behind, so the exchange started by the next click meets a refusal.
  Type(page, 1088, "x");
  Click(page, 1083, false);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(tree_->GetTemporarySetting()->GetInt(Temp::UseDefaultTempPath), 0);
  EXPECT_TRUE(page->FindWindow(1084)->IsEnabled());
  EXPECT_TRUE(page->FindWindow(1085)->IsEnabled());
  // Warn while Stop is set: Stop goes, the size shows its stored value again, one message.
  g_messages.clear();
  // The bad size is typed again so that this click also runs into the refusal, this time while the
  // handler has to clear the opposite option.
  Type(page, 1088, "x");
  Click(page, 1086, true);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_FALSE(GetCheck(page, 1087));
  EXPECT_EQ(tree_->GetTemporarySetting()->GetInt(Temp::WarnOnLowSpace), 1);
  EXPECT_EQ(tree_->GetTemporarySetting()->GetInt(Temp::StopOnLowSpace), 0);
  EXPECT_EQ(GetText(page, 1088), "200");
}

// The folder field is one line: a pasted text ends at its first line break and the text around
// the insertion stays (a folder name with a line break made every later start fail).
TEST_F(SettingsPages, PastedFolderEndsAtItsFirstLineBreak) {
  wxWindow* page = TemporaryPage();
  // The folder field can be edited only when the default folder is switched off.
  Click(page, 1083, false);
  auto* folder = static_cast<wxTextCtrl*>(page->FindWindow(1084));
  const struct {
    const char* pasted;
    const char* result;
  } pastes[] = {{"フォルダ\nx", "/tmp/フォルダab"}, {"\r\nmore", "/tmp/ab"}, {"c", "/tmp/cab"}};
  for (const auto& paste : pastes) {
    folder->ChangeValue("/tmp/ab");
    // Lets work queued by ChangeValue finish before the paste, so that it cannot touch the pasted
    // text.
    pelmor::test::PumpFor(50);
    // Position 5 is just behind "/tmp/", so the paste lands between it and "ab". In the first case
    // the "x" after the break is dropped and "ab" stays; in the second the break comes first and
    // nothing is inserted.
    folder->SetInsertionPoint(5);
    folder->WriteText(wxString::FromUTF8(paste.pasted));
    // The text is cut in later event processing, not inside WriteText, hence the wait.
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return folder->GetValue().Find('\n') == wxNOT_FOUND; }));
    // For a paste without a break the wait above ends at once, so this gives a late correction
    // time to spoil the text before it is compared.
    pelmor::test::PumpFor(50);
    EXPECT_EQ(folder->GetValue().utf8_string(), paste.result) << paste.pasted;
  }
  EXPECT_TRUE(page->TransferDataFromWindow());
  std::string saved;
  tree_->GetTemporarySetting()->GetString(TotalSetting::TemporarySetting::TempPathName, &saved);
  EXPECT_EQ(saved, "/tmp/cab");
}

// The other one-line fields of the pages too: a pasted text ends at its first line break, as in
// a one-line edit, and the text around the insertion stays.
TEST_F(SettingsPages, PastedTextsEndAtTheirFirstLineBreak) {
  using Set = TotalSetting::RTFilter::Setting;
  MakePort({Unit()});
  XmlCreateParam param{pelmor::xml::Node(), false};
  Set* raw = nullptr;
  ASSERT_TRUE(CreateRTFilterSetting(&raw, tree_->GetRTFilter()->Element(), &param));
  ILogPropertyPageControl4RtFilter* page = nullptr;
  wxWindow* filter = nullptr;
  ASSERT_TRUE(CreateRTFilterSettingPage(&page, &filter, kTemplateRtFilterPage, parent_, port_, nullptr,
                                        ComPtr<Set>::Attach(raw)));
  Keep(page, filter);
  wxWindow* log = LogOpPage();
  wxWindow* vbus = VbusPage();
  wxWindow* temporary = TemporaryPage();
  const struct {
    wxWindow* page;
    int id;
  } fields[] = {{filter, 1137}, {filter, 1138}, {log, 1123}, {log, 1124},
                {vbus, 256},    {vbus, 259},    {temporary, 1088}};
  for (const auto& f : fields) {
    auto* field = static_cast<wxTextCtrl*>(f.page->FindWindow(f.id));
    ASSERT_NE(field, nullptr) << f.id;
    // "12" with the caret at 1 and "7\n8" inserted reads "17\n82" at first. Cutting the paste at
    // its break removes the break and the 8 but keeps the tail 2, giving "172".
    field->ChangeValue("12");
    field->SetInsertionPoint(1);
    field->WriteText("7\n8");
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return field->GetValue().Find('\n') == wxNOT_FOUND; })) << f.id;
    EXPECT_EQ(field->GetValue().utf8_string(), "172") << f.id;
  }
}

TEST_F(SettingsPages, NewFilterSetSavesEveryAddressAndDisablesWithoutDevice) {
  using Set = TotalSetting::RTFilter::Setting;
  for (bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice);
    MakePort(withDevice ? std::vector<PortDeviceEntry>{Unit()} : std::vector<PortDeviceEntry>{});
    XmlCreateParam param{pelmor::xml::Node(), false};
    Set* raw = nullptr;
    ASSERT_TRUE(CreateRTFilterSetting(&raw, tree_->GetRTFilter()->Element(), &param));
    // The test keeps its own reference to the set, so it can inspect what the page wrote into it.
    ComPtr<Set> set = ComPtr<Set>::Attach(raw);
    ILogPropertyPageControl4RtFilter* page = nullptr;
    wxWindow* wnd = nullptr;
    ASSERT_TRUE(CreateRTFilterSettingPage(&page, &wnd, kTemplateRtFilterPage, parent_, port_, nullptr, set));
    Keep(page, wnd);
    // Without a device the page is disabled, yet naming, saving and inserting below must work the
    // same in both rounds.
    EXPECT_EQ(wnd->IsEnabled(), withDevice);
    EXPECT_FALSE(wnd->FindWindow(1158)->IsShown());  // no PING option on this unit
    EXPECT_EQ(GetText(wnd, 1137), "");
    EXPECT_TRUE(page->SetName("Mine"));
    EXPECT_STREQ(page->GetName(), "Mine");
    ASSERT_TRUE(page->UpdateData(true));
    ASSERT_EQ(set->AddrMap().size(), 128u);
    AddrEndpBitmap bitmap;
    // Reads the stored entries back into a bitmap, so the check covers what was written and not
    // what the page shows. A new set with empty address and endpoint texts selects everything.
    ReadFilterBitmap(*set, &bitmap);
    EXPECT_TRUE(bitmap.AllSelected());
    // One bit for each of the 16 endpoints, all set, for the highest address.
    EXPECT_EQ(set->AddrMap().at(127)->Element().Children().front().Text(), "FFFF");
    // Not part of the document until it is inserted.
    EXPECT_FALSE(set->Element().Parent());
    EXPECT_TRUE(page->InsertNode());
    EXPECT_TRUE(set->Element().Parent());
    // Takes the set out again, so the next round starts without it in the tree.
    EXPECT_TRUE(page->RemoveNode());
  }
  // Texts that do not parse keep the page open with a message.
  ILogPropertyPageControl4RtFilter* page = nullptr;
  wxWindow* wnd = nullptr;
  XmlCreateParam param{pelmor::xml::Node(), false};
  Set* raw = nullptr;
  ASSERT_TRUE(CreateRTFilterSetting(&raw, tree_->GetRTFilter()->Element(), &param));
  // port_ is still the one from the last round, which had a device, so this page is enabled.
  ASSERT_TRUE(CreateRTFilterSettingPage(&page, &wnd, kTemplateRtFilterPage, parent_, port_, nullptr,
                                        ComPtr<Set>::Attach(raw)));
  Keep(page, wnd);
  static_cast<wxTextCtrl*>(wnd->FindWindow(1137))->SetValue("1 ,5");
  g_messages.clear();
  EXPECT_FALSE(page->UpdateData(true));
  EXPECT_EQ(g_messages.size(), 1u);
}

// A recording target of a hand-edited settings file that no button stands for shows as the
// default choice, and an OK that left the choice alone keeps it stored, whether or not the page
// was looked at.
TEST_F(SettingsPages, UnknownRecordingTargetShowsAsTheDefaultAndStaysStored) {
  using LogOp = TotalSetting::LogOpSetting;
  for (bool visited : {false, true}) {
    SCOPED_TRACE(visited);
    // Replaces the document and tree from SetUp. The port page and the log page have to be made
    // afterwards, because they take their settings from tree_.
    document_ = pelmor::xml::Document::FromString(
        "<USB-Fluxmire><LogOpSetting><RecordingTarget>7</RecordingTarget></LogOpSetting></USB-Fluxmire>");
    TotalSetting* tree = nullptr;
    ASSERT_TRUE(CreateTotalSetting(&tree, document_));
    tree_ = ComPtr<TotalSetting>::Attach(tree);
    MakePort({Unit()});
    wxWindow* log = LogOpPage();
    // Keep has already shown the page, so the round without a visit hides it here.
    if (!visited) log->Hide();
    for (int round = 0; round < 2; ++round) {  // and once more after a hide and show
      std::vector<bool> shown;
      // The three target buttons; the middle one, 1119, is the default choice.
      for (int id = 1118; id <= 1120; ++id) shown.push_back(GetCheck(log, id));
      EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
      pages_.back()->Show(false, nullptr);
      // In the round without a visit this hides the page a second time instead of showing it, so
      // it is still hidden at the exchange.
      pages_.back()->Show(visited, nullptr);
    }
    EXPECT_TRUE(log->TransferDataFromWindow());
    // The exchange must not replace the unknown 7 by the value of the button shown in its place.
    EXPECT_EQ(tree_->GetLogOpSetting()->GetInt(LogOp::RecordingTarget), 7);
    // Releases this round's page before the next round replaces the tree it works on.
    pages_.clear();
  }
}

TEST_F(SettingsPages, PageWindowGoesWithTheLastReference) {
  MakePort({});
  ILogPropertyPageControl* page = nullptr;
  wxWindow* wnd = nullptr;
  // Keep is not used here, so the reference from the factory is the single one and the Release
  // below is the last.
  ASSERT_TRUE(CreateTemporarySettingPage(&page, &wnd, kTemplateTemporaryPage, parent_,
                                         ComPtr<TotalSetting::TemporarySetting>(tree_->GetTemporarySetting())));
  // Saved beforehand, because wnd must not be used once the page is released.
  wxWindowID id = wnd->GetId();
  EXPECT_EQ(parent_->FindWindow(id), wnd);
  page->Release();
  // No events are pumped in between, so the window has to leave its parent during Release itself
  // and not at a later idle time.
  EXPECT_EQ(parent_->FindWindow(id), nullptr);
  // A template that does not exist makes nothing.
  EXPECT_FALSE(CreateTemporarySettingPage(&page, &wnd, 9999, parent_,
                                          ComPtr<TotalSetting::TemporarySetting>(tree_->GetTemporarySetting())));
}

// The grid dialog is built from a bitmap with a null parent, so these tests need the wx
// application but no settings tree, hooks or port.
class DetailGrid : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pelmor::test::EnsureWxApp()); }
};

TEST_F(DetailGrid, TheRowHeadersHoldTheCornerTextInTheLabelFont) {
  AddrEndpBitmap none{};
  DlgAddrEndpDetailSetting dialog(none, nullptr);
  wxGrid* grid = dialog.Grid();
  const wxFont labelFont = grid->GetLabelFont();
  int width = 0;
  // Measured in the label font, because the grid draws its labels with that one and the default
  // font could give another width.
  grid->GetTextExtent(grid->GetCornerLabelValue(), &width, nullptr, nullptr, nullptr, &labelFont);
  EXPECT_GT(grid->GetRowLabelSize(), width);
}

TEST_F(DetailGrid, HeaderClicksToggleRowsColumnsAndEverything) {
  AddrEndpBitmap none{};
  DlgAddrEndpDetailSetting dialog(none, nullptr);
  // Counts the checked cells of one row. Rows and columns start at 1 here, since 0 stands for the
  // headers.
  auto rowCount = [&](int r) {
    int n = 0;
    for (int c = 1; c <= 128; ++c) n += dialog.IsCellChecked(r, c);
    return n;
  };
  // Row 1 is endpoint 0; after it, IN n is row 2n and OUT n is row 2n + 1, so endpoint 3 has rows
  // 6 and 7 and OUT 15 ends the grid at row 31. A column is the address plus one.
  const int in3 = 6, out3 = 7;
  dialog.OnRowHeaderClick(in3);
  EXPECT_EQ(rowCount(in3), 0);  // the first click only selects
  dialog.OnRowHeaderClick(in3);
  EXPECT_EQ(rowCount(in3), 128);
  // The header is still selected from before, so a single click is enough to toggle the row back.
  dialog.OnRowHeaderClick(in3);
  EXPECT_EQ(rowCount(in3), 0);
  // Another header between two clicks: nothing toggles until the second click on it.
  dialog.OnRowHeaderClick(out3);
  EXPECT_EQ(rowCount(out3), 0);
  dialog.OnRowHeaderClick(out3);
  EXPECT_EQ(rowCount(out3), 128);
  // A column; the corner twice checks everything, and unchecks when all were checked.
  dialog.OnColumnHeaderClick(5);
  dialog.OnColumnHeaderClick(5);
  for (int r = 1; r <= 31; ++r) EXPECT_TRUE(dialog.IsCellChecked(r, 5)) << r;
  // Column 0 is the corner. Its first click selects; the second finds some cells unchecked and
  // therefore checks everything instead of clearing it.
  dialog.OnColumnHeaderClick(0);
  dialog.OnColumnHeaderClick(0);
  EXPECT_EQ(rowCount(1), 128);
  dialog.OnColumnHeaderClick(0);
  EXPECT_EQ(rowCount(1), 0);
  EXPECT_EQ(rowCount(31), 0);
}

// A click on a check cell flips it at once, also when the cell is not the current one; a double
// click flips it twice.
TEST_F(DetailGrid, EachClickOnACellFlipsItsCheckBox) {
  AddrEndpBitmap none{};
  DlgAddrEndpDetailSetting dialog(none, nullptr);
  wxGrid* grid = dialog.Grid();
  auto click = [&](wxEventType type, int r, int c) {
    // wxGrid counts cells from 0 without its headers, the dialog from 1, hence the subtraction.
    wxGridEvent e(grid->GetId(), type, grid, r - 1, c - 1);
    grid->GetEventHandler()->ProcessEvent(e);
  };
  click(wxEVT_GRID_CELL_LEFT_CLICK, 2, 3);  // IN 1 of address 2
  EXPECT_TRUE(dialog.IsCellChecked(2, 3));
  // A handled click must still move the grid cursor: dialog cell 2, 3 is grid cell 1, 2.
  EXPECT_EQ(grid->GetGridCursorRow(), 1);
  EXPECT_EQ(grid->GetGridCursorCol(), 2);
  click(wxEVT_GRID_CELL_LEFT_CLICK, 5, 4);  // OUT 2 of address 3
  EXPECT_TRUE(dialog.IsCellChecked(5, 4));
  click(wxEVT_GRID_CELL_LEFT_CLICK, 5, 4);
  EXPECT_FALSE(dialog.IsCellChecked(5, 4));
  // A double click arrives as a normal click followed by a double-click event. The cell is checked
  // before, unchecked by the first and checked again by the second.
  click(wxEVT_GRID_CELL_LEFT_CLICK, 2, 3);
  click(wxEVT_GRID_CELL_LEFT_DCLICK, 2, 3);
  EXPECT_TRUE(dialog.IsCellChecked(2, 3));
  ASSERT_TRUE(dialog.TransferDataFromWindow());
  // Column 3 is address 2, and bit 1 of its IN mask stands for endpoint 1.
  EXPECT_EQ(dialog.Bitmap().entries[2].in, 1u << 1);
  EXPECT_EQ(dialog.Bitmap().entries[3].out, 0);
}

TEST_F(DetailGrid, EndpointZeroIsOneCellForBothDirections) {
  AddrEndpBitmap bitmap{};
  // Only the IN bit of endpoint 0 is given. The shared cell shows as checked, and saving sets the
  // bit in both directions.
  bitmap.entries[0].in = 0x0001;
  // Bit 15 is endpoint 15, so the cell is row 2 * 15 + 1 = 31 and column 9 + 1 = 10.
  bitmap.entries[9].out = 0x8000;
  DlgAddrEndpDetailSetting dialog(bitmap, nullptr);
  EXPECT_TRUE(dialog.IsCellChecked(1, 1));
  EXPECT_TRUE(dialog.IsCellChecked(31, 10));  // OUT 15 of address 9
  ASSERT_TRUE(dialog.TransferDataFromWindow());
  EXPECT_EQ(dialog.Bitmap().entries[0].in, 1);
  EXPECT_EQ(dialog.Bitmap().entries[0].out, 1);
  EXPECT_EQ(dialog.Bitmap().entries[9].out, 0x8000);
  // The mirroring is limited to endpoint 0: OUT 15 must not appear in the IN mask.
  EXPECT_EQ(dialog.Bitmap().entries[9].in, 0);
}

}  // namespace
