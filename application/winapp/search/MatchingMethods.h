// Matching methods: one search criterion each, asked position after position of a search cursor
// whether the view row under it is a hit. A hit comes with a highlight set and, where the method
// has one, a reason text in the status bar. Answers: 0 hit, 1 no hit, a failure HRESULT
// (E_ABORT when the user cancelled a prompt or wait).
#pragma once

#include <cstdint>

#include "application/winapp/search/FindPtr.h"
#include "application/winapp/search/HilightItems.h"
#include "application/winapp/search/SearchServices.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/AddrEndpBitmap.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/unknown.h"

namespace search {

struct IUsbMatchingMethod : IUnknown {
  // Keeps both references (replacing earlier ones).
  virtual HRESULT Setup(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) = 0;
  virtual HRESULT Match(IFindPtr* cursor, IStatusBar* status, IHilightItems** out) = 0;

 protected:
  ~IUsbMatchingMethod() = default;
};

// The data methods (searched byte by byte) answer QueryInterface for this identifier.
struct IUsbDataMatchingMethod : IUsbMatchingMethod {
  static constexpr IID iid = MakeGuid("DF6B3E33-4C92-4DBC-8BFA-7438F65D1213");
  virtual bool AcceptsTransaction(const UsbDB::TransactionRecord& record) = 0;

 protected:
  ~IUsbDataMatchingMethod() = default;
};

// Flag bit of the data methods: the pattern is anchored at the first data byte.
inline constexpr DWORD kDataMatchAnchored = 1;

// Flag word of the error method.
inline constexpr DWORD kErrorCrc = 0x10000;
inline constexpr DWORD kErrorBrokenTransaction = 0x20000;
inline constexpr DWORD kErrorBusEvent = 0x40000;
inline constexpr DWORD kErrorDataToggle = 0x80000;
inline constexpr DWORD kErrorShape = 0x100000;

bool CreateTransactionMatchingMethod(bool compareToken, BYTE tokenPid, bool needData, bool compareHandshake,
                                     BYTE handshakePid, const AddrEndpBitmap& endpoints, IUsbMatchingMethod** out);
bool CreateDataByteMatchingMethod2(DWORD flags, ULONG count, const BYTE* values, const BYTE* masks,
                                   const AddrEndpBitmap& endpoints, IUsbMatchingMethod** out);
// shapeCodes: a multi-string of the transaction shapes searched (as a template pattern gives).
bool CreateDataByteMatchingMethod3(bool anchored, ULONG count, const BYTE* values, const BYTE* masks,
                                   const AddrEndpBitmap& endpoints, const char* shapeCodes, IUsbMatchingMethod** out);
bool CreateFrameNoMatchingMethod(WORD frame, IUsbMatchingMethod** out);
// threshold in microframes (125 us).
bool CreateLongIdleMatchingMethod(ULONG threshold, IUsbMatchingMethod** out);
// host: the view and dialogs the toggle checks use (needed with kErrorDataToggle or kErrorShape).
bool CreateErrorPacketMatchingMethod(DWORD flags, ISearchHost* host, IUsbMatchingMethod** out);

}  // namespace search
