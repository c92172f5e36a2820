#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/logdoc/LogDocument.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"

using namespace logtest;

namespace {

// Records what the document asks of its windows and of the capture.
class NotifyUi : public DocUi {
 public:
  DocAnswer Ask(UINT id, const std::string& text, DocQuestion) override {
    asked.push_back(id);
    texts.push_back(text);
    return answer;
  }
  void UpdateAllViews(int hint) override { hints.push_back(hint); }
  void PostNotification(int code) override { posted.push_back(code); }
  void ShowFrames(bool restore) override { frames.push_back(restore); }
  bool StopCapture() override {
    ++stops;
    return hasController;
  }
  std::uint32_t CaptureSizeLimitMB() override { return 2048; }

  DocAnswer answer = DocAnswer::Ok;
  bool hasController = true;
  int stops = 0;
  std::vector<UINT> asked;
  std::vector<std::string> texts;
  std::vector<int> hints, posted;
  std::vector<bool> frames;
};

TEST(LogDocumentNotifyTest, FramesAreRestoredOrMinimisedThroughPostedCodes) {
  NotifyUi ui;
  CPelmorDocCore doc(&ui);
  doc.PostShowFrames(true);
  doc.PostShowFrames(false);
  ASSERT_EQ(ui.posted, (std::vector<int>{2, 3}));
  for (int code : ui.posted) doc.OnDocNotification(code);
  EXPECT_EQ(ui.frames, (std::vector<bool>{true, false}));
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(ui.stops, 0);
}

TEST(LogDocumentNotifyTest, SizeLimitStopsAnAttachedCaptureAndSaysTheLimit) {
  MessageStrings strings;
  struct Case {
    const char* name;
    bool connected, handedOut, hasController;
    int stops;
    bool message;
  };
  const Case cases[] = {
      {"connected", true, false, true, 1, true},
      {"controller handed out", false, true, true, 1, true},
      {"no capture attached", false, false, true, 0, false},
      {"no log controller", true, false, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyUi ui;
    ui.hasController = c.hasController;
    CPelmorDocCore doc(&ui);
    doc.SetCaptureConnected(c.connected);
    doc.SetControllerHandedOut(c.handedOut);
    // The database reports the full capture buffer on its own thread: the code is posted.
    doc.OnDatabaseEvent(1, 0);
    ASSERT_EQ(ui.posted, std::vector<int>{kNotifySizeLimit});
    doc.OnDocNotification(kNotifySizeLimit);
    EXPECT_EQ(ui.stops, c.stops);
    if (c.message) {
      EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsSizeLimit});
      EXPECT_EQ(ui.texts[0], "Limit 2048 MB");
    } else {
      EXPECT_TRUE(ui.asked.empty());
    }
  }
}

TEST(LogDocumentNotifyTest, StorageFailureStopsTheAttachedCaptureBeforeTheMessage) {
  NotifyUi ui;
  CPelmorDocCore doc(&ui);
  doc.SetCaptureConnected(true);
  doc.SetKeepWorkingFile(true);
  doc.OnDatabaseFailure(static_cast<HRESULT>(0x80000001u));
  ASSERT_EQ(ui.posted, std::vector<int>{kNotifyStorageFailure});
  doc.OnDocNotification(kNotifyStorageFailure);
  EXPECT_EQ(ui.stops, 1);
  EXPECT_FALSE(doc.KeepWorkingFile());
  EXPECT_EQ(ui.hints, std::vector<int>{kHintRefresh});
  EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsStorageFull});
}

TEST(LogDocumentNotifyTest, SavingWhileACaptureIsAttachedAsksToStopItFirst) {
  struct Case {
    const char* name;
    bool attached;
    DocAnswer answer;
    bool result;
    int stops;
    std::vector<UINT> asked;
  };
  const Case cases[] = {
      {"not attached: nothing asked", false, DocAnswer::Yes, true, 0, {}},
      {"Yes stops the capture", true, DocAnswer::Yes, true, 1, {kIdsStopCaptureFirst}},
      {"No refuses the save", true, DocAnswer::No, false, 0, {kIdsStopCaptureFirst}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyUi ui;
    ui.answer = c.answer;
    CPelmorDocCore doc(&ui);
    doc.SetCaptureConnected(c.attached);
    bool proceed = false;
    EXPECT_EQ(doc.PrepareSave(&proceed, false), c.result);
    if (c.result) {
      EXPECT_TRUE(proceed);
    }
    EXPECT_EQ(ui.stops, c.stops);
    EXPECT_EQ(ui.asked, c.asked);
  }
}

}  // namespace
