// Table runs over the packet database's data bytes: its chunk enumerators become the run's data
// segments, and the run's contents tree becomes a tree of its setup nodes.
#pragma once

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

namespace DescParse {

// A cursor over one chunk (shared: what a run takes stays taken).
DataCursorPtr AdaptDataCursor(UsbDB::IDevwalkDataByte* chunk);
// The chunks of an enumerator from its position on (the enumerator itself does not move).
bool AdaptDataSegments(UsbDB::IEnum_DevwalkDataByte* chunks, DataSegments* out);
// The run's tree as setup nodes; rows keep the captured bytes they show.
bool MakeSetupTreeNode(const ContentsNode& node, UsbDB::IUsbSetupTreeNode** out);

// RunTable over the database's chunks; `tree` null: no tree wanted.
bool RunTableOnChunks(IParseTable* table, UsbDB::IEnum_DevwalkDataByte* chunks, StringSource* strings,
                      UsbDB::IUsbSetupTreeNode** tree, IParseResult* parent, IParseResult** result);

}  // namespace DescParse
