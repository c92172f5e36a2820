// Putting the settings in force: values, the capture filter block, and completing a device's
// options, filter block and trigger reference from its capabilities.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "application/winapp/settings/CaptureSettings.h"
#include "tests/application/winapp/settings/SettingsTestSupport.h"

using namespace settings_test;

namespace {

// Checks how settings text becomes the values in force and then the options, filter block and
// trigger reference a device is given. BindText yields a tree, ApplyCaptureSettings fills a
// CurrentCaptureSettings from it, and ApplySettingsToDevice passes parts of that on as the
// capability bytes allow. Filter blocks are compared as whole byte strings with one written by
// offset through the two Put helpers, which store the low byte first and need a string that
// already reaches past the last byte written.
void Put16(std::string& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The filter block that records everything, built from the byte offsets of the format.
std::string InitialBlock(std::uint32_t selfFiltering) {
  // The 536 bytes are one 32-bit word, 128 addresses with two 16-bit masks each (4 + 128 * 4 =
  // 516), then five more words at 516 to 532. Words not set below stay zero, so nothing is
  // suppressed.
  std::string b(536, '\0');
  for (std::size_t a = 0; a < 128; ++a) {
    Put16(b, 4 + 4 * a, 0xFFFF);
    Put16(b, 6 + 4 * a, 0xFFFF);
  }
  Put32(b, 532, selfFiltering);
  return b;
}

std::string Bytes(const CaptureFilterParams& f) { return std::string(reinterpret_cast<const char*>(&f), sizeof f); }

// Set F must be found by name behind another one. Address 300 lies outside the 128 table slots and
// must change nothing, the empty InEndp of address 0 must read as all endpoints, and the second F
// must lose to the first, or DontCapturePing would end as 0.
const char kFilterSets[] =
    "<USB-Fluxmire><RTFilter>"
    "<Setting name=\"other\"><DontCaptureSOF>1</DontCaptureSOF></Setting>"
    "<Setting name=\"F\"><DontCaptureSOF>1</DontCaptureSOF>"
    "<FilterAddrEndp Addr=\"5\"><InEndp>0100</InEndp><OutEndp>FF</OutEndp></FilterAddrEndp>"
    "<FilterAddrEndp Addr=\"127\"><InEndp>FF7F</InEndp><OutEndp>0000</OutEndp></FilterAddrEndp>"
    "<FilterAddrEndp Addr=\"300\"><InEndp>0000</InEndp><OutEndp>0000</OutEndp></FilterAddrEndp>"
    "<FilterAddrEndp Addr=\"0\"><InEndp/></FilterAddrEndp>"
    "<DontCaptureInNak>1</DontCaptureInNak><DontCaptureOutNak>0</DontCaptureOutNak>"
    "<DontCaptureSetupNak>3</DontCaptureSetupNak><DontCapturePing>1</DontCapturePing></Setting>"
    "<Setting name=\"F\"><DontCapturePing>0</DontCapturePing></Setting>"
    "</RTFilter></USB-Fluxmire>";

TEST(CaptureFilterBlock, GoldenBlockOfTheActiveSet) {
  Bound b = BindText(kFilterSets);
  CaptureFilterParams f;
  BuildCaptureFilter(*b.tree->GetRTFilter(), "F", 1, &f);

  std::string expected = InitialBlock(1);
  Put32(expected, 0, 1);                 // DontCaptureSOF
  Put16(expected, 4 + 4 * 5, 0x0001);    // address 5 IN: "0100" = endpoint 0 only
  Put16(expected, 6 + 4 * 5, 0xFFFF);    // address 5 OUT: "FF" + fill byte
  Put16(expected, 4 + 4 * 127, 0x7FFF);  // address 127 IN: "FF7F" = endpoints 0-14
  Put16(expected, 6 + 4 * 127, 0x0000);  // address 127 OUT: nothing
  Put32(expected, 516, 1);               // DontCaptureInNak
  Put32(expected, 524, 3);               // DontCaptureSetupNak as it stands
  Put32(expected, 528, 1);               // DontCapturePing
  EXPECT_EQ(Bytes(f), expected);
  // Byte 24 is 4 + 4 * 5, the low half of address 5's IN mask. Reading it directly pins the byte
  // order without going through Put16.
  EXPECT_EQ(static_cast<unsigned char>(Bytes(f)[24]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(Bytes(f)[25]), 0x00);
}

TEST(CaptureFilterBlock, NoActiveSetRecordsEverything) {
  Bound b = BindText(kFilterSets);
  // The lower-case f shows that set names are matched with case; a name without a match has the
  // same effect as an empty one.
  for (const char* name : {"", "missing", "f"}) {
    CaptureFilterParams f;
    std::memset(&f, 0, sizeof f);
    BuildCaptureFilter(*b.tree->GetRTFilter(), name, 0, &f);
    EXPECT_EQ(Bytes(f), InitialBlock(0)) << name;
  }
  // Before any apply the block in force records everything too.
  CurrentCaptureSettings current;
  EXPECT_EQ(Bytes(current.filter), InitialBlock(0));
}

TEST(ApplyCaptureSettings, CopiesTheValuesInForce) {
  Bound b = BindText(
      "<USB-Fluxmire><Config><LogDevice>/dev/bus/usb/003/007</LogDevice><ForceHispeed>1</ForceHispeed></Config>"
      "<LogOpSetting><OpOnOverrun>1</OpOnOverrun><LimitLogSizeInMByte2>4096</LimitLogSizeInMByte2>"
      "<VbusSamplingRate>0.5</VbusSamplingRate><VbusLimitTime>86400</VbusLimitTime></LogOpSetting>"
      "<TemporarySetting><UseDefaultTempPath>0</UseDefaultTempPath><TempPathName>/srv/cap</TempPathName>"
      "<LowSpaceSize>50</LowSpaceSize></TemporarySetting></USB-Fluxmire>");
  CurrentCaptureSettings c;
  ASSERT_TRUE(ApplyCaptureSettings(*b.tree, {}, &c));
  EXPECT_EQ(c.selectedDevicePath, "/dev/bus/usb/003/007");
  EXPECT_EQ(c.logOp.ForceHispeed, 1);
  EXPECT_EQ(c.logOp.OpOnOverrun, 1);
  // RecordingTarget, like LimitFiles and StopOnLowSpace further down, is absent from the text and
  // comes from the defaults added while binding.
  EXPECT_EQ(c.logOp.RecordingTarget, 1);
  EXPECT_EQ(c.logOp.LimitLogSizeInMByte2, 4096);
  EXPECT_EQ(c.logOp.LimitFiles, 3);
  EXPECT_EQ(c.logOp.VbusSamplingRate, 0.5);
  EXPECT_EQ(c.logOp.VbusLimitTime, 86400u);
  EXPECT_EQ(c.UseDefaultTempPath, 0);
  EXPECT_EQ(c.LowSpaceSize, 50);
  EXPECT_EQ(c.StopOnLowSpace, 1);
  std::string folder;
  ASSERT_TRUE(GetCaptureTempFolder(c, &folder));
  EXPECT_EQ(folder, "/srv/cap/");
  ASSERT_TRUE(c.trigger);
  EXPECT_FALSE(HasTriggerCondition(c.trigger->GetRecord()));

  // Empty LogDevice and TempPathName leave what is in force.
  Bound empty = BindText("");
  // c still holds the values of the first apply. TempPathName survives, yet the folder changes,
  // because the default for UseDefaultTempPath takes over from the 0 set before.
  ASSERT_TRUE(ApplyCaptureSettings(*empty.tree, {}, &c));
  EXPECT_EQ(c.selectedDevicePath, "/dev/bus/usb/003/007");
  EXPECT_EQ(c.TempPathName, "/srv/cap");
  ASSERT_TRUE(GetCaptureTempFolder(c, &folder));
  EXPECT_EQ(folder, SystemTempFolder());

  // With nothing in force yet, an empty TempPathName becomes the system's folder.
  CurrentCaptureSettings fresh;
  ASSERT_TRUE(ApplyCaptureSettings(*empty.tree, {}, &fresh));
  EXPECT_EQ(fresh.TempPathName, SystemTempFolder());
}

struct GatingRow {
  const char* what;
  // capability bytes
  std::uint8_t optionBits, hires, filter, triggers, mixed;
  std::uint32_t vbusWord;
  // settings
  int opOnOverrun, hiresTime, forceHispeed, mixedVbus;
  // expected options bytes 0-3, filter copied, trigger attached
  std::array<std::uint8_t, 4> options;
  bool filterCopied, triggerAttached;
};

TEST(ApplySettingsToDevice, CapabilityGatingTable) {
  // The first row asks for all options from a device that offers none, which leaves just the
  // overrun byte. That byte needs no capability and is inverted: OpOnOverrun 1 gives 0, while 0 or
  // -1 gives 1. The filter and trigger bytes also count as offered at values other than 1, as 7
  // and 2 show.
  const GatingRow rows[] = {
      {"no capability", 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, {1, 0, 0, 0}, false, false},
      {"overrun flag follows OpOnOverrun 1", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, {0, 0, 0, 0}, false, false},
      {"overrun flag any other value", 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, {0, 0, 0, 0}, false, false},
      {"hi-res offered and asked", 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, {1, 1, 0, 0}, false, false},
      {"hi-res offered, not asked", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, {1, 0, 0, 0}, false, false},
      {"force high speed: bit 2", 0x04, 0, 0, 0, 0, 0, 0, 0, 1, 0, {1, 0, 1, 0}, false, false},
      {"force high speed: other bits only", 0xFB, 0, 0, 0, 0, 0, 0, 0, 1, 0, {1, 0, 0, 0}, false, false},
      {"mixed needs byte 9 and word 32", 0, 0, 0, 0, 1, 0x10, 0, 0, 0, 1, {1, 0, 0, 1}, false, false},
      {"mixed without the word", 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, {1, 0, 0, 0}, false, false},
      {"mixed without byte 9", 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, {1, 0, 0, 0}, false, false},
      {"filter and triggers", 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, {1, 0, 0, 0}, true, true},
      {"filter only", 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, {1, 0, 0, 0}, true, false},
      {"triggers only", 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, {1, 0, 0, 0}, false, true},
  };
  Bound b = BindText(kFilterSets);
  for (const GatingRow& row : rows) {
    SCOPED_TRACE(row.what);
    CurrentCaptureSettings c;
    // The flag has to reach the device's filter block even in rows where the filter itself is not
    // copied.
    c.selfFiltering = 1;
    ASSERT_TRUE(ApplyCaptureSettings(*b.tree, ActiveSettingNames{"F", {}}, &c));
    // Set after the apply, which would otherwise replace these with the defaults of the bound
    // tree.
    c.logOp.OpOnOverrun = row.opOnOverrun;
    c.logOp.CaptureHiresoTime = row.hiresTime;
    c.logOp.ForceHispeed = row.forceHispeed;
    c.logOp.MixedUsbAndVbus = row.mixedVbus;
    c.logOp.VbusSamplingRate = 0.25;

    std::array<std::uint8_t, 44> caps{};
    caps[0] = row.optionBits;
    caps[1] = row.hires;
    caps[2] = row.filter;
    caps[3] = row.triggers;
    caps[9] = row.mixed;
    std::memcpy(&caps[32], &row.vbusWord, 4);

    CaptureOptions options;
    // The filler makes bytes that are not written recognisable; the reserved field must still hold
    // it afterwards.
    std::memset(&options, 0xEE, sizeof options);
    CaptureFilterParams filter;
    std::memset(&filter, 0, sizeof filter);
    ComPtr<ITriggerSetting> previous;
    ASSERT_TRUE(CreateTriggerSettingContext(nullptr, &previous));
    // Starts with an object other than c.trigger, so comparing pointers tells an attached trigger
    // from one left alone.
    ComPtr<ITriggerSetting> trigger = previous;
    ApplySettingsToDevice(c, caps, &options, &filter, trigger);

    EXPECT_EQ((std::array<std::uint8_t, 4>{options.overrun, options.hiresTime, options.forceHighSpeed,
                                           options.mixedVbus}),
              row.options);
    EXPECT_EQ(options.reserved, 0xEEEEEEEEu);  // left as it is
    EXPECT_EQ(options.vbusSamplingRate, 0.25);
    EXPECT_EQ(Bytes(filter), row.filterCopied ? Bytes(c.filter) : InitialBlock(1));
    EXPECT_EQ(trigger.Get(), row.triggerAttached ? c.trigger.Get() : previous.Get());
  }
}

}  // namespace
