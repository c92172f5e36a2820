/*
 * Builds a small, artificial high-speed USB capture in memory and opens it as a database.
 * BuildSampleCapture scripts the bus traffic through SampleWriter, which turns each transaction
 * into packets with checksums and writes them as atoms with time events in front. The writer's
 * running clock orders everything, so the script must call it in bus order. OpenSampleDatabase
 * then feeds the bytes through a memory stream and waits a limited time for indexing.
 */
#include "application/winapp/mainwnd/SampleCapture.h"

#include <chrono>
#include <initializer_list>
#include <span>
#include <thread>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/AtomRecord.h"

namespace {

namespace sdk = pelmor::sdk;

// The high nibble of each packet identifier is the complement of its low nibble, as in 0x69.
enum : std::uint8_t {
  kOut = 0xE1, kIn = 0x69, kSof = 0xA5, kSetup = 0x2D, kData0 = 0xC3, kData1 = 0x4B,
  kAck = 0xD2, kNak = 0x5A, kNyet = 0x96, kPing = 0xB4,
};

// The CRC5 of a token's eleven bits and the CRC16 of a data payload, as the bus carries them.
std::uint8_t Crc5(std::uint16_t bits) {
  // Bits enter lowest first, so 0x14 is the USB polynomial 0x05 mirrored. The register starts with
  // all ones and is inverted at the end; eleven zero bits give 2.
  std::uint8_t reg = 0x1F;
  for (int i = 0; i < 11; ++i)
    reg = ((reg ^ (bits >> i)) & 1) ? static_cast<std::uint8_t>((reg >> 1) ^ 0x14) : static_cast<std::uint8_t>(reg >> 1);
  return reg ^ 0x1F;
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  // An empty payload leaves the start value, which the final inversion turns into 0, so
  // zero-length data packets carry two zero checksum bytes.
  std::uint16_t reg = 0xFFFF;
  for (std::uint8_t b : bytes)
    for (int i = 0; i < 8; ++i)
      reg = ((reg ^ (b >> i)) & 1) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001) : static_cast<std::uint16_t>(reg >> 1);
  return reg ^ 0xFFFF;
}

// Collects the atoms of the capture. `time_` is where the next packet starts, in 1/60 us; packets
// advance it and Microframe sets it outright.
class SampleWriter {
 public:
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // The start of microframe n: its SOF.
  void Microframe(unsigned n) {
    // The clock jumps to an absolute time, so the previous microframe's packets must have ended by
    // then. Eight microframes share a frame number: n = 8 starts at 60000 and sends frame 1, as do
    // 9 to 15.
    time_ = std::uint64_t(n) * kMicroframe;
    Token(kSof, static_cast<std::uint16_t>((n / 8) & 0x7FF));
  }
  void Transaction(std::uint8_t token, std::uint8_t address, std::uint8_t endpoint,
                   std::initializer_list<std::uint8_t> data, std::uint8_t dataPid, std::uint8_t handshake,
                   bool withData = true) {
    // The address fills the low seven bits and the endpoint the next four: address 3, endpoint 2
    // gives 0x103.
    Token(token, static_cast<std::uint16_t>((address & 0x7F) | ((endpoint & 0x0F) << 7)));
    // Empty `data` still sends a zero-length data packet; only withData = false leaves it out. A
    // zero handshake writes none.
    if (withData) Data(dataPid, data);
    if (handshake) Packet({&handshake, 1});
  }
  void NakIn(std::uint8_t address, std::uint8_t endpoint) {
    Token(kIn, static_cast<std::uint16_t>((address & 0x7F) | ((endpoint & 0x0F) << 7)));
    const std::uint8_t nak = kNak;
    Packet({&nak, 1});
  }
  void BusReset() {
    Time(sdk::kEventStartTime, time_);
    const std::uint8_t reset[3] = {sdk::kEventBusReset, 0x40, 0x00};
    Atom(false, reset);
  }

 private:
  static constexpr std::uint64_t kMicroframe = 7500;  // 125 us in 1/60 us

  void Token(std::uint8_t pid, std::uint16_t bits) {
    // The checksum sits above the eleven bits, and the low byte goes first: address 0, endpoint 0
    // gives 0x1000, sent as 00 10.
    const std::uint16_t field = static_cast<std::uint16_t>(bits | (Crc5(bits) << 11));
    const std::uint8_t wire[3] = {pid, static_cast<std::uint8_t>(field & 0xFF), static_cast<std::uint8_t>(field >> 8)};
    Packet(wire);
  }
  void Data(std::uint8_t pid, std::initializer_list<std::uint8_t> payload) {
    std::vector<std::uint8_t> wire{pid};
    wire.insert(wire.end(), payload.begin(), payload.end());
    // Covers the payload only, not the identifier in front of it.
    const std::uint16_t crc = Crc16({payload.begin(), payload.size()});
    wire.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    wire.push_back(static_cast<std::uint8_t>(crc >> 8));
    Packet(wire);
  }
  void Packet(std::span<const std::uint8_t> wire) {
    const std::uint64_t end = time_ + wire.size() * sdk::kTicksPerByteHighSpeed + 8;
    // Both times come before the packet they describe. The next packet starts 40 ticks after this
    // one's end.
    Time(sdk::kEventStartTime, time_);
    Time(sdk::kEventEndTime, end);
    Atom(true, wire);
    time_ = end + 40;
  }
  void Time(std::uint8_t code, std::uint64_t t) {
    std::uint8_t v[6] = {code};
    // Five bytes, lowest first: 60000 becomes 60 EA 00 00 00. Bits above the fortieth are dropped.
    for (int i = 0; i < 5; ++i) v[i + 1] = static_cast<std::uint8_t>(t >> (8 * i));
    Atom(false, v);
  }
  void Atom(bool packet, std::span<const std::uint8_t> payload) {
    std::uint8_t header[2];
    // The header's length varies, so only the n bytes reported here are copied.
    const std::size_t n = sdk::PutAtomHeader(header, packet ? sdk::kAtomPacketFlag : sdk::kAtomEventFlag, payload.size());
    bytes_.insert(bytes_.end(), header, header + n);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  }

  std::vector<std::uint8_t> bytes_;
  std::uint64_t time_ = 0;
};

}  // namespace

std::vector<std::uint8_t> BuildSampleCapture() {
  SampleWriter w;
  w.BusReset();
  // The reset is stamped 0, so starting at microframe 8 leaves 1 ms before the first SOF.
  unsigned frame = 8;
  for (int i = 0; i < 3; ++i) w.Microframe(frame++);  // idle SOFs
  // Address 0: the device descriptor's first bytes, then the new address.
  w.Microframe(frame++);
  w.Transaction(kSetup, 0, 0, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00}, kData0, kAck);
  w.NakIn(0, 0);
  w.Transaction(kIn, 0, 0, {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}, kData1, kAck);
  w.Transaction(kOut, 0, 0, {}, kData1, kAck);
  w.Microframe(frame++);
  w.Transaction(kSetup, 0, 0, {0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, kData0, kAck);
  // The status stage still uses address 0, because a device takes its new address only after it.
  w.Transaction(kIn, 0, 0, {}, kData1, kAck);
  w.Microframe(frame++);
  // Address 3: the whole device descriptor.
  w.Microframe(frame++);
  w.Transaction(kSetup, 3, 0, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, kData0, kAck);
  w.Transaction(kIn, 3, 0,
                {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x02,
                 0x03, 0x01},
                kData1, kAck);
  w.Transaction(kOut, 3, 0, {}, kData1, kAck);
  w.Microframe(frame++);
  w.Transaction(kSetup, 3, 0, {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, kData0, kAck);
  w.Transaction(kIn, 3, 0, {}, kData1, kAck);
  // Bulk traffic: a command out, answered by NYET, PINGs until the endpoint is ready, data in
  // after NAKs; an interrupt endpoint of address 4 that has nothing to say.
  for (int i = 0; i < 6; ++i) {
    w.Microframe(frame++);
    switch (i) {
      case 0:
        w.Transaction(kOut, 3, 2,
                      {0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x80, 0x00, 0x06,
                       0x12, 0x00, 0x00, 0x00, 0x24, 0x00},
                      kData0, kNyet);
        break;
      case 1:
        // A PING carries no data, so the data identifier 0 passed here is never written.
        w.Transaction(kPing, 3, 2, {}, 0, kNak, false);
        break;
      case 2:
        w.Transaction(kPing, 3, 2, {}, 0, kAck, false);
        w.NakIn(3, 1);
        break;
      case 3:
        w.NakIn(3, 1);
        w.NakIn(3, 1);
        break;
      case 4:
        w.Transaction(kIn, 3, 1,
                      {0x00, 0x80, 0x05, 0x02, 0x1F, 0x00, 0x00, 0x00, 0x50, 0x65, 0x6C, 0x6D, 0x6F, 0x72, 0x20,
                       0x20},
                      kData0, kAck);
        break;
      default:
        // DATA1 follows the DATA0 of the previous transfer on this endpoint, keeping the toggle
        // sequence intact.
        w.Transaction(kIn, 3, 1, {0x55, 0x53, 0x42, 0x53, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                      kData1, kAck);
        break;
    }
    w.NakIn(4, 1);
  }
  for (int i = 0; i < 4; ++i) w.Microframe(frame++);  // idle again
  return w.Bytes();
}

// On success the caller owns the reference in `out`; on failure `out` is left untouched.
bool OpenSampleDatabase(IStorage* root, unsigned waitMs, UsbDB::IUsbDataBase** out) {
  const std::vector<std::uint8_t> bytes = BuildSampleCapture();
  // The class must be registered before an instance is requested by its id.
  UsbDB::RegisterUsbDataBaseClass();
  ComPtr<UsbDB::IUsbDataBase> db;
  if (!root || FAILED(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, UsbDB::IUsbDataBase::iid, db.PutVoid())) ||
      !db)
    return false;
  ComPtr<IMemoryStream> records;
  if (!CreateMemoryStreamOnBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &records)) return false;
  if (FAILED(db->Open(records.Get(), root, nullptr))) return false;
  // The database's job indexes the few bytes in a moment; the preview waits for it, bounded.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    ULONGLONG indexed = 0, length = 0;
    const HRESULT hr = db->GetIndexProgress(&indexed, &length);
    if (FAILED(hr)) return false;
    if (hr == S_FALSE) break;
    // Running out of time is not a failure: the database is handed over while its indexing may
    // still be going on. With waitMs 0 the progress is asked for once.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *out = db.Detach();
  return true;
}
