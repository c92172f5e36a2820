// The builder that groups the packets of a capture into transaction records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "application/winapp/usbdb/transactions/Transaction.h"

namespace UsbDB {

class RoutedPacket;

// Where the builder's records go: a new record at the end, or over the last one.
struct ITransactionRecordWriter {
  virtual HRESULT WriteRecord(const TransactionRecord& record, bool append) = 0;

 protected:
  ~ITransactionRecordWriter() = default;
};

// The builder's state, 36 bytes, saved whole in the transaction list's snapshot.
struct TransactionBuilder {
  std::uint8_t done;
  std::uint8_t emit;
  std::uint8_t append;
  std::uint8_t pad0;
  std::uint32_t nextPacket;
  TransactionRecord record;
  std::uint8_t held;
  std::uint8_t heldPid;
  std::uint8_t pad1[2];
  std::uint32_t heldIndex;
  std::uint8_t heldCrcError;
  std::uint8_t pad2[3];

  void Reset();
  // Offers one packet that is not a SOF. 0 or the failure of a record write.
  HRESULT AddPacket(ULONG index, IUsbPacket2* packet, ITransactionRecordWriter& writer);
  // The same for the database job's packet, whose answers are read without virtual calls.
  HRESULT AddPacket(ULONG index, RoutedPacket* packet, ITransactionRecordWriter& writer);
  // Closes whatever is open or held: 0 when a new record was appended, 1 when none was.
  HRESULT FlushPending(ITransactionRecordWriter& writer);

 private:
  template <class Packet>
  HRESULT AddPacketOf(ULONG index, Packet* packet, ITransactionRecordWriter& writer);
  template <class Packet>
  bool Step(ULONG index, Packet* packet);
  bool Close();
  void MakeLone();
  bool Handshake(ULONG index, BYTE pid, bool nyet, BYTE prevFlags);
  void AfterStep();
};
static_assert(sizeof(TransactionBuilder) == 36);
static_assert(offsetof(TransactionBuilder, record) == 8 && offsetof(TransactionBuilder, held) == 24 &&
              offsetof(TransactionBuilder, heldIndex) == 28 && offsetof(TransactionBuilder, heldCrcError) == 32);

}  // namespace UsbDB
