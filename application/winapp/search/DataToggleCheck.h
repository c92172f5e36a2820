// Data-toggle and shape checks of one endpoint and direction: the expected data PID (DATA0 /
// DATA1 alternation, or the high-bandwidth isochronous DATA2/DATA1/DATA0/MDATA sequence of a
// microframe) and the set of transaction shapes allowed. The class follows from the endpoint's
// transfer type, the bus speed and whether the traffic runs through PRE or split transactions.
#pragma once

#include <cstdint>

#include "application/winapp/search/TransactionShape.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/unknown.h"

namespace search {

// Expected-PID words: the PID in the low byte, the mask of the bits that must match above it.
inline constexpr std::uint32_t kExpectData0 = 0xFFC3;
inline constexpr std::uint32_t kExpectData1 = 0xFF4B;
inline constexpr std::uint32_t kExpectData2 = 0xFF87;
inline constexpr std::uint32_t kExpectMData = 0xFF0F;
inline constexpr std::uint32_t kExpectNothing = 0;
inline constexpr std::uint32_t kExpectEnd = 0xFFFF;  // no data packet may come

// Request bits and answers of Check.
inline constexpr int kCheckShape = 1;
inline constexpr int kCheckToggle = 2;
inline constexpr int kCheckOk = 0;
inline constexpr int kCheckShapeNotAllowed = 1;
inline constexpr int kCheckToggleError = 2;
inline constexpr int kCheckUndecidable = 0x8000;

struct ITransactionCheck : IUnknown {
  // Bus reset: DATA0 expected.
  virtual void Reset() = 0;
  // After a SETUP: the data stages start with DATA1.
  virtual void ExpectData1() = 0;
  // A new microframe (high-bandwidth isochronous sequences start again).
  virtual void Restart() = 0;
  virtual int Check(const UsbDB::TransactionRecord& record, int request) = 0;

 protected:
  ~ITransactionCheck() = default;
};

// Checker classes, in the factory's terms.
enum class CheckerClass {
  kNone,
  kControl,
  kControlSplit,
  kBulk,
  kBulkSplit,
  kInterruptSplit,
  kIsochronousFull,
  kIsochronousHigh,
  kIsochronousSplit,
};

// The checker class and shape set for a transfer type (0-3), a speed code (0-2) and a traffic
// class (0 plain, 1 PRE, 2 split). False for a type outside 0-3.
bool ChooseChecker(int transferType, int speed, int trafficClass, CheckerClass* cls, ShapeSetId* shapes);

// A new checker of that class. For the high-bandwidth isochronous class, the direction and the
// endpoint's transactions per microframe choose the PID sequence. kNone gives the one shared
// object that checks nothing.
bool CreateTransactionCheck(CheckerClass cls, ShapeSetId shapes, UsbDB::IUsbDataBase* database, bool in,
                            unsigned transactionsPerMicroframe, ITransactionCheck** out);

}  // namespace search
