// Transactions of a generated capture without a packet database: the packet atoms of a raw
// record stream become packet objects, the transaction builder groups them into records, and a
// transaction list and a packet list hand them out by index, as a database's lists do. Reads of
// chosen transactions can be made to fail.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/transactions/TransactionBuilder.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "platform/com/comptr.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace capturegen {

// A SPLIT packet (start or complete) with its CRC5 over the 19 field bits.
void SplitPacket(CaptureWriter& out, std::uint8_t hub, bool complete, std::uint8_t port, std::uint8_t endpointType = 0);

class CapturedTransactions {
 public:
  // Builds from a raw record stream; SOF packets close the open transaction.
  explicit CapturedTransactions(std::span<const std::uint8_t> rawStream);
  ~CapturedTransactions();
  CapturedTransactions(const CapturedTransactions&) = delete;
  CapturedTransactions& operator=(const CapturedTransactions&) = delete;

  UsbDB::ITransactionList* Transactions() const;
  UsbDB::IUsbPacketList* Packets() const;
  // A database over these lists: transactions, packets, walkers and the device-class scanner set
  // here (none: GetDeviceClassScanner answers E_FAIL); everything else answers E_NOTIMPL.
  UsbDB::IUsbDataBase* Database() const;
  void SetScanner(UsbDB::IUsbDeviceClassScanner2* scanner) { scanner_ = scanner; }
  UsbDB::IUsbDeviceClassScanner2* Scanner() const { return scanner_.Get(); }
  void FailWalkers(bool fail) { failWalkers_ = fail; }
  bool WalkersFail() const { return failWalkers_; }
  std::uint32_t TransactionCount() const { return static_cast<std::uint32_t>(records_.size()); }
  std::uint32_t PacketCount() const { return static_cast<std::uint32_t>(packets_.size()); }
  const UsbDB::TransactionRecord& Record(std::uint32_t i) const { return records_[i]; }
  // For records no builder makes (an unknown token PID, say).
  UsbDB::TransactionRecord& EditRecord(std::uint32_t i) { return records_[i]; }

  // From now on GetTransaction of that index answers E_FAIL (also through the packet side).
  void FailTransaction(std::uint32_t index) { failing_.insert(index); }
  void HealTransaction(std::uint32_t index) { failing_.erase(index); }
  bool IsFailing(std::uint32_t index) const { return failing_.count(index) != 0; }
  // Number of GetTransaction calls so far.
  std::uint32_t TransactionReads() const { return reads_; }

  HRESULT GetTransaction(std::uint32_t index, UsbDB::IUsbTransaction** out);
  HRESULT GetPacket(std::uint32_t index, UsbDB::IUsbPacket2** out);

 private:
  std::vector<ComPtr<UsbDB::IUsbPacket2>> packets_;
  std::vector<UsbDB::TransactionRecord> records_;
  std::set<std::uint32_t> failing_;
  std::uint32_t reads_ = 0;
  UsbDB::IUsbPacketList* packetList_ = nullptr;
  UsbDB::ITransactionList* transactionList_ = nullptr;
  UsbDB::IUsbDataBase* database_ = nullptr;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner_;
  bool failWalkers_ = false;
};

}  // namespace capturegen
