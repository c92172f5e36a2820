#include "application/winapp/mainwnd/QuickFilter.h"

#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/uiaction.h>

#include "application/winapp/devicemodel/AddrEndpCriteria.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"

namespace {

using namespace quickfilter;
using AddrEndpBitmapOps::TestEndpoint;

TEST(QuickFilterRequests, EachKindChangesOnlyWhatItNames) {
  {
    ViewFilterSettings f;
    ASSERT_TRUE(ApplyRequest(0x30000 | (5 << 4) | 2, f));
    EXPECT_FALSE(TestEndpoint(f.AddrEndp, 5, EndpointDirection::In, 2));
    EXPECT_TRUE(TestEndpoint(f.AddrEndp, 5, EndpointDirection::Out, 2));
    AddrEndpBitmapOps::SetEndpoint(f.AddrEndp, 5, EndpointDirection::In, 2, true);
    EXPECT_TRUE(f.AddrEndp.AllSelected());  // nothing else was touched
  }
  struct Case {
    std::uint32_t kind;
    bool in, out;  // endpoint 3 of address 9 still shown afterwards
    bool otherEndpoint;  // endpoint 4 of address 9 still shown
  };
  const Case endpointCases[] = {{kHideAddress, false, false, false},
                                {kHideEndpoint, false, false, true},
                                {kHideEndpointIn, false, true, true},
                                {kHideEndpointOut, true, false, true},
                                {kHideEndpointBoth, false, false, true}};
  for (const Case& c : endpointCases) {
    ViewFilterSettings f;
    ASSERT_TRUE(ApplyRequest(MakeRequest(c.kind, 9, 3), f)) << std::hex << c.kind;
    EXPECT_EQ(c.in, TestEndpoint(f.AddrEndp, 9, EndpointDirection::In, 3)) << std::hex << c.kind;
    EXPECT_EQ(c.out, TestEndpoint(f.AddrEndp, 9, EndpointDirection::Out, 3)) << std::hex << c.kind;
    EXPECT_EQ(c.otherEndpoint, TestEndpoint(f.AddrEndp, 9, EndpointDirection::In, 4)) << std::hex << c.kind;
    EXPECT_TRUE(TestEndpoint(f.AddrEndp, 8, EndpointDirection::In, 3));
  }
  const std::pair<std::uint32_t, std::uint32_t ViewFilterSettings::*> flags[] = {
      {kHidePingNak, &ViewFilterSettings::HidePingNakTransaction},
      {kHideInNak, &ViewFilterSettings::HideInNakTransaction},
      {kHideOutSetupNak, &ViewFilterSettings::HideOutSetupNakTransaction},
      {kHideIdleSof, &ViewFilterSettings::HideIdleSOF}};
  for (const auto& [kind, field] : flags) {
    ViewFilterSettings f;
    ASSERT_TRUE(ApplyRequest(kind, f));
    EXPECT_EQ(1u, f.*field) << std::hex << kind;
    EXPECT_TRUE(f.AddrEndp.AllSelected());
  }
}

TEST(QuickFilterRequests, UnknownKindsAndEmptyListsAreRefused) {
  ViewFilterSettings f;
  EXPECT_FALSE(ApplyRequests({}, f));
  EXPECT_FALSE(ApplyRequest(0xA0000, f));
  EXPECT_FALSE(ApplyRequest(0x5, f));
  EXPECT_FALSE(IsKnownKind(0xA0000));
  // The requests before the unknown one stay applied.
  EXPECT_FALSE(ApplyRequests({kHideIdleSof, 0xA0000, kHideInNak}, f));
  EXPECT_EQ(1u, f.HideIdleSOF);
  EXPECT_EQ(0u, f.HideInNakTransaction);
  EXPECT_TRUE(ApplyRequests({kHideInNak, MakeRequest(kHideAddress, 127, 0)}, f));
}

class QuickFilterPopupTest : public mainwnd_test::WindowTest {
 protected:
  void TearDown() override {
    if (DlgModifyFilter* p = GetQuickFilterPopup()) {
      p->ClearRequests();
      p->Hide();
    }
    SetQuickFilterTarget(nullptr);
    WindowTest::TearDown();
  }
};

TEST_F(QuickFilterPopupTest, RequestsListTheirTextsAndOkTellsTheTargetOnly) {
  EXPECT_FALSE(AddQuickFilterRequest(0xA0000));
  EXPECT_FALSE(IsQuickFilterVisible());  // a refused request shows nothing
  ASSERT_TRUE(AddQuickFilterRequest(MakeRequest(kHideEndpointIn, 5, 2)));
  ASSERT_TRUE(AddQuickFilterRequest(kHidePingNak));
  EXPECT_TRUE(IsQuickFilterVisible());
  DlgModifyFilter* popup = GetQuickFilterPopup();
  ASSERT_NE(nullptr, popup);
  ASSERT_EQ(2u, popup->List()->GetCount());
  EXPECT_EQ("Hide address 5, endpoint 2 IN", popup->List()->GetString(0));
  EXPECT_EQ("Hide PING transactions", popup->List()->GetString(1));
  EXPECT_TRUE(popup->FindWindow(wxID_OK)->IsEnabled());
  EXPECT_FALSE(popup->FindWindow(DlgModifyFilter::kIdDelete)->IsEnabled());
  pelmor::test::SaveScreenshot(popup, "quick-filter");

  popup->OnOk();  // no target: nothing happens
  auto* view = new wxFrame(nullptr, wxID_ANY, "view");
  int told = 0;
  pelmor::ui::BindMessage(view, ApplyFilterMessage(), [&](WPARAM, LPARAM) {
    ++told;
    ViewFilterSettings f;
    EXPECT_TRUE(ApplyQuickFilterRequests(f));
    EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(f.AddrEndp, 5, EndpointDirection::In, 2));
    EXPECT_EQ(1u, f.HidePingNakTransaction);
  });
  SetQuickFilterTarget(view);
  popup->OnOk();
  EXPECT_EQ(1, told);
  view->Destroy();
  pelmor::test::PumpFor(50);  // the frame goes at idle time
  popup->OnOk();  // the view closed: its handle leads nowhere
  EXPECT_EQ(1, told);

  popup->List()->SetSelection(0);
  popup->UpdateButtons();
  EXPECT_TRUE(popup->FindWindow(DlgModifyFilter::kIdDelete)->IsEnabled());
  popup->OnDelete();
  ASSERT_EQ(1u, popup->List()->GetCount());
  EXPECT_EQ((std::vector<std::uint32_t>{kHidePingNak}), popup->Requests());
  ASSERT_TRUE(ClearQuickFilterRequests());
  EXPECT_FALSE(popup->FindWindow(wxID_OK)->IsEnabled());
  ViewFilterSettings f;
  EXPECT_FALSE(ApplyQuickFilterRequests(f));
  ASSERT_TRUE(ShowQuickFilter(false));
  EXPECT_FALSE(IsQuickFilterVisible());
}

// Enter in the list of requests confirms them as OK does, with an entry selected or none (the
// list itself would take the key).
TEST_F(QuickFilterPopupTest, EnterInTheListIsOk) {
  ASSERT_TRUE(AddQuickFilterRequest(kHideInNak));
  DlgModifyFilter* popup = GetQuickFilterPopup();
  ASSERT_NE(nullptr, popup);
  auto* view = new wxFrame(nullptr, wxID_ANY, "view");
  int told = 0;
  pelmor::ui::BindMessage(view, ApplyFilterMessage(), [&](WPARAM, LPARAM) { ++told; });
  SetQuickFilterTarget(view);
  popup->Raise();
  popup->List()->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == popup->List(); }));
  wxUIActionSimulator().Char(WXK_RETURN);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return told == 1; }));
  // The same with the entry selected, as after a click on it.
  popup->List()->SetSelection(0);
  wxUIActionSimulator().Char(WXK_RETURN);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return told == 2; }));
  // With nothing listed OK is greyed, and so is Enter.
  ASSERT_TRUE(ClearQuickFilterRequests());
  wxUIActionSimulator().Char(WXK_RETURN);
  pelmor::test::PumpFor(100);
  EXPECT_EQ(2, told);
  SetQuickFilterTarget(nullptr);
  view->Destroy();
  pelmor::test::PumpFor(50);
}

// Delete removes the entries chosen and no other; what is left stays unselected, so that Delete is
// greyed again (the toolkit moves its cursor, and with it a selection, to a row that takes a
// deleted row's place).
TEST_F(QuickFilterPopupTest, DeleteRemovesOnlyTheChosenEntriesAndLeavesNoneSelected) {
  ASSERT_TRUE(AddQuickFilterRequest(kHideInNak));
  ASSERT_TRUE(AddQuickFilterRequest(kHidePingNak));
  ASSERT_TRUE(AddQuickFilterRequest(kHideIdleSof));
  DlgModifyFilter* popup = GetQuickFilterPopup();
  ASSERT_NE(nullptr, popup);
  popup->Raise();
  popup->List()->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == popup->List(); }));
  // The keyboard chooses the first and the last entry, the cursor ending on the first.
  wxUIActionSimulator keys;
  keys.Char(WXK_END);
  keys.Char(WXK_HOME, wxMOD_CONTROL);
  keys.Char(WXK_SPACE, wxMOD_CONTROL);
  wxArrayInt selected;
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return popup->List()->GetSelections(selected) == 2; }));
  popup->OnDelete();
  EXPECT_EQ((std::vector<std::uint32_t>{kHidePingNak}), popup->Requests());
  EXPECT_EQ(0, popup->List()->GetSelections(selected));
  EXPECT_FALSE(popup->FindWindow(DlgModifyFilter::kIdDelete)->IsEnabled());
}

// Escape cancels the popup also once the button pressed has greyed itself: Delete, its entries
// gone, and OK, as the view takes the list (here the view leaves the popup up). The list takes
// the focus the button held.
TEST_F(QuickFilterPopupTest, EscapeCancelsAfterThePressedButtonGreyedItself) {
  auto* view = new wxFrame(nullptr, wxID_ANY, "view");
  pelmor::ui::BindMessage(view, ApplyFilterMessage(), [](WPARAM, LPARAM) { ClearQuickFilterRequests(); });
  SetQuickFilterTarget(view);
  for (const int id : {static_cast<int>(DlgModifyFilter::kIdDelete), static_cast<int>(wxID_OK)}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(ClearQuickFilterRequests());
    ASSERT_TRUE(AddQuickFilterRequest(kHideInNak));
    ASSERT_TRUE(AddQuickFilterRequest(kHidePingNak));
    DlgModifyFilter* popup = GetQuickFilterPopup();
    ASSERT_NE(nullptr, popup);
    popup->List()->SetSelection(0);
    popup->UpdateButtons();
    wxWindow* button = popup->FindWindow(id);
    ASSERT_TRUE(button->IsEnabled());
    popup->Raise();
    button->SetFocus();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == button; }));
    wxUIActionSimulator keys;
    keys.Char(WXK_SPACE);  // presses the focused button
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !button->IsEnabled(); }));
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->List(), wxWindow::FindFocus());
    keys.Char(WXK_ESCAPE);
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return !popup->IsShown(); }));
  }
  SetQuickFilterTarget(nullptr);
  view->Destroy();
  pelmor::test::PumpFor(50);
}

}  // namespace
