/*
 * Recognises a mass-storage command in a bulk transaction and builds structure data of up to three
 * chunks: command wrapper, data stage and status wrapper. Analyze checks the wrapper on the
 * walker's transaction first. When the detail tree is wanted, it moves the same walker on through
 * the bulk pair to collect the rest; otherwise the walker stays put. Classify tells wrappers from
 * data by length and signature, which matters because IN data and status share one endpoint.
 */
#include "plugins/storagedec/Storagedec.h"

#include <cstring>
#include <vector>

namespace storagedec {

using namespace pelmor::analyser;
using UsbDB::IDevwalkDataByte;

namespace {

enum class Kind { kCommand, kStatus, kOther };

constexpr std::uint32_t kCommandWrapperLength = 31;
constexpr std::uint32_t kStatusWrapperLength = 13;

// Command wrapper: exactly 31 bytes beginning "USBC"; status wrapper: exactly 13 beginning "USBS".
Kind Classify(IDevwalkDataByte* bytes) {
  if (!bytes) return Kind::kOther;
  const ULONG n = bytes->GetCount(true);
  // Length and signature must agree: a 31-byte payload beginning "USBS" is still kOther.
  if (n != kCommandWrapperLength && n != kStatusWrapperLength) return Kind::kOther;
  std::uint8_t head[4];
  if (PeekValues(bytes, 4, head) != 4) return Kind::kOther;
  if (n == kCommandWrapperLength && std::memcmp(head, "USBC", 4) == 0) return Kind::kCommand;
  if (n == kStatusWrapperLength && std::memcmp(head, "USBS", 4) == 0) return Kind::kStatus;
  return Kind::kOther;
}

}  // namespace

bool storagedec::Analyze(CmdStructAnalyzeContext* context, bool treeWanted) try {
  BYTE inAddress = 0;
  EndpointMasks masks;
  if (!BulkPair(context, &inAddress, &masks)) return false;
  const BYTE address = context->address;

  UsbDB::ITransactionWalker* walker = context->walker;
  TransactionListRef list;
  if (!list.Take(walker)) return false;
  ComPtr<IDevwalkDataByte> command = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
  if (!command) return false;
  std::uint8_t wrapper[kCommandWrapperLength];
  if (command->GetCount(true) != kCommandWrapperLength ||
      PeekValues(command.Get(), kCommandWrapperLength, wrapper) != kCommandWrapperLength ||
      std::memcmp(wrapper, "USBC", 4) != 0)
    return false;
  // Bytes 8 to 11 hold the announced length and the top bit of byte 12 the direction: 00 02 00 00
  // followed by 80 means 512 bytes towards the host.
  const std::uint32_t dataLength = LittleEndian32(wrapper + 8);
  const bool dataIn = (wrapper[12] & 0x80) != 0;
  // The same enumerator goes out as the first chunk, so it is put back to its start.
  command->Reset();

  std::vector<ComPtr<IDevwalkDataByte>> chunks;
  chunks.push_back(command);
  if (treeWanted) {
    const BYTE dataAddress = dataIn ? static_cast<BYTE>(0x80 | (inAddress & 0x0F)) : static_cast<BYTE>(address & 0x0F);
    const BYTE statusAddress = static_cast<BYTE>(0x80 | (inAddress & 0x0F));
    ComPtr<IDevwalkDataByte> status;
    if (dataLength != 0) {
      std::vector<UsbDB::DataChunkInfo> records;
      for (;;) {
        const HRESULT step = walker->FindNext(masks.Get(), true, true);
        if (FAILED(step)) break;
        ComPtr<IDevwalkDataByte> bytes = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
        // The low byte of the step is the endpoint address. With OUT data on 0x02, a transaction
        // on 0x81 ends the stage and may be the status.
        if (static_cast<BYTE>(step) != dataAddress) {
          if (static_cast<BYTE>(step) == statusAddress) status = bytes;
          break;
        }
        if (!bytes) break;
        // IN data and status share an address, so the content decides here. A new command also
        // ends the stage, but fails the kStatus test below and is not added.
        if (Classify(bytes.Get()) != Kind::kOther) {
          status = bytes;
          break;
        }
        // Past the limit the walk goes on without recording, so the status can still be reached.
        if (records.size() < kMaxDataRecords)
          records.push_back(UsbDB::DataChunkInfo{walker->GetIndex(), 0, 0xFFFF});
      }
      ComPtr<IDevwalkDataByte> data;
      if (service_->CreateTransactionDataBytes(list.Get(), records.data(), records.data() + records.size(), &data) &&
          data) {
        chunks.push_back(data);
      } else {
        // Without a data chunk the status is dropped too, or it would stand second, where the data
        // belongs.
        status.Reset();
      }
    } else if (SUCCEEDED(walker->FindNext(masks.Get(), true, true))) {
      status = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
    }
    if (status && Classify(status.Get()) == Kind::kStatus) {
      status->Reset();
      chunks.push_back(status);
    }
  }
  // These pointers are borrowed; chunks holds the references until the call has returned.
  std::vector<IDevwalkDataByte*> raw;
  for (auto& c : chunks) raw.push_back(c.Get());
  return MakeStructureData(service_.Get(), raw.data(), raw.data() + raw.size(), context);
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

bool CreateStoragedec(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                      ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<storagedec>(service, first, last, out);
}

}  // namespace storagedec
