// Shared helpers of the device-model tests: byte enumerators and transfers made from bytes, the
// loaded shipped description, tree listings and stages as the rows hand them over.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "host/res/HostModule.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"

namespace devmodeltest {

using Bytes = std::vector<uint8_t>;

// Digits are paired across whatever lies between them: another character is skipped without
// resetting the pair, so "80 06", "8006" and "8 006" all give 0x80, 0x06. A last unpaired digit is
// dropped, so "80 0" gives one byte and empty text gives none. An "0x" prefix must not be used,
// because its 0 counts as a digit and shifts the pairs.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) continue;
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) out.push_back(static_cast<uint8_t>(value)), value = 0, digits = 0;
  }
  return out;
}

// Bytes of transaction `transaction`, offsets from 0.
inline ComPtr<UsbDB::IDevwalkDataByte> ByteEnum(const Bytes& bytes, ULONG transaction = 0) {
  std::vector<ComPtr<UsbDB::IUsbDataByte>> list;
  for (size_t i = 0; i < bytes.size(); ++i) {
    ComPtr<UsbDB::IUsbDataByte> b;
    UsbDB::CreateUsbDataByte(bytes[i], transaction, static_cast<ULONG>(i), &b);
    list.push_back(b);
  }
  ComPtr<UsbDB::IDevwalkDataByte> e;
  UsbDB::CreateDataByteEnumerator(std::span<const ComPtr<UsbDB::IUsbDataByte>>(list), &e);
  return e;
}

// A control transfer: the setup stage, then the data stage when there is one.
inline ComPtr<UsbDB::IEnum_DevwalkDataByte> Transfer(const Bytes& setup, const Bytes& data) {
  ComPtr<UsbDB::IDevwalkDataByte> s = ByteEnum(setup, 0), d = ByteEnum(data, 1);
  UsbDB::IDevwalkDataByte* chunks[2] = {s.Get(), d.Get()};
  ComPtr<UsbDB::IEnum_DevwalkDataByte> e;
  // The end pointer decides whether there is a data stage. With empty data the range stops after
  // chunks[0], so the enumerator holds one chunk rather than a second one without bytes.
  UsbDB::CreateChunkEnumerator(chunks, chunks + (data.empty() ? 1 : 2), &e);
  return e;
}

// Reads from the enumerator's current position and leaves it at the end, so a second call on the
// same enumerator gives nothing unless it was reset. A failing Next ends the loop just as the end
// does.
inline std::vector<int> Values(UsbDB::IDevwalkDataByte* bytes) {
  std::vector<int> v;
  for (;;) {
    ComPtr<UsbDB::IUsbDataByte> b;
    if (bytes->Next(1, &b, nullptr) != S_OK) break;
    v.push_back(b->GetValue());
  }
  return v;
}

// "label|value" per flat entry, indented by depth.
inline std::vector<std::string> Lines(UsbDB::IUsbSetupContentsTree* tree) {
  UsbDB::SetupContentsLines lines;
  std::vector<std::string> out;
  // A null tree and a failed listing both give an empty vector, so a caller that must tell them
  // from a tree without rows has to check the tree itself.
  if (!tree || !UsbDB::ListSetupContents(tree, lines)) return out;
  // An entry without a value gets no bar. The tests rely on this when they pick the titles of
  // nodes out of a listing by the missing '|'.
  for (const auto& [label, value] : lines) out.push_back(value.empty() ? label : label + "|" + value);
  return out;
}

// Wraps the node in a contents tree so that it is listed by the same path as a decoded request. A
// node that can't be wrapped gives no lines.
inline std::vector<std::string> NodeLines(UsbDB::IUsbSetupTreeNode* node) {
  ComPtr<UsbDB::IUsbSetupContentsTree> tree;
  if (!UsbDB::CreateUsbSetupContentsTree(node, nullptr, &tree)) return {};
  return Lines(tree.Get());
}

// The product string a device shows with a GET_DESCRIPTOR(DEVICE) naming string 2 as its
// product: "2(text)" once the device knows string 2, else "2".
inline std::string ProductLine(UsbDB::IUsbDevice* device) {
  pelmor::Bstr text;
  ComPtr<UsbDB::IUsbSetupContentsTree> tree;
  // wLength is 12 00, low byte first, so 18 bytes, the size of the descriptor below. Its byte at
  // offset 15 is iProduct with the value 2, and offset 14, iManufacturer, is 1.
  const Bytes request = Hex("80 06 00 01 00 00 12 00");
  const Bytes descriptor = Hex("12 01 00 02 00 00 00 40 34 12 78 56 00 01 01 02 00 01");
  if (!device || device->DecodeRequest(Transfer(request, descriptor).Get(), nullptr, &text, &tree) != S_OK)
    return "not decoded";
  // The search looks inside the line because rows are indented by depth. The result is what
  // follows the first bar, so "  iProduct|2" gives "2".
  for (const std::string& line : Lines(tree.Get()))
    if (line.find("iProduct|") != std::string::npos) return line.substr(line.find('|') + 1);
  return "no iProduct";
}

// What a device shows of itself: its information tree and its product string.
inline std::string Described(UsbDB::IUsbDevice* device) {
  std::string out;
  ComPtr<UsbDB::IUsbSetupTreeNode> tree;
  // A null device or a failed tree adds no lines here, and ProductLine copes with null itself, so
  // the result is then at least "not decoded" and not a crash.
  if (device && device->BuildInfoTree(0, 0, 0, &tree) == S_OK)
    for (const std::string& line : NodeLines(tree.Get())) out += line + "\n";
  return out + ProductLine(device);
}

// The shipped description, loaded for the suite, with the host's string table.
class DescribedTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The former module is kept so that TearDownTestSuite can put it back for suites that run
    // later in the same process.
    previous_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    DescParse::ResetMessageBudget();
    // The result is dropped on purpose: messages left by earlier work are cleared, so that
    // messages_ counts just those of the load below.
    DescParse::TakeDescriptionMessages();
    analysertest::InstallProgramFolderAnalysers();  // the shipped description names them
    loaded_ = DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                         DescParse::kRootDescriptionName);
    messages_ = DescParse::TakeDescriptionMessages().size();
  }
  static void TearDownTestSuite() {
    // Releasing the description here lets later tests in the same process start without one, which
    // the tests of the undescribed state assert.
    DescParse::ReleaseDescription();
    pelmor::ui::SetResourceModule(previous_);
  }
  // A failed load is noted by the suite setup and asserted here, so each test stops before its
  // body instead of running against a missing description.
  void SetUp() override { ASSERT_TRUE(loaded_); }

  static inline bool loaded_ = false;
  // Number of messages the load left behind, set again by each suite that derives from this
  // fixture.
  static inline size_t messages_ = 0;
  static inline const pelmor::ui::ResourceModule* previous_ = nullptr;
};

// One stage of a request laid out over transactions of the given sizes.
class FakeStage : public RCObjectRootEx<RCObjectSingleThreadModel>, public UsbDB::DataChunkBase {
 public:
  struct Param {
    Bytes bytes;
    std::vector<ULONG> pieces;  // sizes of the contiguous runs (transactions 0, 1, ...)
  };
  bool Setup(const Param& p) {
    p_ = p;
    // With no sizes given the bytes form a single run. This also guarantees that pieces[0], which
    // GetContiguous reads without a check, exists.
    if (p_.pieces.empty()) p_.pieces.push_back(static_cast<ULONG>(p_.bytes.size()));
    return true;
  }
  // Reports just the first run, although the bytes lie in one vector, so that the code under test
  // has to ask Locate for what comes after a transaction boundary.
  ULONG GetContiguous(const BYTE** out) override {
    *out = p_.bytes.data();
    return p_.pieces[0];
  }
  // Walks the runs, with start as the offset of the current one. For sizes {3, 5} and index 4, run
  // 0 fails (4 < 3), start becomes 3, and run 1 matches (4 < 8): transaction 1, offset 1 in it,
  // and 3 + 5 - 4 = 4 bytes left to its end. An index past the last run gives false.
  bool Locate(ULONG index, UsbDB::DataChunkPiece* out) override {
    ULONG start = 0;
    for (ULONG t = 0; t < p_.pieces.size(); ++t) {
      if (index < start + p_.pieces[t]) {
        *out = UsbDB::DataChunkPiece{t, index - start, p_.bytes.data() + index, start + p_.pieces[t] - index};
        return true;
      }
      start += p_.pieces[t];
    }
    return false;
  }
  ULONG GetSize() override { return static_cast<ULONG>(p_.bytes.size()); }

 private:
  Param p_;
};

class FakeStages : public RCObjectRootEx<RCObjectSingleThreadModel>, public UsbDB::IDataChunkEnumerator {
 public:
  bool Setup(const std::vector<ComPtr<UsbDB::IDataChunk>>& stages) {
    stages_ = stages;
    return true;
  }
  void Reset() override { position_ = 0; }
  // The stored pointer is copied and the copy detached, so the caller gets a reference of its own
  // while stages_ keeps its entry for a later Reset or Clone.
  bool Next(UsbDB::IDataChunk** out) override {
    if (position_ >= stages_.size()) return false;
    *out = ComPtr<UsbDB::IDataChunk>(stages_[position_++]).Detach();
    return true;
  }
  // Landing exactly on the end counts as success: with two stages, Skip(2) from the start is true
  // and the following Next is false. Skip(3) is false, and the position has moved all the same.
  bool Skip(ULONG n) override {
    position_ += n;
    return position_ <= stages_.size();
  }
  bool Clone(UsbDB::IDataChunkEnumerator** out) override {
    FakeStages* c = nullptr;
    if (!RCObject2<FakeStages, std::vector<ComPtr<UsbDB::IDataChunk>>>::Create(&c, stages_)) return false;
    // Setup receives just the stages, so the position has to be copied afterwards. The clone
    // shares the stage objects but moves on its own.
    c->position_ = position_;
    *out = c;
    return true;
  }

 private:
  std::vector<ComPtr<UsbDB::IDataChunk>> stages_;
  size_t position_ = 0;
};

// Makes one stage; without sizes it is a single run. Attach adopts the reference that Create
// handed out, so none is added and none is left over.
inline ComPtr<UsbDB::IDataChunk> Stage(const Bytes& bytes, std::vector<ULONG> pieces = {}) {
  UsbDB::IDataChunk* s = nullptr;
  RCObject2<FakeStage, FakeStage::Param>::Create(&s, FakeStage::Param{bytes, std::move(pieces)});
  return ComPtr<UsbDB::IDataChunk>::Attach(s);
}

inline ComPtr<UsbDB::IDataChunkEnumerator> Stages(const std::vector<ComPtr<UsbDB::IDataChunk>>& stages) {
  UsbDB::IDataChunkEnumerator* e = nullptr;
  RCObject2<FakeStages, std::vector<ComPtr<UsbDB::IDataChunk>>>::Create(&e, stages);
  return ComPtr<UsbDB::IDataChunkEnumerator>::Attach(e);
}

}  // namespace devmodeltest
