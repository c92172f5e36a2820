/*
 * Groups packets offered in index order into transaction records. AddPacket runs Step on one
 * packet until it is taken; a pass that declines it first closes the open record or turns the held
 * prefix into a lone record. A SPLIT or PRE is held back because only the next packet tells which
 * part it leads. A record is appended to the writer with its first part and written over as it
 * gains more, so closing it writes nothing.
 */
#include "application/winapp/usbdb/transactions/TransactionBuilder.h"

#include <cstring>

#include "application/winapp/usbdb/packets/RoutedPacket.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "TransactionList.cpp";
constexpr BYTE kPidPre = 0x3C;
constexpr BYTE kPidSplit = 0x78;
}  // namespace

// A held prefix outlives the reset, as it may belong to the packet still on offer.
void TransactionBuilder::Reset() {
  if (held) nextPacket = heldIndex + 1;
  std::memset(&record, 0, sizeof record);
  done = emit = append = 0;
}

// Declines the packet, so the loop resets and offers it again to an empty record. Nothing is
// emitted, because the step that added the last part already wrote the record.
bool TransactionBuilder::Close() {
  done = 1;
  emit = append = 0;
  return false;
}

// The held packet becomes a record of its own; the packet on offer is declined.
void TransactionBuilder::MakeLone() {
  // Callers come here only while the record has no flags, so no open transaction is overwritten.
  record.firstPacket = heldIndex;
  record.flags = TRF_LONE_PREFIX;
  record.prefixPid = heldPid;
  record.dataLengthClass = 0;
  record.crcError = heldCrcError;
  record.packetCount = 1;
  held = 0;
  done = emit = append = 1;
}

bool TransactionBuilder::Handshake(ULONG index, BYTE pid, bool nyet, BYTE prevFlags) {
  if (record.flags & (TRF_HANDSHAKE | TRF_LONE_PREFIX | TRF_IRREGULAR)) return Close();
  // Only a PRE may lead a handshake, and never a NYET. With a token open, a SPLIT held and an ACK
  // offered, three passes follow: the token's record closes, the SPLIT becomes a lone record, and
  // the ACK starts its own.
  if (held && (heldPid != kPidPre || nyet)) {
    if (record.flags) return Close();
    MakeLone();
    return false;
  }
  if (held) {
    record.flags |= TRF_HANDSHAKE_PREFIX;
    record.handshakePrefixPid = kPidPre;
    ++record.packetCount;
    held = 0;
  }
  record.flags |= TRF_HANDSHAKE;
  record.handshakePid = pid;
  ++record.packetCount;
  done = emit = 1;
  append = prevFlags == 0;
  nextPacket = index + 1;
  return true;
}

template <class Packet>
bool TransactionBuilder::Step(ULONG i, Packet* p) {
  // Read before any bit is set: zero means the record is not written yet, so the write must append
  // and not replace.
  const BYTE prevFlags = record.flags;
  // A skipped index ends the record: after a token at 11 nextPacket is 12, so data at 13 starts a
  // record of its own.
  if (record.flags && i > nextPacket) return Close();
  if (!record.flags) {
    // SPLIT 10, IN 11, DATA 12, ACK 13: the record starts at 10, is appended at 11 with a count of
    // 2, and is rewritten with 3 and then 4.
    record.firstPacket = held ? heldIndex : i;
    record.packetCount = 0;
  }
  BYTE pid = 0, cls = 0;
  if (FAILED(p->GetPid(&pid)) || FAILED(p->GetClass(&cls))) {
    ReportInternalError(kSource, __LINE__);
    if (record.flags) return Close();
    done = emit = append = 1;
    return true;
  }
  switch (cls) {
    case PKC_TOKEN:
    case PKC_PING: {
      if (record.flags) return Close();
      if (held) {
        record.flags |= TRF_PREFIX;
        record.prefixPid = heldPid;
        record.crcError |= heldCrcError;
        ++record.packetCount;
        held = 0;
      }
      record.flags |= TRF_TOKEN;
      record.tokenPid = pid;
      if (FAILED(p->GetAddressEndpoint(&record.address, &record.endpoint))) record.address = record.endpoint = 0xFF;
      record.crcError |= p->HasError() == S_FALSE ? 1 : 0;
      ++record.packetCount;
      done = 0;
      emit = append = 1;
      nextPacket = i + 1;
      return true;
    }
    case PKC_DATA: {
      if (record.flags & (TRF_DATA | TRF_HANDSHAKE | TRF_LONE_PREFIX | TRF_IRREGULAR)) return Close();
      if (held && heldPid != kPidPre) {
        if (record.flags) return Close();
        MakeLone();
        return false;
      }
      if (held) {
        record.flags |= TRF_DATA_PREFIX;
        record.dataPrefixPid = kPidPre;
        ++record.packetCount;
        held = 0;
      }
      record.flags |= TRF_DATA;
      // An unreadable length counts as one byte, class 0; 64 bytes give class 7.
      WORD n = 1;
      if (FAILED(p->GetData(nullptr, &n))) n = 1;
      record.dataLengthClass = DataLengthClass(n);
      record.crcError |= p->HasError() == S_FALSE ? 1 : 0;
      ++record.packetCount;
      done = 0;
      emit = 1;
      append = prevFlags == 0;
      nextPacket = i + 1;
      return true;
    }
    case PKC_HANDSHAKE:
    case PKC_NYET:
      return Handshake(i, pid, cls == PKC_NYET, prevFlags);
    case PKC_SPECIAL: {
      if (held) {
        if (record.flags) return Close();
        MakeLone();
        return false;
      }
      // ERR: the answer of a split transaction's token that had no data yet.
      if (pid == kPidPre && (record.flags & TRF_PREFIX) && record.prefixPid == kPidSplit && !(record.flags & TRF_DATA))
        return Handshake(i, pid, false, prevFlags);
      // An open record stays open meanwhile, since a PRE may still lead its data or handshake.
      held = 1;
      heldPid = pid;
      heldIndex = i;
      heldCrcError = pid == kPidSplit && p->HasError() == S_FALSE ? 1 : 0;
      done = emit = append = 0;
      nextPacket = i + 1;
      return true;
    }
    case PKC_SOF:
      // SOF packets go to the SOF information, never here.
      ReportInternalError(kSource, __LINE__);
      if (record.flags) return Close();
      return true;
    default: {  // irregular: none, empty, bad length, unknown PID
      if (record.flags) return Close();
      if (held) {
        MakeLone();
        return false;
      }
      const BYTE* bytes = nullptr;
      ULONG length = 1;
      ComPtr<IUsbAtom> atom;
      if (FAILED(p->GetAtom(nullptr, &atom)) || !atom || FAILED(atom->GetPayload(&bytes, &length))) length = 1;
      record.flags = TRF_IRREGULAR;
      record.dataLengthClass = DataLengthClass(length);
      record.packetCount = 1;
      done = emit = append = 1;
      nextPacket = i + 1;
      return true;
    }
  }
}

HRESULT TransactionBuilder::AddPacket(ULONG index, IUsbPacket2* packet, ITransactionRecordWriter& writer) {
  return AddPacketOf(index, packet, writer);
}

HRESULT TransactionBuilder::AddPacket(ULONG index, RoutedPacket* packet, ITransactionRecordWriter& writer) {
  return AddPacketOf(index, packet, writer);
}

template <class Packet>
HRESULT TransactionBuilder::AddPacketOf(ULONG index, Packet* packet, ITransactionRecordWriter& writer) {
  if (!packet) return E_POINTER;
  for (;;) {
    const bool taken = Step(index, packet);
    if (emit) {
      const HRESULT hr = writer.WriteRecord(record, append != 0);
      if (FAILED(hr)) return hr;
    }
    // Must follow the write, as Reset clears the record.
    if (done) Reset();
    if (taken) return S_OK;
  }
}

// An open record closes without a write, then a held prefix goes out as a lone record, so at most
// two passes run and only the prefix can count as appended.
HRESULT TransactionBuilder::FlushPending(ITransactionRecordWriter& writer) {
  bool appended = false;
  for (;;) {
    bool left;
    if (record.flags) {
      Close();
      left = held != 0;
    } else if (held) {
      MakeLone();
      left = false;
    } else {
      break;
    }
    if (emit) {
      const HRESULT hr = writer.WriteRecord(record, append != 0);
      if (FAILED(hr)) return hr;
      appended |= append != 0;
    }
    if (done) Reset();
    if (!left) break;
  }
  return appended ? S_OK : S_FALSE;
}

}  // namespace UsbDB
