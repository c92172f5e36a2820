// Request details in a real view over a real document: the expand button of a decodable request
// opens its detail window (a second click only brings it to the front), a value row outlines its
// bytes in the view, and closing from a row or clearing the log closes the windows.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/docmdi.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "platform/ui/messages.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/logview/LogViewWindowFixture.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {
namespace fs = std::filesystem;
using namespace capturegen;
using pelmor::test::PumpUntil;

const std::vector<std::uint8_t> kGetDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

class ViewDetails : public LogViewWindowFixture {
 protected:
  ViewDetails() : LogViewWindowFixture("logview-details") {}

  void SetUp() override {
    LogViewWindowFixture::SetUp();
    if (!Ready()) return;
    ASSERT_TRUE(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                           DescParse::kRootDescriptionName));
  }
  void TearDown() override {
    LogViewWindowFixture::TearDown();
    DescParse::ReleaseDescription();
  }

  // A view over an enumeration's first request: SETUP GET_DESCRIPTOR, its data stage and the
  // status stage, between a few idle IN transactions.
  CPelmorView* ViewOfRequest(bool second = false) {
    CPelmorView* view = NewCaptureView();
    if (!view) return nullptr;
    UsbDB::IUsbDataBase* db = doc_->Core().Database();
    CaptureWriter w;
    w.Token(kPidIn, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>{1, 2, 3}), w.Handshake(kPidAck);
    w.Token(kPidSetup, 5, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
    w.Token(kPidIn, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>(18, 0x12)), w.Handshake(kPidAck);
    w.Token(kPidOut, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>{}), w.Handshake(kPidAck);
    for (int i = 0; i < 3; ++i) w.Token(kPidIn, 3, 1), w.Data(kPidData1, std::vector<std::uint8_t>{4}), w.Handshake(kPidAck);
    if (second) {  // the same request again, then idle traffic
      w.Token(kPidSetup, 5, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
      w.Token(kPidIn, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>(18, 0x12)), w.Handshake(kPidAck);
      w.Token(kPidOut, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>{}), w.Handshake(kPidAck);
      w.Token(kPidIn, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>{9}), w.Handshake(kPidAck);
    }
    w.Sof(2);
    db->SuspendJob(TRUE);
    queue_->PushBytes(w.Bytes());
    db->SuspendJob(FALSE);
    notice_->QueueUpdated();
    if (!PumpUntil([&] {
          ULONG done = 0, total = 0;
          return view->ViewDatabase()->GetProgress(&done, &total) != S_OK && view->ViewDatabase()->GetRowCount() >= 6 &&
                 view->ExpandButtons()->HasCurrentSet();
        }, 10000))
      return nullptr;
    view->Pager().EnsureItemVisible(0, -1, kWhenceTop);
    view->RefreshAtTopRow();
    pelmor::test::PumpFor(50);
    return view;
  }

};

TEST_F(ViewDetails, ExpandButtonOpensTheRequestOnceAndItsFieldIsOutlined) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  ComPtr<IUnknown> key;
  ImageRect rect{};
  ASSERT_TRUE(view->ExpandButtons()->FindButton(kFirstExpandButtonId, &key, &rect));
  EXPECT_FALSE(view->ExpandButtons()->FindButton(kFirstExpandButtonId + 1, &key, &rect));  // one request

  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  RequestDetailWnd* wnd = view->Details()->FindWindow(view->Details()->Keys()[0]);
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(wnd->IsShown());
  view->OnExpandButtonCommand(kFirstExpandButtonId);  // the same request: only to the front
  EXPECT_EQ(view->Details()->Count(), 1u);
  view->OnExpandButtonCommand(kFirstExpandButtonId + 7);  // an id no button has
  EXPECT_EQ(view->Details()->Count(), 1u);

  // The first value row (bmRequestType) points at byte 0 of the SETUP's data packet.
  wxTreeListCtrl* list = wnd->List();
  wxTreeListItem first = list->GetNextItem(list->GetFirstItem());
  ASSERT_TRUE(first.IsOk());
  wnd->SelectRow(first);
  ASSERT_EQ(view->HilightSpans().size(), 1u);
  EXPECT_EQ(view->HilightSpans()[0], (DataSpan{1, 0, 0, 1}));
  EXPECT_FALSE(view->Outline().Empty());
  EXPECT_TRUE(view->OutlineTimerRunning());

  // A search backward from the request finds nothing before it.
  EXPECT_EQ(view->JumpToRequest(view->Details()->Keys()[0], false, false, wxRect()), 1);

  // Rows from the request's on go: its window closes, the highlight too.
  view->DropDetailsFromRow(1);
  pelmor::test::PumpFor(50);
  EXPECT_EQ(view->Details()->Count(), 0u);
  EXPECT_TRUE(view->HilightSpans().empty());
  EXPECT_FALSE(view->OutlineTimerRunning());
}

TEST_F(ViewDetails, TheApplicationsCheckClosesWindowsOnlyWithMethodTwo) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  for (int method : {1, 2}) {
    view->SetRequestWndDisplayingMethod(method);
    view->OnExpandButtonCommand(kFirstExpandButtonId);
    ASSERT_EQ(view->Details()->Count(), 1u);
    pelmor::ui::WindowMessageEvent check(pelmor::ui::RegisterWindowMessage("_KT_CheckSetupDetail_"), 0, 0);
    view->ProcessEvent(check);
    pelmor::test::PumpFor(50);
    EXPECT_EQ(view->Details()->Count(), method == 2 ? 0u : 1u) << method;
  }
}

TEST_F(ViewDetails, NextRequestOpensWhereTheOldWindowSaysOrBesideItsRowWhenForced) {
  CPelmorView* view = ViewOfRequest(true);
  ASSERT_TRUE(view);
  view->SetRequestWndDisplayingMethod(1);
  view->OnExpandButtonCommand(kFirstExpandButtonId);
  ASSERT_EQ(view->Details()->Count(), 1u);
  const ULONG first = view->Details()->Keys()[0];
  const wxRect given(300, 200, 440, 300);
  EXPECT_EQ(view->JumpToRequest(first, true, false, given), 0);
  pelmor::test::PumpFor(50);
  ASSERT_EQ(view->Details()->Count(), 1u);  // one window at a time
  const ULONG next = view->Details()->Keys()[0];
  EXPECT_GT(next, first);
  EXPECT_EQ(view->Details()->FindWindow(next)->GetPosition(), given.GetTopLeft());
  EXPECT_EQ(view->JumpToRequest(next, true, false, given), 1);  // no request after it
  // Back to the first, forced beside its row: not at the given place.
  EXPECT_EQ(view->JumpToRequest(next, false, true, given), 0);
  pelmor::test::PumpFor(50);
  ASSERT_NE(view->Details()->FindWindow(first), nullptr);
  EXPECT_NE(view->Details()->FindWindow(first)->GetPosition(), given.GetTopLeft());
}

TEST_F(ViewDetails, FocusMovesStartTheSummaryTimerAndTheRequestRowHasADevice) {
  CPelmorView* view = ViewOfRequest();
  ASSERT_TRUE(view);
  for (int row : {2, 3, 1}) view->Pager().SetFocusRow(row);
  EXPECT_TRUE(view->SummaryTimerRunning());
  ComPtr<UsbDB::IUsbSetupContentsTree> contents;
  EXPECT_TRUE(view->GetRequestContents(1, std::addressof(contents)));  // the device at address 5
  EXPECT_TRUE(contents);
}

}  // namespace
