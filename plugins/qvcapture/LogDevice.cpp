/*
 * Drives a capture unit over USB: vendor control transfers carry registers, commands and the
 * identity record, and a bulk IN pipe carries data to a reader thread. Opens are counted: the
 * first takes the handle, starts the thread and reads the identity if it is still unknown, and the
 * last close joins the thread before dropping the handle. Control writes are refused until the
 * identity has been read. ReadPipeAsync hands the thread one job at a time and WaitReadComplete
 * collects the result. Separate mutexes guard the open count, the handle, the read jobs, and the
 * identity together with the options.
 */
#include "plugins/qvcapture/LogDevice.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/qvcapture/SpeedProbe.h"
#include "plugins/qvcapture/UnitProtocol.h"

namespace pelmor::qvcapture {

namespace {

// With a pause between attempts but none before the first, a silent unit costs 19 pauses, 190 ms,
// on top of the transfers.
constexpr int kIdentityAttempts = 20;
constexpr auto kIdentityPause = std::chrono::milliseconds(10);
constexpr std::uint32_t kReadPiece = 64 * 1024;
constexpr std::size_t kEndpointsLooked = 10;

}  // namespace

// Splits the period into a decade and a leading digit, which must be 1, 2 or 5. For 0.0005 the
// logarithm is about -3.3, so the decade is -4 and the digit 5, giving 4 + 2 = 6. Further digits
// are dropped: 0.0025 gets code 8, as 0.002 does. One second is the single value of its decade
// with a code.
int SamplingCode(double p) {
  // The negated test also refuses NaN, for which p > 0 is false.
  if (!(p > 0) || !std::isfinite(p)) return -1;
  // A small allowance so that periods such as 0.001 s, which binary floating point holds a
  // hair below their value, land on their own decade and digit.
  const double d = std::floor(std::log10(p) + 1e-9);
  const int m = static_cast<int>(p * std::pow(10.0, -d) + 1e-9);
  const int decade = static_cast<int>(d);
  if (decade == 0 && m == 1) return 3;
  int base;
  switch (decade) {
    case -1: base = 0; break;
    case -4: base = 4; break;
    case -3: base = 7; break;
    case -2: base = 10; break;
    default: return -1;
  }
  switch (m) {
    case 1: return base;
    case 2: return base + 1;
    case 5: return base + 2;
    default: return -1;
  }
}

std::string VariantName(int variant) {
  if (variant == 0) return kDeviceTypeName;
  if (variant == 1) return std::string(kDeviceTypeName) + "-A";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s-%u", kDeviceTypeName, static_cast<unsigned>(variant));
  return buf;
}

std::string DisplayName(const std::string& serial, int variant) { return serial + "(" + VariantName(variant) + ")"; }

// The buffer stays the caller's and must live until the job is done. The abort mark is atomic
// because RunRead polls it without readMutex_; status and bytes are written before done is set
// under that mutex, so a waiter that sees done sees them too.
struct LogDevice::ReadJob {
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  std::atomic<bool> abort{false};
  bool done = false;  // guarded by readMutex_
  std::uint32_t status = 0;
  std::uint32_t bytes = 0;
};

bool CreateLogDevice(const LogDeviceParams& params, LogDevice** out) {
  return RCObject2<LogDevice, LogDeviceParams>::Create(out, params);
}

bool LogDevice::Setup(const LogDeviceParams& params) {
  backend_ = params.backend;
  device_ = params.device;
  path_ = params.device.path;
  for (char& c : path_)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  probe_ = params.probe;
  if (!probe_)
    probe_ = [](const std::string& path) { return TestUsbSpeed(&kUnitInterfaceClass, path.c_str()); };
  return backend_ != nullptr;
}

LogDevice::~LogDevice() {
  std::unique_lock lock(openMutex_);
  // Closes whatever the count is, since destroying a thread that is still joinable would terminate
  // the process.
  if (openCount_ > 0) CloseUnit(lock);
}

int LogDevice::openCount() const {
  std::lock_guard lock(openMutex_);
  return openCount_;
}

// The shared copy keeps the handle alive through a transfer even if CloseUnit drops the member
// meanwhile.
std::shared_ptr<usb::DeviceHandle> LogDevice::Handle() const {
  std::lock_guard lock(handleMutex_);
  return handle_;
}

bool LogDevice::Open() {
  std::lock_guard lock(openMutex_);
  // The count is taken back on failure, so that the next Open tries the unit again. Holding
  // openMutex_ throughout makes a second opener wait until the first has finished.
  if (openCount_++ == 0 && !OpenUnit()) {
    --openCount_;
    return false;
  }
  return true;
}

bool LogDevice::Close() {
  std::unique_lock lock(openMutex_);
  if (openCount_ > 0 && --openCount_ == 0) CloseUnit(lock);
  return true;
}

bool LogDevice::OpenUnit() {
  usb::Status status = usb::Status::Error;
  std::shared_ptr<usb::DeviceHandle> handle = backend_->Open(device_, &status);
  if (!handle || !HasCaptureEndpoint(*handle)) return false;
  {
    // The handle has to be in place before the thread starts, because ReaderLoop fetches it once
    // at its beginning.
    std::lock_guard lock(handleMutex_);
    handle_ = handle;
  }
  {
    std::lock_guard lock(readMutex_);
    // An earlier CloseUnit leaves this flag set, and the new thread would return at once.
    readerStop_ = false;
  }
  reader_ = std::thread([this] { ReaderLoop(); });
  bool unread;
  {
    std::lock_guard lock(stateMutex_);
    unread = variant_ == -1;
  }
  // A unit that does not answer still counts as open; the variant stays -1 and the next first open
  // asks again.
  if (unread) ReadIdentity();
  return true;
}

void LogDevice::CloseUnit(std::unique_lock<std::mutex>&) {
  std::shared_ptr<ReadJob> job;
  {
    // The marks come before the cancel, so that RunRead sees the cancelled transfer as an abort.
    // The handle is dropped only after the join, when the reader can no longer use it.
    std::lock_guard lock(readMutex_);
    readerStop_ = true;
    if (job_) job_->abort = true;
  }
  readChanged_.notify_all();
  if (auto h = Handle()) h->CancelTransfers();
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(handleMutex_);
  handle_.reset();
}

// The configuration descriptor must show bulk IN 0x86 among the first endpoints of interface 0,
// alternate setting 0.
bool LogDevice::HasCaptureEndpoint(usb::DeviceHandle& handle) {
  // The first request serves only to learn the total length, in bytes 2 and 3, with which the
  // whole configuration is then fetched.
  std::uint8_t head[9] = {};
  auto r = usb::GetDescriptor(handle, 2, 0, 0, head, kControlTimeoutMs);
  if (!r.ok() || r.transferred < 4 || head[1] != 2) return false;
  const std::uint16_t total = static_cast<std::uint16_t>(head[2] | (head[3] << 8));
  if (total < 9) return false;
  std::vector<std::uint8_t> all(total);
  r = usb::GetDescriptor(handle, 2, 0, 0, all, kControlTimeoutMs);
  if (!r.ok()) return false;
  all.resize(r.transferred);
  bool inInterface0 = false;
  std::size_t endpoints = 0;
  for (std::size_t pos = 0; pos + 2 <= all.size();) {
    const std::uint8_t len = all[pos];
    // A length of 0 would keep the walk in place for ever, and one reaching past the end would
    // lead to reads outside the buffer.
    if (len < 2 || pos + len > all.size()) break;
    const std::uint8_t type = all[pos + 1];
    if (type == 4 && len >= 9) {
      // Each interface descriptor restarts the search, so endpoints of other interfaces or
      // alternate settings are passed over.
      inInterface0 = all[pos + 2] == 0 && all[pos + 3] == 0;
      endpoints = 0;
    } else if (type == 5 && len >= 7 && inInterface0 && endpoints < kEndpointsLooked) {
      ++endpoints;
      if (all[pos + 2] == kCaptureEndpoint && (all[pos + 3] & 0x03) == 2) return true;
    }
    pos += len;
  }
  return false;
}

// The record holds the serial's length in byte 0, its characters from byte 1 and the variant in
// byte 9. A length outside 1 to 8 or an unprintable character leaves the placeholder serial, but
// the variant is still set, and with it control writes are let through.
void LogDevice::ReadIdentity() {
  {
    std::lock_guard lock(stateMutex_);
    serial_ = kUnreadSerial;
  }
  std::uint8_t record[16];
  bool got = false;
  for (int attempt = 0; attempt < kIdentityAttempts && !got; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kIdentityPause);
    std::memset(record, 0, sizeof record);
    got = ReadUnitControl(kRequestIdentity, record, sizeof record, kIdentityValue, 0) == 16;
  }
  if (!got) return;
  std::lock_guard lock(stateMutex_);
  const std::uint8_t n = record[0];
  if (n >= 1 && n <= 8) {
    bool printable = true;
    for (int i = 0; i < n; ++i) printable = printable && record[1 + i] >= 0x20 && record[1 + i] < 0x7F;
    if (printable) serial_.assign(reinterpret_cast<const char*>(record + 1), n);
  }
  variant_ = record[9] == 1 ? 1 : 0;
}

std::string LogDevice::GetSerialNumber() const {
  std::lock_guard lock(stateMutex_);
  return serial_;
}

int LogDevice::GetVariant() const {
  std::lock_guard lock(stateMutex_);
  return variant_;
}

// Answers 1 only when the whole length went out; a short transfer counts as failed.
int LogDevice::WriteUnitControl(std::uint8_t request, const void* data, std::uint16_t length, std::uint16_t value,
                                std::uint16_t index) {
  auto h = Handle();
  if (!h) return 0;
  // Nothing is written to a device that has not answered as a unit.
  if (GetVariant() == -1) return 0;
  std::vector<std::uint8_t> buf(length);
  // The reconnect request passes null with length 0, and memcpy must not be given a null pointer
  // even for no bytes.
  if (length) std::memcpy(buf.data(), data, length);
  const auto r = h->Control(usb::kVendorOut, request, value, index, buf, kControlTimeoutMs);
  return r.ok() && r.transferred == length ? 1 : 0;
}

// Returns the byte count, 0 on failure, so callers compare it with the length they need. There is
// no variant check here because ReadIdentity relies on this call while the variant is still -1.
int LogDevice::ReadUnitControl(std::uint8_t request, void* data, std::uint16_t length, std::uint16_t value,
                               std::uint16_t index) {
  auto h = Handle();
  if (!h) return 0;
  const auto r =
      h->Control(usb::kVendorIn, request, value, index, {static_cast<std::uint8_t*>(data), length}, kControlTimeoutMs);
  return r.ok() ? static_cast<int>(r.transferred) : 0;
}

bool LogDevice::WriteRegister(std::uint16_t reg, std::span<const std::uint8_t> bytes) {
  return WriteUnitControl(kRequestWriteRegister, bytes.data(), static_cast<std::uint16_t>(bytes.size()), reg, 0) != 0;
}

bool LogDevice::Command(std::uint16_t command, std::span<const std::uint8_t> bytes) {
  return WriteUnitControl(kRequestCommand, bytes.data(), static_cast<std::uint16_t>(bytes.size()), command, 0) != 0;
}

// Sends the low width bytes, lowest first: 0x1234 with width 2 goes out as 34 12. The width must
// not exceed 4, the size of the array.
bool LogDevice::WriteRegisterValue(std::uint16_t reg, std::uint32_t value, std::uint16_t width) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return WriteRegister(reg, std::span<const std::uint8_t>(bytes, width));
}

bool LogDevice::ReadRegister(std::uint16_t reg, std::uint8_t* out, std::uint16_t width) {
  return ReadUnitControl(kRequestReadRegister, out, width, reg, 0) == width;
}

bool LogDevice::ResetControlRegister() { return WriteRegisterValue(kRegControl, 0x84, 1); }

bool LogDevice::SetReconnectLine(bool level) {
  // The unit gives no answer worth reporting for the line: a pulse is only ever a hint to it,
  // so the caller is told the line was set whatever the transfer did.
  WriteUnitControl(kRequestReconnect, nullptr, 0, level ? 0 : 1, 0);
  return true;
}

bool LogDevice::ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) {
  std::uint8_t raw[4];
  if (!ReadRegister(kRegVbus, raw, 4)) return false;
  // The register holds two 16-bit values, low byte first: voltage, then current.
  if (millivolts) *millivolts = VbusMillivolts(static_cast<std::uint16_t>(raw[0] | (raw[1] << 8)));
  if (milliamperes) *milliamperes = VbusMilliamperes(static_cast<std::uint16_t>(raw[2] | (raw[3] << 8)));
  return true;
}

// Asks the unit for its link first and probes the port speed only when there is one. On success
// the error flags are left untouched.
bool LogDevice::CheckConnection(std::int32_t* errorFlags) {
  std::uint8_t link[2];
  if (!ReadRegister(kRegLink, link, 2) || (link[0] == 0xFF && link[1] == 0xFF)) {
    if (errorFlags) *errorFlags = kErrorNoLink;
    return false;
  }
  if ((probe_(path_) & 0xFFFF) == 0x101) {
    if (errorFlags) *errorFlags = kErrorFullSpeedPort;
    return false;
  }
  return true;
}

std::uint8_t LogDevice::OptionBits() const {
  std::lock_guard lock(stateMutex_);
  return static_cast<std::uint8_t>((options_.overrun ? kControlOverrun : 0) | (options_.hiresTime ? kControlHires : 0) |
                                   (options_.forceHighSpeed ? kControlForceHighSpeed : 0));
}

bool LogDevice::SetCaptureOptions(const sdk::CaptureOptions* options) {
  if (!options) return false;
  {
    // The lock ends before the register write, which takes stateMutex_ again in OptionBits and
    // GetVariant and would deadlock. The options are kept even if the write fails, so the next
    // start sends them.
    std::lock_guard lock(stateMutex_);
    options_ = *options;
  }
  return WriteRegisterValue(kRegControl, OptionBits(), 1);
}

// Writes the mode, reads it back and writes it again; the value read and the outcome of that read
// are ignored, and both writes must succeed.
bool LogDevice::SetMode(std::uint8_t mode) {
  if (!WriteRegisterValue(kRegMode, mode, 1)) return false;
  std::uint8_t ignored;
  ReadRegister(kRegMode, &ignored, 1);
  return WriteRegisterValue(kRegMode, mode, 1);
}

// The mode register is put back to kModeUsb even after a failure, so that the unit is not left in
// kModeChanging. Since this overwrites the mode, StartStopCapture calls SetMode after setting the
// period.
bool LogDevice::WriteSamplingCode(std::uint8_t code) {
  bool ok = WriteRegisterValue(kRegMode, kModeChanging, 1);
  if (ok) ok = WriteRegisterValue(kRegSampling, code, 1);
  return WriteRegisterValue(kRegMode, kModeUsb, 1) && ok;
}

bool LogDevice::SetSamplingPeriod(double seconds) {
  const int code = SamplingCode(seconds);
  if (code < 0) return false;
  return WriteSamplingCode(static_cast<std::uint8_t>(code));
}

// Mode 0 stops, 1 captures USB, with VBUS mixed in if the options ask for it, and 2 captures VBUS
// alone.
bool LogDevice::StartStopCapture(std::int32_t mode) {
  if (mode < 0 || mode > 2) return false;
  sdk::CaptureOptions options;
  int lastMode;
  {
    // Works on a copy, because the register writes below take stateMutex_ themselves.
    std::lock_guard lock(stateMutex_);
    options = options_;
    lastMode = lastMode_;
  }
  if (mode == 1) {
    if (!SetSamplingPeriod(options.vbusSamplingRate)) return false;
    if (!SetMode(options.mixedVbus ? kModeMixed : kModeUsb)) return false;
  } else if (mode == 2) {
    if (!SetSamplingPeriod(options.vbusSamplingRate)) return false;
    if (!SetMode(kModeVbus)) return false;
  }
  bool ok = true;
  // The run/stop command is left out only when a VBUS capture is being stopped.
  if (!(mode == 0 && lastMode == 2)) {
    const std::uint8_t runStop = mode == 0 ? 1 : 0;
    ok = Command(kCommandRunStop, std::span<const std::uint8_t>(&runStop, 1));
    if (!ok && mode != 0) return false;
  }
  // A stop goes on past a failed announcement: the stop bit is what ends the recording, and a
  // unit left recording would fill its buffer behind a capture the program shows as stopped.
  // It answers false all the same, and the last mode stays, so that the stop can be asked again.
  ok = WriteRegisterValue(kRegControl, OptionBits() | (mode == 0 ? kControlStop : kControlStart), 1) && ok;
  // Puts the sampling code back to 0, the 0.1 s period, and the mode back to USB; a failure here
  // does not change the answer.
  if (mode == 0) WriteSamplingCode(0);
  if (!ok) return false;
  std::lock_guard lock(stateMutex_);
  lastMode_ = mode;
  return true;
}

bool LogDevice::IsCapturing() {
  std::uint8_t status;
  // Read back, the control register gives status bits. A failed read also answers false, so false
  // does not prove that the unit is idle.
  return ReadRegister(kRegControl, &status, 1) && (status & kStatusCapturing) != 0;
}

bool LogDevice::HasStopError() {
  std::uint8_t status;
  return ReadRegister(kRegControl, &status, 1) && (status & kStatusStopError) != 0;
}

bool LogDevice::SetFilterTable(const sdk::CaptureFilterParams* filter) {
  if (!filter) return false;
  if (!WriteRegisterValue(kRegSofFilter, filter->DontCaptureSOF ? 1 : 0, 1)) return false;
  // One bit per kind of transaction: leaving out IN NAKs and PINGs gives 0x10 + 0x80 = 0x90.
  const std::uint8_t nak = static_cast<std::uint8_t>(
      (filter->DontCaptureInNak ? 0x10 : 0) | (filter->DontCaptureOutNak ? 0x20 : 0) |
      (filter->DontCaptureSetupNak ? 0x40 : 0) | (filter->DontCapturePing ? 0x80 : 0));
  if (!WriteRegisterValue(kRegNakFilter, nak, 1)) return false;
  for (std::uint16_t a = 0; a < sdk::CaptureFilterParams::kAddressCount; ++a) {
    const auto& masks = filter->addrEndp[a];
    // The registers take the complement of the masks, two bytes per address: 0x0001 is sent as
    // 0xFFFE. A failure part way leaves the earlier addresses already written.
    if (!WriteRegisterValue(static_cast<std::uint16_t>(kRegInMaskBase + 2 * a), static_cast<std::uint16_t>(~masks.in), 2))
      return false;
    if (!WriteRegisterValue(static_cast<std::uint16_t>(kRegOutMaskBase + 2 * a), static_cast<std::uint16_t>(~masks.out),
                            2))
      return false;
  }
  return true;
}

bool LogDevice::SetTriggerConditions(const sdk::TriggerSettingRecord* record) {
  return record && ProgramTriggers(*record, *this);
}

bool LogDevice::ClearTriggerConditions() { return ClearTriggers(*this); }

bool LogDevice::GetBufferedBytes(std::uint32_t* count) {
  std::uint8_t raw[4];
  if (ReadUnitControl(kRequestBuffered, raw, 4, 8, 0) != 4) return false;
  if (count)
    *count = static_cast<std::uint32_t>(raw[0]) | (static_cast<std::uint32_t>(raw[1]) << 8) |
             (static_cast<std::uint32_t>(raw[2]) << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
  return true;
}

bool LogDevice::RequestUpload(std::uint32_t count) {
  const std::uint8_t raw[4] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                               static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  return Command(kCommandUpload, raw);
}

// Queues the read and returns at once; the buffer and the overlapped record must stay valid until
// the read has been collected.
std::uint32_t LogDevice::ReadPipeAsync(void* buffer, std::uint32_t length, std::uint32_t* transferred,
                                       sdk::OVERLAPPED* overlapped) {
  if (transferred) *transferred = 0;
  if (!overlapped || (!buffer && length)) return kReadGeneralFailure;
  if (!Handle()) return kReadInvalidHandle;
  auto job = std::make_shared<ReadJob>();
  job->buffer = static_cast<std::uint8_t*>(buffer);
  job->length = length;
  {
    std::lock_guard lock(readMutex_);
    if (job_ || readerStop_) return kReadGeneralFailure;  // one read at a time
    job_ = job;
    // The reader clears job_ when it finishes, while current_ keeps the result for a later wait
    // until the next read replaces it.
    current_ = job;
  }
  // Serves as an identity mark that WaitReadComplete compares with the current job.
  overlapped->pluginState = job.get();
  overlapped->status = sdk::kReadPending;
  overlapped->bytesTransferred = 0;
  readChanged_.notify_all();
  return sdk::kReadPending;
}

// A wait that times out leaves the read running and the status pending, so it can be repeated.
// False also covers a finished read that failed, whose status and byte count are filled in.
bool LogDevice::WaitReadComplete(sdk::OVERLAPPED* overlapped, std::uint32_t timeoutMs, std::uint32_t* bytes) {
  if (!overlapped) return false;
  std::unique_lock lock(readMutex_);
  auto job = current_;
  if (!job || overlapped->pluginState != job.get()) return false;
  auto done = [&] { return job->done; };
  if (timeoutMs == sdk::kInfiniteTimeout)
    readChanged_.wait(lock, done);
  else if (!readChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
    return false;
  overlapped->status = job->status;
  overlapped->bytesTransferred = job->bytes;
  if (bytes) *bytes = job->bytes;
  return job->status == 0;
}

// Only asks for the end and does not wait for it; the result is still collected with
// WaitReadComplete. The mark is set before the cancel, so that the read ends as aborted and not as
// a general failure.
bool LogDevice::AbortRead() {
  {
    std::lock_guard lock(readMutex_);
    if (job_) job_->abort = true;
  }
  if (auto h = Handle()) {
    h->CancelTransfers();
    h->ClearHalt(kCaptureEndpoint, kControlTimeoutMs);
  }
  return true;
}

void LogDevice::ReaderLoop() {
  auto handle = Handle();
  for (;;) {
    std::shared_ptr<ReadJob> job;
    {
      std::unique_lock lock(readMutex_);
      readChanged_.wait(lock, [&] { return readerStop_ || job_; });
      // A job still queued at the stop is taken and finished as aborted, since a waiter without a
      // time limit would otherwise not wake.
      if (!job_ && readerStop_) return;
      job = job_;
      if (readerStop_) job->abort = true;
    }
    // Runs without readMutex_, so that aborts and waits can get in during a transfer.
    RunRead(*job, *handle);
    {
      std::lock_guard lock(readMutex_);
      job->done = true;
      job_.reset();
    }
    readChanged_.notify_all();
  }
}

// Reads in pieces of at most kReadPiece bytes, each in slices of kReadSliceMs so that an abort
// is seen promptly; a short piece ends the read.
void LogDevice::RunRead(ReadJob& job, usb::DeviceHandle& handle) {
  std::uint32_t pos = 0;
  job.status = 0;
  // A read of 150000 bytes goes out as pieces of 65536, 65536 and 18928.
  while (pos < job.length) {
    if (job.abort) {
      job.status = kReadAborted;
      break;
    }
    const std::uint32_t piece = std::min(kReadPiece, job.length - pos);
    const auto r = handle.Bulk(kCaptureEndpoint, {job.buffer + pos, piece}, kReadSliceMs);
    // Bytes that arrive with a timeout or an error count too, capped at the piece so that the
    // position stays within the buffer.
    pos += static_cast<std::uint32_t>(std::min<std::size_t>(r.transferred, piece));
    if (r.status == usb::Status::Ok) {
      if (r.transferred < piece) break;
      continue;
    }
    // A silent pipe is no error: the read goes on with the remaining length until data, an abort
    // or a failure ends it.
    if (r.status == usb::Status::Timeout) continue;
    if (r.status == usb::Status::Cancelled && job.abort) {
      job.status = kReadAborted;
    } else if (r.status == usb::Status::NoDevice) {
      job.status = kReadNoDevice;
    } else {
      job.status = kReadGeneralFailure;
    }
    break;
  }
  job.bytes = pos;
}

}  // namespace pelmor::qvcapture
