// Transactions: the run of packets that belong together on the bus (an optional SPLIT or PRE
// prefix, a token, an optional data packet and an optional handshake, each of the last two with
// an optional PRE prefix), described by one 16-byte record, and the builder that groups the
// packets of a capture into such records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "platform/com/comptr.h"

namespace UsbDB {

enum TransactionFlags : BYTE {
  TRF_PREFIX = 0x01,
  TRF_TOKEN = 0x02,
  TRF_DATA_PREFIX = 0x04,
  TRF_DATA = 0x08,
  TRF_HANDSHAKE_PREFIX = 0x10,
  TRF_HANDSHAKE = 0x20,
  TRF_LONE_PREFIX = 0x40,
  TRF_IRREGULAR = 0x80,
};

// Little-endian, the same in memory, in the block caches, in transaction objects and snapshots.
struct TransactionRecord {
  std::uint32_t firstPacket;
  std::uint16_t packetCount;
  std::uint8_t flags;
  std::uint8_t prefixPid;           // 0x78 SPLIT or 0x3C PRE
  std::uint8_t tokenPid;            // 0x2D, 0x69, 0xE1, 0xB4
  std::uint8_t address;             // 0xFF when the token's fields could not be read
  std::uint8_t endpoint;            // 0xFF when the token's fields could not be read
  std::uint8_t dataPrefixPid;       // 0x3C
  std::uint8_t dataLengthClass;     // DataLengthClass of the payload
  std::uint8_t handshakePrefixPid;  // 0x3C
  std::uint8_t handshakePid;        // 0xD2, 0x5A, 0x1E, 0x96, 0x3C (ERR)
  std::uint8_t crcError;
};
static_assert(sizeof(TransactionRecord) == 16);
static_assert(std::endian::native == std::endian::little, "records are kept in their stored byte order");

// 0 for no bytes, else min((n + 7) / 8, 128) - 1.
inline std::uint8_t DataLengthClass(std::uint32_t n) {
  if (n == 0) return 0;
  const std::uint32_t c = (n + 7) / 8;
  return static_cast<std::uint8_t>((c < 128 ? c : 128) - 1);
}

struct IUsbTransaction : IUnknown {
  static constexpr IID iid = MakeGuid("CDCFDBEE-DDED-4133-A366-C87F0FF8844D");
  virtual HRESULT SetSource(IUnknown* packetList) = 0;
  virtual HRESULT GetRecord(TransactionRecord* record) = 0;
  virtual HRESULT SetRecord(const TransactionRecord* record) = 0;
  // S_FALSE when the part is not in the record; else the packet list's packet of that part.
  virtual HRESULT GetPacket(BYTE part, IUsbPacket2** out) = 0;

 protected:
  ~IUsbTransaction() = default;
};

class UsbTransaction : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbTransaction {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbTransaction, IUsbTransaction, IUnknown>::Find(this, iid);
  }

  HRESULT SetSource(IUnknown* packetList) override;
  HRESULT GetRecord(TransactionRecord* record) override;
  HRESULT SetRecord(const TransactionRecord* record) override;
  HRESULT GetPacket(BYTE part, IUsbPacket2** out) override;

 protected:
  UsbTransaction() = default;
  ~UsbTransaction() = default;

 private:
  TransactionRecord record_{};
  ComPtr<IUnknown> source_;
};

bool CreateUsbTransaction(IUsbTransaction** out);

}  // namespace UsbDB
