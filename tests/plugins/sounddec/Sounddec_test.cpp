// The audio class decoders: the table names for requests to learned terminals and units, what is
// learned from a descriptor and kept per interface key, the plug-in as the class-decoder registry
// sees it, and requests to an audio device decoded by the device model through the shipped
// description.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/sounddec/Sounddec.h"
#include "tests/plugins/shared/ClassDecoderTestSupport.h"

using namespace classdectest;
using pelmor::sdk::IUsbExternalClassDecoder;

namespace {

ComPtr<IUsbExternalClassDecoder> ControlDecoder() {
  ComPtr<IUsbExternalClassDecoder> d;
  EXPECT_TRUE(sounddec::CreateAudioControlDecoder(&d));
  return d;
}
ComPtr<IUsbExternalClassDecoder> StreamingDecoder() {
  ComPtr<IUsbExternalClassDecoder> d;
  EXPECT_TRUE(sounddec::CreateAudioStreamingDecoder(&d));
  return d;
}

Values Unit(std::uint32_t id, std::uint32_t subtype) { return {{"m_TerminalOrUnitId", id}, {"subtype", subtype}}; }
Values Processing(std::uint32_t id, std::uint32_t processType) {
  return {{"m_TerminalOrUnitId", id}, {"subtype", 7}, {"wProcessType", processType}};
}

constexpr std::uint32_t kKey = 7;

TEST(AudioControl, RequestsToLearnedTerminalsAndUnitsNameTheirTable) {
  ComPtr<IUsbExternalClassDecoder> decoder = ControlDecoder();
  FakeParser parser;
  for (const Values& v : {Unit(1, 2), Unit(2, 3), Unit(3, 4), Unit(4, 5), Unit(5, 6), Unit(8, 8), Unit(9, 1),
                          Processing(10, 1), Processing(11, 3), Processing(12, 6), Processing(13, 7)})
    ASSERT_TRUE(Learn(decoder.Get(), kKey, v, parser));
  const struct {
    Bytes setup;
    const char* name;
  } cases[] = {
      {Request(0xA1, 0x81, 2, 5), "ClsReq_AC1_SetGetFeatureUnit_VolumeControl"},  // GET_CUR volume
      {Request(0x21, 0x01, 2, 5), "ClsReq_AC1_SetGetFeatureUnit_VolumeControl"},  // SET_CUR volume
      {Request(0x21, 0x01, 1, 5), "ClsReq_AC1_SetGetFeatureUnit_MuteControl"},
      {Request(0xA1, 0x82, 3, 5), "ClsReq_AC1_SetGetFeatureUnit_BassMidTrebleControl"},
      {Request(0xA1, 0x83, 5, 5), "ClsReq_AC1_SetGetFeatureUnit_BassMidTrebleControl"},
      {Request(0xA1, 0x84, 6, 5), "ClsReq_AC1_SetGetFeatureUnit_GEQControl"},
      {Request(0x21, 0x05, 7, 5), "ClsReq_AC1_SetGetFeatureUnit_AGCControl"},
      {Request(0xA1, 0x85, 8, 5), "ClsReq_AC1_SetGetFeatureUnit_DelayControl"},
      {Request(0x21, 0x02, 9, 5), "ClsReq_AC1_SetGetFeatureUnit_BassBoostControl"},
      {Request(0x21, 0x03, 10, 5), "ClsReq_AC1_SetGetFeatureUnit_LoudnessControl"},
      {Request(0xA1, 0x81, 11, 5), ""},  // no such feature control
      {Request(0xA1, 0x81, 0, 5), ""},
      {Request(0xA1, 0x81, 1, 1), "ClsReq_AC1_CopyProtectControl"},  // input terminal
      {Request(0x21, 0x01, 1, 2), "ClsReq_AC1_CopyProtectControl"},  // output terminal
      {Request(0xA1, 0x81, 1, 3), "ClsReq_AC1_SetGetMixerUnitControl"},
      {Request(0x21, 0x04, 1, 4), "ClsReq_AC1_SetGetSelectorUnitControl"},
      {Request(0xA1, 0x81, 1, 8), "ClsReq_AC1_SetGetExtensionUnit"},
      {Request(0xA1, 0x81, 1, 9), ""},  // a header is no terminal or unit
      {Request(0xA1, 0x81, 1, 10), "ClsReq_AC1_SetGetProcessingUnit_UpDownMixer"},
      {Request(0xA1, 0x81, 1, 11), "ClsReq_AC1_SetGetProcessingUnit_StereoExtension"},
      {Request(0xA1, 0x81, 1, 12), "ClsReq_AC1_SetGetProcessingUnit_DynRangeCompressor"},
      {Request(0xA1, 0x81, 1, 13), ""},  // unknown process type
      {Request(0xA1, 0x81, 2, 6), ""},   // entity not learned
      // Not a class request to an interface: endpoint recipient, standard, another request code.
      {Request(0x22, 0x01, 2, 5), ""},
      {Request(0xA2, 0x81, 2, 5), ""},
      {Request(0x80, 0x06, 2, 5), ""},
      {Request(0x21, 0x06, 2, 5), ""},
      {Request(0xA1, 0xFF, 2, 5), ""},
      {Request(0xA1, 0x86, 2, 5), ""},
  };
  ComPtr<IExternalRequstDecoder> requests = RequestDecoder(decoder.Get(), kKey);
  ASSERT_TRUE(requests);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.setup));
    EXPECT_EQ(NameOf(requests.Get(), kKey, c.setup), c.name);
  }
  EXPECT_EQ(requests->GetRequestTableName(kKey, nullptr), nullptr);
}

TEST(AudioControl, LearningRules) {
  ComPtr<IUsbExternalClassDecoder> decoder = ControlDecoder();
  FakeParser parser;
  // Two units with one id: the first learned wins, the second is not kept.
  EXPECT_TRUE(Learn(decoder.Get(), kKey, Unit(5, 6), parser));
  EXPECT_FALSE(Learn(decoder.Get(), kKey, Unit(5, 4), parser));
  // A processing unit without a process type names nothing.
  EXPECT_TRUE(Learn(decoder.Get(), kKey, Unit(6, 7), parser));
  // The parser found no table for the descriptor: nothing learned.
  parser.result.values = Unit(7, 4);
  parser.matches = false;
  EXPECT_FALSE(decoder->LearnDescriptor(kKey, Descriptor({4, 0x24, 4, 7}).Get(), &parser));
  // The parser is handed the descriptor at its type byte and the whole descriptor.
  EXPECT_EQ(parser.firstBytes, (std::pair<int, int>{0x24, 4}));
  // No descriptor, no parser, a descriptor without bytes: false.
  EXPECT_FALSE(decoder->LearnDescriptor(kKey, nullptr, &parser));
  EXPECT_FALSE(decoder->LearnDescriptor(kKey, Descriptor({4, 0x24, 4, 7}).Get(), nullptr));
  // A descriptor without a terminal or unit id (a header) is read and keeps nothing.
  EXPECT_TRUE(Learn(decoder.Get(), kKey, {{"subtype", 1}}, parser));

  ComPtr<IExternalRequstDecoder> requests = RequestDecoder(decoder.Get(), kKey);
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 2, 5)), "ClsReq_AC1_SetGetFeatureUnit_VolumeControl");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 2, 6)), "");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 2, 7)), "");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 2, 255)), "");
}

TEST(AudioControl, UnitsAreKeptPerInterfaceKeyAndCopiedIntoEachRequestDecoder) {
  ComPtr<IUsbExternalClassDecoder> decoder = ControlDecoder();
  FakeParser parser;
  ASSERT_TRUE(Learn(decoder.Get(), 1, Unit(5, 6), parser));
  ComPtr<IExternalRequstDecoder> first = RequestDecoder(decoder.Get(), 1);
  ComPtr<IExternalRequstDecoder> other = RequestDecoder(decoder.Get(), 2);
  ASSERT_TRUE(first && other);
  const Bytes volume = Request(0xA1, 0x81, 2, 5), mixer = Request(0xA1, 0x81, 2, 3);
  EXPECT_EQ(NameOf(first.Get(), 1, volume), "ClsReq_AC1_SetGetFeatureUnit_VolumeControl");
  EXPECT_EQ(NameOf(other.Get(), 2, volume), "");  // unit 5 was learned under another key
  EXPECT_EQ(NameOf(first.Get(), 2, volume), "");  // asked under a key it was not made for
  // Learning later changes no request decoder made before.
  ASSERT_TRUE(Learn(decoder.Get(), 1, Unit(3, 4), parser));
  EXPECT_EQ(NameOf(first.Get(), 1, mixer), "");
  EXPECT_EQ(NameOf(RequestDecoder(decoder.Get(), 1).Get(), 1, mixer), "ClsReq_AC1_SetGetMixerUnitControl");
}

TEST(AudioControl, AKeyKeepsAtMostOneUnitPerId) {
  ComPtr<IUsbExternalClassDecoder> decoder = ControlDecoder();
  FakeParser parser;
  int kept = 0;
  for (std::uint32_t i = 0; i < 300; ++i) kept += Learn(decoder.Get(), kKey, Unit(i % 256, i < 256 ? 6 : 4), parser);
  EXPECT_EQ(kept, 256);
  ComPtr<IExternalRequstDecoder> requests = RequestDecoder(decoder.Get(), kKey);
  for (int id : {1, 43, 44, 255})
    EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 2, static_cast<std::uint8_t>(id))),
              "ClsReq_AC1_SetGetFeatureUnit_VolumeControl")
        << id;
}

TEST(AudioStreaming, TheFormatTagOfEachInterfaceKeyNamesItsTable) {
  ComPtr<IUsbExternalClassDecoder> decoder = StreamingDecoder();
  FakeParser parser;
  const Bytes get = Request(0xA1, 0x81, 1, 0), set = Request(0x21, 0x01, 1, 0);
  // Nothing learned: no table.
  EXPECT_EQ(NameOf(RequestDecoder(decoder.Get(), 1).Get(), 1, get), "");
  ASSERT_TRUE(Learn(decoder.Get(), 1, {{"wFormatTag", 0x1002}}, parser));
  ComPtr<IExternalRequstDecoder> ac3 = RequestDecoder(decoder.Get(), 1);
  ASSERT_TRUE(Learn(decoder.Get(), 2, {{"wFormatTag", 0x1001}}, parser));
  ASSERT_TRUE(Learn(decoder.Get(), 2, {{"bFormatType", 2}}, parser));  // no tag: the last one stays
  ComPtr<IExternalRequstDecoder> mpeg = RequestDecoder(decoder.Get(), 2);
  EXPECT_EQ(NameOf(ac3.Get(), 1, get), "ClsReq_AS1_SetGetAC3ControlRequest");
  EXPECT_EQ(NameOf(RequestDecoder(decoder.Get(), 1).Get(), 1, set), "ClsReq_AS1_SetGetAC3ControlRequest");
  EXPECT_EQ(NameOf(mpeg.Get(), 2, set), "ClsReq_AS1_SetGetMPEGControlRequest");
  EXPECT_EQ(NameOf(mpeg.Get(), 2, Request(0x22, 0x01, 1, 0)), "");  // endpoint request
  EXPECT_EQ(NameOf(mpeg.Get(), 2, Request(0xA1, 0x86, 1, 0)), "");
  // A later tag changes no request decoder made before.
  ASSERT_TRUE(Learn(decoder.Get(), 1, {{"wFormatTag", 0x0001}}, parser));
  EXPECT_EQ(NameOf(ac3.Get(), 1, get), "ClsReq_AS1_SetGetAC3ControlRequest");
  EXPECT_EQ(NameOf(RequestDecoder(decoder.Get(), 1).Get(), 1, get), "");
  parser.matches = false;
  EXPECT_FALSE(decoder->LearnDescriptor(1, Descriptor({4, 0x24, 1, 0}).Get(), &parser));
}

TEST(SounddecPlugin, AnswersTheClassDecoderFamilyWithAudioControlAndStreaming) {
  PluginLibrary library("libsounddec.so");
  ASSERT_TRUE(library.entry()) << library.Path();
  ComPtr<pelmor::sdk::IUsbExternalClassDecoderManager> manager = library.Manager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(DecoderCodes(manager.Get()), (std::vector<std::array<int, 3>>{{1, 1, 0}, {1, 2, 0}}));
  ComPtr<IUsbExternalClassDecoder> d;
  EXPECT_FALSE(manager->GetDecoder(2, &d));
  EXPECT_FALSE(manager->GetDecoder(0xFFFFFFFF, &d));
  // One manager for the library: a second request gives the same decoders.
  ComPtr<IUsbExternalClassDecoder> a, b;
  ASSERT_TRUE(manager->GetDecoder(0, &a));
  ASSERT_TRUE(library.Manager()->GetDecoder(0, &b));
  EXPECT_EQ(a.Get(), b.Get());
  // Decoders and request decoders are reached only through their getters.
  void* p = &p;
  EXPECT_EQ(a->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  ComPtr<IExternalRequstDecoder> requests;
  ASSERT_TRUE(a->CreateRequestDecoder(1, 0, &requests));
  EXPECT_EQ(requests->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(library.entry()(pelmor::sdk::CLSID_ClassDecoderFamily, IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_TRUE(unknown);
  EXPECT_EQ(library.entry()(pelmor::sdk::CLSID_ClassDecoderFamily, pelmor::sdk::IID_CommandAnalyserFamily, &p),
            E_NOINTERFACE);
  for (const CLSID& foreign : {pelmor::sdk::CLSID_CommandAnalyserFamily, pelmor::sdk::CLSID_ExtendedRequestReaderFamily,
                               pelmor::sdk::CLSID_LogDeviceFamily}) {
    p = &p;
    EXPECT_EQ(library.entry()(foreign, pelmor::sdk::IID_ClassDecoderFamily, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(ExportedSymbols(library.Path()), std::vector<std::string>{"DllGetClassObject"});
}

// ---------------------------------------------------------------------------------------------
// Through the shipped description and the device model.

class DescribedAudio : public devmodeltest::DescribedTest {};

const Bytes kHeader = {9, 0x24, 1, 0x00, 0x01, 0x28, 0, 1, 1};
const Bytes kInputTerminal = {12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0};  // microphone
const Bytes kFeatureUnit = {10, 0x24, 6, 5, 1, 1, 0x03, 0x00, 0x00, 0};       // mute, volume
const Bytes kProcessingUnit = {13, 0x24, 7, 7, 0x03, 0x00, 1, 5, 2, 3, 0, 1, 0x01, 0};  // stereo extender
const Bytes kOutputTerminal = {9, 0x24, 3, 3, 0x01, 0x03, 0, 5, 0};

TEST_F(DescribedAudio, TheDescriptionGivesTheValuesTheDecodersLearn) {
  const std::uint8_t control[3] = {1, 1, 0}, streaming[3] = {1, 2, 0};
  DescribedLearner learner(control), streamLearner(streaming);
  ASSERT_TRUE(learner.Ready() && streamLearner.Ready());
  ComPtr<IUsbExternalClassDecoder> decoder = ControlDecoder();
  for (const Bytes& d : {kHeader, kInputTerminal, kFeatureUnit, kProcessingUnit, kOutputTerminal})
    EXPECT_TRUE(learner.Learn(decoder.Get(), kKey, d)) << testing::PrintToString(d);
  EXPECT_FALSE(learner.Learn(decoder.Get(), kKey, {5, 0x24, 0x0F, 9, 0}));  // no table for the subtype
  ComPtr<IExternalRequstDecoder> requests = RequestDecoder(decoder.Get(), kKey);
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0x21, 0x01, 2, 5)), "ClsReq_AC1_SetGetFeatureUnit_VolumeControl");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 1, 1)), "ClsReq_AC1_CopyProtectControl");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 1, 3)), "ClsReq_AC1_CopyProtectControl");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 1, 7)), "ClsReq_AC1_SetGetProcessingUnit_StereoExtension");
  EXPECT_EQ(NameOf(requests.Get(), kKey, Request(0xA1, 0x81, 1, 255)), "");  // the header is no unit 255

  ComPtr<IUsbExternalClassDecoder> streams = StreamingDecoder();
  EXPECT_TRUE(streamLearner.Learn(streams.Get(), 1, {7, 0x24, 1, 1, 1, 0x01, 0x10}));  // MPEG
  EXPECT_TRUE(streamLearner.Learn(streams.Get(), 1, {11, 0x24, 2, 2, 0x80, 0x01, 0x80, 0x04, 1, 0x80, 0xBB, 0x00}));
  EXPECT_TRUE(streamLearner.Learn(streams.Get(), 2, {7, 0x24, 1, 1, 1, 0x02, 0x10}));  // AC-3
  EXPECT_EQ(NameOf(RequestDecoder(streams.Get(), 1).Get(), 1, Request(0xA1, 0x81, 1, 0)),
            "ClsReq_AS1_SetGetMPEGControlRequest");
  EXPECT_EQ(NameOf(RequestDecoder(streams.Get(), 2).Get(), 2, Request(0xA1, 0x81, 1, 0)),
            "ClsReq_AS1_SetGetAC3ControlRequest");
}

TEST_F(DescribedAudio, AVolumeRequestToAFeatureUnitDecodesByItsTable) {
  ComPtr<IUsbExternalClassDecoder> decoder = ControlDecoder();
  const Bytes config = Configuration({{9, 4, 0, 0, 0, 1, 1, 0, 0}, kHeader, kInputTerminal, kFeatureUnit,
                                      kOutputTerminal, {9, 4, 1, 0, 0, 1, 2, 0, 0}});
  ComPtr<UsbDB::IUsbDevice> device = ConfiguredDevice(decoder.Get(), {1, 1, 0}, config);
  ASSERT_TRUE(device);
  // SET_CUR volume, channel 1, of feature unit 5 on interface 0: -6 dB (0xFA00).
  const Decoded volume = DecodedRequest(device.Get(), {0x21, 0x01, 0x01, 0x02, 0x00, 0x05, 2, 0}, {0x00, 0xFA});
  EXPECT_EQ(volume.text, "SET_CUR(Feature unit 5, VOLUME_CONTROL, channel 1)");
  EXPECT_TRUE(std::count(volume.tree.begin(), volume.tree.end(), "  wValue|-1536 (1/256 dB)")) << testing::PrintToString(volume.tree);
  EXPECT_EQ(DecodedRequest(device.Get(), {0xA1, 0x81, 0x00, 0x01, 0x00, 0x05, 1, 0}, {0x01}).text,
            "GET_CUR(Feature unit 5, MUTE_CONTROL, channel 0)");
  // A request to an entity the device did not announce is decoded by the class's own entry.
  EXPECT_EQ(DecodedRequest(device.Get(), {0xA1, 0x81, 0x00, 0x02, 0x00, 0x09, 2, 0}, {0, 0}).text,
            "GET_CUR(Entity 9, control selector 2, channel 0)");
}

}  // namespace
