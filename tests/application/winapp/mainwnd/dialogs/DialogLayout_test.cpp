#include "application/winapp/mainwnd/DialogLayout.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "tests/support/wxtest/WxTestApp.h"

namespace {

bool Same(const LayoutAnchor& a, const LayoutAnchor& b) {
  auto eq = [](LayoutEdge x, LayoutEdge y) { return x.num == y.num && x.den == y.den; };
  return eq(a.width, b.width) && eq(a.height, b.height) && eq(a.x, b.x) && eq(a.y, b.y);
}

TEST(LayoutAnchor, MergeTakesGivenEdgesWithNonZeroNumerator) {
  LayoutAnchor out;
  EXPECT_EQ(MergeLayoutAnchor(&out, AnchorMoveY, AnchorStretchX), &out);
  EXPECT_TRUE(Same(out, LayoutAnchor{RatioFull, RatioNone, RatioNone, RatioFull}));
  // An edge with numerator 0 counts as not given, even where the default follows.
  MergeLayoutAnchor(&out, AnchorFixed, AnchorStretchXY);
  EXPECT_TRUE(Same(out, AnchorStretchXY));
  MergeLayoutAnchor(&out, LayoutAnchor{{0, 3}, {2, 3}, {0, 1}, {0, 1}}, AnchorMoveXY);
  EXPECT_TRUE(Same(out, LayoutAnchor{{0, 1}, {2, 3}, {1, 1}, {1, 1}}));
}

TEST(LayoutAnchor, AnchoredRectangles) {
  // A dialog attached at 400 x 300 and now 460 x 350; the child was at (20, 30) sized 100 x 40.
  const LayoutMargins m{20, 280, 30, 230};
  const wxSize initial(400, 300), now(460, 350);
  struct Case {
    const char* what;
    LayoutAnchor anchor;
    wxRect expected;
  };
  const Case cases[] = {
      {"fixed", AnchorFixed, wxRect(20, 30, 100, 40)},
      {"stretch both", AnchorStretchXY, wxRect(20, 30, 160, 90)},
      {"move both", AnchorMoveXY, wxRect(80, 80, 100, 40)},
      {"move y over stretch x", LayoutAnchor{RatioFull, RatioNone, RatioNone, RatioFull}, wxRect(20, 80, 160, 40)},
      {"a third", LayoutAnchor{{1, 3}, RatioFull, {1, 3}, RatioNone}, wxRect(40, 30, 120, 90)},
      {"3/3 is follow, 0/3 is stay", LayoutAnchor{{3, 3}, {0, 3}, RatioNone, RatioNone}, wxRect(20, 30, 160, 40)},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeAnchoredRect(c.anchor, m, initial, now), c.expected) << c.what;
  // Shrinking moves back by the same formulas.
  EXPECT_EQ(ComputeAnchoredRect(AnchorMoveXY, m, initial, wxSize(380, 290)), wxRect(0, 20, 100, 40));
}

class LayoutWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    dialog_ = new wxDialog(nullptr, wxID_ANY, "layout", wxDefaultPosition, wxDefaultSize,
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    dialog_->SetClientSize(300, 200);
  }
  void TearDown() override {
    if (dialog_) dialog_->Destroy();
  }
  wxDialog* dialog_ = nullptr;
};

TEST_F(LayoutWindows, GrowingMovesAndStretchesChildren) {
  auto* grid = new wxPanel(dialog_, 1187, wxPoint(10, 10), wxSize(200, 120));
  auto* ok = new wxButton(dialog_, wxID_OK, "OK", wxPoint(200, 150), wxSize(80, 30));
  auto* label = new wxStaticText(dialog_, wxID_ANY, "label", wxPoint(10, 150), wxSize(60, 20));
  DialogLayout layout;
  layout.Resize();  // nothing before attaching
  layout.Attach(dialog_, AnchorStretchXY);
  EXPECT_EQ(layout.AnchorOf(label), nullptr);  // no fixed id: not registered
  layout.SetAnchor(ok, AnchorMoveXY);
  dialog_->SetClientSize(400, 250);
  layout.Resize();
  EXPECT_EQ(grid->GetRect(), wxRect(10, 10, 300, 170));
  EXPECT_EQ(ok->GetRect(), wxRect(300, 200, 80, 30));
  EXPECT_EQ(label->GetPosition(), wxPoint(10, 150));
  // Re-anchoring keeps the margins measured at registration.
  layout.SetAnchor(grid, AnchorFixed);
  layout.Resize();
  EXPECT_EQ(grid->GetRect(), wxRect(10, 10, 200, 120));
}

TEST_F(LayoutWindows, RadioPairsAndWindowChains) {
  auto* a = new wxCheckBox(dialog_, 1001, "a");
  auto* b = new wxCheckBox(dialog_, 1002, "b");
  auto* c = new wxCheckBox(dialog_, 1003, "c");
  const IdPair pairs[] = {{1001, 1002}};
  a->SetValue(true);
  b->SetValue(true);
  SetRadioPairExclusive(dialog_, 1002, pairs);
  EXPECT_FALSE(a->GetValue());
  // Unchecking leaves the partner alone; an id in no pair does nothing.
  a->SetValue(true);
  b->SetValue(false);
  SetRadioPairExclusive(dialog_, 1002, pairs);
  EXPECT_TRUE(a->GetValue());
  c->SetValue(true);
  SetRadioPairExclusive(dialog_, 1003, pairs);
  EXPECT_TRUE(a->GetValue());

  EnableWindowChain(b, false);
  EXPECT_TRUE(a->IsEnabled());
  EXPECT_FALSE(b->IsEnabled());
  EXPECT_FALSE(c->IsEnabled());
  EnableWindowChain(c, true);  // the last child: only itself
  EXPECT_TRUE(c->IsEnabled());
  EXPECT_FALSE(b->IsEnabled());

  // Labels are the siblings just before; the first child has none.
  const int first[] = {1001}, second[] = {1002};
  ShowDlgItems(dialog_, first, false, true);
  EXPECT_FALSE(a->IsShown());
  EXPECT_TRUE(b->IsShown());
  ShowDlgItems(dialog_, second, false, true);
  EXPECT_FALSE(a->IsShown());
  ShowDlgItems(dialog_, second, true, true);
  EXPECT_TRUE(a->IsShown());
  EXPECT_TRUE(b->IsShown());
}

TEST_F(LayoutWindows, NearestLabelAbove) {
  auto* far = new wxStaticText(dialog_, wxID_ANY, "far", wxPoint(10, 10), wxSize(60, 20));
  auto* near = new wxStaticText(dialog_, wxID_ANY, "near", wxPoint(100, 60), wxSize(60, 20));
  new wxCheckBox(dialog_, 1200, "box", wxPoint(100, 90), wxSize(60, 20));
  EXPECT_EQ(FindNearestLabelAbove(dialog_, 1200, 1), near);
  EXPECT_EQ(FindNearestLabelAbove(dialog_, 1200, 0), nullptr);
  EXPECT_EQ(FindNearestLabelAbove(dialog_, 4242, 1), nullptr);
  (void)far;
}

TEST_F(LayoutWindows, TemplateSizeOfRegisteredTemplate) {
  RegisterDialogTemplate(9001, [](wxWindow* parent) {
    auto* d = new wxDialog(parent, wxID_ANY, "t");
    d->SetSize(123, 77);
    return d;
  });
  EXPECT_EQ(GetDialogTemplateSize(9001), wxSize(123, 77));
  EXPECT_EQ(GetDialogTemplateSize(9002), wxDefaultSize);
}

}  // namespace

#include <wx/textctrl.h>

#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"

namespace {

std::vector<std::string> g_criteriaMessages;

TEST_F(LayoutWindows, CriteriaPanelTakesThePlaceholdersPlaceAndReadsItsTexts) {
  auto* placeholder = new wxPanel(dialog_, 344, wxPoint(10, 20), wxSize(260, 70));
  EXPECT_EQ(CreateUsbAddrEndpCriteriaDlg(dialog_, 999), nullptr);
  UsbAddrEndpCriteriaDlg* criteria = CreateUsbAddrEndpCriteriaDlg(dialog_, 344);
  ASSERT_NE(criteria, nullptr);
  EXPECT_FALSE(placeholder->IsShown());
  EXPECT_EQ(criteria->GetRect(), wxRect(10, 20, 260, 70));

  SetDialogMessageHook([](const std::string& text, long) {
    g_criteriaMessages.push_back(text);
    return static_cast<int>(wxOK);
  });
  auto* address = static_cast<wxTextCtrl*>(criteria->FindWindow(UsbAddrEndpCriteriaDlg::kAddressId));
  address->SetValue("1 ,5");
  EXPECT_FALSE(criteria->TransferDataFromWindow());
  EXPECT_EQ(g_criteriaMessages.size(), 1u);
  address->SetValue("2");
  static_cast<wxTextCtrl*>(criteria->FindWindow(UsbAddrEndpCriteriaDlg::kEndpointId))->SetValue("0,IN[1]");
  ASSERT_TRUE(criteria->TransferDataFromWindow());
  AddrEndpBitmap bitmap;
  ASSERT_TRUE(criteria->GetBitmap(&bitmap));
  EXPECT_EQ(bitmap.entries[2].in, 0x0003);
  EXPECT_EQ(bitmap.entries[2].out, 0x0001);
  EXPECT_EQ(bitmap.entries[3].in, 0);

  // The grid's bitmap comes back as texts; one without a text form shows "---".
  UsbAddrEndpCriteriaDlg::SetDetailRunner([](wxWindow*, AddrEndpBitmap* b) {
    b->SelectAll();
    b->entries[7].in = 0x0001;
    return true;
  });
  criteria->OnDetail();
  EXPECT_EQ(address->GetValue(), "---");
  EXPECT_FALSE(criteria->Changed());
  ASSERT_TRUE(criteria->TransferDataFromWindow());  // "---" is not read back
  criteria->GetBitmap(&bitmap);
  EXPECT_EQ(bitmap.entries[7].in, 0x0001);
  UsbAddrEndpCriteriaDlg::SetDetailRunner(nullptr);
  SetDialogMessageHook(nullptr);
}

// The criteria's edits are one line: a pasted text ends at its first line break.
TEST_F(LayoutWindows, CriteriaEditsTakeAPastedTextUpToItsFirstLineBreak) {
  new wxPanel(dialog_, 344, wxPoint(10, 20), wxSize(260, 70));
  UsbAddrEndpCriteriaDlg* criteria = CreateUsbAddrEndpCriteriaDlg(dialog_, 344);
  ASSERT_NE(criteria, nullptr);
  for (const int id : {UsbAddrEndpCriteriaDlg::kAddressId, UsbAddrEndpCriteriaDlg::kEndpointId}) {
    auto* edit = static_cast<wxTextCtrl*>(criteria->FindWindow(id));
    edit->ChangeValue("0");
    edit->SetInsertionPoint(1);
    edit->WriteText(",1\n2");
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit->GetValue().Find('\n') == wxNOT_FOUND; })) << id;
    EXPECT_EQ(edit->GetValue(), "0,1") << id;
  }
  ASSERT_TRUE(criteria->TransferDataFromWindow());
  AddrEndpBitmap bitmap;
  ASSERT_TRUE(criteria->GetBitmap(&bitmap));
  EXPECT_EQ(bitmap.entries[1].in, 0x0003);
  EXPECT_EQ(bitmap.entries[2].in, 0);
}

}  // namespace
