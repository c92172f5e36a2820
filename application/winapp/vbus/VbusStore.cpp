#include "application/winapp/vbus/VbusStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "application/winapp/foundation/Sha1.h"
#include "application/winapp/foundation/streams/MappedFileWriter.h"
#include "application/winapp/foundation/streams/Tlv.h"
#include "platform/win/file.h"
#include "platform/win/replacing_file.h"

namespace win = pelmor::win;

// {0D4347D3-8DAF-4C60-8E0F-0B4BCEFD6403} in its binary form.
const std::uint8_t kVbusFileSignature[16] = {0xD3, 0x47, 0x43, 0x0D, 0xAF, 0x8D, 0x60, 0x4C,
                                             0x8E, 0x0F, 0x0B, 0x4B, 0xCE, 0xFD, 0x64, 0x03};
// Fixed once for this program (doc/formats.md). It makes the digest a check against damage,
// not against deliberate change.
const std::uint8_t kVbusDigestConstant[16] = {0x50, 0x6C, 0x6D, 0x72, 0x2D, 0x56, 0x42, 0x55,
                                              0x53, 0x2D, 0x6C, 0x6F, 0x67, 0x2D, 0x76, 0x31};

namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorCancelled = 1223;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kRecordsOffset = 40;
constexpr std::uint32_t kMinFileSize = 48;

constexpr std::uint64_t kCacheSamples = 0x10000;  // decoded at a time
constexpr std::uint64_t kCacheBehind = 0x400;      // of them before the asked index

// 10^e; the powers up to 10^22 are exact doubles, taken from a table (time conversions run
// once per sample when a graph is drawn).
double Pow10(int e) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (e >= 0 && e <= 22) return kExact[e];
  return std::pow(10.0, e);
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint64_t PageSize() {
  static const std::uint64_t size = std::uint64_t(sysconf(_SC_PAGESIZE));
  return size;
}

// Extends fd to size with real blocks, so that a full disk shows here and never as a fault
// while writing through a mapping. 0 or a Win32 error.
std::uint32_t Reserve(int fd, std::uint64_t size) {
  int e = posix_fallocate(fd, 0, off_t(size));
  if (e == EINVAL || e == EOPNOTSUPP) e = ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
  return e == 0 ? 0 : win::Win32ErrorFromErrno(e);
}

bool ReadAll(int fd, std::uint64_t offset, void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = pread(fd, p, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += std::uint64_t(n);
    count -= std::size_t(n);
  }
  return true;
}

bool WriteAll(int fd, std::uint64_t offset, const void* buffer, std::size_t count) {
  auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = pwrite(fd, p, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += std::uint64_t(n);
    count -= std::size_t(n);
  }
  return true;
}

bool WriteAllAppend(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t count = text.size();
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= std::size_t(n);
  }
  return true;
}

// The same file: by device and inode when both exist, else by absolute path.
bool IsSameFilePath(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return win::AbsolutePath(a) == win::AbsolutePath(b);
}

void AppendFixed(std::string* out, double v, int decimals) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  out->append(buffer, r.ptr);
}

// Bits needed for the upper half of a 64-bit count: the shift that brings it into 32 bits.
int ProgressShift(std::uint64_t count) {
  int s = 0;
  for (std::uint64_t high = count >> 32; high != 0; high >>= 1) ++s;
  return s;
}

}  // namespace

// ---- SamplingInterval ----

void SamplingInterval::SetSeconds(double s) {
  if (s == 0) {
    mantissa = 0;
    exponent = 0;
    return;
  }
  exponent = std::int16_t(std::floor(std::log10(s) + 0.1));
  mantissa = std::uint16_t(std::floor(s * Pow10(-exponent) + 0.1));
}

double SamplingInterval::Seconds() const { return mantissa * Pow10(exponent); }

double SamplingInterval::MulPeriod(double x) const {
  if (exponent < 0) return x * mantissa / Pow10(-exponent);
  return x * mantissa * Pow10(exponent);
}

double SamplingInterval::DivPeriod(double x) const {
  if (mantissa == 0) return 0;
  if (exponent < 0) return x * Pow10(-exponent) / mantissa;
  return x / Pow10(exponent) / mantissa;
}

bool DecodeVbusSample(const std::uint8_t* sample, double* volts, double* amperes) {
  if (sample[0] != kVbusSampleTag0 || sample[1] != kVbusSampleTag1) return false;
  unsigned v = (sample[2] | unsigned(sample[3]) << 8) & 0x3FF;
  unsigned i = (sample[4] | unsigned(sample[5]) << 8) & 0x3FF;
  *volts = v * 8.0 / 1023.0;
  *amperes = (double(i) - 511.0) / 517.1717171717172;
  return true;
}

std::uint64_t VbusByteLimit(std::uint64_t seconds, const SamplingInterval& interval) {
  const std::uint64_t cap = VbusStore::kWorkFileCap;
  if (seconds == 0) return cap;
  std::uint64_t perSecond = std::uint64_t(interval.DivPeriod(1) + 0.1);
  if (perSecond == 0) return cap;
  if (seconds > (cap / kVbusSampleSize) / perSecond) return cap;  // beyond the cap anyway
  return (seconds * perSecond + 1) * kVbusSampleSize;
}

std::string VbusRelativeTimeText(const SamplingInterval& interval, std::uint64_t index) {
  std::uint64_t t = std::uint64_t(std::int64_t(interval.MulPeriod(10000) + 0.1)) * index;  // 0.1 ms
  char text[96];
  std::snprintf(text, sizeof text, "%lluh %02um %02us %03ums %1u", static_cast<unsigned long long>(t / 36000000),
                unsigned(t / 600000 % 60), unsigned(t / 10000 % 60), unsigned(t / 10 % 1000), unsigned(t % 10));
  return text;
}

namespace {

void AppendCsvLine(std::string* line, const SamplingInterval& interval, std::uint64_t index, double volts,
                   double amperes) {
  int decimals = interval.exponent < 0 ? -interval.exponent : 1;
  AppendFixed(line, interval.MulPeriod(double(index)), decimals);
  *line += ',';
  AppendFixed(line, volts, 3);
  *line += ',';
  AppendFixed(line, amperes * 1000, 1);
  *line += ',';
  AppendFixed(line, volts * amperes, 3);
  *line += "\r\n";
}

// The CSV lines of a whole export: the voltage and current texts of every raw reading made once,
// and the time from integer digits where they equal the fixed-point text of the time in seconds.
class CsvLineWriter {
 public:
  explicit CsvLineWriter(const SamplingInterval& interval) : interval_(interval) {
    decimals_ = interval.exponent < 0 ? -interval.exponent : 1;
    integerTime_ = interval.exponent >= -15 && interval.exponent <= 15;
    multiplier_ = interval.mantissa;
    for (int e = 0; e < interval.exponent && integerTime_; ++e) multiplier_ *= 10;
    for (unsigned raw = 0; raw < 1024; ++raw) {
      double v, a;
      DecodeVbusRaw(std::uint16_t(raw), std::uint16_t(raw), &v, &a);
      std::string text;
      AppendFixed(&text, v, 3);
      volts_[raw] = "," + text;
      text.clear();
      AppendFixed(&text, a * 1000, 1);
      milliamps_[raw] = "," + text + ",";
    }
  }

  void Append(std::string* out, std::uint64_t index, std::uint16_t voltage, std::uint16_t current) {
    AppendTime(out, index);
    out->append(volts_[voltage & 0x3FF]);
    out->append(milliamps_[current & 0x3FF]);
    double v, a;
    DecodeVbusRaw(voltage, current, &v, &a);
    AppendFixed(out, v * a, 3);
    out->append("\r\n", 2);
  }

 private:
  void AppendTime(std::string* out, std::uint64_t index) {
    // index x mantissa below 2^40 keeps the double's error far below half of the last digit,
    // so the digits of the integer are the digits of the rounded seconds.
    if (integerTime_ && index < (std::uint64_t(1) << 40) / (multiplier_ ? multiplier_ : 1)) {
      const std::uint64_t n = index * multiplier_;
      char digits[32];
      auto r = std::to_chars(digits, digits + sizeof digits, n);
      const int length = int(r.ptr - digits);
      if (interval_.exponent >= 0) {
        out->append(digits, std::size_t(length));
        out->append(".0", 2);
        return;
      }
      if (length <= decimals_) {
        out->append("0.", 2);
        out->append(std::size_t(decimals_ - length), '0');
        out->append(digits, std::size_t(length));
      } else {
        out->append(digits, std::size_t(length - decimals_));
        out->push_back('.');
        out->append(digits + (length - decimals_), std::size_t(decimals_));
      }
      return;
    }
    AppendFixed(out, interval_.MulPeriod(double(index)), decimals_);
  }

  SamplingInterval interval_;
  int decimals_ = 1;
  bool integerTime_ = false;
  std::uint64_t multiplier_ = 1;
  std::string volts_[1024];
  std::string milliamps_[1024];
};

}  // namespace

std::string VbusCsvLineRaw(const SamplingInterval& interval, std::uint64_t index, std::uint16_t voltage,
                           std::uint16_t current) {
  std::string line;
  CsvLineWriter(interval).Append(&line, index, voltage, current);
  return line;
}

std::string VbusCsvLine(const SamplingInterval& interval, std::uint64_t index, double volts, double amperes) {
  std::string line;
  AppendCsvLine(&line, interval, index, volts, amperes);
  return line;
}

// ---- VbusStore ----

VbusStore::VbusStore() = default;

VbusStore::~VbusStore() { Close(); }

void VbusStore::ResetHeader() {
  version_ = 1;
  comment_.clear();
  interval_ = {};
  startTime_ = 0;
  kept_.clear();
}

void VbusStore::Close() {
  DestroySampleCache();
  ResetSummary();
  Unmap(&writeView_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  workPath_.clear();
  fileBacked_ = false;
  fileSize_ = 0;
  headerSize_ = 0;
  sampleBytes_ = 0;
}

std::uint32_t VbusStore::CreateWork(const std::string& folder) {
  Close();
  ResetHeader();
  std::string path;
  int fd = -1;
  std::uint32_t e = win::CreateTempFile(folder, "vbl", &path, &fd);
  if (e != 0) return e;
  unlink(path.c_str());  // a work file of a new log lives only as long as it is open
  e = Reserve(fd, kInitialWorkSize);
  if (e != 0) {
    close(fd);
    return e;
  }
  fd_ = fd;
  fileSize_ = kInitialWorkSize;
  headerSize_ = kNewHeaderSize;
  sampleBytes_ = 0;
  fileBacked_ = false;
  byteLimit_ = ~std::uint64_t{0};
  limitReached_ = false;
  return 0;
}

bool VbusStore::MapWindow(std::uint64_t offset, bool writable, View* view) const {
  std::uint64_t start = offset / PageSize() * PageSize();
  if (fd_ < 0 || start >= fileSize_) return false;
  std::size_t length = std::size_t(std::min<std::uint64_t>(fileSize_ - start, kWindowSize));
  void* p = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, off_t(start));
  if (p == MAP_FAILED) return false;
  view->base = static_cast<std::uint8_t*>(p);
  view->offset = start;
  view->size = length;
  return true;
}

void VbusStore::Unmap(View* view) {
  if (view->base) munmap(view->base, view->size);
  *view = View{};
}

std::uint32_t VbusStore::GrowWorkFile() {
  Unmap(&writeView_);
  std::uint64_t s = fileSize_;
  std::uint64_t next = std::min(s + std::min<std::uint64_t>(s, 0x10000000), cap_);
  if (next <= s) return kErrorFileTooLarge;
  std::uint32_t e = Reserve(fd_, next);
  if (e != 0) return e;
  fileSize_ = next;
  return 0;
}

std::uint32_t VbusStore::GetWriteWindow(std::uint8_t** window, std::uint32_t* error) {
  *error = 0;
  if (fd_ < 0) {
    *error = kErrorAccessDenied;
    return 0;
  }
  std::uint64_t p = std::uint64_t(headerSize_) + sampleBytes_;
  if (writeView_.base && (p < writeView_.offset || p >= writeView_.offset + writeView_.size)) Unmap(&writeView_);
  if (!writeView_.base) {
    if (p >= fileSize_) {
      *error = GrowWorkFile();
      if (*error != 0) return 0;
    }
    if (!MapWindow(p, true, &writeView_)) {
      *error = win::Win32ErrorFromErrno(errno);
      if (*error == 0) *error = kErrorAccessDenied;
      return 0;
    }
  }
  *window = writeView_.base + (p - writeView_.offset);
  return std::uint32_t(writeView_.offset + writeView_.size - p);
}

bool VbusStore::CommitSamples(std::uint64_t n) {
  if (limitReached_) return false;
  bool more = true;
  if (sampleBytes_ + n >= byteLimit_) {
    n = byteLimit_ - sampleBytes_;
    limitReached_ = true;
    more = false;
  }
  const std::uint64_t before = SampleCount();
  sampleBytes_ += n;
  // While the summary has caught up, it follows the samples as they arrive.
  if (summarised_ == before) SummariseCommitted(before, SampleCount());
  return more;
}

// ---- summary ----

void DecodeVbusRaw(std::uint16_t voltage, std::uint16_t current, double* volts, double* amperes) {
  const std::uint8_t raw[6] = {kVbusSampleTag0,         kVbusSampleTag1,
                               std::uint8_t(voltage),   std::uint8_t(voltage >> 8),
                               std::uint8_t(current),   std::uint8_t(current >> 8)};
  DecodeVbusSample(raw, volts, amperes);
}

void VbusStore::ResetSummary() {
  summary_.clear();
  summary_.shrink_to_fit();
  summarised_ = 0;
  pending_ = VbusReadingFold{};
}

void VbusReadingFold::Add(std::uint16_t v, std::uint16_t i) {
  // Power grows with v x (i - 511); equal keys of different pairs compare their products.
  const std::int32_t key = std::int32_t(v) * (std::int32_t(i) - 511);
  VbusBlockSummary& b = range;
  if (!b.Valid()) {
    b = {v, v, i, i, v, i, v, i};
    minKey = maxKey = key;
    return;
  }
  b.vMin = std::min(b.vMin, v);
  b.vMax = std::max(b.vMax, v);
  b.iMin = std::min(b.iMin, i);
  b.iMax = std::max(b.iMax, i);
  auto power = [](std::uint16_t pv, std::uint16_t pi) {
    double volts, amperes;
    DecodeVbusRaw(pv, pi, &volts, &amperes);
    return volts * amperes;
  };
  // (A pair equal to the kept one changes nothing: steady readings repeat it sample after sample.)
  if (key < minKey || (key == minKey && (v != b.pMinV || i != b.pMinI) && power(v, i) < power(b.pMinV, b.pMinI))) {
    minKey = key;
    b.pMinV = v;
    b.pMinI = i;
  }
  if (key > maxKey || (key == maxKey && (v != b.pMaxV || i != b.pMaxI) && power(v, i) > power(b.pMaxV, b.pMaxI))) {
    maxKey = key;
    b.pMaxV = v;
    b.pMaxI = i;
  }
}

void VbusReadingFold::Merge(const VbusBlockSummary& block) {
  if (!block.Valid()) return;
  auto key = [](std::uint16_t v, std::uint16_t i) { return std::int32_t(v) * (std::int32_t(i) - 511); };
  auto power = [](std::uint16_t v, std::uint16_t i) {
    double volts, amperes;
    DecodeVbusRaw(v, i, &volts, &amperes);
    return volts * amperes;
  };
  VbusBlockSummary& b = range;
  if (!b.Valid()) {
    b = block;
    minKey = key(block.pMinV, block.pMinI);
    maxKey = key(block.pMaxV, block.pMaxI);
    return;
  }
  b.vMin = std::min(b.vMin, block.vMin);
  b.vMax = std::max(b.vMax, block.vMax);
  b.iMin = std::min(b.iMin, block.iMin);
  b.iMax = std::max(b.iMax, block.iMax);
  // The block's extreme pairs compete as its samples would one by one.
  const std::int32_t low = key(block.pMinV, block.pMinI), high = key(block.pMaxV, block.pMaxI);
  if (low < minKey || (low == minKey && power(block.pMinV, block.pMinI) < power(b.pMinV, b.pMinI))) {
    minKey = low;
    b.pMinV = block.pMinV;
    b.pMinI = block.pMinI;
  }
  if (high > maxKey || (high == maxKey && power(block.pMaxV, block.pMaxI) > power(b.pMaxV, b.pMaxI))) {
    maxKey = high;
    b.pMaxV = block.pMaxV;
    b.pMaxI = block.pMaxI;
  }
}

std::size_t VbusStore::ReadRaw(std::uint64_t first, std::size_t count, VbusRawReading* out) const {
  const std::uint64_t total = SampleCount();
  if (fd_ < 0 || first >= total) return 0;
  count = std::size_t(std::min<std::uint64_t>(count, total - first));
  constexpr std::size_t kChunk = 4096;
  std::vector<std::uint8_t> buffer(kVbusSampleSize * std::min(count, kChunk));
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = std::min<std::size_t>(count - done, kChunk);
    const off_t at = off_t(std::uint64_t(headerSize_) + (first + done) * kVbusSampleSize);
    if (pread(fd_, buffer.data(), n * kVbusSampleSize, at) != ssize_t(n * kVbusSampleSize)) break;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t* s = buffer.data() + k * kVbusSampleSize;
      VbusRawReading& r = out[done + k];
      if (s[0] == kVbusSampleTag0 && s[1] == kVbusSampleTag1) {
        r.voltage = std::uint16_t((s[2] | s[3] << 8) & 0x3FF);
        r.current = std::uint16_t((s[4] | s[5] << 8) & 0x3FF);
      } else {
        r.voltage = 0xFFFF;
        r.current = 0;
      }
    }
    done += n;
  }
  return done;
}

void VbusStore::SummariseSamples(const std::uint8_t* s, std::uint64_t n) {
  while (n > 0) {
    const std::uint64_t m = std::min<std::uint64_t>(n, kSummaryBlock - summarised_ % kSummaryBlock);
    for (const std::uint8_t* end = s + m * kVbusSampleSize; s != end; s += kVbusSampleSize)
      if (s[0] == kVbusSampleTag0 && s[1] == kVbusSampleTag1)
        pending_.Add(std::uint16_t((s[2] | s[3] << 8) & 0x3FF), std::uint16_t((s[4] | s[5] << 8) & 0x3FF));
    summarised_ += m;
    n -= m;
    if (summarised_ % kSummaryBlock == 0) {
      summary_.push_back(pending_.range);
      pending_ = VbusReadingFold{};
    }
  }
}

void VbusStore::SummariseCommitted(std::uint64_t from, std::uint64_t to) {
  std::uint64_t k = from;
  while (k < to) {
    const std::uint64_t o = std::uint64_t(headerSize_) + k * kVbusSampleSize;
    const std::uint64_t viewEnd = writeView_.offset + writeView_.size;
    if (writeView_.base && o >= writeView_.offset && o + kVbusSampleSize <= viewEnd) {
      // The samples the write window holds, in one run.
      const std::uint64_t n = std::min<std::uint64_t>(to - k, (viewEnd - o) / kVbusSampleSize);
      SummariseSamples(writeView_.base + (o - writeView_.offset), n);
      k += n;
    } else {
      std::uint8_t s[kVbusSampleSize] = {};
      if (pread(fd_, s, sizeof s, off_t(o)) != ssize_t(sizeof s)) std::memset(s, 0, sizeof s);
      SummariseSamples(s, 1);
      ++k;
    }
  }
}

std::uint64_t VbusStore::EnsureSummary() {
  const std::uint64_t complete = SampleCount() / kSummaryBlock * kSummaryBlock;
  // Read in runs of whole blocks (reading is cheaper than faulting in a mapping page by page).
  constexpr std::uint64_t kRun = 1024 * kSummaryBlock;
  std::vector<std::uint8_t> buffer;
  while (summarised_ < complete) {
    const std::uint64_t n = std::min(complete - summarised_, kRun);
    buffer.resize(std::size_t(n * kVbusSampleSize));
    const off_t at = off_t(std::uint64_t(headerSize_) + summarised_ * kVbusSampleSize);
    if (pread(fd_, buffer.data(), buffer.size(), at) != ssize_t(buffer.size())) {
      SummariseCommitted(summarised_, summarised_ + 1);  // sample by sample (unreadable ones count as invalid)
      continue;
    }
    SummariseSamples(buffer.data(), n);
  }
  return summary_.size();
}

std::uint32_t VbusStore::Append(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0 && !limitReached_) {
    std::uint8_t* window = nullptr;
    std::uint32_t error = 0;
    std::uint32_t room = GetWriteWindow(&window, &error);
    if (room == 0) return error;
    std::size_t n = std::min<std::size_t>(room, count);
    std::memcpy(window, bytes, n);
    CommitSamples(n);
    bytes += n;
    count -= n;
  }
  return 0;
}

void VbusStore::DestroySampleCache() {
  cache_.clear();
  cache_.shrink_to_fit();
  cacheFirst_ = 0;
}

bool VbusStore::GetSample(std::uint64_t index, double* volts, double* amperes) {
  const CacheItem* item = CachedItem(index);
  if (!item || item->voltage == 0xFFFF) return false;
  std::uint8_t raw[6] = {kVbusSampleTag0,
                         kVbusSampleTag1,
                         std::uint8_t(item->voltage),
                         std::uint8_t(item->voltage >> 8),
                         std::uint8_t(item->current),
                         std::uint8_t(item->current >> 8)};
  return DecodeVbusSample(raw, volts, amperes);
}

const VbusStore::CacheItem* VbusStore::CachedItem(std::uint64_t index) {
  std::uint64_t count = SampleCount();
  if (index >= count) return nullptr;
  if (!cache_.empty() && (index < cacheFirst_ || index - cacheFirst_ >= cache_.size())) DestroySampleCache();
  if (cache_.empty()) {
    std::uint64_t o = std::uint64_t(headerSize_) + index * kVbusSampleSize;
    View view;
    if (!MapWindow(o, false, &view)) return nullptr;
    std::uint64_t viewEnd = view.offset + view.size;
    if (o + kVbusSampleSize > viewEnd) {
      Unmap(&view);
      return nullptr;
    }
    std::uint64_t first =
        view.offset <= headerSize_ ? 0 : (view.offset - headerSize_ + kVbusSampleSize - 1) / kVbusSampleSize;
    std::uint64_t end = std::min<std::uint64_t>((viewEnd - headerSize_) / kVbusSampleSize, count);
    // A slice of the window around the index is decoded: a random page then costs a small
    // fraction of a window, and reading forward still decodes each sample once.
    first = std::max(first, index > kCacheBehind ? index - kCacheBehind : 0);
    end = std::min(end, first + kCacheSamples);
    cache_.resize(std::size_t(end - first));
    for (std::uint64_t i = first; i < end; ++i) {
      const std::uint8_t* s = view.base + (headerSize_ + i * kVbusSampleSize - view.offset);
      CacheItem& item = cache_[std::size_t(i - first)];
      if (s[0] == kVbusSampleTag0 && s[1] == kVbusSampleTag1) {
        item.voltage = std::uint16_t((s[2] | s[3] << 8) & 0x3FF);
        item.current = std::uint16_t((s[4] | s[5] << 8) & 0x3FF);
      } else {
        item.voltage = 0xFFFF;
        item.current = 0;
      }
    }
    cacheFirst_ = first;
    Unmap(&view);
  }
  return &cache_[std::size_t(index - cacheFirst_)];
}

// ---- header ----

std::uint8_t* VbusStore::PutHeaderRecords(std::uint8_t* out, bool measure) const {
  std::uint8_t v[4];
  PutU32(v, version_);
  out = PutTlvRecord(out, "VER", v, 4, measure);
  if (!comment_.empty() && out) out = PutTlvString(out, "COM", comment_.c_str(), measure);
  float period = float(interval_.Seconds());
  std::uint8_t r[4];
  std::memcpy(r, &period, 4);
  if (out) out = PutTlvRecord(out, "RAT", r, 4, measure);
  std::uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = std::uint8_t(startTime_ >> (8 * i));
  if (out) out = PutTlvRecord(out, "STM", t, 8, measure);
  for (const VbusKeptRecord& k : kept_) {
    if (out) out = PutTlvRecord(out, k.tag.c_str(), k.data.data(), std::uint32_t(k.data.size()), measure);
  }
  return out;
}

std::uint32_t VbusStore::HeaderNeed() const {
  // Measured from a non-null base so that a record too long for its field shows as null.
  std::uint8_t* base = reinterpret_cast<std::uint8_t*>(std::uintptr_t{1});
  std::uint8_t* end = PutHeaderRecords(base, true);
  if (!end) return ~std::uint32_t{0};
  std::uint64_t need = std::uint64_t(end - base) + kRecordsOffset + 1;
  return need > 0xFFFFFFFFu ? ~std::uint32_t{0} : std::uint32_t(need);
}

std::vector<std::uint8_t> VbusStore::BuildHeader(std::uint32_t size) {
  std::uint32_t need = HeaderNeed();
  if (need == ~std::uint32_t{0}) return {};
  if (size == 0) size = std::max(need, kNewHeaderSize);
  if (size < need) return {};
  std::uint8_t samples[kDigestedSampleBytes];
  std::memset(samples, 0xFF, sizeof samples);
  std::uint64_t c = std::min<std::uint64_t>(sampleBytes_, kDigestedSampleBytes);
  if (c > 0 && !ReadAll(fd_, headerSize_, samples, std::size_t(c))) return {};
  std::vector<std::uint8_t> header(size, 0);
  std::uint8_t* end = PutHeaderRecords(header.data() + kRecordsOffset, false);
  *end = 0;
  std::memcpy(header.data(), kVbusFileSignature, 16);
  PutU32(header.data() + 36, size);
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, header.data() + 36, size - 36);
  Sha1Update(&ctx, samples, sizeof samples);
  Sha1Update(&ctx, kVbusDigestConstant, 16);
  Sha1Final(&ctx, header.data() + 16);
  return header;
}

bool VbusStore::ParseHeader(const std::vector<std::uint8_t>& buffer, std::uint32_t headerSize) {
  const std::uint8_t* p = buffer.data() + kRecordsOffset;
  const std::uint8_t* end = buffer.data() + headerSize;
  for (;;) {
    char tag[4];
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    const std::uint8_t* next = nullptr;
    TlvWalk w = GetTlvRecord(p, end, tag, &data, &length, &next);
    if (w == TlvWalk::kEnd) return true;
    if (w == TlvWalk::kCorrupt) return false;
    if (std::strcmp(tag, "VER") == 0) {
      if (length < 4) return false;
      version_ = ReadU32(data);
    } else if (std::strcmp(tag, "COM") == 0) {
      const void* nul = std::memchr(data, 0, length);
      comment_.assign(reinterpret_cast<const char*>(data),
                      nul ? static_cast<const std::uint8_t*>(nul) - data : std::ptrdiff_t(length));
    } else if (std::strcmp(tag, "RAT") == 0) {
      if (length < 4) return false;
      float period;
      std::memcpy(&period, data, 4);
      if (!std::isfinite(period) || period < 0) return false;
      interval_.SetSeconds(period);
    } else if (std::strcmp(tag, "STM") == 0) {
      if (length < 8) return false;
      startTime_ = 0;
      for (int i = 7; i >= 0; --i) startTime_ = startTime_ << 8 | data[i];
    } else {
      kept_.push_back(VbusKeptRecord{tag, std::vector<std::uint8_t>(data, data + length)});
    }
    p = next;
  }
}

VbusStore::OpenResult VbusStore::Open(const std::string& path) {
  Close();
  ResetHeader();
  interval_.SetSeconds(0.1f);
  std::string full = win::AbsolutePath(path);
  int fd = open(full.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenResult::kCannotOpen;
  auto refuse = [&](OpenResult r) {
    close(fd);
    ResetHeader();
    return r;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(OpenResult::kCannotOpen);
  std::uint64_t fileSize = std::uint64_t(st.st_size);
  std::uint8_t head[kMinFileSize];
  if (fileSize < kMinFileSize || !ReadAll(fd, 0, head, sizeof head) ||
      std::memcmp(head, kVbusFileSignature, 16) != 0)
    return refuse(OpenResult::kNotVbusLog);
  std::uint32_t h = ReadU32(head + 36);
  if (h < kRecordsOffset + 1 || h > fileSize || h > kMaxHeaderSize) return refuse(OpenResult::kBadHeader);
  std::vector<std::uint8_t> buffer(std::size_t(h) + kDigestedSampleBytes, 0xFF);
  std::uint64_t have = std::min<std::uint64_t>(buffer.size(), fileSize);
  if (!ReadAll(fd, 0, buffer.data(), std::size_t(have))) return refuse(OpenResult::kCannotOpen);
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, buffer.data() + 36, std::uint32_t(buffer.size() - 36));
  Sha1Update(&ctx, kVbusDigestConstant, 16);
  std::uint8_t digest[20];
  Sha1Final(&ctx, digest);
  if (std::memcmp(digest, buffer.data() + 16, 20) != 0) return refuse(OpenResult::kBadDigest);
  if (!ParseHeader(buffer, h)) return refuse(OpenResult::kBadHeader);
  fd_ = fd;
  workPath_ = full;
  fileBacked_ = true;
  fileSize_ = fileSize;
  headerSize_ = h;
  sampleBytes_ = fileSize - h;
  byteLimit_ = ~std::uint64_t{0};
  limitReached_ = false;
  return OpenResult::kOk;
}

// ---- saving ----

VbusStore::SaveResult VbusStore::Save(const std::string& path, const SaveHooks& hooks) {
  if (fd_ < 0) return kSaveFailed;
  bool inPlace = fileBacked_ && IsSameFilePath(path, workPath_) && headerSize_ >= HeaderNeed();
  DestroySampleCache();
  Unmap(&writeView_);
  std::uint64_t used = std::uint64_t(headerSize_) + sampleBytes_;
  if (fileSize_ != used) {
    if (ftruncate(fd_, off_t(used)) != 0) return kSaveFailed;
    fileSize_ = used;
  }
  if (inPlace) {
    std::vector<std::uint8_t> header = BuildHeader(headerSize_);
    if (header.empty() || !WriteAll(fd_, 0, header.data(), header.size())) return kSaveFailed;
    return kSaved;
  }
  return SaveToNewFile(path, hooks);
}

VbusStore::SaveResult VbusStore::SaveToNewFile(const std::string& path, const SaveHooks& hooks) {
  std::vector<std::uint8_t> header = BuildHeader(0);
  if (header.empty()) return kSaveFailed;
  std::string target = win::AbsolutePath(path);
  // A replaced file keeps its permissions; a new one gets those of a new file of the user's.
  win::ReplacingFile file;
  if (file.Open(target, "kvv", win::SavedFileMode(target.c_str())) != 0) return kSaveFailed;
  const int out = file.Fd();
  auto fail = [&](SaveResult r) {
    file.Discard();
    return r;
  };
  std::uint64_t total = header.size() + sampleBytes_;
  for (;;) {
    std::uint32_t e = Reserve(out, total);
    if (e == 0) break;
    if (e != kErrorDiskFull) return fail(kSaveFailed);
    if (!hooks.retryDiskFull || !hooks.retryDiskFull()) return fail(kSaveCancelled);
  }
  {
    win::FileMapping mapping;
    if (!win::CreateFileMapping(out, total, &mapping)) return fail(kSaveFailed);
    MappedFileWriter writer(mapping);
    std::size_t done = 0;
    while (done < header.size()) {
      void* window = nullptr;
      std::uint32_t room = writer.GetWindow(&window);
      if (room == 0) return fail(kSaveFailed);
      std::uint32_t n = std::uint32_t(std::min<std::size_t>(room, header.size() - done));
      std::memcpy(window, header.data() + done, n);
      if (!writer.Advance(n)) return fail(kSaveFailed);
      done += n;
    }
    int shift = ProgressShift(sampleBytes_);
    std::uint32_t range = std::uint32_t(sampleBytes_ >> shift);
    std::uint64_t copied = 0;
    while (copied < sampleBytes_) {
      void* window = nullptr;
      std::uint32_t room = writer.GetWindow(&window);
      if (room == 0) return fail(kSaveFailed);
      std::uint64_t n = std::min<std::uint64_t>(room, sampleBytes_ - copied);
      if (!ReadAll(fd_, headerSize_ + copied, window, std::size_t(n))) return fail(kSaveFailed);
      if (!writer.Advance(std::uint32_t(n))) return fail(kSaveFailed);
      copied += n;
      if (hooks.progress && !hooks.progress(std::uint32_t(copied >> shift), range)) return fail(kSaveCancelled);
    }
    writer.Unmap();
  }
  if (file.Commit() != 0) return fail(kSaveFailed);
  // From here the target holds the new file: the old work file is let go.
  close(fd_);
  fd_ = -1;
  headerSize_ = std::uint32_t(header.size());
  fileSize_ = total;
  workPath_ = target;
  fileBacked_ = true;
  int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return kSavedNotReopened;
  fd_ = fd;
  return kSaved;
}

// ---- CSV ----

std::uint32_t VbusStore::ExportCsv(int fd,
                                   const std::function<bool(std::uint32_t pos, std::uint32_t range)>& progress) {
  std::uint64_t count = SampleCount();
  int shift = ProgressShift(count);
  std::uint32_t range = std::uint32_t(count >> shift);
  std::string buffer;
  buffer.reserve(1 << 20);
  auto flush = [&] {
    bool ok = WriteAllAppend(fd, buffer);
    buffer.clear();
    return ok;
  };
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);  // the first sample asks
  CsvLineWriter writer(interval_);
  for (std::uint64_t i = 0; i < count; ++i) {
    const CacheItem* item = CachedItem(i);
    if (item && item->voltage != 0xFFFF) writer.Append(&buffer, i, item->voltage, item->current);
    if (buffer.size() >= (1 << 20) - 128 && !flush()) return kErrorWriteFault;
    if ((i & 0xFFF) == 0 && progress) {
      auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::milliseconds(100)) {
        last = now;
        if (!flush()) return kErrorWriteFault;
        if (!progress(std::uint32_t(i >> shift), range)) return kErrorCancelled;
      }
    }
  }
  if (!flush()) return kErrorWriteFault;
  return 0;
}
