// Test helpers for the ".dt" converter: a builder of ".dt" files, the expected atom bytes
// written from the atom rules, a recording recipient and a recording event sink.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/PacketConverter.h"
#include "tests/support/testutil.h"

namespace fileconv_test {

// The folder of the real captures kept with the tests (tests/fixtures/captures).
inline std::string CapturesFolder() { return PELMOR_CAPTURES_DIR; }


using Bytes = std::vector<std::uint8_t>;
using pelmor::sdk::IPacketStreamRecipient;
using pelmor::sdk::IUsbEventSink;

// ---- ".dt" records and files --------------------------------------------------------------

struct Rec {
  // The low 32 bits of a time, or packet bytes 0 to 3 in a continuation or last record.
  std::uint32_t low;
  // The class sits in bits 29 to 31; what the other bits mean depends on the class. Both words are
  // stored lowest byte first, so byte 7 of a record holds the class in its top three bits.
  std::uint32_t flags;
};

// Only three bits of the class survive the shift: 6 gives 0xC0000000, while 8 would give 0.
inline std::uint32_t ClassBits(std::uint32_t cls) { return cls << 29; }

// Splits the time: its low 32 bits fill the first word and bits 32 to 41 the bottom ten bits of
// the flags, so anything above 42 bits is cut off. Timed(6, 0x100000005, 2, 0xC3) gives low 5 and
// flags 0xC0C30801: class 6, byte6 0xC3 in bits 16 to 23, speed 2 in bits 10 to 12 and time bit 32
// in bit 0.
inline Rec Timed(std::uint32_t cls, std::uint64_t time, std::uint32_t speed, std::uint8_t byte6) {
  return {static_cast<std::uint32_t>(time), ClassBits(cls) | static_cast<std::uint32_t>((time >> 32) & 0x3FF) |
                                                (speed & 7) << 10 | std::uint32_t(byte6) << 16};
}
// First record of a packet of several records.
inline Rec First(std::uint64_t time, std::uint32_t speed, std::uint8_t pid) { return Timed(6, time, speed, pid); }
// Continuation: seven packet bytes.
inline Rec Cont(std::initializer_list<std::uint8_t> seven) {
  // The list is meant to hold seven values. Fewer leave zero bytes behind them, and an eighth
  // would be replaced by the class byte.
  std::uint8_t b[8] = {};
  int i = 0;
  for (std::uint8_t v : seven) b[i++] = v;
  // 0x40 puts class 2 into the top three bits.
  b[7] = 0x40;
  // Put together by shifts rather than copied, so that PutLe32 later writes b[0] to b[7] in this
  // order on any host.
  return {std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24,
          std::uint32_t(b[4]) | std::uint32_t(b[5]) << 8 | std::uint32_t(b[6]) << 16 | std::uint32_t(b[7]) << 24};
}
inline Rec ContFill(std::uint8_t v) { return Cont({v, v, v, v, v, v, v}); }
// Last record: n (0-6) packet bytes, optional status.
inline Rec Last(std::initializer_list<std::uint8_t> bytes, int status = -1) {
  std::uint8_t b[8] = {};
  int n = 0;
  for (std::uint8_t v : bytes) b[n++] = v;
  // Byte 6 holds the count, which is why at most six packet bytes fit in front of it. The slots
  // after the last one stay zero.
  b[6] = static_cast<std::uint8_t>(n);
  // Class 1 in the top three bits.
  b[7] = 0x20;
  // Bit 3 says that a status is present, so status 0 differs from no status: 2 gives 0x2A, 0 gives
  // 0x28 and -1 leaves 0x20.
  if (status >= 0) b[7] |= static_cast<std::uint8_t>(0x08 | (status & 7));
  return {std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24,
          std::uint32_t(b[4]) | std::uint32_t(b[5]) << 8 | std::uint32_t(b[6]) << 16 | std::uint32_t(b[7]) << 24};
}
// One-byte packet, optional status.
inline Rec Single(std::uint64_t time, std::uint32_t speed, std::uint8_t pid, int status = -1) {
  Rec r = Timed(7, time, speed, pid);
  // The same layout as in Last, seen from the whole word: bit 27 is the presence bit and bits 24
  // to 26 hold the status. Status 2 makes byte 7 0xEA.
  if (status >= 0) r.flags |= (1u << 27) | std::uint32_t(status & 7) << 24;
  return r;
}
// Class 7 with bit 27 inside a packet: a value carried along.
inline Rec Carried(std::uint32_t value) { return {0, ClassBits(7) | (1u << 27) | (value & 7) << 16}; }
// Bus event with its code and extra flag bits.
inline Rec Event(std::uint64_t time, std::uint32_t code, std::uint32_t extraFlags = 0) {
  // The code takes the upper half of byte 6. The extra flags are or-ed in unmasked, so a caller
  // can set any further bit but can also disturb the class, code or time.
  return {static_cast<std::uint32_t>(time),
          ClassBits(4) | static_cast<std::uint32_t>((time >> 32) & 0x3FF) | (code & 0xF) << 20 | extraFlags};
}
// Bit 28 stays clear in the records of the other builders, unless Event is given it in its extra
// flags.
inline Rec Marker(std::uint32_t cls = 0) { return {0, ClassBits(cls) | (1u << 28)}; }
// The fixed pattern fills the time and byte 6 fields but leaves bits 24 to 28 clear, so neither
// the marker bit nor a status presence bit is set by accident.
inline Rec OfClass(std::uint32_t cls) { return {0x12345678, ClassBits(cls) | 0x00ABCDEF}; }

// Lowest byte first on any host: 0x12345678 is appended as 78 56 34 12.
inline void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Eight bytes for each record, low word first, with nothing between them. An empty list gives a
// chunk of no data.
inline Bytes RecordBytes(const std::vector<Rec>& recs) {
  Bytes b;
  b.reserve(recs.size() * 8);
  for (const Rec& r : recs) {
    PutLe32(b, r.low);
    PutLe32(b, r.flags);
  }
  return b;
}

// The padding spaces and the final NUL count as part of the signature: the file tests change one
// of each and expect a refusal.
inline const char kSignature[16] = {'D', 'e', 'l', 'm', 'o', 'r', 'a', ' ', 'D', 'A', 'T', 'A', ' ', ' ', ' ', '\0'};

// Each step appends to one buffer and returns the builder, so the order of the calls is the order
// in the file. Nothing is checked, which lets tests build broken files by leaving out a step or
// giving a false length.
class DtBuilder {
 public:
  DtBuilder& Signature() {
    // The loop runs over the whole array and not up to a NUL, so all 16 bytes are written.
    for (char c : kSignature) bytes_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  DtBuilder& Chunk(const char tag[5], const Bytes& data) { return ChunkWithLength(tag, static_cast<std::uint32_t>(data.size()), data); }
  // The length is given apart from the data so that a header can claim more than follows. Only
  // four characters of the tag are written, without its NUL, and no padding follows data of odd
  // length.
  DtBuilder& ChunkWithLength(const char tag[5], std::uint32_t length, const Bytes& data) {
    bytes_.insert(bytes_.end(), tag, tag + 4);
    PutLe32(bytes_, length);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  DtBuilder& ValidDinf() {
    Bytes d(18, 0);
    // Byte 17, the last of the 18, is what lets the chunk pass its check; the file tests put 0x0F
    // here for one that fails.
    d[17] = 0x0E;
    return Chunk("DINF", d);
  }
  DtBuilder& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // A reference into the builder: when chained from a temporary, it must be copied within the same
  // statement.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A file with a valid signature and "DINF" chunk whose "MDUS" chunk holds the records.
inline Bytes DtFileOf(const std::vector<Rec>& recs) {
  // Returning by value copies the buffer before the temporary builder is destroyed.
  return DtBuilder().Signature().ValidDinf().Chunk("MDUS", RecordBytes(recs)).bytes();
}

// Writes bytes to a new file in the test temp folder and answers its path.
inline std::string WriteTempFile(const Bytes& bytes, const std::string& stem = "dt") {
  // The counter keeps names apart within a process and the process id between test programs
  // running at once. It is a plain int, so files are to be made from one thread at a time.
  static int counter = 0;
  std::filesystem::create_directories(PELMOR_TEST_TMP);
  const std::string path = std::string(PELMOR_TEST_TMP) + "/fileconv-" + std::to_string(::getpid()) + "-" + stem + "-" +
                           std::to_string(counter++) + ".dt";
  testutil::WriteBytes(path, bytes);
  return path;
}

// ---- expected atoms, from the atom encoding rules -----------------------------------------

class Atoms {
 public:
  // Bit 7 of the header tells packets from events. A length below 112 (0x70) fits in the other
  // seven bits and never has bits 4 to 6 all set, so those three bits can announce the two-byte
  // form. A packet of 300 bytes (0x12C) gets the header F1 2C.
  Atoms& Atom(bool packet, const Bytes& payload) {
    const std::size_t n = payload.size();
    const std::uint8_t kind = packet ? 0x80 : 0x00;
    if (n < 112) {
      out_.push_back(static_cast<std::uint8_t>(kind | n));
    } else {
      // Four bits remain for the upper part of the length, so a payload must stay within 4095
      // bytes.
      out_.push_back(static_cast<std::uint8_t>(kind | 0x70 | (n >> 8)));
      out_.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    out_.insert(out_.end(), payload.begin(), payload.end());
    return *this;
  }
  Atoms& Ev(std::initializer_list<std::uint8_t> payload) { return Atom(false, Bytes(payload)); }
  // The code and five time bytes, lowest first. Only 40 bits are kept, two fewer than a record can
  // carry. End(41) becomes 06 D1 29 00 00 00 00, the 06 being the header.
  Atoms& Time(std::uint8_t code, std::uint64_t t) {
    Bytes p{code};
    for (int i = 0; i < 5; ++i) p.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
    return Atom(false, p);
  }
  Atoms& Start(std::uint64_t t) { return Time(0xD0, t); }
  Atoms& End(std::uint64_t t) { return Time(0xD1, t); }
  Atoms& Packet(const Bytes& bytes) { return Atom(true, bytes); }
  // This event and the two after it are three bytes long with a zero at the end, so status 2
  // becomes 03 D8 02 00.
  Atoms& Status(std::uint8_t s) { return Ev({0xD8, s, 0x00}); }
  Atoms& CarriedValue(std::uint8_t v) { return Ev({0xD9, v, 0x00}); }
  Atoms& Broken() { return Ev({0xF1, 0x00, 0x00}); }
  Atoms& MarkerAtom() { return Ev({0xF0}); }
  Atoms& NotConverted() { return Ev({0xF2, 0x01, 0x00, 0x00, 0x00}); }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

// One atom of a stream, as the atom rules read it.
struct ParsedAtom {
  bool packet;
  Bytes payload;
};

// Walks a buffer of atoms; false when the buffer ends inside an atom.
inline bool ParseAtoms(const Bytes& b, std::vector<ParsedAtom>* out) {
  // An empty buffer holds no atoms and passes.
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t h = b[i];
    std::size_t header = 1, n = h & 0x7F;
    // All three bits set means a second header byte: F1 2C is read back as 1 * 256 + 44 = 300
    // bytes.
    if ((h & 0x70) == 0x70) {
      if (i + 1 >= b.size()) return false;
      header = 2;
      n = std::size_t(h & 0x0F) << 8 | b[i + 1];
    }
    // Compares with what is left after i, so an atom that ends exactly at the buffer's end is
    // accepted.
    if (b.size() - i < header + n) return false;
    // A null out only checks the buffer. Atoms found before a cut-off one stay in the list even
    // though the answer is then false.
    if (out) out->push_back({(h & 0x80) != 0, Bytes(b.begin() + i + header, b.begin() + i + header + n)});
    i += header + n;
  }
  return true;
}

// ---- recording recipient and sink ----------------------------------------------------------

class RecordingRecipientImpl : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPacketStreamRecipient {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<RecordingRecipientImpl, IPacketStreamRecipient, IUnknown>::Find(this, iid);
  }

  HRESULT PutStream(IStream* stream) override {
    // Runs before the lock is taken, so the hook may block or call Calls() and Blocks() without a
    // deadlock. It receives the number of earlier calls, 0 for the first.
    if (onPut) onPut(calls_);
    std::lock_guard lock(m_);
    // Refused calls are counted too, which lets a test see that nothing was handed over after a
    // refusal.
    ++calls_;
    // With refuseFromCall at 2, the third call is the first refused, as 3 > 2. The default of -1
    // refuses none.
    if (refuseFromCall >= 0 && calls_ > refuseFromCall) return refuseWith;
    STATSTG st{};
    if (!stream || FAILED(stream->Stat(&st, STATFLAG_NONAME))) return E_FAIL;
    Bytes b(static_cast<std::size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    // Reads from the current position without seeking, so the stream must arrive at its start. A
    // short read counts as a failure instead of leaving zeros in the block.
    if (!b.empty() && (FAILED(stream->Read(b.data(), static_cast<ULONG>(b.size()), &got)) || got != b.size()))
      return E_FAIL;
    blocks_.push_back(std::move(b));
    return S_OK;
  }
  HRESULT EndOfStream() override {
    ++endOfStreamCalls;
    return S_OK;
  }

  // Answers a copy, so the caller can look through it while the worker goes on adding blocks.
  std::vector<Bytes> Blocks() {
    std::lock_guard lock(m_);
    return blocks_;
  }
  Bytes All() {
    Bytes all;
    for (const Bytes& b : Blocks()) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  int Calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

  // These settings are plain members that PutStream reads on the converter's thread, so set them
  // before the conversion can start.
  int refuseFromCall = -1;  // calls after this many are refused
  HRESULT refuseWith = E_FAIL;
  std::function<void(int callIndex)> onPut;  // runs before each call is recorded
  std::atomic<int> endOfStreamCalls{0};

 private:
  std::mutex m_;
  int calls_ = 0;
  std::vector<Bytes> blocks_;
};
using RecordingRecipient = RCObject2<RecordingRecipientImpl>;

// One shape for both callbacks. A failure keeps its HRESULT in code, negative once it is an int,
// and has value 0.
struct SinkReport {
  bool failure;
  int code;
  int value;
};

class RecordingSinkImpl : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbEventSink {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<RecordingSinkImpl, IUnknown, IUsbEventSink>::Find(this, iid); }

  void OnEvent(DWORD code, DWORD value) override { Add({false, static_cast<int>(code), static_cast<int>(value)}); }
  void OnFailure(HRESULT code) override { Add({true, code, 0}); }

  // Waits up to `seconds` for the first report; false when none came.
  bool WaitForReport(double seconds = 20) {
    std::unique_lock lock(m_);
    // The condition is tested before waiting, so a report that came earlier answers at once, and a
    // false wake-up does not end the wait.
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !reports_.empty(); });
  }
  std::vector<SinkReport> Reports() {
    std::lock_guard lock(m_);
    return reports_;
  }

  // Runs on the thread that reports, after the report has been stored.
  std::function<void(const SinkReport&)> onReport;

 private:
  void Add(const SinkReport& r) {
    {
      // The lock ends with this block, so the callback below can call Reports() and a woken waiter
      // is not held up.
      std::lock_guard lock(m_);
      reports_.push_back(r);
    }
    cv_.notify_all();
    if (onReport) onReport(r);
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<SinkReport> reports_;
};
using RecordingSink = RCObject2<RecordingSinkImpl>;

// Answers a null pointer when Create fails.
template <class T>
ComPtr<T> Make() {
  T* p = nullptr;
  if (!T::Create(&p)) return nullptr;
  return ComPtr<T>::Attach(p);
}

}  // namespace fileconv_test

#include "plugins/fileconv/PacketConverter.h"

namespace fileconv_test {

struct ConversionRun {
  // When opening fails this is the only field set; the rest keep their empty defaults.
  HRESULT openResult = E_FAIL;
  bool reported = false;  // a report came before the timeout
  std::vector<Bytes> blocks;
  std::vector<SinkReport> reports;
  // Joins the blocks because expected streams are compared without regard to where one block ends.
  Bytes All() const {
    Bytes all;
    for (const Bytes& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

// Converts a file through the converter object: recipient and sink set, waits for the report,
// releases the converter (which waits for its worker) and answers what arrived.
inline ConversionRun ConvertFile(const std::string& path, const pelmor::fileconv::ConverterOptions& options = {}) {
  ConversionRun run;
  pelmor::sdk::IPacketConverter* raw = nullptr;
  run.openResult = pelmor::fileconv::OpenDtConverter(path.c_str(), options, &raw);
  // Any answer other than S_OK ends the run, other success codes included.
  if (run.openResult != S_OK) return run;
  auto converter = ComPtr<pelmor::sdk::IPacketConverter>::Attach(raw);
  auto recipient = Make<RecordingRecipient>();
  auto sink = Make<RecordingSink>();
  converter->SetRecipient(recipient.Get());
  converter->AdviseSink(sink.Get(), 6, true);
  // A timeout does not end the function: tests check the flag themselves.
  run.reported = sink->WaitForReport();
  // Must come before the copies below: once the worker has ended, no block or second report can
  // arrive after they are taken.
  converter = nullptr;
  run.blocks = recipient->Blocks();
  run.reports = sink->Reports();
  return run;
}

inline ConversionRun ConvertBytes(const Bytes& file, const pelmor::fileconv::ConverterOptions& options = {}) {
  const std::string path = WriteTempFile(file);
  ConversionRun run = ConvertFile(path, options);
  // Only removed once ConvertFile has released the converter, so the file is there for the whole
  // conversion.
  std::filesystem::remove(path);
  return run;
}

// The file around the records is well formed, so a test that uses this looks at the conversion and
// not at the file checks.
inline ConversionRun ConvertRecords(const std::vector<Rec>& recs, const pelmor::fileconv::ConverterOptions& options = {}) {
  return ConvertBytes(DtFileOf(recs), options);
}

}  // namespace fileconv_test
