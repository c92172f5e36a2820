// Command-structure analysers: the endpoint entries a description hands to an analyser when it is
// made, the analyser itself, and the record the core passes to every analysis. Shared by the
// core's description language and device model and by the analyser plug-ins.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "plugins/shared/sdk/DeviceInfo.h"
#include "plugins/shared/sdk/UsbData.h"

// The type of an endpoint: a description's endpoint entry, or an endpoint built from its
// descriptor. Handed to the command-structure analysers.
struct IEndpointType : IUnknown {
  static constexpr IID iid = MakeGuid("5D0E8C2F-3F1B-4A6C-9E0D-71B2C4A8F613");
  // The entry's display name; null for an endpoint built from its descriptor.
  virtual const char* GetDisplayName() = 0;
  // 0 control, 1 isochronous, 2 bulk, 3 interrupt.
  virtual std::uint8_t GetAttributes() = 0;
  virtual bool IsOut() = 0;

 protected:
  ~IEndpointType() = default;
};

// What the device model hands an analyser for one transaction. The core builds it and releases
// whatever the analyser left in the two out fields.
struct CmdStructAnalyzeContext {
  // On the transaction to analyse (the first of a candidate structure); the analyser may move it.
  UsbDB::ITransactionWalker* walker;
  // That transaction's endpoint address: bits 0-3 the number, bit 7 set for IN.
  BYTE address;
  // The endpoints of the interface (or device) that owns the endpoint.
  IUsbInterfaceInfo* owner;
  // Out: the structure's bytes as an ordered list of chunks (command, data, status, ...).
  UsbDB::IEnum_DevwalkDataByte* data;
  // Out: reserved; no analyser sets it.
  IUnknown* second;
};

// Recognises one kind of command structure in the transactions of a data endpoint.
struct ICmdStructAnalyzer : IUnknown {
  // The record carries the structure as a chunk list.
  static constexpr IID iid = MakeGuid("3B8E51D0-6A2C-4F7E-9C14-8D05E2A7B931");
  // True when the walker's transaction starts a structure of this analyser and context->data was
  // set. treeWanted: the caller builds a detail tree (else only a one-line text).
  virtual bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) = 0;

 protected:
  ~ICmdStructAnalyzer() = default;
};
