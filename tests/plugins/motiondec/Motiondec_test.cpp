// The video-control class decoder: table names by the entity a request addresses, learning per
// interface key, the plug-in as the registry sees it, and a camera's requests decoded by the
// device model through the shipped description.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/motiondec/Motiondec.h"
#include "tests/plugins/shared/ClassDecoderTestSupport.h"

using namespace classdectest;
using pelmor::sdk::IUsbExternalClassDecoder;

namespace {

ComPtr<IUsbExternalClassDecoder> VideoDecoder() {
  ComPtr<IUsbExternalClassDecoder> d;
  EXPECT_TRUE(motiondec::CreateVideoControlDecoder(&d));
  return d;
}

Values Unit(std::uint32_t id, std::uint32_t subtype) { return {{"m_TerminalOrUnitId", id}, {"subtype", subtype}}; }
Values Terminal(std::uint32_t id, std::uint32_t subtype, std::uint32_t type) {
  return {{"m_TerminalOrUnitId", id}, {"subtype", subtype}, {"type", type}};
}

constexpr std::uint32_t kKey = 4;

TEST(VideoControl, RequestsNameTheTableOfTheEntityTheyAddress) {
  ComPtr<IUsbExternalClassDecoder> decoder = VideoDecoder();
  FakeParser parser;
  for (const Values& v : {Terminal(1, 2, 0x0201), Terminal(2, 2, 0x0202), Terminal(3, 3, 0x0101), Unit(4, 4),
                          Unit(5, 5), Unit(6, 6), Unit(7, 7), Unit(8, 2)})
    ASSERT_TRUE(Learn(decoder.Get(), kKey, v, parser));
  const struct {
    Bytes setup;
    const char* name;
  } cases[] = {
      {Request(0xA1, 0x86, 2, 0), "ClsReq_VC1_GetSetInterfaceControlRequest"},  // GET_INFO to the interface
      {Request(0x21, 0x01, 2, 0), "ClsReq_VC1_GetSetInterfaceControlRequest"},
      {Request(0xA1, 0x81, 4, 1), "ClsReq_VC1_SetGetCameraTerminal"},
      {Request(0xA1, 0x86, 4, 1), "ClsReq_VC1_GetInfoCameraTerminal"},
      {Request(0x21, 0x01, 4, 2), "ClsReq_VC1_GenericControlRequest"},  // another input terminal
      {Request(0xA1, 0x86, 4, 2), "ClsReq_VC1_GetInfoGenericControlRequest"},
      {Request(0xA1, 0x87, 1, 3), "ClsReq_VC1_GenericControlRequest"},  // output terminal
      {Request(0xA1, 0x86, 1, 3), "ClsReq_VC1_GetInfoGenericControlRequest"},
      {Request(0xA1, 0x82, 1, 4), "ClsReq_VC1_SetGetSelectorUnitControl"},
      {Request(0xA1, 0x86, 1, 4), "ClsReq_VC1_GetInfoSelectorUnitControl"},
      {Request(0xA1, 0x83, 2, 5), "ClsReq_VC1_SetGetProcessingUnit"},
      {Request(0xA1, 0x86, 2, 5), "ClsReq_VC1_GetInfoProcessingUnit"},
      {Request(0xA1, 0x85, 1, 6), "ClsReq_VC1_SetGetExtensionUnit"},
      {Request(0xA1, 0x86, 1, 6), "ClsReq_VC1_GetInfoExtensionUnit"},
      {Request(0xA1, 0x84, 1, 7), ""},  // a subtype that is no terminal or unit of the class
      {Request(0xA1, 0x81, 1, 8), "ClsReq_VC1_GenericControlRequest"},  // input terminal without a type
      {Request(0xA1, 0x81, 1, 9), ""},  // not learned
      // Keys outside the video requests to an interface.
      {Request(0x21, 0x02, 1, 1), ""},
      {Request(0x22, 0x01, 1, 1), ""},
      {Request(0xA2, 0x86, 1, 0), ""},
      {Request(0xA1, 0x88, 1, 1), ""},
      {Request(0x80, 0x06, 1, 0), ""},
  };
  ComPtr<IExternalRequstDecoder> requests = RequestDecoder(decoder.Get(), kKey);
  ASSERT_TRUE(requests);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.setup));
    EXPECT_EQ(NameOf(requests.Get(), kKey, c.setup), c.name);
  }
}

TEST(VideoControl, UnitsOfAnotherKeyAreNotSeen) {
  ComPtr<IUsbExternalClassDecoder> decoder = VideoDecoder();
  FakeParser parser;
  ASSERT_TRUE(Learn(decoder.Get(), 1, Terminal(1, 2, 0x0201), parser));
  ASSERT_TRUE(Learn(decoder.Get(), 2, Unit(3, 5), parser));
  ComPtr<IExternalRequstDecoder> first = RequestDecoder(decoder.Get(), 1), second = RequestDecoder(decoder.Get(), 2);
  EXPECT_EQ(NameOf(first.Get(), 1, Request(0xA1, 0x86, 4, 1)), "ClsReq_VC1_GetInfoCameraTerminal");
  EXPECT_EQ(NameOf(second.Get(), 2, Request(0xA1, 0x86, 4, 1)), "");
  EXPECT_EQ(NameOf(first.Get(), 1, Request(0xA1, 0x81, 2, 3)), "");
  // Entity 0 is the interface under any key.
  EXPECT_EQ(NameOf(RequestDecoder(decoder.Get(), 9).Get(), 9, Request(0xA1, 0x86, 1, 0)),
            "ClsReq_VC1_GetSetInterfaceControlRequest");
  // First learned of one id wins.
  EXPECT_FALSE(Learn(decoder.Get(), 1, Unit(1, 6), parser));
  EXPECT_EQ(NameOf(RequestDecoder(decoder.Get(), 1).Get(), 1, Request(0xA1, 0x81, 4, 1)),
            "ClsReq_VC1_SetGetCameraTerminal");
}

TEST(MotiondecPlugin, AnswersTheClassDecoderFamilyWithOneDecoder) {
  PluginLibrary library("libmotiondec.so");
  ASSERT_TRUE(library.entry()) << library.Path();
  ComPtr<pelmor::sdk::IUsbExternalClassDecoderManager> manager = library.Manager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(DecoderCodes(manager.Get()), (std::vector<std::array<int, 3>>{{14, 1, 0}}));
  ComPtr<IUsbExternalClassDecoder> d;
  EXPECT_FALSE(manager->GetDecoder(1, &d));
  EXPECT_FALSE(manager->GetDecoder(2, &d));
  void* p = &p;
  EXPECT_EQ(library.entry()(pelmor::sdk::CLSID_CommandAnalyserFamily, pelmor::sdk::IID_ClassDecoderFamily, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ExportedSymbols(library.Path()), std::vector<std::string>{"DllGetClassObject"});
}

// ---------------------------------------------------------------------------------------------
// Through the shipped description and the device model.

class DescribedVideo : public devmodeltest::DescribedTest {};

const Bytes kHeader = {13, 0x24, 1, 0x00, 0x01, 0x33, 0, 0x80, 0x8D, 0x5B, 0, 1, 1};
const Bytes kCamera = {18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0A, 0x00, 0x00};
const Bytes kProcessing = {11, 0x24, 5, 2, 1, 0, 0, 2, 0x01, 0x00, 0};
const Bytes kOutput = {9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0};
const Bytes kInterruptEndpoint = {5, 0x25, 3, 16, 0};

TEST_F(DescribedVideo, TheDescriptionGivesTheValuesTheDecoderLearns) {
  const std::uint8_t codes[3] = {14, 1, 0};
  DescribedLearner learner(codes);
  ASSERT_TRUE(learner.Ready());
  ComPtr<IUsbExternalClassDecoder> decoder = VideoDecoder();
  for (const Bytes& d : {kHeader, kCamera, kProcessing, kOutput, kInterruptEndpoint})
    EXPECT_TRUE(learner.Learn(decoder.Get(), kKey, d)) << testing::PrintToString(d);
  ComPtr<IExternalRequstDecoder> requests = RequestDecoder(decoder.Get(), kKey);
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x86, 4, 1)), "ClsReq_VC1_GetInfoCameraTerminal");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 2, 2)), "ClsReq_VC1_SetGetProcessingUnit");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 1, 3)), "ClsReq_VC1_GenericControlRequest");
  // Neither the header nor the class-specific endpoint descriptor is an entity 255.
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 1, 255)), "");
}

TEST_F(DescribedVideo, GetInfoToTheCameraTerminalDecodesByItsTable) {
  ComPtr<IUsbExternalClassDecoder> decoder = VideoDecoder();
  const Bytes config = Configuration({{9, 4, 0, 0, 1, 14, 1, 0, 0}, kHeader, kCamera, kProcessing, kOutput,
                                      {7, 5, 0x83, 3, 16, 0, 8}, kInterruptEndpoint});
  ComPtr<UsbDB::IUsbDevice> device = ConfiguredDevice(decoder.Get(), {14, 1, 0}, config);
  ASSERT_TRUE(device);
  // GET_INFO of the camera terminal's exposure time (absolute) control: the row gives the
  // capabilities, the details the camera terminal's control.
  const Decoded info = DecodedRequest(device.Get(), {0xA1, 0x86, 0x00, 0x04, 0x00, 0x01, 1, 0}, {0x03});
  EXPECT_EQ(info.text, "GET_INFO = 0x03");
  for (const char* line : {" wValue (control selector)|0x04 (CT_EXPOSURE_TIME_ABSOLUTE_CONTROL)", " wIndex (entity ID)|1",
                           "    SET supported|1"})
    EXPECT_TRUE(std::count(info.tree.begin(), info.tree.end(), line)) << line << testing::PrintToString(info.tree);
  EXPECT_EQ(DecodedRequest(device.Get(), {0xA1, 0x81, 0x00, 0x02, 0x00, 0x02, 2, 0}, {0x10, 0x00}).text,
            "GET_CUR(Processing unit 2, PU_BRIGHTNESS_CONTROL)");
  EXPECT_EQ(DecodedRequest(device.Get(), {0xA1, 0x81, 0x00, 0x02, 0x00, 0x09, 2, 0}, {0x10, 0x00}).text,
            "GET_CUR(Entity 9, control selector 0x02)");
}

}  // namespace
