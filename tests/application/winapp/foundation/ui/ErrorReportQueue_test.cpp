#include "application/winapp/foundation/ui/ErrorReportQueue.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorReportQueue, ReportsQueueInOrderAndFireTheTrigger) {
  int fired = 0;
  auto previous = SetErrorReportTrigger([&] { ++fired; });
  while (PopErrorReport(nullptr)) {
  }
  PostErrorReport(E_FAIL, 999999, 12);  // no such string: an empty text
  PostErrorReport(STG_E_READFAULT, 999998);
  EXPECT_EQ(fired, 2);
  ErrorReport r;
  ASSERT_TRUE(PopErrorReport(&r));
  EXPECT_EQ(r.code, E_FAIL);
  ASSERT_TRUE(PopErrorReport(&r));
  EXPECT_EQ(r.code, STG_E_READFAULT);
  EXPECT_FALSE(PopErrorReport(&r));
  SetErrorReportTrigger(previous);
}

}  // namespace
