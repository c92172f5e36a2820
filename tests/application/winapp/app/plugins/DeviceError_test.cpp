// The device error flag word: which string each flag and each combination chooses, and the
// text with the device-type name inserted.
#include "application/winapp/app/plugins/DeviceError.h"
#include "application/winapp/app/plugins/LogDeviceEntry.h"
#include "tests/application/winapp/app/plugins/AppPluginsTestSupport.h"

namespace {

using namespace apptest;
using pelmor::app::DeviceErrorStringId;
using pelmor::app::FormatDeviceError;

// Checks how a device error flag word becomes a message. The table tests compare string ids: words
// with one flag show which string it picks, words with several show which test comes first. The
// fixture tests then compare whole texts in both languages, with the device name and the
// eight-digit flag word inserted, and with the name taken from the current log device record. The
// last test makes sure that each string id in use has both texts.
struct Row {
  std::uint32_t flags;
  UINT id;
};

// One row per flag of every mask test, in the tests' order, then the words no test matches.
constexpr Row kSingleFlags[] = {
    {0x1000000, 62564},  {0x1, 62331},        {0x2, 62331},       {0x8000000, 62384}, {0x2000000, 62332},
    {0x800, 62332},      {0x200, 62332},      {0x400, 62333},     {0x1000, 62334},    {0x4000, 62335},
    {0x2000, 62336},     {0x8000, 62337},     {0x20, 62337},      {0x80000000, 62338}, {0x10000, 62338},
    {0x800000, 62538},   {0x40, 62339},       {0x80, 62339},      {0x100, 62339},     {0x20000000, 62340},
    {0x40000000, 62340}, {0x8, 62341},        {0x10, 62341},      {0x10000000, 62374}, {0x100000, 62881},
    {0x200000, 62888},   {0x400000, 62342},   {0x4000000, 62342}, {0x4, 62342},       {0x20000, 62342},
    {0x40000, 62342},    {0x80000, 62342},    {0, 62342},
};

TEST(DeviceErrorTest, EachFlagChoosesItsString) {
  for (const Row& r : kSingleFlags) {
    // The function takes a signed word, so 0x80000000 goes in as a negative number.
    EXPECT_EQ(DeviceErrorStringId(static_cast<std::int32_t>(r.flags)), r.id) << std::hex << r.flags;
  }
}

TEST(DeviceErrorTest, TheFirstMatchingTestDecidesACombinedWord) {
  // The order of the tests decides, not the size of the bit. 0x8000000 beats 0x200 and gives
  // 62384, yet it loses to 0x3, which gives 62331; 0x10 likewise wins over 0x10000000.
  const Row rows[] = {
      {0x1000001, 62564},                // firmware before everything
      {0xFFFFFFFF, 62564},               // -1
      {0x3 | 0x8000000, 62331},
      {0x8000000 | 0x200, 62384},
      {0x400 | 0x1000 | 0x200000, 62333},
      {0x60000000 | 0x100000, 62340},    // driver before access rights
      {0x100000 | 0x200000, 62881},
      {0x200000 | 0x400000, 62888},
      {0x400000 | 0x4000000, 62342},
      {0x10 | 0x10000000, 62341},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DeviceErrorStringId(static_cast<std::int32_t>(r.flags)), r.id) << std::hex << r.flags;
  }
}

using DeviceErrorTextTest = PluginTest;

TEST_F(DeviceErrorTextTest, NameHoldingPercentPrintsAsItself) {
  // The name holds printf conversions and a numbered placeholder. It has to come out unchanged in
  // both places where the text repeats it.
  const std::string name = "QV%s%n%1%%";
  EXPECT_EQ(FormatDeviceError(0x200000, name),
            name + " error\n\nThe " + name +
                " does not answer. Check the USB cable and the power of the unit, then try again.\n\n"
                "(error flags: 0x00200000)");
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::Japanese);
  EXPECT_EQ(FormatDeviceError(0x4000000, "X%d"), "X%d のエラー\n\nX%d がエラーを報告しました。\n\n(エラーフラグ: 0x04000000)");
}

TEST_F(DeviceErrorTextTest, ShowUsesTheCurrentDeviceRecord) {
  LogDeviceEntry current;
  // Only a record of the plug-in kind lends its name to the text. With kind 3 further down the
  // name is still set, but the message shows --- in its place.
  current.kind = kLogDeviceKindPlugin;
  current.deviceTypeName = "SIM%x";
  SetCurrentLogDeviceEntry(current);
  ShowDeviceError(0x400000);
  current.kind = 3;
  SetCurrentLogDeviceEntry(current);
  ShowDeviceError(0x400000);
  // The current record outlives the test, so it is reset before the assertion below, which could
  // leave the test early.
  SetCurrentLogDeviceEntry(LogDeviceEntry());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "SIM%x error\n\nThe SIM%x reported an error.\n\n(error flags: 0x00400000)");
  EXPECT_EQ(messages[1], "--- error\n\nThe --- reported an error.\n\n(error flags: 0x00400000)");
}

TEST(PluginStringsTest, EveryStringTheCodeUsesHasBothTexts) {
  std::vector<UINT> ids = {62217, 62342, 63250, 63251, 63252, 63253, 63254};
  // These ids come from the code's own table of flag tests, so the string of a flag added there is
  // checked without a change here.
  for (const auto& t : pelmor::app::DeviceErrorTests()) ids.push_back(t.stringId);
  for (UINT id : ids) {
    const StringEntry* found = nullptr;
    for (const StringEntry& e : kPluginStrings) {
      if (e.id == id) found = &e;
    }
    // Has to stop the test on failure, because the next two lines read through the pointer.
    ASSERT_NE(found, nullptr) << id;
    EXPECT_STRNE(found->english, "") << id;
    EXPECT_STRNE(found->japanese, "") << id;
  }
}

}  // namespace
