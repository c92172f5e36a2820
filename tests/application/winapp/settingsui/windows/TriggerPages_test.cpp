// The trigger set page, its condition dialogs, the pre-trigger page and the output dialogs, on
// real windows: what the user does and what lands in the settings tree.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/mainwnd/RangeCtrl.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/search/ui/PatternEditor.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settings/TriggerSetting.h"
#include "application/winapp/settingsui/CaptureSettingsCommand.h"
#include "application/winapp/settingsui/CaptureSettingsDialog.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/ConditionDialogs.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"
#include "host/res/HostModule.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/WxTestApp.h"

using namespace trigger_ui;

namespace {

std::vector<std::string> g_messages;
int g_answer = wxYES;
// What a message box does to the window under it while it is up (it takes the focus).
std::function<void()> g_whileShown;
int RecordMessage(const std::string& text, long) {
  g_messages.push_back(text);
  if (g_whileShown) g_whileShown();
  return g_answer;
}

// The selected device, as the port page would describe it.
struct FakePort final : IGetPortDescription {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  PortDeviceEntry* GetSelectedPort() override { return selected ? &entry : nullptr; }
  PortDeviceEntry entry;
  bool selected = false;
};

PortDeviceEntry Unit(int lines, std::uint32_t features, std::uint32_t pretriggerMask = 0) {
  PortDeviceEntry e;
  e.kind = kPortDeviceKindPlugin;
  e.deviceTypeName = "QV-318T2";
  e.caps.optionBits = 0x04;
  e.caps.triggers = 1;
  auto* raw = reinterpret_cast<BYTE*>(&e.caps);
  const auto n = static_cast<std::uint16_t>(lines);
  std::memcpy(raw + 12, &n, 2);
  std::memcpy(raw + 16, &features, 4);
  std::memcpy(raw + 20, &pretriggerMask, 4);
  return e;
}

class TriggerPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    g_messages.clear();
    g_answer = wxYES;
    g_whileShown = nullptr;
    SetDialogMessageHook(&RecordMessage);
    SetSettingsUiHooks({[this] { return ctrl_; }, {}});
    edition_ = GetDisplayEdition();
    document_ = pelmor::xml::Document::FromString(
        "<USB-Fluxmire><Trigger><Setting name=\"T\"/><CommonSetting/></Trigger></USB-Fluxmire>");
    TotalSetting* tree = nullptr;
    ASSERT_TRUE(CreateTotalSetting(&tree, document_));
    tree_ = ComPtr<TotalSetting>::Attach(tree);
    CommonSetting* common = tree_->GetTrigger()->GetCommonSetting();
    ITriggerType* in = nullptr;
    ITriggerType* out = nullptr;
    ASSERT_TRUE(CreateTriggerInTypeCtrl(&in, common));
    ASSERT_TRUE(CreateTriggerOutTypeCtrl(&out, common));
    inputs_ = ComPtr<ITriggerType>::Attach(in);
    outputs_ = ComPtr<ITriggerType>::Attach(out);
    IMediator* mediator = nullptr;
    ASSERT_TRUE(CreateChangeNotifyMediator([this] { ++notices_; }, &mediator));
    mediator_ = ComPtr<IMediator>::Attach(mediator);
    IChangeNotify* notify = nullptr;
    mediator_->GetChangeNotify(&notify);
    notify_ = ComPtr<IChangeNotify>::Attach(notify);
    parent_ = new wxDialog(nullptr, wxID_ANY, "trigger pages");
  }
  void TearDown() override {
    page_ = nullptr;
    pretrigger_ = nullptr;
    if (parent_) parent_->Destroy();
    mediator_->Detach();
    SetDisplayEdition(edition_);
    SetDialogMessageHook(nullptr);
    SetSettingsUiHooks({});
    SetTriggerUiHooks({});
  }

  TriggerSet& Set() { return *tree_->GetTrigger()->Settings()[0].Get(); }
  CommonSetting& Common() { return *tree_->GetTrigger()->GetCommonSetting(); }

  wxWindow* MakePage() {
    ILogPropertyPageControl4Trigger* page = nullptr;
    wxWindow* wnd = nullptr;
    EXPECT_TRUE(CreateTriggerSettingPage(&page, &wnd, kTemplateTriggerSetPage, parent_, ComPtr<IGetPortDescription>(&port_),
                                         notify_, ComPtr<TotalSetting::LogOpSetting>(tree_->GetLogOpSetting()),
                                         ComPtr<TriggerSet>(&Set()), inputs_, outputs_));
    page_ = ComPtr<ILogPropertyPageControl4Trigger>::Attach(page);
    page_->Show(true, nullptr);
    return wnd;
  }
  wxWindow* MakePretrigger() {
    ILogPropertyPageControl* page = nullptr;
    wxWindow* wnd = nullptr;
    EXPECT_TRUE(CreatePretriggerPage(&page, &wnd, kTemplatePretriggerPage, parent_, ComPtr<IGetPortDescription>(&port_),
                                     ComPtr<CommonSetting>(&Common()), inputs_, outputs_));
    pretrigger_ = ComPtr<ILogPropertyPageControl>::Attach(page);
    pretrigger_->Show(true, nullptr);
    return wnd;
  }

  static void Click(wxWindow* w, int id, bool on) {
    wxWindow* c = w->FindWindow(id);
    ASSERT_NE(c, nullptr) << id;
    if (auto* box = dynamic_cast<wxCheckBox*>(c)) {
      box->SetValue(on);
      wxCommandEvent e(wxEVT_CHECKBOX, id);
      e.SetEventObject(box);
      e.SetInt(on);
      box->GetEventHandler()->ProcessEvent(e);
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(c)) {
      radio->SetValue(true);
      wxCommandEvent e(wxEVT_RADIOBUTTON, id);
      e.SetEventObject(radio);
      e.SetInt(1);
      radio->GetEventHandler()->ProcessEvent(e);
    }
  }
  static void Type(wxWindow* w, int id, const std::string& text) {
    static_cast<wxTextCtrl*>(w->FindWindow(id))->ChangeValue(wxString::FromUTF8(text));
  }
  // A control of the page itself (the condition dialogs reuse some of the page's ids).
  static wxWindow* Own(wxWindow* page, int id) {
    for (wxWindow* c : page->GetChildren())
      if (c->GetId() == id) return c;
    return nullptr;
  }
  // Shown itself and inside every parent below the (hidden) test dialog.
  static bool Shown(wxWindow* w, int id) {
    wxWindow* c = w->FindWindow(id);
    if (!c) return false;
    for (; c && !c->IsTopLevel(); c = c->GetParent())
      if (!c->IsShown()) return false;
    return true;
  }
  static bool Enabled(wxWindow* w, int id) {
    wxWindow* c = w->FindWindow(id);
    return c && c->IsThisEnabled();
  }

  bool ctrl_ = false;
  int edition_ = 0;
  int notices_ = 0;
  FakePort port_;
  pelmor::xml::Document document_;
  ComPtr<TotalSetting> tree_;
  ComPtr<ITriggerType> inputs_, outputs_;
  ComPtr<IMediator> mediator_;
  ComPtr<IChangeNotify> notify_;
  wxDialog* parent_ = nullptr;
  ComPtr<ILogPropertyPageControl4Trigger> page_;
  ComPtr<ILogPropertyPageControl> pretrigger_;
};

// ---- trigger set page ----

TEST_F(TriggerPages, NewSetSavesPacketAndReleasingTheLastKindFailsTheSave) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  wxWindow* page = MakePage();
  ConditionTabModel* tabs = TabModelOf(page);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->SelectedKind(), kPacket);
  EXPECT_TRUE(ConditionDialogOf(page, kPacket)->IsShown());
  EXPECT_FALSE(ConditionDialogOf(page, kError)->IsShown());
  // A later load (the dialog reloads its pages when it opens) keeps the new set's packet kind.
  ASSERT_TRUE(page_->UpdateData(false));
  EXPECT_TRUE(tabs->Pressed(kPacket));
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 1);

  // Ctrl+click presses VBUS (written at once, reported), a plain click shows the error dialog.
  ClickConditionTab(page, tabs->PositionOf(kVbus), true);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 1);
  EXPECT_EQ(notices_, 1);
  ClickConditionTab(page, tabs->PositionOf(kError), false);
  EXPECT_TRUE(ConditionDialogOf(page, kError)->IsShown());
  EXPECT_FALSE(ConditionDialogOf(page, kPacket)->IsShown());
  // Releasing both kinds: the save fails and the flags stay.
  ClickConditionTab(page, tabs->PositionOf(kVbus), true);
  ClickConditionTab(page, tabs->PositionOf(kPacket), true);
  EXPECT_FALSE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 1);
}

// The condition tabs from the keyboard alone, with real keys: on the strip the arrows, Home and
// End choose a tab and Space uses its condition or not; anywhere on the page Ctrl+Tab and
// Ctrl+Page Down choose the next tab, Ctrl+Shift+Tab and Ctrl+Page Up the one before, round the ends.
TEST_F(TriggerPages, ConditionTabsFollowTheKeys) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  wxWindow* page = MakePage();
  ConditionTabModel* tabs = TabModelOf(page);
  wxWindow* strip = Own(page, kIdTriggerTabs);
  wxWindow* start = Own(page, kIdStartOnTrigger);
  ASSERT_TRUE(tabs && strip && start);
  ASSERT_EQ(tabs->Count(), 5);
  pelmor::test::PointerGoesBack pointer;
  parent_->Show();
  parent_->Raise();
  wxUIActionSimulator keys;
  keys.MouseMove(parent_->GetScreenRect().GetPosition() + wxPoint(20, 20));
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return parent_->IsActive(); })) << "the dialog never became active";
  struct Step {
    wxWindow* on;
    int key, modifiers;
    int selected;  // the tab selected after the key
  };
  const Step steps[] = {
      {strip, WXK_RIGHT, wxMOD_NONE, 1},  {strip, WXK_RIGHT, wxMOD_NONE, 2},
      {strip, WXK_LEFT, wxMOD_NONE, 1},   {strip, WXK_END, wxMOD_NONE, 4},
      {strip, WXK_RIGHT, wxMOD_NONE, 4},  {strip, WXK_HOME, wxMOD_NONE, 0},
      {strip, WXK_LEFT, wxMOD_NONE, 0},   {start, WXK_TAB, wxMOD_CONTROL, 1},
      {start, WXK_PAGEDOWN, wxMOD_CONTROL, 2}, {start, WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, 1},
      {strip, WXK_PAGEUP, wxMOD_CONTROL, 0},   {start, WXK_PAGEUP, wxMOD_CONTROL, 4},
      {start, WXK_TAB, wxMOD_CONTROL, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "key " << step.key << " with " << step.modifiers << " to tab " << step.selected);
    step.on->SetFocus();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == step.on; }));
    keys.Char(step.key, step.modifiers);
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return tabs->Selected() == step.selected; })) << tabs->Selected();
    if (step.on == strip) {
      EXPECT_EQ(wxWindow::FindFocus(), strip);  // the key moved no focus
    }
    EXPECT_TRUE(ConditionDialogOf(page, tabs->KindAt(step.selected))->IsShown());
  }
  // Space on the strip: the selected tab's condition used, written at once; again: not used.
  strip->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == strip; }));
  keys.Char(WXK_RIGHT);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return tabs->SelectedKind() == kError; }));
  keys.Char(WXK_SPACE);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return tabs->Pressed(kError); }));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseErrorTrigger), 1);
  EXPECT_TRUE(GetCheck(page, kIdUseCondition));
  keys.Char(WXK_SPACE);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !tabs->Pressed(kError); }));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseErrorTrigger), 0);
}

TEST_F(TriggerPages, TheUseBoxShowsAndSwitchesTheSelectedKind) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  wxWindow* page = MakePage();
  ConditionTabModel* tabs = TabModelOf(page);
  auto* box = dynamic_cast<wxCheckBox*>(Own(page, kIdUseCondition));
  ASSERT_NE(box, nullptr);
  const auto click = [&](bool value) {
    box->SetValue(value);
    wxCommandEvent e(wxEVT_CHECKBOX, kIdUseCondition);
    e.SetEventObject(box);
    e.SetInt(value ? 1 : 0);
    box->ProcessWindowEvent(e);
  };
  // It names the kind of the shown tab and says whether the set uses it.
  EXPECT_TRUE(box->GetValue());
  EXPECT_NE(box->GetLabel().Find(pelmor::ui::LoadResourceString(63470)), wxNOT_FOUND);
  ClickConditionTab(page, tabs->PositionOf(kVbus), false);
  EXPECT_FALSE(box->GetValue());
  EXPECT_NE(box->GetLabel().Find("VBUS"), wxNOT_FOUND);
  // Checked, the VBUS kind is used, written at once and reported; a Ctrl+click shows in it too.
  click(true);
  EXPECT_TRUE(tabs->Pressed(kVbus));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 1);
  EXPECT_EQ(notices_, 1);
  ClickConditionTab(page, tabs->PositionOf(kPacket), true);
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 0);
  ClickConditionTab(page, tabs->PositionOf(kVbus), true);
  EXPECT_FALSE(box->GetValue());
  // Checked again: VBUS alone is what the set saves.
  click(true);
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 0);
}

TEST_F(TriggerPages, StartAndStopExcludeEachOtherAndOutputsToggleWithoutNotice) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  wxWindow* page = MakePage();
  Click(page, kIdStartOnTrigger, true);
  Click(page, kIdStopOnTrigger, true);
  EXPECT_FALSE(GetCheck(page, kIdStartOnTrigger));
  EXPECT_EQ(Set().GetInt(TriggerSet::StopOnTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::StartOnTrigger), 0);
  Click(page, kIdStartOnTrigger, true);
  EXPECT_FALSE(GetCheck(page, kIdStopOnTrigger));
  EXPECT_EQ(notices_, 3);
  int values[2] = {};
  page_->GetStartStop(values);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 0);

  EXPECT_FALSE(Own(page, kIdTriggerOutButton)->IsThisEnabled());
  Click(page, kIdUseTriggerOut, true);
  EXPECT_TRUE(Own(page, kIdTriggerOutButton)->IsThisEnabled());
  EXPECT_EQ(notices_, 3);
  page_->EnableStopOnTrigger(false);
  EXPECT_FALSE(Enabled(page, kIdStopOnTrigger));
}

TEST_F(TriggerPages, EditionTwoHasNoExternalTabNorOutputsButKeepsTheVbusFlag) {
  SetDisplayEdition(2);
  Set().SetInt(TriggerSet::UseVBusTrigger, 1);
  Set().SetInt(TriggerSet::UseExternalTrigger, 1);
  wxWindow* page = MakePage();
  ConditionTabModel* tabs = TabModelOf(page);
  ASSERT_EQ(tabs->Count(), 4);
  EXPECT_EQ(tabs->KindAt(3), kVbus);
  EXPECT_TRUE(ConditionDialogOf(page, kVbus)->IsShown());
  EXPECT_FALSE(Shown(page, kIdUseTriggerOut));
  EXPECT_FALSE(Own(page, kIdTriggerOutButton)->IsShown());
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseExternalTrigger), 0);
}

TEST_F(TriggerPages, WithoutAPortThePageIsDisabledAndTheVbusTabNamesNoDevice) {
  wxWindow* page = MakePage();
  EXPECT_FALSE(page->IsThisEnabled());
  ClickConditionTab(page, TabModelOf(page)->PositionOf(kVbus), false);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], pelmor::ui::LoadResourceString(63521));
  EXPECT_EQ(g_messages[0].find("Hoge"), std::string::npos);
}

TEST_F(TriggerPages, OutputButtonEditsThePulsesOfTheSet) {
  port_.entry = Unit(8, 0x7);
  port_.selected = true;
  Set().SetInt(TriggerSet::UseTriggerOut, 1);
  Set().SetInt(TriggerSet::TriggerOutPos1 + 2, 1);
  wxWindow* page = MakePage();
  SetTriggerUiHooks({[](CTrigOutSettingDlg& d) {
                       EXPECT_EQ(d.values[2], 1);
                       d.TransferDataToWindow();
                       // Checking the second box of line 3 unchecks the first.
                       auto* second = static_cast<wxCheckBox*>(d.FindWindow(kIdOutPairSecond + 2));
                       second->SetValue(true);
                       wxCommandEvent e(wxEVT_CHECKBOX, kIdOutPairSecond + 2);
                       e.SetEventObject(second);
                       second->GetEventHandler()->ProcessEvent(e);
                       d.TransferDataFromWindow();
                       return wxID_OK;
                     },
                     {}});
  wxCommandEvent click(wxEVT_BUTTON, kIdTriggerOutButton);
  Own(page, kIdTriggerOutButton)->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Set().GetInt(TriggerSet::TriggerOutPos1 + 2), 0);
  EXPECT_EQ(Set().GetInt(TriggerSet::TriggerOutNeg1 + 2), 1);
  EXPECT_EQ(notices_, 1);
}

// ---- condition dialogs ----

TEST_F(TriggerPages, PacketFieldsAreCheckedAtSave) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  Set().SetInt(TriggerSet::SpecifyAddr, 1);
  Set().SetUInt(TriggerSet::SpecificAddr, 42);
  wxWindow* page = MakePage();
  wxWindow* packet = ConditionDialogOf(page, kPacket);
  EXPECT_EQ(GetText(packet, kIdAddress), "42");
  struct Row {
    const char* address;
    const char* endpoint;
    bool ok;
  } rows[] = {{"128", "", false}, {"", "16", false}, {"x", "", false}, {"", " 5 ", true}};
  for (const Row& r : rows) {
    g_messages.clear();
    Type(packet, kIdAddress, r.address);
    Type(packet, kIdEndpoint, r.endpoint);
    EXPECT_EQ(page_->UpdateData(true), r.ok) << r.address << "/" << r.endpoint;
    EXPECT_EQ(g_messages.size(), r.ok ? 0u : 1u);
  }
  EXPECT_EQ(Set().GetInt(TriggerSet::SpecifyEndp), 1);
  EXPECT_EQ(Set().GetUInt(TriggerSet::SpecificEndp), 5u);
  EXPECT_EQ(Set().GetInt(TriggerSet::SpecifyAddr), 0);  // cleared address ...
  EXPECT_EQ(Set().GetUInt(TriggerSet::SpecificAddr), 42u);  // ... keeps the number
}

// The address and endpoint fields are one line: a pasted text ends at its first line break.
TEST_F(TriggerPages, PastedPacketFieldsEndAtTheirFirstLineBreak) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  wxWindow* packet = ConditionDialogOf(MakePage(), kPacket);
  for (int id : {kIdAddress, kIdEndpoint}) {
    auto* field = static_cast<wxTextCtrl*>(packet->FindWindow(id));
    field->ChangeValue("1");
    field->SetInsertionPoint(1);
    field->WriteText("2\r\n3");
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return field->GetValue().find_first_of("\r\n") == wxString::npos; }))
        << id;
    EXPECT_EQ(field->GetValue().utf8_string(), "12") << id;
  }
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetUInt(TriggerSet::SpecificAddr), 12u);
  EXPECT_EQ(Set().GetUInt(TriggerSet::SpecificEndp), 12u);
}

TEST_F(TriggerPages, HighSpeedChoicesFollowTheDevice) {
  port_.entry = Unit(4, 0x7);
  port_.entry.caps.optionBits = 0;  // full speed only
  port_.selected = true;
  wxWindow* page = MakePage();
  wxWindow* packet = ConditionDialogOf(page, kPacket);
  for (int id : kIdHighSpeedOnly) {
    EXPECT_FALSE(Shown(packet, id)) << id;
    EXPECT_FALSE(Enabled(packet, id)) << id;
  }
  EXPECT_TRUE(Shown(packet, kIdTokens[2]));
}

TEST_F(TriggerPages, ExternalPairsAreExclusiveAndHiddenLinesStillSaved) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  Set().SetInt(TriggerSet::ExternalTriggerPos1 + 6, 1);  // line 7
  wxWindow* page = MakePage();
  ClickConditionTab(page, TabModelOf(page)->PositionOf(kExternal), false);
  wxWindow* ext = ConditionDialogOf(page, kExternal);
  ASSERT_TRUE(ext->IsShown());
  for (int n = 0; n < 8; ++n) EXPECT_EQ(Shown(ext, kIdExternalFirst + 2 * n), n < 4) << n;
  Click(ext, kIdExternalFirst, true);
  Click(ext, kIdExternalFirst + 1, true);
  EXPECT_FALSE(GetCheck(ext, kIdExternalFirst));
  Click(ext, kIdExternalFirst + 1, false);  // unchecking leaves the partner alone
  EXPECT_FALSE(GetCheck(ext, kIdExternalFirst));
  Click(ext, kIdExternalFirst + 3, true);
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::ExternalTriggerNeg1 + 1), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::ExternalTriggerPos1 + 6), 1);
  EXPECT_EQ(notices_, 5);  // four clicks, and the set taking up the external condition
  EXPECT_EQ(Set().GetInt(TriggerSet::UseExternalTrigger), 1);
  // The texts follow the input form of the line.
  EXPECT_EQ(ext->FindWindow(kIdExternalFirst)->GetLabel().utf8_string(), pelmor::ui::LoadResourceString(62802));
  inputs_->Set(1, false);
  ext->Hide();
  ext->Show();
  EXPECT_EQ(ext->FindWindow(kIdExternalFirst + 2)->GetLabel().utf8_string(), pelmor::ui::LoadResourceString(62820));
}

TEST_F(TriggerPages, EnteringAConditionMakesTheSetUseIt) {
  port_.entry = Unit(4, 0x7);
  port_.selected = true;
  Set().SetInt(TriggerSet::Suspend, 1);  // a value kept from earlier, its kind not used
  wxWindow* page = MakePage();
  ConditionTabModel* tabs = TabModelOf(page);
  wxWindow* busState = ConditionDialogOf(page, kBusState);
  wxWindow* error = ConditionDialogOf(page, kError);
  ClickConditionTab(page, tabs->PositionOf(kBusState), false);
  // Unticking enters nothing: the new set keeps its packet kind.
  Click(busState, kIdSuspend, false);
  EXPECT_FALSE(tabs->Pressed(kBusState));
  EXPECT_TRUE(tabs->Pressed(kPacket));
  // Ticking Bus reset: the set uses bus states, and no longer the packet kind it showed only
  // because it used nothing; the box under the tabs says so.
  Click(busState, kIdBusReset, true);
  EXPECT_TRUE(tabs->Pressed(kBusState));
  EXPECT_FALSE(tabs->Pressed(kPacket));
  EXPECT_TRUE(GetCheck(page, kIdUseCondition));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseBusStateTrigger), 1);
  // A second condition entered is used besides it.
  Click(error, kIdCrc, true);
  EXPECT_TRUE(tabs->Pressed(kError));
  EXPECT_TRUE(tabs->Pressed(kBusState));
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 0);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseErrorTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::BusReset), 1);

  // A set that chose its packet condition keeps it when another condition is entered.
  Set().SetInt(TriggerSet::UsePacketTrigger, 1);
  Set().SetInt(TriggerSet::UseBusStateTrigger, 0);
  Set().SetInt(TriggerSet::UseErrorTrigger, 0);
  Set().SetInt(TriggerSet::BusReset, 0);
  ASSERT_TRUE(page_->UpdateData(false));
  Click(busState, kIdBusReset, true);
  EXPECT_TRUE(tabs->Pressed(kPacket));
  EXPECT_TRUE(tabs->Pressed(kBusState));
}

TEST_F(TriggerPages, VbusTypingAndOneCheckPerDrag) {
  port_.entry = Unit(4, 0x7);
  port_.entry.caps.vbusCapture = 1;
  reinterpret_cast<BYTE*>(&port_.entry.caps)[10] = 1;
  port_.selected = true;
  wxWindow* page = MakePage();
  auto* vbus = static_cast<DlgVBusTrigger*>(ConditionDialogOf(page, kVbus));
  auto* volts = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltLow));
  auto* amps = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdCurLow));
  // No mixed capture on this unit: the first key is refused with message 275 and put back, and
  // the set does not take up the VBUS condition.
  volts->SetInsertionPointEnd();
  vbus->TypeChar(VbusBoundsModel::kVoltLow, '5');
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], pelmor::ui::LoadResourceString(275));
  EXPECT_EQ(volts->GetValue(), "");
  EXPECT_FALSE(TabModelOf(page)->Pressed(kVbus));

  // With it, the first key asks whether to record USB traffic and VBUS together: No puts the
  // key back and leaves the option off; Yes keeps it, and the keys after it ask nothing more.
  // The set then uses the VBUS condition instead of the packet kind it showed as a new set.
  port_.entry.caps.mixedVbus = 1;
  g_messages.clear();
  g_answer = wxNO;
  vbus->TypeChar(VbusBoundsModel::kVoltLow, '8');
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], pelmor::ui::LoadResourceString(281));
  EXPECT_EQ(volts->GetValue(), "");
  EXPECT_EQ(tree_->GetLogOpSetting()->GetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus), 0);
  g_answer = wxYES;
  g_messages.clear();
  vbus->TypeChar(VbusBoundsModel::kVoltLow, '8');
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(tree_->GetLogOpSetting()->GetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus), 1);
  for (char c : std::string(".000")) vbus->TypeChar(VbusBoundsModel::kVoltLow, c);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(volts->GetValue(), "8.000");
  EXPECT_TRUE(TabModelOf(page)->Pressed(kVbus));
  EXPECT_FALSE(TabModelOf(page)->Pressed(kPacket));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 0);
  vbus->TypeChar(VbusBoundsModel::kVoltLow, '1');  // a fourth decimal
  EXPECT_EQ(volts->GetValue(), "8.000");
  vbus->TypeChar(VbusBoundsModel::kVoltLow, '-');
  EXPECT_EQ(volts->GetValue(), "8.000");
  amps->SetInsertionPointEnd();
  vbus->TypeChar(VbusBoundsModel::kCurLow, '-');
  EXPECT_EQ(amps->GetValue(), "-");
  // Text that did not come through the keys (a paste) is checked once the toolkit has put it in:
  // what is no number goes back.
  volts->SetValue("8.0x");
  EXPECT_EQ(volts->GetValue(), "8.0x");
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return volts->GetValue() == "8.000"; }));
  // A pasted number is asked for as a typed key is: refused, it goes back, and with it every
  // other bound (no VBUS condition can be met without the capture of VBUS with the traffic).
  tree_->GetLogOpSetting()->SetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus, 0);
  g_messages.clear();
  g_answer = wxNO;
  auto* voltsHigh = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltHigh));
  voltsHigh->SetValue("5");
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !g_messages.empty(); }));
  EXPECT_EQ(voltsHigh->GetValue(), "");
  EXPECT_EQ(volts->GetValue(), "");
  EXPECT_EQ(amps->GetValue(), "");
  g_answer = wxYES;
  tree_->GetLogOpSetting()->SetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus, 1);

  // A drag of the current slider: one notice at its end.
  const int before = notices_;
  RangeCtrlEvent ev(EVT_RANGECTRL_NOTIFY, kIdCurSlider);
  for (int code : {1, 2, 2, 3}) {
    ev.notify = {code, 1, 518, 0, 1023};
    vbus->OnSlider(ev);
  }
  EXPECT_EQ(notices_, before + 1);
  EXPECT_EQ(amps->GetValue(), "+13");
  ASSERT_TRUE(page_->UpdateData(true));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseCurrentRangeMin), 1);
  EXPECT_DOUBLE_EQ(Set().GetDouble(TriggerSet::CurrentRangeMin), 13.0);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVoltageRangeMin), 0);
}

// The up/down buttons beside the bounds step a bound; digits typed into them go nowhere.
TEST_F(TriggerPages, VbusBoundSpinsStepAndTakeNoText) {
  port_.entry = Unit(4, 0x7);
  port_.entry.caps.vbusCapture = 1;
  port_.entry.caps.mixedVbus = 1;
  reinterpret_cast<BYTE*>(&port_.entry.caps)[10] = 1;
  port_.selected = true;
  tree_->GetLogOpSetting()->SetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus, 1);
  wxWindow* page = MakePage();
  auto* vbus = static_cast<DlgVBusTrigger*>(ConditionDialogOf(page, kVbus));
  auto* spin = vbus->FindWindow(kIdSpins[VbusBoundsModel::kVoltLow]);
  auto* volts = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltLow));
  ASSERT_TRUE(spin && volts);
  const int before = static_cast<wxSpinButton*>(spin)->GetValue();
  vbus->Show();
  parent_->Show();
  parent_->Raise();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return parent_->IsActive(); })) << "the dialog never became active";
  spin->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == spin; }));
  wxUIActionSimulator keys;
  for (int key : {int('1'), int('0'), int('0'), int(WXK_RETURN)}) keys.Char(key);
  // The arrow key after them: once it has stepped the bound, the keys before it are through.
  keys.Char(WXK_UP);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !volts->GetValue().empty(); }));
  EXPECT_EQ(static_cast<wxSpinButton*>(spin)->GetValue(), before + 1);
  EXPECT_TRUE(g_messages.empty());
}

// A bound slider by the keys: the focused thumb moves as a drag moves it (its field and spin
// follow, one change notice per key), Tab and Shift+Tab walk its thumbs and then leave it, and the
// focused thumb carries the focus mark.
TEST_F(TriggerPages, VbusSliderFollowsTheKeys) {
  port_.entry = Unit(4, 0x7);
  port_.entry.caps.vbusCapture = 1;
  port_.entry.caps.mixedVbus = 1;
  reinterpret_cast<BYTE*>(&port_.entry.caps)[10] = 1;
  port_.selected = true;
  tree_->GetLogOpSetting()->SetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus, 1);
  wxWindow* page = MakePage();
  auto* vbus = static_cast<DlgVBusTrigger*>(ConditionDialogOf(page, kVbus));
  auto* slider = static_cast<RangeCtrl*>(vbus->FindWindow(kIdVoltSlider));
  auto* upperField = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltHigh));
  auto* lowerField = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltLow));
  auto* upperSpin = static_cast<wxSpinButton*>(vbus->FindWindow(kIdSpins[VbusBoundsModel::kVoltHigh]));
  auto* lowerSpin = static_cast<wxSpinButton*>(vbus->FindWindow(kIdSpins[VbusBoundsModel::kVoltLow]));
  ASSERT_TRUE(slider && upperField && lowerField && upperSpin && lowerSpin);
  vbus->Show();
  parent_->Show();
  parent_->Raise();
  pelmor::test::PointerGoesBack pointer;
  wxUIActionSimulator keys;
  keys.MouseMove(parent_->GetScreenRect().GetPosition() + wxPoint(2, 2));
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return parent_->IsActive(); })) << "the dialog never became active";
  upperField->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == upperField; }));

  constexpr int kOff = -1;  // the thumb is off and its field empty
  constexpr int kLower = RangeCtrlModel::kLower, kUpper = RangeCtrlModel::kUpper;
  struct Step {
    int key, modifiers;
    wxWindow* focus;  // where the focus is after the key
    int thumb;        // the slider's focused thumb
    int upper, lower; // the thumbs' positions (the top of this slider is 1023)
    int notices;      // change notices the key made
  };
  const Step steps[] = {
      {WXK_TAB, wxMOD_SHIFT, slider, kLower, kOff, kOff, 0},  // back in: its last thumb
      // A key switches the thumb on; the first bound also makes the set use the VBUS condition.
      {WXK_UP, wxMOD_NONE, slider, kLower, kOff, 1, 2},
      {WXK_PAGEUP, wxMOD_NONE, slider, kLower, kOff, 103, 1},
      {WXK_DOWN, wxMOD_NONE, slider, kLower, kOff, 102, 1},
      {WXK_PAGEDOWN, wxMOD_NONE, slider, kLower, kOff, 0, 1},
      {WXK_HOME, wxMOD_NONE, slider, kLower, kOff, 1023, 1},
      {WXK_END, wxMOD_NONE, slider, kLower, kOff, 0, 1},
      {WXK_TAB, wxMOD_SHIFT, slider, kUpper, kOff, 0, 0},  // its first thumb
      {WXK_DOWN, wxMOD_NONE, slider, kUpper, 1022, 0, 1},
      {WXK_PAGEDOWN, wxMOD_NONE, slider, kUpper, 920, 0, 1},
      {WXK_RIGHT, wxMOD_NONE, slider, kUpper, 921, 0, 1},
      {WXK_LEFT, wxMOD_NONE, slider, kUpper, 920, 0, 1},
      {WXK_PAGEUP, wxMOD_NONE, slider, kUpper, 1022, 0, 1},
      {WXK_PAGEUP, wxMOD_NONE, slider, kUpper, 1023, 0, 1},  // stops at the end
      {WXK_END, wxMOD_NONE, slider, kUpper, 0, 0, 1},
      {WXK_DOWN, wxMOD_NONE, slider, kUpper, 0, 0, 0},  // at the end: nothing
      {WXK_TAB, wxMOD_NONE, slider, kLower, 0, 0, 0},
      {WXK_TAB, wxMOD_NONE, upperField, kLower, 0, 0, 0},  // on to the next control
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "key " << step.key << " with " << step.modifiers << " to " << step.upper
                                    << " / " << step.lower);
    const int before = notices_;
    keys.Char(step.key, step.modifiers);
    EXPECT_TRUE(pelmor::test::PumpUntil([&] {
      return wxWindow::FindFocus() == step.focus && slider->Model().Focused() == step.thumb &&
             (slider->Model().Upper().enabled ? slider->Model().Upper().pos : kOff) == step.upper &&
             (slider->Model().Lower().enabled ? slider->Model().Lower().pos : kOff) == step.lower;
    })) << slider->Model().Upper().pos << " / " << slider->Model().Lower().pos;
    EXPECT_EQ(upperField->GetValue().empty(), step.upper == kOff);
    EXPECT_EQ(lowerField->GetValue().empty(), step.lower == kOff);
    if (step.upper != kOff) {
      EXPECT_EQ(upperSpin->GetValue(), step.upper);
    }
    if (step.lower != kOff) {
      EXPECT_EQ(lowerSpin->GetValue(), step.lower);
    }
    EXPECT_EQ(notices_, before + step.notices);
  }
  EXPECT_EQ(upperField->GetValue(), lowerField->GetValue());  // both at 0
  EXPECT_TRUE(g_messages.empty());

  // The focus mark: the focused thumb's edge is drawn otherwise while the slider has the focus.
  slider->SetSize(slider->GetBestSize());  // the test dialog lays nothing out
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return slider->Model().ClientHeight() > 0; }));
  const auto edgeOf = [&] {
    const wxSize size = slider->GetClientSize();
    wxBitmap bitmap(size);
    {
      wxMemoryDC dc(bitmap);
      slider->Draw(dc);
    }
    const wxImage image = bitmap.ConvertToImage();
    const RangeRect& r = slider->Model().Lower().rect;
    std::string edge;
    for (int x = r.x; x < r.x + r.width; ++x)
      for (int y : {r.y, r.y + r.height - 1})
        if (x >= 0 && y >= 0 && x < size.x && y < size.y)
          edge += {static_cast<char>(image.GetRed(x, y)), static_cast<char>(image.GetGreen(x, y))};
    return edge;
  };
  const std::string unfocused = edgeOf();
  slider->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == slider; }));
  EXPECT_NE(edgeOf(), unfocused);

  // Without the capture of VBUS with the traffic a key asks once; No turns every bound off.
  tree_->GetLogOpSetting()->SetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus, 0);
  g_answer = wxNO;
  keys.Char(WXK_UP);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !g_messages.empty(); }));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], pelmor::ui::LoadResourceString(281));
  EXPECT_EQ(upperField->GetValue(), "");
  EXPECT_EQ(lowerField->GetValue(), "");
  EXPECT_FALSE(slider->Model().Upper().enabled || slider->Model().Lower().enabled);
}

// The question that comes at the first key typed into a bound takes the focus while it is up;
// answered Yes, the bound keeps the text as typed and its caret where the key put it.
TEST_F(TriggerPages, TheQuestionAtTheFirstKeyLeavesTextAndCaretAsTyped) {
  port_.entry = Unit(4, 0x7);
  port_.entry.caps.vbusCapture = 1;
  port_.entry.caps.mixedVbus = 1;
  reinterpret_cast<BYTE*>(&port_.entry.caps)[10] = 1;
  port_.selected = true;
  wxWindow* page = MakePage();
  auto* vbus = static_cast<DlgVBusTrigger*>(ConditionDialogOf(page, kVbus));
  auto* volts = static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltLow));
  auto* other = vbus->FindWindow(kIdVoltHigh);
  ASSERT_TRUE(volts && other);
  vbus->Show();
  parent_->Show();
  parent_->Raise();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return parent_->IsActive(); })) << "the dialog never became active";
  volts->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == volts; }));
  g_whileShown = [other] {
    other->SetFocus();
    pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == other; });
  };
  g_answer = wxYES;
  wxUIActionSimulator keys;
  keys.Char('8');
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !g_messages.empty(); }));
  g_whileShown = nullptr;
  // The question taking the focus did not normalise the field: it holds the key as typed, the
  // caret after it.
  EXPECT_EQ(volts->GetValue(), "8");
  EXPECT_EQ(volts->GetInsertionPoint(), 1);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(tree_->GetLogOpSetting()->GetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus), 1);
}

// ---- pre-trigger page and the initial levels ----

TEST_F(TriggerPages, PretriggerDefaultsMasksAndImmediateLineForms) {
  port_.entry = Unit(4, 0x7, 0xFE000000u);
  port_.selected = true;
  wxWindow* page = MakePretrigger();
  auto* pre = static_cast<wxChoice*>(page->FindWindow(kIdPretriggerSize));
  auto* post = static_cast<wxChoice*>(page->FindWindow(kIdPosttriggerSize));
  ASSERT_EQ(pre->GetCount(), 7u);
  EXPECT_EQ(pre->GetString(0), "127");
  EXPECT_EQ(pre->GetString(6), "2");
  EXPECT_EQ(pre->GetSelection(), 6);  // the default size 2
  EXPECT_EQ(post->GetSelection(), 0);
  EXPECT_TRUE(GetCheck(page, kIdInEdgeFirst + 1));  // every line on its second button
  EXPECT_TRUE(GetCheck(page, kIdOutPulseFirst + 15));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Shown(page, kIdInEdgeFirst + 2 * k), k < 4) << k;
  // The first button of output line 1 is written at once.
  Click(page, kIdOutPulseFirst, true);
  EXPECT_EQ(Common().GetInt(CommonSetting::TriggerOutPulse1), 0);
  EXPECT_FALSE(outputs_->Get(0));

  // A mask with a gap: the entry picked is the size saved.
  port_.entry = Unit(4, 0x7, 0xA0000000u);  // 127 and 32
  pretrigger_->Show(false, nullptr);
  pretrigger_->Show(true, nullptr);
  ASSERT_EQ(pre->GetCount(), 2u);
  pre->SetSelection(1);
  ASSERT_TRUE(page->TransferDataFromWindow());
  EXPECT_EQ(Common().GetUInt(CommonSetting::PretriggerSize), 32u);
}

TEST_F(TriggerPages, PretriggerWithoutDeviceShowsNoLinesAndNoLevelsButton) {
  wxWindow* page = MakePretrigger();
  EXPECT_FALSE(Shown(page, kIdPretriggerSize));
  EXPECT_FALSE(Shown(page, kIdInEdgeFirst));
  EXPECT_FALSE(Enabled(page, kIdInitLevels));
  CTrigOutInitDlg dialog(parent_, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(Shown(&dialog, kIdOutPairFirst + i));
  // Without lines the dialog is still wide enough for its whole title.
  wxFont bold = dialog.GetFont();
  bold.MakeBold();
  int title = 0, height = 0;
  dialog.GetTextExtent(dialog.GetTitle(), &title, &height, nullptr, nullptr, &bold);
  EXPECT_GT(dialog.GetSize().x, title + 60);
}

TEST_F(TriggerPages, InitialLevelsAreWrittenOnlyOnOk) {
  port_.entry = Unit(2, 0x7, 0xFF000000u);
  port_.selected = true;
  wxWindow* page = MakePretrigger();
  int shownLines = 0;
  SetTriggerUiHooks({{}, [&](CTrigOutInitDlg& d) {
                       for (int i = 0; i < 8; ++i) shownLines += Shown(&d, kIdOutPairFirst + i) ? 1 : 0;
                       d.values[1] = 0;
                       return wxID_CANCEL;
                     }});
  wxCommandEvent click(wxEVT_BUTTON, kIdInitLevels);
  page->FindWindow(kIdInitLevels)->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(shownLines, 2);
  EXPECT_EQ(Common().GetInt(CommonSetting::TriggerOutInitLow1 + 1), 1);
  SetTriggerUiHooks({{}, [](CTrigOutInitDlg& d) {
                       d.values[1] = 0;
                       return wxID_OK;
                     }});
  page->FindWindow(kIdInitLevels)->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Common().GetInt(CommonSetting::TriggerOutInitLow1 + 1), 0);
}

// ---- through the capture settings dialog to the saved file and the record ----

std::string Slot(const TriggerSettingRecord& r, int i) {
  return std::string(reinterpret_cast<const char*>(&r.slots[i]), sizeof r.slots[i]);
}

TEST_F(TriggerPages, DialogSavesAPacketAndAVbusSetAndTheRecordFollows) {
  testutil::ScratchFolder folder("trigger-pages-dialog");
  const std::filesystem::path file = folder.FsPath() / "LogSettings.qrx";
  const std::string fixture =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<USB-Fluxmire><Trigger>"
      "<Setting name=\"P\"><UsePacketTrigger>1</UsePacketTrigger></Setting>"
      "<Setting name=\"V\"><UsePacketTrigger>1</UsePacketTrigger></Setting>"
      "</Trigger></USB-Fluxmire>\n";
  std::ofstream(file, std::ios::binary) << fixture;
  PortDeviceEntry unit = Unit(4, 0x7, 0xFF000000u);
  unit.devicePath = "usb:1-2";
  unit.displayName = "Unit 1";
  unit.caps.vbusCapture = 1;
  unit.caps.mixedVbus = 1;
  unit.caps.maxRepeatDocuments = 8;
  reinterpret_cast<BYTE*>(&unit.caps)[10] = 1;

  CaptureSettingsCommandInput input;
  input.file = file;
  input.devices = [unit] { return std::vector<PortDeviceEntry>{unit}; };
  input.run = [](EntireLogPropertyDlg& dialog) {
    dialog.Show();
    auto idOf = [&](const std::string& name) {
      for (SetPlace place : {SetPlace::Active, SetPlace::Inactive})
        for (const SetItem& s : dialog.Model().Items(place))
          if (s.name == name) return s.id;
      return -1;
    };
    const int p = idOf("P"), v = idOf("V");
    dialog.RunCommand(kCmdToggleSet, dialog.SetItemOf(p));
    dialog.RunCommand(kCmdToggleSet, dialog.SetItemOf(v));
    // P: address 5, IN, ACK, pattern 01 0X (mask FF F0), Start.
    wxWindow* pp = dialog.PageWindowOf(p);
    dialog.Tree()->SelectItem(dialog.SetItemOf(p));
    wxWindow* packet = ConditionDialogOf(pp, kPacket);
    static_cast<wxTextCtrl*>(packet->FindWindow(kIdAddress))->SetValue("5");
    Click(packet, kIdTokens[2], true);
    Click(packet, kIdHandshakes[1], true);
    Click(packet, kIdUseData, true);
    search::ui::CDlgFTCriteria* editor = nullptr;
    for (wxWindow* c : packet->GetChildren())
      if (auto* e = dynamic_cast<search::ui::CDlgFTCriteria*>(c)) editor = e;
    EXPECT_NE(editor, nullptr);
    if (!editor) return wxID_CANCEL;
    editor->BytePage(0)->Box(0)->SetValue("01");
    editor->BytePage(0)->Box(1)->SetValue("0X");
    Click(pp, kIdStartOnTrigger, true);
    // V: VBUS instead of packet, 4.5 V to 5.25 V; the mixed-capture question is answered Yes.
    wxWindow* vp = dialog.PageWindowOf(v);
    dialog.Tree()->SelectItem(dialog.SetItemOf(v));
    ConditionTabModel* tabs = TabModelOf(vp);
    ClickConditionTab(vp, tabs->PositionOf(kVbus), true);
    ClickConditionTab(vp, tabs->PositionOf(kPacket), true);
    ClickConditionTab(vp, tabs->PositionOf(kVbus), false);
    auto* vbus = static_cast<DlgVBusTrigger*>(ConditionDialogOf(vp, kVbus));
    for (char c : std::string("4.5")) vbus->TypeChar(VbusBoundsModel::kVoltLow, c);
    static_cast<wxTextCtrl*>(vbus->FindWindow(kIdVoltHigh))->SetInsertionPointEnd();
    for (char c : std::string("5.25")) vbus->TypeChar(VbusBoundsModel::kVoltHigh, c);
    return dialog.SaveAndCollect() ? wxID_OK : wxID_CANCEL;
  };
  const CaptureSettingsCommandResult result = RunCaptureSettingsCommand(input);
  ASSERT_EQ(result.outcome, CaptureSettingsOutcome::Saved) << result.error;
  EXPECT_EQ(result.activeTriggers, (std::vector<std::string>{"P", "V"}));
  EXPECT_EQ(g_messages.size(), 1u);  // the mixed-capture question
  ASSERT_TRUE(result.reloaded.tree);
  EXPECT_EQ(result.reloaded.tree->GetLogOpSetting()->GetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus), 1);

  // The same edits made straight on the fixture's tree give the same record.
  pelmor::xml::Document doc = pelmor::xml::Document::FromString(fixture);
  TotalSetting* raw = nullptr;
  ASSERT_TRUE(CreateTotalSetting(&raw, doc));
  ComPtr<TotalSetting> direct = ComPtr<TotalSetting>::Attach(raw);
  const TriggerSet& p = *direct->GetTrigger()->Settings()[0].Get();
  const TriggerSet& v = *direct->GetTrigger()->Settings()[1].Get();
  p.SetInt(TriggerSet::SpecifyAddr, 1);
  p.SetUInt(TriggerSet::SpecificAddr, 5);
  p.SetInt(TriggerSet::TokenType, 2);
  p.SetInt(TriggerSet::HsType, 1);
  p.SetInt(TriggerSet::UseDataTrigger, 1);
  p.SetUInt(TriggerSet::DataTriggerLength, 2);
  const BYTE values[2] = {0x01, 0x00}, masks[2] = {0xFF, 0xF0};
  p.SetBinary(TriggerSet::DataPattern, values, 2);
  p.SetBinary(TriggerSet::MaskPattern, masks, 2);
  p.SetInt(TriggerSet::StartOnTrigger, 1);
  v.SetInt(TriggerSet::UsePacketTrigger, 0);
  v.SetInt(TriggerSet::UseVBusTrigger, 1);
  v.SetInt(TriggerSet::UseVoltageRangeMin, 1);
  v.SetDouble(TriggerSet::VoltageRangeMin, 4.5);
  v.SetInt(TriggerSet::UseVoltageRangeMax, 1);
  v.SetDouble(TriggerSet::VoltageRangeMax, 5.25);
  ITriggerSetting* savedHolder = nullptr;
  ITriggerSetting* directHolder = nullptr;
  ASSERT_TRUE(BuildTriggerSetting(*result.reloaded.tree->GetTrigger(), result.activeTriggers, &savedHolder));
  ASSERT_TRUE(BuildTriggerSetting(*direct->GetTrigger(), {"P", "V"}, &directHolder));
  ComPtr<ITriggerSetting> saved = ComPtr<ITriggerSetting>::Attach(savedHolder);
  ComPtr<ITriggerSetting> expected = ComPtr<ITriggerSetting>::Attach(directHolder);
  static_assert(sizeof(TriggerSettingRecord) == 6888);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Slot(*saved->GetRecord(), i), Slot(*expected->GetRecord(), i)) << "slot " << i;
  EXPECT_EQ(std::memcmp(saved->GetRecord(), expected->GetRecord(), sizeof(TriggerSettingRecord)), 0);
  EXPECT_EQ(saved->GetRecord()->slots[0].SpecificAddr, 5);
  EXPECT_DOUBLE_EQ(saved->GetRecord()->slots[1].VoltageRangeMax, 5.25);
}

}  // namespace
