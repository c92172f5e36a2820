/*
 * Simulates a USB unit: a model is plugged into a bus, and a thread feeds it a recorded or
 * generated stream while it captures. The free functions at the top supply such streams, from a
 * .dt file or a generator, and check options and the folder. Start checks the folder, creates the
 * host for the bus, plugs in the model and starts Feed last. Feed holds mutex_ for the whole of
 * each tick and lets go only while it waits; the last packet fed has its own lock, so reading it
 * need not wait for a tick to end.
 */
#include "tools/unitsim/Simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/com/comptr.h"
#include "plugins/fileconv/BlockWriter.h"
#include "plugins/fileconv/DtFile.h"
#include "tests/support/capturegen/CaptureTraffic.h"

namespace pelmor::unitsim {

namespace {

constexpr auto kFeedPeriod = std::chrono::milliseconds(50);
// Raw steps added to the current level, one per feed period in turn.
constexpr int kCurrentWander[] = {0, 1, 3, 2, 4, 2, 1, -1};

// Collects the converted blocks in order.
class Collector final : public sdk::IPacketStreamRecipient {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the object lives on the stack of RawRecordsOfDtFile: no
  // Release may delete it, and it must outlive every pointer to it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT PutStream(IStream* stream) override {
    std::uint8_t buf[65536];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = stream->Read(buf, sizeof buf, &got);
      if (FAILED(hr)) return hr;
      bytes.insert(bytes.end(), buf, buf + got);
      // A short read marks the end of the stream; a read that fills all 65536 bytes is followed by
      // another.
      if (got < sizeof buf) return S_OK;
    }
  }
  HRESULT EndOfStream() override { return S_OK; }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

std::vector<std::uint8_t> RawRecordsOfDtFile(const std::string& path, std::string* error) {
  fileconv::UniqueFd fd = fileconv::OpenDtFileForReading(path.c_str());
  fileconv::DtDataChunk chunk;
  if (!fd || !fileconv::ScanDtFile(fd.Get(), &chunk)) {
    if (error) *error = "not a readable .dt capture: " + path;
    return {};
  }
  Collector collector;
  {
    // The inner block destroys the writer, and with it its pointer to the collector, before the
    // collected bytes are moved out.
    fileconv::BlockWriter writer{ComPtr<sdk::IPacketStreamRecipient>(&collector)};
    const auto outcome = fileconv::ConvertDataChunk(fd.Get(), chunk, writer, [] { return false; });
    if (outcome != fileconv::ChunkOutcome::Completed || !writer.Finish()) {
      if (error) *error = "the capture could not be converted: " + path;
      return {};
    }
  }
  return std::move(collector.bytes);
}

std::vector<std::uint8_t> GeneratedStream(std::size_t transactions, std::uint64_t seed) {
  capturegen::CaptureWriter out;
  capturegen::GenerateBusTraffic(out, seed, transactions);
  return out.Bytes();
}

std::vector<std::uint8_t> PollingStream(std::size_t transactions) {
  capturegen::CaptureWriter out;
  capturegen::GenerateInNakPollingWithSof(out, transactions);
  return out.Bytes();
}

bool ParseOptionNumber(const std::string& text, std::uint64_t min, std::uint64_t max, std::uint64_t* out) {
  // The whole text must be a decimal number within min and max, both included: "12k" fails because
  // parsing stops at the k, and a number too big for 64 bits fails through `ec`. On failure *out
  // stays unchanged.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || value < min || value > max) return false;
  *out = value;
  return true;
}

bool PrepareFolder(const std::filesystem::path& folder, std::string* error) {
  struct stat st;
  // lstat does not follow a link, so a link to a folder is turned down by the S_ISDIR test. A
  // missing folder is made, but not its parents; an existing one is only checked, its mode never
  // changed.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (::mkdir(folder.c_str(), 0700) != 0 || ::lstat(folder.c_str(), &st) != 0) {
      if (error) *error = "cannot make the folder " + folder.string();
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    if (error) *error = "the folder must be yours and writable by you alone: " + folder.string();
    return false;
  }
  return true;
}

std::string RegisterWritesText(const std::vector<test::RegisterWrite>& writes) {
  std::string text;
  // The longest piece is "register " with ten digits and a colon, 20 characters, so 32 bytes are
  // enough.
  char piece[32];
  for (const auto& w : writes) {
    std::snprintf(piece, sizeof piece, "%s %u:", w.command ? "command" : "register", static_cast<unsigned>(w.number));
    text += piece;
    for (const std::uint8_t b : w.bytes) {
      std::snprintf(piece, sizeof piece, " %02x", static_cast<unsigned>(b));
      text += piece;
    }
    text += '\n';
  }
  // The closing line is there even when there are no writes, so a reader can tell an empty list
  // from a text cut short.
  return text + "end of writes\n";
}

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {
  test::UnitModelOptions o;
  o.serial = options_.serial;
  o.variant = options_.variant;
  o.vbusVoltageRaw = options_.vbusVoltageRaw;
  o.vbusCurrentRaw = options_.vbusCurrentRaw;
  model_ = test::UnitModel::Create(o);
  // Set before Start plugs the model in, so the unit shows up on the bus with its firmware already
  // running.
  model_->SetFirmwareRunning(true);
}

Simulator::~Simulator() {
  {
    // Feed holds this mutex during a tick, so the flag is set between ticks. The join must come
    // before the unplugging, so that the feeder no longer uses the model by then; after a failed
    // Start there is no thread to join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (feeder_.joinable()) feeder_.join();
  if (model_->plugged()) model_->Unplug();
  host_.reset();
}

bool Simulator::Start(std::string* error) {
  // A bad folder returns false before anything is created. Call Start only once: assigning to
  // feeder_ while it holds a running thread would terminate the program.
  if (!PrepareFolder(options_.folder, error)) return false;
  host_ = std::make_unique<usb::SocketBusHost>(bus_, options_.folder);
  model_->Plug(bus_, options_.path);
  feeder_ = std::thread([this] { Feed(); });
  return true;
}

void Simulator::Unplug() {
  if (model_->plugged()) model_->Unplug();
}

void Simulator::Replug() {
  if (model_->plugged()) return;
  model_->SetFirmwareRunning(true);  // a unit that comes back configured
  model_->Plug(bus_, options_.path);
}

// Gives the unit its stream while it captures, a slice every feed period; a new capture
// starts the stream from its beginning. A VBUS capture instead records the samples of the time
// that passed, while the current drawn wanders a little around its level.
void Simulator::Feed() {
  // At 1000000 bytes per second a slice is 1000000 * 50 / 1000 = 50000 bytes. Rates too low for
  // one byte per period are raised to 1.
  const std::uint64_t perSlice = std::max<std::uint64_t>(1, options_.bytesPerSecond * kFeedPeriod.count() / 1000);
  std::size_t pos = 0;
  bool wasCapturing = false;
  std::uint64_t tick = 0;
  auto last = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  // A time-out with stopping_ still false runs one tick; once stopping_ is set, the wait returns
  // true and the loop ends.
  while (!stop_.wait_for(lock, kFeedPeriod, [this] { return stopping_; })) {
    const auto now = std::chrono::steady_clock::now();
    // The time is measured, not taken as 50 ms, because the wait may end late and the VBUS samples
    // must cover the time that really passed.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last);
    last = now;
    ++tick;
    // tick is already 1 on the first round, so a level of 100 gives 101, 103, 102, 104, 102, 101,
    // 99, 100 and then repeats.
    model_->SetVbusRaw(options_.vbusVoltageRaw,
                       static_cast<std::uint16_t>(options_.vbusCurrentRaw + kCurrentWander[tick % std::size(kCurrentWander)]));
    if (model_->capturingVbus()) {
      model_->SampleVbus(elapsed);
      continue;
    }
    const bool capturing = model_->capturing();
    if (capturing && !wasCapturing) {
      pos = 0;
      fed_ = 0;
      packetsFed_ = 0;
      std::lock_guard hold(lastLock_);
      lastPacket_.clear();
    }
    wasCapturing = capturing;
    if (!capturing || options_.stream.empty()) continue;
    // Without loop, pos stays at the end and nothing more is fed until a new capture sets it back
    // to 0.
    if (pos >= options_.stream.size()) {
      if (!options_.loop) continue;
      pos = 0;
    }
    // Whole records only, so that a stop between two slices leaves no record cut short.
    const std::uint8_t* const data = options_.stream.data();
    const std::size_t end = options_.stream.size();
    // lastAt equal to `end` means that no packet has been found in this slice.
    std::size_t n = 0, packets = 0, lastAt = end, lastLength = 0;
    // The size is tested before each record, so a slice may run over by part of one: with perSlice
    // 100 and records of 60 bytes, n goes 0, 60, 120 and 120 bytes are fed.
    while (pos + n < end && (n < perSlice || n == 0)) {
      std::uint32_t length = 0, header = 0;
      if (!UsbDB::ParseAtomHeader(data + pos + n, end - pos - n, &length, &header)) {
        n = end - pos;  // a stream that ends inside a record: the rest as it is
        break;
      }
      if (UsbDB::AtomKindOf(data[pos + n], length - header) == UsbDB::kAtomPacket) {
        ++packets;
        // Only the bytes after the record's header are kept: a packet record of 20 bytes at offset
        // 200 with a 4-byte header gives lastAt 204 and lastLength 16.
        lastAt = pos + n + header;
        lastLength = length - header;
      }
      n += length;
    }
    // When the model does not take the slice, neither pos nor the counters move, so the next tick
    // offers the stream from the same place.
    if (!model_->FeedCaptured(std::span<const std::uint8_t>(data + pos, n))) continue;
    if (lastAt != end) {
      std::lock_guard hold(lastLock_);
      lastPacket_.assign(data + lastAt, data + lastAt + lastLength);
    }
    pos += n;
    fed_ += n;
    packetsFed_ += packets;
  }
}

// Returns a copy made under lastLock_, so the caller's bytes stay the same while Feed goes on.
std::vector<std::uint8_t> Simulator::lastPacketFed() const {
  std::lock_guard lock(lastLock_);
  return lastPacket_;
}

}  // namespace pelmor::unitsim
