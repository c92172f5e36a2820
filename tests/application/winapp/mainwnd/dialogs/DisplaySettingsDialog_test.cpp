#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <unistd.h>

#include <filesystem>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/FilteringSample.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/testutil.h"

namespace {

class DisplaySettingsDialogTest : public mainwnd_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    pelmor::win::SetProfilePath(dir_.File("profile.ini"));
    CDlgFilterColor::SetMessageHook([this](UINT id) { messages_.push_back(id); });
    CDlgFilterColor::SetColourChooser([](ColorRef* c) {
      *c = 0x00ABCDEF;
      return true;
    });
  }
  void TearDown() override {
    CDlgFilterColor::SetMessageHook(nullptr);
    CDlgFilterColor::SetColourChooser(nullptr);
    pelmor::win::SetProfilePath(std::string(PELMOR_TEST_TMP) + "/display-settings-" + std::to_string(::getpid()) + ".ini");
    WindowTest::TearDown();
  }
  void Check(CDlgFilterColor& d, int id, bool on) {
    auto* box = static_cast<wxCheckBox*>(d.FindWindow(id));
    box->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, id);
    e.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(e);
  }
  void Type(CDlgFilterColor& d, int id, const char* text) {
    static_cast<wxTextCtrl*>(d.FindWindow(id))->SetValue(text);  // sends the text event
  }

  testutil::ScratchFolder dir_{"display-settings"};
  std::vector<UINT> messages_;
};

TEST_F(DisplaySettingsDialogTest, PagesEditTheValuesAndOkReturnsThem) {
  CDlgFilterColor d(nullptr);
  ViewDisplaySettings s;
  s.font.Facename = "Nowhere Mono";
  s.font.PointSize = 10;
  d.SetSettings(s);
  Check(d, CDlgFilterColor::kIdHideInNak, true);
  Type(d, CDlgFilterColor::kIdAddressText, "26");
  d.DropSwatch(CDlgFilterColor::SwatchId(kColorIn, 1), CDlgFilterColor::SwatchId(kColorOut, 1), false);  // copy
  d.DropSwatch(CDlgFilterColor::SwatchId(kColorAck, 0), CDlgFilterColor::SwatchId(kColorAck, 1), true);  // swap
  d.DropSwatch(CDlgFilterColor::SwatchId(kColorSof, 1), CDlgFilterColor::SwatchId(kColorSof, 1), false);  // choose
  d.OnOk();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  ViewDisplaySettings out = s;
  d.GetSettings(&out);
  EXPECT_EQ(1u, out.filter.HideInNakTransaction);
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 26, EndpointDirection::In, 1));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 0, EndpointDirection::In, 0));
  EXPECT_EQ(s.colors[kColorIn].background, out.colors[kColorOut].background);
  EXPECT_EQ(s.colors[kColorAck].background, out.colors[kColorAck].foreground);
  EXPECT_EQ(s.colors[kColorAck].foreground, out.colors[kColorAck].background);
  EXPECT_EQ(0x00ABCDEFu, out.colors[kColorSof].background);
  EXPECT_EQ("Nowhere Mono", out.font.Facename);  // a face the list does not offer is kept
  EXPECT_EQ(displaysettings::kChangeFilter | displaysettings::kChangeColors, displaysettings::ChangeBits(s, out));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DisplaySettingsDialogTest, AnUnreadableAddressKeepsTheDialogOpenAndWritesNoDefaults) {
  CDlgFilterColor d(nullptr);
  d.SetSettings(ViewDisplaySettings());
  Check(d, CDlgFilterColor::kIdHideIdleSof, true);
  Type(d, CDlgFilterColor::kIdAddressText, "5-");
  static_cast<wxCheckBox*>(d.FindWindow(CDlgFilterColor::kIdAlsoSaveDefault))->SetValue(true);
  d.SetReturnCode(0);
  d.OnOk();
  EXPECT_EQ((std::vector<UINT>{62798}), messages_);
  EXPECT_NE(wxID_OK, d.GetReturnCode());
  EXPECT_EQ(0u, ViewDisplaySettings().filter.HideIdleSOF);  // nothing went to the profile

  Type(d, CDlgFilterColor::kIdAddressText, "5");
  d.OnOk();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  const ViewDisplaySettings defaults;
  EXPECT_EQ(1u, defaults.filter.HideIdleSOF);
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(defaults.filter.AddrEndp, 6, EndpointDirection::In, 0));
}

TEST_F(DisplaySettingsDialogTest, SaveAsDefaultRoundTripsThroughTheProfile) {
  CDlgFilterColor d(nullptr);
  ViewDisplaySettings s;
  s.colors[kColorSetup].background = 0x00102030;
  s.advanced.RequestWndDisplayingMethod = 2;
  s.filter.ShowSetupOnly = 1;
  d.SetSettings(s);
  d.OnSaveAsDefault();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  const ViewDisplaySettings loaded;
  EXPECT_EQ(0x00102030u, loaded.colors[kColorSetup].background);
  EXPECT_EQ(2, loaded.advanced.RequestWndDisplayingMethod);
  EXPECT_EQ(1u, loaded.filter.ShowSetupOnly);
}

TEST_F(DisplaySettingsDialogTest, CtrlTabMovesToTheNextPageAndWraps) {
  CDlgFilterColor d(nullptr);
  d.Show();
  d.ShowPage(3);
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_TAB;
  key.SetControlDown(true);
  d.GetEventHandler()->ProcessEvent(key);
  EXPECT_EQ(0, d.CurrentPage());
  d.GetEventHandler()->ProcessEvent(key);
  EXPECT_EQ(1, d.CurrentPage());
}

TEST_F(DisplaySettingsDialogTest, PreviewBuildsRowsAnewOnlyForFilterChangesAndLeavesNoFile) {
  search_test::TestCapture capture(PELMOR_TEST_TMP);
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPollingWithSof(w, 400, 20);
  ASSERT_TRUE(capture.Open(w.Bytes())) << capture.error();
  SetCaptureTempSettings(false, dir_.Path() + "/");
  std::string file;
  {
    auto* d = new CDlgFilterColor(nullptr, capture.Db(), {40, 60, 40, 40, 200, 60, 90, 100});
    ASSERT_NE(nullptr, d->Preview());
    d->SetSettings(ViewDisplaySettings());
    d->SetSize(900, 700);
    d->Show();
    pelmor::test::PumpFor(100);
    CFilteringSample* p = d->Preview();
    file = p->TempFile();
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(file).permissions() & std::filesystem::perms::all);
    EXPECT_EQ(0u, file.find(dir_.Path()));
    ASSERT_NE(nullptr, p->ViewDatabase());
    const ULONG folded = p->ViewDatabase()->GetRowCount();
    const int rebuilds = p->Rebuilds();
    EXPECT_GT(p->RowsShown(), 0u);
    pelmor::test::SaveScreenshot(d, "display-settings-filter");

    d->DropSwatch(CDlgFilterColor::SwatchId(kColorNak, 1), CDlgFilterColor::SwatchId(kColorIn, 1), false);
    EXPECT_EQ(rebuilds, p->Rebuilds());  // a colour: no new rows
    Check(*d, CDlgFilterColor::kIdReduceNak, false);
    EXPECT_EQ(rebuilds + 1, p->Rebuilds());
    EXPECT_GT(p->ViewDatabase()->GetRowCount(), folded);  // every NAK on its own row
    Check(*d, CDlgFilterColor::kIdHideInNak, true);
    EXPECT_EQ(rebuilds + 2, p->Rebuilds());
    pelmor::test::PumpFor(200);
    pelmor::test::SaveScreenshot(d, "display-settings-preview-hidden-nak");
    d->ShowPage(2);
    pelmor::test::PumpFor(50);
    pelmor::test::SaveScreenshot(d, "display-settings-colour");
    d->Destroy();
    pelmor::test::PumpFor(50);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  SetCaptureTempSettings(true, "");
}

}  // namespace
