#include "application/winapp/search/DataToggleCheck.h"

#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace search {
namespace {

using UsbDB::TransactionRecord;
using UsbDB::TRF_DATA;
using UsbDB::TRF_HANDSHAKE;
using UsbDB::TRF_PREFIX;
using UsbDB::TRF_TOKEN;

constexpr BYTE kPidSetup = 0x2D, kPidIn = 0x69, kPidOut = 0xE1, kPidData0 = 0xC3, kPidAck = 0xD2, kPidNyet = 0x96,
               kPidStall = 0x1E, kPidSplit = 0x78;

bool HandshakeIs(const TransactionRecord& r, BYTE pid) { return (r.flags & TRF_HANDSHAKE) && r.handshakePid == pid; }
bool AckOrNyet(const TransactionRecord& r) { return HandshakeIs(r, kPidAck) || HandshakeIs(r, kPidNyet); }

// DATA0 and DATA1 swap; a word holding neither is set from this transaction's data PID.
std::uint32_t Toggled(std::uint32_t word, BYTE dataPid, bool* wasNeither) {
  *wasNeither = false;
  if (word == kExpectData0) return kExpectData1;
  if (word == kExpectData1) return kExpectData0;
  *wasNeither = true;
  return dataPid == kPidData0 ? kExpectData1 : kExpectData0;
}

class DataToggleSeqCheckBase : public RCObjectRootEx<RCObjectSingleThreadModel>, public ITransactionCheck {
 public:
  void Init(UsbDB::IUsbDataBase* database, const ShapeSet* shapes) {
    database_ = database;
    shapes_ = shapes;
  }

  void Reset() override {
    generic_ = inWord_ = outWord_ = kExpectData0;
  }
  void ExpectData1() override {}
  void Restart() override {}

  int Check(const TransactionRecord& record, int request) override {
    if (request & kCheckShape) {
      std::string code;
      if (FAILED(BuildShapeCode(database_.Get(), record, &code))) return kCheckUndecidable;
      if (!shapes_->Contains(code)) return kCheckShapeNotAllowed;
    }
    if (!(request & kCheckToggle)) return kCheckOk;
    dataPid_ = 0;
    if (record.flags & TRF_DATA) {
      if (FAILED(ReadPartPid(database_.Get(), record, TRF_DATA, &dataPid_))) return kCheckUndecidable;
      const std::uint32_t w = ExpectedPid((record.flags & TRF_TOKEN) ? record.tokenPid : 0);
      if ((dataPid_ ^ w) & (w >> 8) & 0xFF) return kCheckToggleError;
    }
    Advance(record);
    if (HandshakeIs(record, kPidStall)) Reset();
    return kCheckOk;
  }

 protected:
  ~DataToggleSeqCheckBase() = default;
  virtual std::uint32_t ExpectedPid(BYTE tokenPid) = 0;
  virtual void Advance(const TransactionRecord& record) = 0;

  // The start/complete bit of the transaction's SPLIT packet; false when there is none or it
  // cannot be read.
  bool ReadSplitBit(const TransactionRecord& record, bool* complete) {
    if (!(record.flags & TRF_PREFIX) || !(record.flags & TRF_TOKEN) || record.prefixPid != kPidSplit) return false;
    ComPtr<UsbDB::IUsbPacket2> split;
    if (FAILED(database_->GetPacket(GetTransactionPacketIndex(record, TRF_PREFIX), &split)) || !split) return false;
    BYTE sc = 0;
    if (FAILED(split->GetSplitFields(nullptr, &sc, nullptr, nullptr, nullptr, nullptr))) return false;
    *complete = sc != 0;
    return true;
  }
  std::uint32_t SplitExpectedPid(BYTE tokenPid) const {
    return tokenPid == kPidIn ? inWord_ : tokenPid == kPidOut ? outWord_ : kExpectData0;
  }

  ComPtr<UsbDB::IUsbDataBase> database_;
  const ShapeSet* shapes_ = nullptr;
  std::uint32_t generic_ = kExpectNothing;
  std::uint32_t inWord_ = kExpectNothing;
  std::uint32_t outWord_ = kExpectNothing;
  std::uint32_t stagedOut_ = kExpectNothing;
  BYTE dataPid_ = 0;
};

class DataToggleSeqCheck_ControlBase : public DataToggleSeqCheckBase {
 public:
  void ExpectData1() override { inWord_ = outWord_ = kExpectData1; }

 protected:
  ~DataToggleSeqCheck_ControlBase() = default;
};

class DataToggleSeqCheck_Control : public DataToggleSeqCheck_ControlBase {
 protected:
  ~DataToggleSeqCheck_Control() = default;
  std::uint32_t ExpectedPid(BYTE tokenPid) override {
    switch (tokenPid) {
      case kPidIn: return inWord_;
      case kPidOut: return outWord_;
      default: return kExpectData0;  // SETUP and anything else
    }
  }
  void Advance(const TransactionRecord& r) override {
    if (!(r.flags & TRF_TOKEN) || !(r.flags & TRF_DATA) || !AckOrNyet(r)) return;
    bool neither = false;
    switch (r.tokenPid) {
      case kPidIn:
        inWord_ = Toggled(inWord_, dataPid_, &neither);
        if (neither) outWord_ = inWord_;
        break;
      case kPidOut:
        outWord_ = Toggled(outWord_, dataPid_, &neither);
        if (neither) inWord_ = outWord_;
        break;
      case kPidSetup:
        inWord_ = outWord_ = dataPid_ == kPidData0 ? kExpectData1 : kExpectData0;
        break;
      default: break;
    }
  }
};

// The split rule of control and bulk endpoints: the hub's ACK of a start split stages the
// toggle, the device's ACK of the complete split commits it.
void SplitAdvance(const TransactionRecord& r, bool complete, bool interrupt,
                  std::uint32_t& inWord, std::uint32_t& outWord, std::uint32_t& staged, BYTE dataPid) {
  bool neither = false;
  const bool data = (r.flags & TRF_DATA) != 0;
  switch (r.tokenPid) {
    case kPidSetup:
      if (interrupt) {
        PELMOR_REPORT_INTERNAL_ERROR();
        break;
      }
      [[fallthrough]];
    case kPidOut:
      if (!complete && data && (interrupt || HandshakeIs(r, kPidAck))) {
        staged = outWord;
        staged = Toggled(staged, dataPid, &neither);
      } else if (complete && HandshakeIs(r, kPidAck)) {
        outWord = staged;
      }
      break;
    case kPidIn:
      if (complete && data) inWord = Toggled(inWord, dataPid, &neither);
      break;
    default: PELMOR_REPORT_INTERNAL_ERROR();
  }
}

class DataToggleSeqCheck_ControlSplit : public DataToggleSeqCheck_ControlBase {
 protected:
  ~DataToggleSeqCheck_ControlSplit() = default;
  std::uint32_t ExpectedPid(BYTE tokenPid) override { return SplitExpectedPid(tokenPid); }
  void Advance(const TransactionRecord& r) override {
    bool complete = false;
    if (ReadSplitBit(r, &complete)) SplitAdvance(r, complete, false, inWord_, outWord_, stagedOut_, dataPid_);
  }
};

class DataToggleSeqCheck_BulkBase : public DataToggleSeqCheckBase {
 public:
  void ExpectData1() override { generic_ = kExpectData1; }

 protected:
  ~DataToggleSeqCheck_BulkBase() = default;
};

class DataToggleSeqCheck_Bulk : public DataToggleSeqCheck_BulkBase {
 protected:
  ~DataToggleSeqCheck_Bulk() = default;
  std::uint32_t ExpectedPid(BYTE) override { return generic_; }
  void Advance(const TransactionRecord& r) override {
    if ((r.flags & TRF_DATA) && AckOrNyet(r)) {
      bool neither = false;
      generic_ = Toggled(generic_, dataPid_, &neither);
    }
  }
};

class DataToggleSeqCheck_BulkSplit : public DataToggleSeqCheck_BulkBase {
 protected:
  ~DataToggleSeqCheck_BulkSplit() = default;
  std::uint32_t ExpectedPid(BYTE tokenPid) override { return SplitExpectedPid(tokenPid); }
  void Advance(const TransactionRecord& r) override {
    bool complete = false;
    if (ReadSplitBit(r, &complete)) SplitAdvance(r, complete, false, inWord_, outWord_, stagedOut_, dataPid_);
  }
};

class DataToggleSeqCheck_InterruptBase : public DataToggleSeqCheckBase {
 public:
  void ExpectData1() override { Reset(); }

 protected:
  ~DataToggleSeqCheck_InterruptBase() = default;
};

class DataToggleSeqCheck_InterruptSplit : public DataToggleSeqCheck_InterruptBase {
 protected:
  ~DataToggleSeqCheck_InterruptSplit() = default;
  std::uint32_t ExpectedPid(BYTE tokenPid) override { return SplitExpectedPid(tokenPid); }
  void Advance(const TransactionRecord& r) override {
    bool complete = false;
    if (ReadSplitBit(r, &complete)) SplitAdvance(r, complete, true, inWord_, outWord_, stagedOut_, dataPid_);
  }
};

class DataToggleSeqCheck_IsochronousBase : public DataToggleSeqCheckBase {
 public:
  void ExpectData1() override { Reset(); }

 protected:
  ~DataToggleSeqCheck_IsochronousBase() = default;
  std::uint32_t ExpectedPid(BYTE) override { return generic_; }
  void Advance(const TransactionRecord&) override {}
};

// Full-speed isochronous and isochronous through a hub: DATA0 only.
class DataToggleSeqCheck_IsochronousFull : public DataToggleSeqCheck_IsochronousBase {
 public:
  DataToggleSeqCheck_IsochronousFull() { generic_ = kExpectData0; }

 protected:
  ~DataToggleSeqCheck_IsochronousFull() = default;
};
class DataToggleSeqCheck_IsochronousSplit : public DataToggleSeqCheck_IsochronousBase {
 public:
  DataToggleSeqCheck_IsochronousSplit() { generic_ = kExpectData0; }

 protected:
  ~DataToggleSeqCheck_IsochronousSplit() = default;
};

// High-speed isochronous: the PID sequence of one microframe, started again by every SOF.
class DataToggleSeqCheck_IsochronousHigh : public DataToggleSeqCheck_IsochronousBase {
 public:
  void SetSequence(bool in, unsigned perMicroframe) {
    static const std::uint32_t kIn[3][3] = {{kExpectData0}, {kExpectData1, kExpectData0},
                                            {kExpectData2, kExpectData1, kExpectData0}};
    static const std::uint32_t kOut[3][3] = {{kExpectData0}, {kExpectMData, kExpectData1},
                                             {kExpectMData, kExpectMData, kExpectData2}};
    sequence_.clear();
    if (perMicroframe >= 1 && perMicroframe <= 3)
      for (unsigned i = 0; i < perMicroframe; ++i) sequence_.push_back((in ? kIn : kOut)[perMicroframe - 1][i]);
    sequence_.push_back(kExpectEnd);
    position_ = 0;
  }
  void Restart() override {
    position_ = 0;
    generic_ = sequence_[0];
  }

 protected:
  ~DataToggleSeqCheck_IsochronousHigh() = default;
  void Advance(const TransactionRecord& r) override {
    if (!(r.flags & TRF_DATA) || generic_ == kExpectEnd) return;
    if (position_ + 1 < sequence_.size()) ++position_;
    generic_ = sequence_[position_];
  }

 private:
  std::vector<std::uint32_t> sequence_;
  std::size_t position_ = 0;
};

class DataToggleSeqCheck_NoCheck : public RCObjectRootEx<RCObjectSingleThreadModel>, public ITransactionCheck {
 public:
  void Reset() override {}
  void ExpectData1() override {}
  void Restart() override {}
  int Check(const TransactionRecord&, int) override { return kCheckOk; }
};

template <class C>
bool Make(UsbDB::IUsbDataBase* database, ShapeSetId shapes, C** out) {
  if (!RCObject2<C>::Create(out)) return false;
  (*out)->Init(database, &GetShapeSet(shapes));
  return true;
}

}  // namespace

bool ChooseChecker(int transferType, int speed, int trafficClass, CheckerClass* cls, ShapeSetId* shapes) {
  using C = CheckerClass;
  using S = ShapeSetId;
  struct Cell {
    C cls;
    S shapes;
  };
  constexpr Cell none{C::kNone, S::kEmpty};
  // Rows: control, isochronous, bulk, interrupt; columns: speed x 3 + traffic class.
  static const Cell table[4][9] = {
      {{C::kControl, S::kControlLowFull}, {C::kControl, S::kControlPre}, none, {C::kControl, S::kControlLowFull}, none,
       none, {C::kControl, S::kControlHigh}, none, {C::kControlSplit, S::kControlSplit}},
      {none, none, none, {C::kIsochronousFull, S::kIsochronous}, none, none, {C::kIsochronousHigh, S::kIsochronous},
       none, {C::kIsochronousSplit, S::kIsochronousSplit}},
      {{C::kBulk, S::kBulkLowFull}, {C::kBulk, S::kBulkPre}, none, {C::kBulk, S::kBulkLowFull}, none, none,
       {C::kBulk, S::kBulkHigh}, none, {C::kBulkSplit, S::kBulkSplit}},
      {{C::kBulk, S::kBulkLowFull}, {C::kBulk, S::kBulkPre}, none, {C::kBulk, S::kBulkLowFull}, none, none,
       {C::kBulk, S::kBulkHigh}, none, {C::kInterruptSplit, S::kInterruptSplit}},
  };
  if (transferType < 0 || transferType > 3 || speed < 0 || speed > 2 || trafficClass < 0 || trafficClass > 2)
    return false;
  const Cell& c = table[transferType][speed * 3 + trafficClass];
  *cls = c.cls;
  *shapes = c.shapes;
  return true;
}

bool CreateTransactionCheck(CheckerClass cls, ShapeSetId shapes, UsbDB::IUsbDataBase* database, bool in,
                            unsigned transactionsPerMicroframe, ITransactionCheck** out) {
  switch (cls) {
    case CheckerClass::kNone: {
      static RCObject2WithoutDeleting<DataToggleSeqCheck_NoCheck> noCheck;
      noCheck.AddRef();
      *out = &noCheck;
      return true;
    }
    case CheckerClass::kControl: {
      DataToggleSeqCheck_Control* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
    case CheckerClass::kControlSplit: {
      DataToggleSeqCheck_ControlSplit* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
    case CheckerClass::kBulk: {
      DataToggleSeqCheck_Bulk* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
    case CheckerClass::kBulkSplit: {
      DataToggleSeqCheck_BulkSplit* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
    case CheckerClass::kInterruptSplit: {
      DataToggleSeqCheck_InterruptSplit* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
    case CheckerClass::kIsochronousFull: {
      DataToggleSeqCheck_IsochronousFull* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
    case CheckerClass::kIsochronousHigh: {
      DataToggleSeqCheck_IsochronousHigh* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      c->SetSequence(in, transactionsPerMicroframe);
      *out = c;
      return true;
    }
    case CheckerClass::kIsochronousSplit: {
      DataToggleSeqCheck_IsochronousSplit* c = nullptr;
      if (!Make(database, shapes, &c)) return false;
      *out = c;
      return true;
    }
  }
  return false;
}

}  // namespace search
