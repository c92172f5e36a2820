#include "application/winapp/foundation/ProfilerMark.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/testutil.h"

namespace {

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProfilerTest : public ::testing::Test {
 protected:
  void TearDown() override { pelmor::app::SetProfilerReportFile(""); }
  testutil::ScratchFolder dir_{"profiler"};
};

TEST_F(ProfilerTest, ARunCountsItsSectionsAndAppendsOneLinePerSection) {
  const std::string report = dir_.File("log.txt");
  {
    std::ofstream earlier(report);
    earlier << "an earlier report\n";
  }
  pelmor::app::SetProfilerReportFile(report);
  ProfilerBegin(0);
  for (int i = 0; i < 3; ++i) {
    ProfilerMark(3);
    ProfilerMark(14);
    ProfilerMark(16);  // no such section: ignored
  }
  // Marks of another thread change nothing.
  std::thread([] { ProfilerMark(7); }).join();
  ProfilerEnd();
  ProfilerMark(9);  // after the end: no run
  EXPECT_EQ(pelmor::app::GetProfilerSection(0).hits, 1u);
  EXPECT_EQ(pelmor::app::GetProfilerSection(3).hits, 3u);
  EXPECT_EQ(pelmor::app::GetProfilerSection(14).hits, 3u);  // the last one closed by the end
  EXPECT_EQ(pelmor::app::GetProfilerSection(7).hits, 0u);
  EXPECT_EQ(pelmor::app::GetProfilerSection(9).hits, 0u);

  const std::string text = ReadAll(report);
  ASSERT_EQ(text.rfind("an earlier report\n", 0), 0u) << text;  // appended after what was there
  std::istringstream lines(text.substr(18));
  std::string line;
  const std::regex format(R"(ID(\d\d) : hit count ([ \d]{8}) / time ([ \d]{14}))");
  for (int i = 0; i < pelmor::app::kProfilerSections; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    EXPECT_EQ(std::stoi(m[1]), i);
    EXPECT_EQ(std::stoul(m[2].str()), pelmor::app::GetProfilerSection(i).hits) << line;
  }
  EXPECT_FALSE(std::getline(lines, line));

  // A second run appends its own lines; a run without a report file, or one whose file cannot be
  // opened, writes nothing.
  ProfilerBegin(2);
  ProfilerEnd();
  EXPECT_EQ(ReadAll(report).size(), text.size() * 2 - 18);
  pelmor::app::SetProfilerReportFile(dir_.File("no/such/folder/log.txt"));
  ProfilerBegin(2);
  ProfilerEnd();
  EXPECT_EQ(pelmor::app::GetProfilerSection(2).hits, 1u);
}

}  // namespace
