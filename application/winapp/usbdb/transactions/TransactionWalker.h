// A cursor over the transactions of one device: a transaction list, the current index and a
// device address. Decoders step from a transaction to the previous or next one of the same
// device on a set of endpoints and take the payload bytes of a transaction.
#pragma once

#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/unknown.h"

namespace UsbDB {

struct ITransactionList;

struct ITransactionWalker : IUnknown {
  static constexpr IID iid = MakeGuid("60BFA71A-D16E-4B08-AC6E-EE7A4B375489");
  virtual HRESULT GetTransactionList(ITransactionList** out) = 0;
  virtual ULONG GetIndex() = 0;
  // The payload bytes of the current transaction (an empty enumerator without a data packet).
  virtual HRESULT GetDataBytes(IDevwalkDataByte** out) = 0;
  virtual HRESULT Clone(ITransactionWalker** out) = 0;
  // masks[0]: bit n wants IN endpoint n; masks[1]: bit n wants OUT (and SETUP) endpoint n.
  // Moves to the previous (next) wanted transaction of the walker's address and answers its
  // endpoint address (0x80 | n for IN); E_FAIL past the start (end) of the list, on a
  // transaction that cannot be read and on a token PID other than SETUP, OUT, IN and PING.
  virtual HRESULT FindPrevious(const WORD* masks, bool dataOnly, bool acknowledgedOnly) = 0;
  virtual HRESULT FindNext(const WORD* masks, bool dataOnly, bool acknowledgedOnly) = 0;

 protected:
  ~ITransactionWalker() = default;
};

// A walker over the list at that index following that device address; true when made.
bool CreateTransactionListWalker(ITransactionList* transactions, ULONG index, BYTE address, ITransactionWalker** out);

}  // namespace UsbDB
