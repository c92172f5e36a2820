// The data of one VBUS log without any window: the memory-mapped work file that a capture fills
// with 6-byte samples, random access to decoded samples through a window cache, the header of
// tagged records, reading and verifying a ".vbl" file, saving it (header rewritten in place, or a
// complete new file moved over the target) and the CSV export. Used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The sampling period as a decimal number: mantissa x 10^exponent seconds.
struct SamplingInterval {
  std::uint16_t mantissa = 0;
  std::int16_t exponent = 0;

  // 0 gives {0, 0}; 0.1 gives {1, -1}, 0.0005 gives {5, -4}, 2.0 gives {2, 0}.
  void SetSeconds(double s);
  double Seconds() const;
  // x periods in seconds.
  double MulPeriod(double x) const;
  // How many periods fit into x seconds (0 for a period of 0).
  double DivPeriod(double x) const;
};

inline constexpr std::size_t kVbusSampleSize = 6;
inline constexpr std::uint8_t kVbusSampleTag0 = 0x05;
inline constexpr std::uint8_t kVbusSampleTag1 = 0xC9;

// Decodes the 6 bytes of one sample: false (outputs untouched) when its tag bytes are wrong.
bool DecodeVbusSample(const std::uint8_t* sample, double* volts, double* amperes);

// The number of sample bytes after which a capture of `seconds` at the given period stops;
// 0 seconds or a period of 0 mean no limit from time (the 2 GiB cap).
std::uint64_t VbusByteLimit(std::uint64_t seconds, const SamplingInterval& interval);

// The time column's text of row `index` since the start: "0h 20m 34s 567ms 8".
std::string VbusRelativeTimeText(const SamplingInterval& interval, std::uint64_t index);

// The CSV line of one sample: seconds since the start (decimals from the period), volts,
// milliamperes and watts, C number format, CR LF.
std::string VbusCsvLine(const SamplingInterval& interval, std::uint64_t index, double volts, double amperes);
// The same line from the raw 10-bit readings, as the export writes it (texts made from tables and
// integer digits).
std::string VbusCsvLineRaw(const SamplingInterval& interval, std::uint64_t index, std::uint16_t voltage,
                           std::uint16_t current);

// The lowest and highest readings of one block of samples: raw 10-bit voltage and current, and
// the raw pairs of the lowest and highest power. Voltage 0xFFFF: no valid sample in the block.
struct VbusBlockSummary {
  std::uint16_t vMin, vMax, iMin, iMax;
  std::uint16_t pMinV, pMinI, pMaxV, pMaxI;
  bool Valid() const { return vMin != 0xFFFF; }
};

// The lowest and highest readings of a run of samples, folded one by one.
struct VbusReadingFold {
  VbusBlockSummary range{0xFFFF, 0, 0, 0, 0, 0, 0, 0};
  std::int32_t minKey = 0, maxKey = 0;
  void Add(std::uint16_t voltage, std::uint16_t current);
  // Folds in the readings of a block (nothing for a block without a valid sample).
  void Merge(const VbusBlockSummary& block);
  bool Empty() const { return !range.Valid(); }
};

// The raw readings of one sample; voltage 0xFFFF marks a sample that is not valid.
struct VbusRawReading {
  std::uint16_t voltage;
  std::uint16_t current;
};

// The volts and amperes of raw readings, exactly as a decoded sample gives them.
void DecodeVbusRaw(std::uint16_t voltage, std::uint16_t current, double* volts, double* amperes);

// One tagged record of a file that the program does not know, kept to be written back.
struct VbusKeptRecord {
  std::string tag;  // three characters
  std::vector<std::uint8_t> data;
};

class VbusStore {
 public:
  static constexpr std::uint32_t kNewHeaderSize = 0x8000;
  static constexpr std::uint64_t kInitialWorkSize = 0x400000;
  static constexpr std::uint64_t kWorkFileCap = 0x80000000;
  static constexpr std::uint32_t kMaxHeaderSize = 0x100000;
  static constexpr std::uint32_t kDigestedSampleBytes = 256;
  static constexpr std::uint32_t kWindowSize = 0x400000;

  // Results of the work-file and save steps (system error numbers of the Win32 set).
  static constexpr std::uint32_t kErrorFileTooLarge = 223;

  enum class OpenResult { kOk, kCannotOpen, kNotVbusLog, kBadDigest, kBadHeader };
  enum SaveResult { kSaved = 0, kSaveFailed = 1, kSavedNotReopened = 2, kSaveCancelled = 3 };

  struct SaveHooks {
    // Asked when the new file finds no room on its disk: true tries again.
    std::function<bool()> retryDiskFull;
    // Progress of the copy in units of `range`; false cancels.
    std::function<bool(std::uint32_t pos, std::uint32_t range)> progress;
  };

  VbusStore();
  ~VbusStore();
  VbusStore(const VbusStore&) = delete;
  VbusStore& operator=(const VbusStore&) = delete;

  // Test hook: the cap of the work file's size (instead of 2 GiB).
  void SetWorkFileCap(std::uint64_t cap) { cap_ = cap; }

  // A new, empty work file in `folder` (private, removed from the folder at once): 0 or an error.
  std::uint32_t CreateWork(const std::string& folder);
  // Opens and verifies a ".vbl" file; it becomes the work file.
  OpenResult Open(const std::string& path);
  // Closes the work file.
  void Close();

  // ---- capture ----
  // The writable room at the end of the samples: its start in *window and its length, or 0 with
  // the error in *error (223 at the cap, a disk-full error, ...).
  std::uint32_t GetWriteWindow(std::uint8_t** window, std::uint32_t* error);
  // Marks n bytes of the window stored; false once the byte limit has been reached (the bytes
  // beyond it are not counted).
  bool CommitSamples(std::uint64_t n);
  // GetWriteWindow and CommitSamples over a buffer: 0 or the error.
  std::uint32_t Append(const std::uint8_t* bytes, std::size_t count);
  void SetByteLimit(std::uint64_t limit) {
    byteLimit_ = limit;
    limitReached_ = false;
  }
  bool LimitReached() const { return limitReached_; }
  // Forgets the bytes of a trailing partial sample, so that the next bytes start a sample.
  void DropPartialSample() { sampleBytes_ -= sampleBytes_ % kVbusSampleSize; }

  // ---- samples ----
  std::uint64_t SampleCount() const { return sampleBytes_ / kVbusSampleSize; }
  std::uint64_t SampleBytes() const { return sampleBytes_; }
  bool GetSample(std::uint64_t index, double* volts, double* amperes);
  void DestroySampleCache();

  // ---- summary of blocks of samples (for drawing a whole capture) ----
  static constexpr std::uint32_t kSummaryBlock = 256;
  // Extends the summary over every complete block; answers the number of summarised blocks.
  // A capture keeps it up to date as samples arrive; an opened file builds it on first use.
  std::uint64_t EnsureSummary();
  const VbusBlockSummary& BlockSummary(std::uint64_t block) const { return summary_[std::size_t(block)]; }
  std::uint64_t SummaryBlocks() const { return summary_.size(); }
  // The raw readings of samples [first, first + count) read straight from the file (no cache
  // window); answers how many there were.
  std::size_t ReadRaw(std::uint64_t first, std::size_t count, VbusRawReading* out) const;

  // ---- header ----
  std::uint32_t Version() const { return version_; }
  const std::string& Comment() const { return comment_; }
  void SetComment(std::string comment) { comment_ = std::move(comment); }
  const SamplingInterval& Interval() const { return interval_; }
  void SetInterval(const SamplingInterval& interval) { interval_ = interval; }
  std::uint64_t StartTime() const { return startTime_; }  // FILETIME, 0 when unknown
  void SetStartTime(std::uint64_t fileTime) { startTime_ = fileTime; }
  const std::vector<VbusKeptRecord>& KeptRecords() const { return kept_; }
  std::uint32_t HeaderSize() const { return headerSize_; }
  std::uint32_t HeaderNeed() const;
  bool FileBacked() const { return fileBacked_; }
  const std::string& WorkPath() const { return workPath_; }
  std::uint64_t WorkFileSize() const { return fileSize_; }

  // The header block of `size` bytes (0: max(need, 0x8000)); empty when it does not fit.
  std::vector<std::uint8_t> BuildHeader(std::uint32_t size);

  // Saves under path: in place when the file is this store's own and the records fit, else as
  // a complete new file moved over the target. On kSaved the saved file is the work file.
  SaveResult Save(const std::string& path, const SaveHooks& hooks);

  // ---- CSV ----
  // Writes one line per valid sample to fd: 0, 29 on a write failure, 1223 when `progress`
  // (asked at most every 100 ms) answers false.
  std::uint32_t ExportCsv(int fd, const std::function<bool(std::uint32_t pos, std::uint32_t range)>& progress);

 private:
  struct View {
    std::uint8_t* base = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };
  bool MapWindow(std::uint64_t offset, bool writable, View* view) const;
  static void Unmap(View* view);
  std::uint32_t GrowWorkFile();
  bool ParseHeader(const std::vector<std::uint8_t>& buffer, std::uint32_t headerSize);
  std::uint8_t* PutHeaderRecords(std::uint8_t* out, bool measure) const;
  SaveResult SaveToNewFile(const std::string& path, const SaveHooks& hooks);
  void ResetHeader();

  int fd_ = -1;
  std::string workPath_;
  bool fileBacked_ = false;
  std::uint64_t fileSize_ = 0;
  std::uint32_t headerSize_ = 0;
  std::uint64_t sampleBytes_ = 0;
  std::uint64_t cap_ = kWorkFileCap;
  std::uint64_t byteLimit_ = ~std::uint64_t{0};
  bool limitReached_ = false;
  View writeView_;

  std::uint32_t version_ = 1;
  std::string comment_;
  SamplingInterval interval_;
  std::uint64_t startTime_ = 0;
  std::vector<VbusKeptRecord> kept_;

  struct CacheItem {  // the two 10-bit readings; voltage 0xFFFF marks an invalid sample
    std::uint16_t voltage;
    std::uint16_t current;
  };
  std::uint64_t cacheFirst_ = 0;
  std::vector<CacheItem> cache_;
  // The cached raw readings of a sample; null past the end or when it cannot be read.
  const CacheItem* CachedItem(std::uint64_t index);

  // Folds n samples (6 bytes each, one after the other) into the summary.
  void SummariseSamples(const std::uint8_t* samples, std::uint64_t n);
  void SummariseCommitted(std::uint64_t fromSample, std::uint64_t toSample);
  void ResetSummary();
  std::vector<VbusBlockSummary> summary_;
  VbusReadingFold pending_;  // the block being summarised
  std::uint64_t summarised_ = 0;  // samples fed to the summary
};

// The 16 bytes mixed into every file digest after the header and the first sample bytes, and
// the signature at the start of every file.
extern const std::uint8_t kVbusDigestConstant[16];
extern const std::uint8_t kVbusFileSignature[16];
