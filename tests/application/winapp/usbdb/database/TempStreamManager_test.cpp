/*
 * Exercises the manager of temporary streams that chunks are written into. A stream starts with no
 * file, its first write makes one in the manager's folder, and releasing the stream gives the file
 * back to a pool that the next first write drains. A second group of tests drives the low-space
 * check, mostly through a fake probe, to pin when it answers 1 and what state it keeps between
 * calls. Each test works in its own scratch folder, so counting the files there shows what the
 * manager did.
 */
#include "application/winapp/usbdb/database/TempStreamManager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/win/file.h"
#include "tests/support/testutil.h"

using namespace UsbDB;
using namespace testutil;

namespace {

constexpr std::uint64_t kMiB = 0x100000;

// Passes no memory segments and splits the 64-bit threshold into its low and high 32 bits; the
// default of 200 MiB fits in the low half. It uses EXPECT because a function that returns a value
// cannot use ASSERT, so after a failed creation the caller gets whatever is in m.
ComPtr<ITemporaryStreamManager> NewManager(const std::string& folder, std::uint64_t threshold = 200 * kMiB) {
  ComPtr<ITemporaryStreamManager> m;
  EXPECT_TRUE(CreateTempStreamManager(0, 0, folder.c_str(), static_cast<ULONG>(threshold),
                                      static_cast<ULONG>(threshold >> 32), &m));
  return m;
}

// Replaces the free-space query so that a test sets the answer and sees which folders were asked
// about. The probe captures this fixture, so TearDown has to remove it before the fixture is
// destroyed.
struct ProbeFixture : ::testing::Test {
  std::uint64_t freeBytes = 0;
  bool fail = false;
  std::vector<std::string> asked;
  void SetUp() override {
    SetFreeSpaceProbeForTest([this](const std::string& folder, std::uint64_t* out) {
      asked.push_back(folder);
      *out = freeBytes;
      // The byte count is stored even when the query fails, so the code under test must go by the
      // return value and not by the count.
      return !fail;
    });
  }
  void TearDown() override { SetFreeSpaceProbeForTest({}); }
};

TEST(TempStreamManager, NoWriteMakesNoFileAndTheFirstWriteMakesOneKvtFile) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path());
  ComPtr<IStream> chunk;
  ASSERT_TRUE(m->CreateTempStream(&chunk));
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(SizeOf(chunk.Get()), 0u);

  const Bytes data = PatternBytes(100000, 1);
  ULONG written = 0;
  ASSERT_EQ(chunk->Write(data.data(), 40000, &written), S_OK);
  ASSERT_EQ(chunk->Write(data.data() + 40000, 60000, &written), S_OK);
  // The count is that of the last call alone, 60000, and not the 100000 bytes of both writes
  // together.
  EXPECT_EQ(written, 60000u);
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(0, 3), "kvt");
  EXPECT_EQ(SizeOf(chunk.Get()), data.size());
  EXPECT_EQ(ReadAt(chunk.Get(), 0, data.size()), data);
}

TEST(TempStreamManager, WritesIntoAFullMediumFailAsSuchAndLeaveNoEmptyFiles) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path());
  ComPtr<IStream> chunk;
  ASSERT_TRUE(m->CreateTempStream(&chunk));
  const Bytes data = PatternBytes(5000, 2);
  ASSERT_EQ(chunk->Write(data.data(), 1000, nullptr), S_OK);
  // The medium is full: every write says so, and none makes another file to try in.
  pelmor::win::SetWriteErrorInjector([](int, std::uint64_t, std::uint32_t) { return ENOSPC; });
  // Three tries, because a retry could also make a new file each time; the file count below would
  // then rise above the one made by the first 1000 bytes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chunk->Write(data.data() + 1000, 1000, nullptr), STG_E_MEDIUMFULL) << i;
  pelmor::win::SetWriteErrorInjector({});
  EXPECT_EQ(dir.Files().size(), 1u);
  // Room again: the stream goes on where it stood, and what was written reads back whole.
  ASSERT_EQ(SeekStream(chunk.Get(), 1000), S_OK);
  // The seek to 1000 fixes the position whatever the refused writes did to it, so these 4000 bytes
  // fill 1000 to 4999.
  ASSERT_EQ(chunk->Write(data.data() + 1000, 4000, nullptr), S_OK);
  EXPECT_EQ(ReadAt(chunk.Get(), 0, data.size()), data);
  EXPECT_EQ(dir.Files().size(), 1u);
}

TEST(TempStreamManager, AUsedFileIsDeletedOnlyAtTheNextSegment) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path());
  ComPtr<IStream> first;
  ASSERT_TRUE(m->CreateTempStream(&first));
  const Bytes data = PatternBytes(5000, 2);
  ASSERT_EQ(first->Write(data.data(), 5000, nullptr), S_OK);
  const std::string firstFile = dir.Files().at(0);
  first.Reset();
  EXPECT_EQ(dir.Files(), std::vector<std::string>{firstFile});  // still there: returned to the pool

  ComPtr<IStream> second;
  ASSERT_TRUE(m->CreateTempStream(&second));
  // Creating the second stream does not touch the pool; the old file goes only with the write
  // below, which needs a new segment.
  EXPECT_EQ(dir.Files().size(), 1u);
  ASSERT_EQ(second->Write(data.data(), 10, nullptr), S_OK);
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0], firstFile);
  // Released before the manager, so that its file is back in the pool when the pool goes.
  second.Reset();
  m.Reset();  // the manager's pool goes, and with it the last file
  EXPECT_TRUE(dir.Files().empty());
}

TEST(TempStreamManager, AChunkInUseKeepsItsFileWhenThePoolIsDrained) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path());
  ComPtr<IStream> a, b;
  ASSERT_TRUE(m->CreateTempStream(&a));
  ASSERT_TRUE(m->CreateTempStream(&b));
  const Bytes data = PatternBytes(3000, 3);
  ASSERT_EQ(a->Write(data.data(), 3000, nullptr), S_OK);
  ASSERT_EQ(b->Write(data.data(), 10, nullptr), S_OK);  // drains the pool while a still lives
  // One file for each stream: only returned files are drained, and a still holds its own.
  EXPECT_EQ(dir.Files().size(), 2u);
  EXPECT_EQ(ReadAt(a.Get(), 0, 3000), data);
}

TEST(TempStreamManager, MissingFolderFailsTheWriteWithOutOfMemoryAfterAnAssertion) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path() + "/missing");
  CapturedReports reports;
  ComPtr<IStream> chunk;
  // This succeeds although the folder does not exist, since no file is made before the first
  // write.
  ASSERT_TRUE(m->CreateTempStream(&chunk));
  const BYTE byte = 7;
  // Starts at 99 so that the check for 0 proves the failing write stores a count.
  ULONG written = 99;
  EXPECT_EQ(chunk->Write(&byte, 1, &written), E_OUTOFMEMORY);
  EXPECT_EQ(written, 0u);
  ASSERT_FALSE(reports.texts.empty());
  EXPECT_NE(reports.texts.back().find("TempStreamMgr"), std::string::npos);
}

TEST(TempStreamManager, MemorySegmentsMadeInAdvanceAreDroppedWithAnAssertion) {
  ScratchFolder dir;
  ComPtr<ITemporaryStreamManager> m;
  ASSERT_TRUE(CreateTempStreamManager(4096, 2, dir.Path().c_str(), 0, 0, &m));
  // Capturing starts after the manager is made, so the one report counted below comes from
  // creating or writing the stream. The three bytes still arrive, in a file instead of memory.
  CapturedReports reports;
  ComPtr<IStream> chunk;
  ASSERT_TRUE(m->CreateTempStream(&chunk));
  ASSERT_EQ(chunk->Write("abc", 3, nullptr), S_OK);
  EXPECT_EQ(reports.texts.size(), 1u);
  EXPECT_EQ(dir.Files().size(), 1u);
}

// The state turns low below 200 MiB and clears only above 205 MiB. CheckFreeSpace answers 1 just
// at the turn to low: 199 gives 1, a second 199 gives 0, and 150 after 205 still gives 0 because
// 205 did not clear it.
TEST_F(ProbeFixture, LowSpaceAnswersOncePerFallWithFiveMiBHysteresis) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path(), 200 * kMiB);
  struct Step {
    std::uint64_t freeMiB;
    HRESULT expected;
  };
  const Step steps[] = {
      {300, 0}, {199, 1}, {199, 0}, {205, 0}, {150, 0}, {206, 0},  // 206 MiB clears the low state
      {200, 0}, {199, 1}, {203, 0},
  };
  for (const Step& s : steps) {
    freeBytes = s.freeMiB * kMiB;
    EXPECT_EQ(m->CheckFreeSpace(), s.expected) << s.freeMiB;
  }
  // The last step, 203 MiB, left the state low. Without the reset the next 199 MiB would answer 0.
  EXPECT_EQ(m->ResetLowSpace(), S_OK);
  freeBytes = 199 * kMiB;
  EXPECT_EQ(m->CheckFreeSpace(), 1);

  // Exactly threshold + 5 MiB does not clear it; one byte more does.
  freeBytes = 205 * kMiB;
  // The answer is 0 whether or not the state clears; only the next fall to 199 MiB tells the two
  // apart, with 0 for still low and 1 for cleared.
  EXPECT_EQ(m->CheckFreeSpace(), 0);
  freeBytes = 199 * kMiB;
  EXPECT_EQ(m->CheckFreeSpace(), 0);
  freeBytes = 205 * kMiB + 1;
  EXPECT_EQ(m->CheckFreeSpace(), 0);
  freeBytes = 199 * kMiB;
  EXPECT_EQ(m->CheckFreeSpace(), 1);
}

TEST_F(ProbeFixture, AFailedQueryAnswersEFailAndKeepsTheState) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path(), 200 * kMiB);
  freeBytes = 100 * kMiB;
  EXPECT_EQ(m->CheckFreeSpace(), 1);
  fail = true;
  EXPECT_EQ(m->CheckFreeSpace(), E_FAIL);
  fail = false;
  EXPECT_EQ(m->CheckFreeSpace(), 0);  // still low
  // The low half comes first, so (0, 1) is 1 << 32. If the high half were lost the threshold would
  // be 0, and the 3 GiB below could not count as low.
  EXPECT_EQ(m->SetThreshold(0, 1), S_OK);  // 4 GiB
  freeBytes = 5ull << 30;
  EXPECT_EQ(m->CheckFreeSpace(), 0);  // clears
  freeBytes = 3ull << 30;
  EXPECT_EQ(m->CheckFreeSpace(), 1);
}

TEST_F(ProbeFixture, AfterSetFolderNewFilesAndTheSpaceCheckUseTheNewFolder) {
  ScratchFolder first, second;
  auto m = NewManager(first.Path());
  EXPECT_EQ(m->SetFolder(second.Path().c_str()), S_OK);
  ComPtr<IStream> chunk;
  ASSERT_TRUE(m->CreateTempStream(&chunk));
  ASSERT_EQ(chunk->Write("x", 1, nullptr), S_OK);
  EXPECT_TRUE(first.Files().empty());
  EXPECT_EQ(second.Files().size(), 1u);
  freeBytes = 1;
  m->CheckFreeSpace();
  // Exactly one query: neither creating the manager, changing the folder nor writing asks for the
  // free space.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], second.Path());
}

// Outside the fixture no probe is set, so this reads the real disk. SetFolder accepts a path that
// does not exist, and the error shows only at the check.
TEST(TempStreamManager, RealFreeSpaceOfTheFolderIsRead) {
  ScratchFolder dir;
  auto m = NewManager(dir.Path(), 0);
  EXPECT_EQ(m->CheckFreeSpace(), 0);  // nothing is below a zero threshold
  EXPECT_EQ(m->SetFolder((dir.Path() + "/none/such").c_str()), S_OK);
  EXPECT_EQ(m->CheckFreeSpace(), E_FAIL);
}

}  // namespace
