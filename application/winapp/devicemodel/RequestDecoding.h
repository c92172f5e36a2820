// The decoding steps the snapshots share: table runs over transfer data, descriptor requests with
// their configuration walk, the fallback for unknown requests and hex rows.
#pragma once

#include "application/winapp/devicemodel/UsbDeviceClassSS.h"

namespace UsbDB {

// Reads the 8 setup bytes of the first chunk; false when there are fewer.
bool ReadSetupBytes(IEnum_DevwalkDataByte* data, BYTE setup[8]);
// Resets the transfer data and every chunk in it.
void RewindTransferData(IEnum_DevwalkDataByte* data);
// The request parser of the definition for the record's request, run over the transfer data.
bool RunRequestParser(DescParse::IClassVendorSpecific* specific, RequestRecord& record);
// The request reader the definition names for the request, and the transfer data joined with
// what it read; false when there is none or it read nothing.
bool ReadExtendedRequestData(IEnum_DevwalkDataByte* data, DescParse::IClassVendorSpecific* specific, const BYTE* setup,
                             ITransactionWalker* walker, IEndpointCollection* endpoints,
                             IEnum_DevwalkDataByte** joined);
// A table of the description, by name, over the transfer data.
bool RunNamedTable(const char* name, RequestRecord& record);
bool DecodeDescriptorRequest(RequestRecord& record, const char* requestTable);
bool DecodeUnknownRequest(RequestRecord& record);
// The default definition of the loaded description, or none.
ComPtr<DescParse::IClassVendorSpecific> DefaultClassEntry();

}  // namespace UsbDB
