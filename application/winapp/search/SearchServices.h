// What the search engine needs of its surroundings: the status bar for the reason of a hit,
// and for the data-toggle checks the view's jump to a transaction, the waits and the
// transfer-type prompt (the find dialog supplies the real dialogs, tests supply fakes), and the
// endpoint descriptions and speed of a device.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/unknown.h"

namespace search {

// String-table identifiers of the status texts of a hit.
inline constexpr UINT kStatusFrameNumberFound = 240;  // with the frame number as argument
inline constexpr UINT kStatusSofRunError = 241;
inline constexpr UINT kStatusLongIdle = 242;
inline constexpr UINT kStatusCrcError = 243;
inline constexpr UINT kStatusBrokenTransaction = 244;
inline constexpr UINT kStatusShapeNotAllowed = 245;
inline constexpr UINT kStatusToggleError = 246;
inline constexpr UINT kStatusBusEvent = 247;
// Message of the cancellable wait for the device scan.
inline constexpr UINT kMessageScanningDevices = 62785;

// The main window's status bar.
struct IStatusBar {
  // Formats the string-table text with its argument (when it takes one) and shows it.
  virtual void SetText(UINT stringId, long argument) = 0;

 protected:
  ~IStatusBar() = default;
};

// Answers of the transfer-type prompt.
inline constexpr int kPromptConfirmed = 1;
inline constexpr int kPromptConfirmedNoCheck = 5;
inline constexpr int kPromptCancelled = 2;

// The view and the dialogs an error search with toggle checks works with.
struct ISearchHost {
  // The view's jump control: brings the row of that transaction into view.
  virtual void JumpToTransaction(ULONG transaction) = 0;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // The cancellable wait (a cancel dialog with the message, centred over the main window):
  // opened hidden; Pump shows it (the first time), dispatches waiting messages and answers
  // whether Cancel was pressed.
  virtual void BeginCancellableWait(UINT messageId) = 0;
  virtual bool PumpCancellableWait() = 0;
  virtual void EndCancellableWait() = 0;
  // Asks the user for the transfer type (0-3, 4 unknown) and the speed code (0-2, -1 unknown)
  // of the transaction's endpoint; answers kPromptConfirmed, kPromptConfirmedNoCheck or
  // kPromptCancelled, and on a confirmation writes the two back.
  virtual int PromptTransferType(const UsbDB::TransactionRecord& record, ULONG transaction, int* transferType,
                                 int* speed) = 0;

 protected:
  ~ISearchHost() = default;
};

// Transfer types of an endpoint description; 4 when there is none (or it is recorded as
// unknown).
inline constexpr int kTransferControl = 0;
inline constexpr int kTransferIsochronous = 1;
inline constexpr int kTransferBulk = 2;
inline constexpr int kTransferInterrupt = 3;
inline constexpr int kTransferUnknown = 4;
// Speed codes.
inline constexpr int kSpeedLow = 0;
inline constexpr int kSpeedFull = 1;
inline constexpr int kSpeedHigh = 2;
inline constexpr int kSpeedUnknown = -1;

// What the toggle checks need of an endpoint's description.
struct EndpointDesc {
  int transferType;
  std::uint16_t transactionsPerMicroframe;
};

}  // namespace search
