// Transaction shapes: the short code that spells a transaction's packets in order (prefix,
// token, data, handshake, with PRE letters between), and the sets of shapes allowed for the
// kinds of endpoint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/transactions/Transaction.h"

namespace search {

// The shape code of a transaction: [p | s | c] token {S I P O -} [p] data {D -} [p] handshake
// {A N S Y E -}. Reads the SPLIT packet for its start/complete bit; a failure to read it is
// answered unchanged. An unforeseen PID is reported as an internal error and leaves its letter
// out (prefixes) or "-" (token, handshake).
HRESULT BuildShapeCode(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record, std::string* code);

// A sorted set of shape codes, built from a multi-string (words ended by NUL, the list by an
// empty word); blanks inside a word are dropped.
class ShapeSet {
 public:
  ShapeSet() = default;
  explicit ShapeSet(const char* multiString);
  bool Contains(std::string_view code) const;
  bool IsEmpty() const { return codes_.empty(); }

 private:
  std::vector<std::string> codes_;
};

// The twelve sets of allowed shapes.
enum class ShapeSetId {
  kControlLowFull,
  kControlHigh,
  kControlPre,
  kControlSplit,
  kBulkLowFull,
  kBulkHigh,
  kBulkPre,
  kBulkSplit,
  kInterruptSplit,
  kIsochronous,
  kIsochronousSplit,
  kEmpty,
};
const ShapeSet& GetShapeSet(ShapeSetId id);

}  // namespace search
