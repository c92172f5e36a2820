// Address groups and the builders below them, fed control transfers directly: external class
// decoders learn the class-specific descriptors of their interfaces under the scanner number,
// configuration descriptors replace stored ones without switching, and the compat-ID
// descriptor's sections are read within their limit.
#include <gtest/gtest.h>

#include "tests/plugins/shared/ProgramFolderAnalysers.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/application/winapp/devicemodel/ScanTraffic.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace UsbDB;
using devmodeltest::ByteEnum;
using scantraffic::Bytes;

namespace {

// Feeds transfers to one group, one transaction index each.
class Feeder {
 public:
  explicit Feeder(int32_t scannerNumber) { EXPECT_TRUE(CreateUsbAddressGroup(scannerNumber, &group)); }
  bool Send(const Bytes& setup, const Bytes& data = {}) {
    SetupRecord record;
    record.address = 5;
    std::copy(setup.begin(), setup.end(), record.setup);
    ComPtr<IDevwalkDataByte> bytes = ByteEnum(data, next + 1);
    return group->OnControlTransfer(next++, record, nullptr, bytes.Get(), -1);
  }
  ComPtr<IUsbDevice> At(ULONG index) {
    ComPtr<IUsbDevice> d;
    group->GetDeviceAt(index, &d);
    return d;
  }
  ComPtr<IUsbDevice> Last() { return At(next); }

  ComPtr<IUsbAddressGroup> group;
  ULONG next = 0;
};

int TypeOf(IUsbDevice* device, BYTE address) {
  ComPtr<IEndpointDesc> desc;
  if (!device || !device->GetEndpointDesc(0, address, &desc)) return -1;
  return desc->GetAttributes();
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  all[2] = static_cast<uint8_t>(all.size());
  return all;
}

const Bytes kConfigHeader = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};

// Records what the builders tell it.
class FakeClassDecoder : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::IUsbExternalClassDecoder {
 public:
  bool GetClassCode(pelmor::sdk::ClassTriple* out) override {
    *out = {1, 1, 0};
    return true;
  }
  bool LearnDescriptor(uint32_t key, IDescriptorChunk* descriptor, IDescriptorParser* parser) override {
    learned.emplace_back(key, descriptor->GetDescriptorType());
    parsers += parser != nullptr;
    return true;
  }
  bool CreateRequestDecoder(uint32_t key, uint8_t, IExternalRequstDecoder**) override {
    decoderKeys.push_back(key);
    return false;
  }
  std::vector<std::pair<uint32_t, int>> learned;
  int parsers = 0;
  std::vector<uint32_t> decoderKeys;
};

FakeClassDecoder* g_decoder = nullptr;
bool FindFakeDecoder(const pelmor::sdk::ClassTriple& key, pelmor::sdk::IUsbExternalClassDecoder** out) {
  if (key.classCode != 1 || !g_decoder) return false;
  *out = ComPtr<pelmor::sdk::IUsbExternalClassDecoder>(g_decoder).Detach();
  return true;
}

class AddressGroup : public devmodeltest::DescribedTest {};

TEST_F(AddressGroup, ClassSpecificDescriptorsGoToTheDecoderOfTheirInterfaceUnderTheScannerNumber) {
  FakeClassDecoder* decoder = nullptr;
  ASSERT_TRUE(RCObject2<FakeClassDecoder>::Create(&decoder));
  ComPtr<FakeClassDecoder> keep = ComPtr<FakeClassDecoder>::Attach(decoder);
  g_decoder = decoder;
  SetExternalClassDecoderFinder(&FindFakeDecoder);
  const Bytes config = Join({kConfigHeader,
                             {9, 4, 0, 0, 1, 1, 1, 0, 0},       // audio control: has the decoder
                             {9, 0x24, 1, 0, 1, 9, 0, 1, 1},    // class-specific, before the endpoint
                             {7, 5, 0x81, 3, 8, 0, 4},
                             {5, 0x25, 1, 0, 0},                // class-specific endpoint descriptor
                             {9, 4, 1, 0, 1, 8, 6, 0x50, 0},    // mass storage: no decoder
                             {5, 0x24, 9, 9, 9},
                             {7, 5, 0x02, 2, 0, 2, 0}});
  Feeder f(7);
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(1, 0, 18), scantraffic::DeviceDescriptor(0x1234, 0x5678)));
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(2, 0, 255), config));
  EXPECT_TRUE(decoder->decoderKeys.empty());  // no alternate selected yet: no interface built
  ASSERT_TRUE(f.Send(scantraffic::SetConfiguration(1)));
  SetExternalClassDecoderFinder(nullptr);
  g_decoder = nullptr;
  EXPECT_EQ(decoder->learned, (std::vector<std::pair<uint32_t, int>>{{7, 0x24}, {7, 0x25}}));
  EXPECT_EQ(decoder->parsers, 2);
  EXPECT_EQ(decoder->decoderKeys, std::vector<uint32_t>{7});
  EXPECT_EQ(TypeOf(f.Last().Get(), 0x81), kTransferInterrupt);
  EXPECT_EQ(TypeOf(f.Last().Get(), 0x02), kTransferBulk);
}

TEST_F(AddressGroup, ASecondConfigurationDescriptorWaitsForSetConfiguration) {
  const Bytes first = Join({kConfigHeader, {9, 4, 0, 0, 1, 8, 6, 0x50, 0}, {7, 5, 0x81, 2, 0, 2, 0}});
  const Bytes second = Join({kConfigHeader, {9, 4, 0, 0, 1, 8, 6, 0x50, 0}, {7, 5, 0x83, 3, 8, 0, 4}});
  Feeder f(1);
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(1, 0, 18), scantraffic::DeviceDescriptor(0x1234, 0x5678)));
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(2, 0, 255), first));
  ASSERT_TRUE(f.Send(scantraffic::SetConfiguration(1)));
  ComPtr<IUsbDevice> configured = f.Last();
  EXPECT_EQ(TypeOf(configured.Get(), 0x81), kTransferBulk);
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(2, 0, 255), second));
  EXPECT_EQ(f.Last(), configured);  // stored, not active: nothing recorded
  // A descriptor set that does not start with a configuration descriptor is not stored.
  EXPECT_FALSE(f.Send(scantraffic::GetDescriptor(2, 0, 255), {9, 4, 0, 0, 1, 8, 6, 0x50, 0}));
  EXPECT_FALSE(f.Send(scantraffic::GetDescriptor(6, 0, 10), {10, 6, 0, 2, 0, 0, 0, 64, 1, 0}));  // qualifier
  EXPECT_EQ(f.Last(), configured);
  ASSERT_TRUE(f.Send(scantraffic::SetConfiguration(1)));
  EXPECT_EQ(TypeOf(f.Last().Get(), 0x83), kTransferInterrupt);
  EXPECT_EQ(TypeOf(f.Last().Get(), 0x81), -1);
  EXPECT_FALSE(f.At(0) == nullptr);
  ComPtr<IUsbDevice> none;
  Feeder empty(1);
  EXPECT_FALSE(empty.group->GetDeviceAt(0, &none));
}

// A compat-ID descriptor of `size` bytes whose section `mtpAt` (or none) names "MTP".
Bytes CompatId(size_t size, int mtpAt, uint16_t version = 0x0100) {
  Bytes d(size, 0);
  d[4] = static_cast<uint8_t>(version), d[5] = static_cast<uint8_t>(version >> 8), d[6] = 4;
  if (mtpAt >= 0) {
    const size_t at = 16 + 24 * static_cast<size_t>(mtpAt) + 2;
    if (at + 3 <= d.size()) d[at] = 'M', d[at + 1] = 'T', d[at + 2] = 'P';
  }
  return d;
}

// Configures the device with `config`, then names it "MTP" through the compat-ID descriptor:
// `plain` is the device before that, `mtp` the one after (a new one).
void ConfigureThenNameMtp(Feeder& f, const Bytes& config, ComPtr<IUsbDevice>& plain, ComPtr<IUsbDevice>& mtp) {
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(1, 0, 18), scantraffic::DeviceDescriptor(0x1234, 0x5678)));
  ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(2, 0, 255), config));
  ASSERT_TRUE(f.Send(scantraffic::SetConfiguration(1)));
  plain = f.Last();
  ASSERT_TRUE(f.Send({0xC0, 0x99, 0, 0, 4, 0, 40, 0}, CompatId(40, 0)));
  mtp = f.Last();
  ASSERT_NE(mtp, plain);
}

TEST_F(AddressGroup, CompatIdSectionsAreReadWithinTheirLimit) {
  struct Case {
    Bytes descriptor;
    bool mtp;
  } cases[] = {
      {CompatId(16, -1), false},                      // a header alone has no sections
      {CompatId(40, 0), true},
      {CompatId(40, 0, 0x0200), false},               // another version
      {CompatId(39, 0), false},                       // the section is not complete
      {CompatId(1100, 41), true},                     // the 42nd section ends within 1024 bytes
      {CompatId(1100, 42), false},                    // the 43rd lies beyond them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor.size());
    Feeder f(1);
    ASSERT_TRUE(f.Send(scantraffic::GetDescriptor(1, 0, 18), scantraffic::DeviceDescriptor(0x1234, 0x5678)));
    ComPtr<IUsbDevice> before = f.Last();
    const uint16_t length = static_cast<uint16_t>(c.descriptor.size());
    ASSERT_TRUE(f.Send({0xC0, 0x99, 0, 0, 4, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)},
                       c.descriptor));
    EXPECT_EQ(f.Last() != before, c.mtp);
  }
}

// Once the compat-ID descriptor names "MTP", the interfaces are decoded by the definition the
// description defines under the MTP key, in place of the one of their own class.
TEST_F(AddressGroup, AnMtpDeviceDecodesItsInterfacesByTheMtpClassEntry) {
  const Bytes config = Join({kConfigHeader, {9, 4, 0, 0, 2, 0xFF, 0xFF, 0, 0}, {7, 5, 0x81, 2, 0, 2, 0},
                             {7, 5, 0x02, 2, 0, 2, 0}});
  Feeder f(1);
  ComPtr<IUsbDevice> plain, mtp;
  ASSERT_NO_FATAL_FAILURE(ConfigureThenNameMtp(f, config, plain, mtp));
  auto text = [](IUsbDevice* d) {
    pelmor::Bstr t;  // the still-image class's DEVICE_RESET request to interface 0
    EXPECT_EQ(d->DecodeRequest(devmodeltest::Transfer({0x21, 0x66, 0, 0, 0, 0, 0, 0}, {}).Get(), nullptr, &t, nullptr),
              S_OK);
    return t.Utf8();
  };
  EXPECT_EQ(text(plain.Get()), "Class request 0x66 (wValue 0x0000, wIndex 0x0000)");
  EXPECT_EQ(text(mtp.Get()), "DEVICE_RESET(interface 0)");
}

// A description without a definition under the MTP key: an MTP device keeps decoding its
// interfaces by their own class (the catch-all vendor entry does not replace them).
class WithoutMtpClassEntry : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    previous_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    folder_ = std::make_unique<testutil::ScratchFolder>("nomtp");
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PELMOR_BIN_DIR) + "/data")) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == DescParse::kCatalogFileName) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t mtp = text.find("vendor (0xFEFE, 0xDCDC, 0xBABA");
      if (mtp != std::string::npos) text.erase(mtp, text.find("\n}\n", mtp) + 3 - mtp);
      folder_->Write(name, text);
    }
    desctest::WriteCatalog(*folder_);
    analysertest::InstallProgramFolderAnalysers();
    loaded_ = DescParse::LoadDescription(folder_->Path(), DescParse::kLanguageDefault, DescParse::kRootDescriptionName);
  }
  static void TearDownTestSuite() {
    DescParse::ReleaseDescription();
    folder_.reset();
    pelmor::ui::SetResourceModule(previous_);
  }
  void SetUp() override { ASSERT_TRUE(loaded_); }

  static inline std::unique_ptr<testutil::ScratchFolder> folder_;
  static inline bool loaded_ = false;
  static inline const pelmor::ui::ResourceModule* previous_ = nullptr;
};

TEST_F(WithoutMtpClassEntry, AnMtpDeviceKeepsItsInterfaceClasses) {
  const uint16_t key[3] = {MtpVendorKey.vendorId, MtpVendorKey.productId, MtpVendorKey.release};
  ComPtr<DescParse::IClassVendorSpecific> catchAll;
  ASSERT_TRUE(DescParse::FindVendorSpecific(key, &catchAll));  // the catch-all answers the key
  const Bytes config = Join({kConfigHeader, {9, 4, 0, 0, 1, 3, 1, 2, 0}, {9, 0x21, 0x11, 1, 0, 1, 0x22, 50, 0},
                             {7, 5, 0x81, 3, 4, 0, 10}});
  Feeder f(1);
  ComPtr<IUsbDevice> plain, mtp;
  ASSERT_NO_FATAL_FAILURE(ConfigureThenNameMtp(f, config, plain, mtp));
  for (IUsbDevice* d : {plain.Get(), mtp.Get()}) {
    pelmor::Bstr text;  // SET_IDLE to the HID interface
    ASSERT_EQ(d->DecodeRequest(devmodeltest::Transfer({0x21, 0x0A, 0, 0, 0, 0, 0, 0}, {}).Get(), nullptr, &text,
                               nullptr),
              S_OK);
    EXPECT_EQ(text.Utf8(), "SET_IDLE(indefinite, ID 0, interface 0)");
  }
}

}  // namespace
