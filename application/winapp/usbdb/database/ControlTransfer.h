// Decoding the request of one transaction: a SETUP's control transfer (its setup packet and the
// data stage gathered from the transactions that follow) or the data of another endpoint,
// handed to the device that owns the address.
#pragma once

#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

namespace UsbDB {

struct IUsbDataBase;
struct IUsbDevice;

// Results of BuildSetupContentsTree.
inline constexpr int kDecodeFailed = -1;        // transaction, device or decoding not available
inline constexpr int kDecodeNothing = 0;        // nothing to decode
inline constexpr int kDecodeControl = 1;        // a control transfer decoded (without a tree: decodable)
inline constexpr int kDecodeEndpointData = 2;   // endpoint data decoded

// Decodes the transaction at index. With out null no tree is made (and a control transfer is
// only checked for being decodable); otherwise *out gets the decoder's tree, which may be null.
// budgetMs bounds the device search (0: no wait cursor; see SetDeviceSearchBusyHook).
int BuildSetupContentsTree(IUsbDataBase* database, ULONG index, ULONG budgetMs, IUsbSetupContentsTree** out);

// Called with true before and false after a device search that has a budget, on the calling
// thread; the application shows the wait cursor there. Null removes the hook.
using DeviceSearchBusyHook = void (*)(bool busy);
void SetDeviceSearchBusyHook(DeviceSearchBusyHook hook);

// The steps.
bool ReadTransactionRecord(IUsbDataBase* database, ULONG index, TransactionRecord* out);
int DecodeControlTransfer(IUsbDataBase* database, ULONG index, BYTE address, ULONG budgetMs, bool noTree,
                          const TransactionRecord& record, IUsbSetupContentsTree** out);
int DecodeEndpointTransaction(IUsbDataBase* database, ULONG index, const TransactionRecord& record, ULONG budgetMs,
                              IUsbSetupContentsTree** out);
// The 8 bytes of the SETUP's data packet as data bytes, and the direction bit of bmRequestType.
bool ReadSetupBytes(IUsbDataBase* database, ULONG index, const TransactionRecord& record, bool* deviceToHost,
                    IUsbDataBytes** out);
// The data-stage bytes that follow the SETUP at index, in order, up to the status stage (at most
// 0x4000 transaction indexes are looked at).
bool CollectDataStage(IUsbDataBase* database, ULONG index, BYTE address, BYTE endpoint, bool deviceToHost, bool split,
                      IUsbDataBytes** out);
bool IsSplitTransaction(const TransactionRecord& record);
bool FindTransactionDevice(IUsbDataBase* database, ULONG index, BYTE address, ULONG budgetMs, IUsbDevice** out);
// Takes the device scan through every transaction stored so far, with no time limit.
void ScanDevicesThroughEnd(IUsbDataBase* database);
// Chunks in order: the first container, the second, then every chunk of `more` (each optional).
bool MakeChunkSequence(IUsbDataBytes* first, IUsbDataBytes* second, IEnum_DevwalkDataByte* more,
                       IEnum_DevwalkDataByte** out);

}  // namespace UsbDB
