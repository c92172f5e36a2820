// Traffic statistics of a log view: a worker thread counts the transactions of a range of view
// rows into a tree of totals (per device address, per endpoint, per token type and per
// handshake, with payload bytes and an error count) while the statistics dialog reads it.
//
// Counting is weighted: a transaction row that stands for w folded repeats adds w to every count
// and w x payload length to every byte total. Counts and totals are 64-bit.
//
// Locking: the worker counts each row as one step that a reader never sees half done. A reader
// calls Lock (which waits for the step in progress), walks the tree, clears the updated flags and
// calls Unlock. Holding the lock pauses the worker before its next row. Lock and Unlock belong to
// one thread (the UI thread), which is also the thread that releases the engine; the last release
// stops the worker and waits for it, a paused one included.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/unknown.h"

namespace statistics {

inline constexpr BYTE kPidSetup = 0x2D;
inline constexpr BYTE kPidOut = 0xE1;
inline constexpr BYTE kPidIn = 0x69;
inline constexpr BYTE kPidPing = 0xB4;
inline constexpr BYTE kPidAck = 0xD2;
inline constexpr BYTE kPidNyet = 0x96;
inline constexpr BYTE kPidNak = 0x5A;
inline constexpr BYTE kPidStall = 0x1E;
inline constexpr BYTE kPidErr = 0x3C;

// Address node number of transactions without a token; endpoint node number likewise.
inline constexpr unsigned kNoTokenAddress = 128;
inline constexpr unsigned kNoTokenEndpoint = 32;

enum Token { kTokenSetup, kTokenOut, kTokenIn, kTokenPing, kTokenCount };
enum Handshake { kHsAck, kHsNyet, kHsNak, kHsStall, kHsErr, kHsCount };

// What Add needs of one transaction: its record and the payload length of its data packet.
struct CountedTransaction {
  UsbDB::TransactionRecord record{};
  std::uint32_t payload = 0;
};

class StatisticBase {
 public:
  virtual ~StatisticBase() = default;
  virtual void SetUpdated(bool updated) { updated_ = updated; }
  bool IsUpdated() const { return updated_; }
  std::uint64_t Count() const { return count_; }

 protected:
  std::uint64_t count_ = 0;
  bool updated_ = false;
};

struct HandshakePair {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

class StatisticByHSType : public StatisticBase {
 public:
  bool Add(const CountedTransaction& t, std::uint64_t w);
  const HandshakePair& Pair(int hs) const { return pairs_[hs]; }

 private:
  std::array<HandshakePair, kHsCount> pairs_{};
};

class StatisticByTokenType : public StatisticBase {
 public:
  bool Add(const CountedTransaction& t, std::uint64_t w);
  void SetUpdated(bool updated) override;
  const StatisticByHSType& Handshakes() const { return handshakes_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  StatisticByHSType handshakes_;
  std::uint64_t bytes_ = 0;
};

class StatisticByTransaction : public StatisticBase {
 public:
  explicit StatisticByTransaction(unsigned number) : number_(number) {}
  bool Add(const CountedTransaction& t, std::uint64_t w);
  void SetUpdated(bool updated) override;
  const StatisticByTokenType& TokenNode(int token) const { return tokens_[token]; }
  // The handshakes of every token together.
  const StatisticByHSType& Handshakes() const { return handshakes_; }
  std::uint64_t Errors() const { return errors_; }
  unsigned Number() const { return number_; }

 private:
  std::array<StatisticByTokenType, kTokenCount> tokens_{};
  StatisticByHSType handshakes_;
  std::uint64_t errors_ = 0;
  unsigned number_;
};

class StatisticPerEndpoint : public StatisticByTransaction {
 public:
  using StatisticByTransaction::StatisticByTransaction;
};

class StatisticPerAddress : public StatisticByTransaction {
 public:
  using StatisticByTransaction::StatisticByTransaction;
  bool Add(const CountedTransaction& t, std::uint64_t w);
  void SetUpdated(bool updated) override;
  // Indexed by endpoint number; empty slots never saw a transaction.
  const std::vector<std::unique_ptr<StatisticPerEndpoint>>& Endpoints() const { return endpoints_; }

 private:
  std::vector<std::unique_ptr<StatisticPerEndpoint>> endpoints_;
};

// The root: count of every transaction counted and the address nodes by address number.
class Statistics : public StatisticBase {
 public:
  bool Add(const CountedTransaction& t, std::uint64_t w);
  void SetUpdated(bool updated) override;
  const std::vector<std::unique_ptr<StatisticPerAddress>>& Addresses() const { return addresses_; }

 private:
  std::vector<std::unique_ptr<StatisticPerAddress>> addresses_;
};

struct IUsbStatistics : IUnknown {
  static constexpr IID iid = MakeGuid("3E0C6A1B-52D4-4F8E-9A47-1C2B7E8D90F3");
  // Pauses the worker before its next row; does nothing when already held.
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
  virtual bool IsFinished() = 0;
  virtual bool GetProgress(ULONG* done, ULONG* total) = 0;
  virtual std::uint64_t GetTotal() = 0;
  // Nanoseconds from the first to the last packet of the scope, as given at creation.
  virtual std::uint64_t GetRange() = 0;
  virtual bool SetUpdated(bool updated) = 0;
  // The tree itself, valid while the engine lives; read it only between Lock and Unlock.
  virtual bool GetStatistics(const Statistics** out) = 0;

 protected:
  ~IUsbStatistics() = default;
};

// Starts a worker counting rows first..last (inclusive) of the view; false when the thread
// could not be started. A range with first > last is finished at once.
bool CreateUsbStatistics(UsbDB::IUsbViewDatabase* source, ULONG first, ULONG last, std::uint64_t span,
                         IUsbStatistics** out);

}  // namespace statistics
