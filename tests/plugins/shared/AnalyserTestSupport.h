// Helpers of the analyser tests: an interface's endpoint map, an analysis over generated
// transactions, and the structure data read back as runs of (transaction, first byte, count)
// with the byte values.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "application/winapp/usbdb/database/UsbDbService.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/CmdStructAnalyzer.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace analysertest {

// One endpoint; lives on the stack of a test (counts are not kept).
class FakeEndpoint final : public IUsbEndpointInfo {
 public:
  FakeEndpoint(std::uint8_t address, std::int32_t type) : address_(address), type_(type) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  std::uint8_t* GetAddress(std::uint8_t* out) override {
    *out = address_;
    return out;
  }
  std::uint8_t address_;
  std::int32_t type_;
};

// The endpoints of one interface, in order.
class FakeInterface : public IUsbInterfaceInfo {
 public:
  struct Endpoint {
    std::uint8_t address;
    std::int32_t type;  // 2 bulk, 3 interrupt
  };
  explicit FakeInterface(std::vector<Endpoint> endpoints) {
    for (const Endpoint& e : endpoints) endpoints_.emplace_back(e.address, e.type);
  }
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool FindEndpoint(std::int32_t in, std::int32_t type, IUsbEndpointInfo** out) override {
    for (FakeEndpoint& e : endpoints_) {
      if (((e.address_ & 0x80) != 0) == (in != 0) && e.type_ == type) {
        *out = &e;
        return true;
      }
    }
    return false;
  }
  std::int32_t GetEndpointAttributes(std::uint8_t address) override {
    for (const FakeEndpoint& e : endpoints_)
      if (e.address_ == address) return e.type_;
    return 4;
  }

 private:
  std::vector<FakeEndpoint> endpoints_;
};

// A run of consecutive bytes of one transaction inside a chunk.
struct Run {
  std::uint32_t transaction;
  std::uint32_t first;
  std::uint32_t count;
  bool operator==(const Run&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Run& r) {
  return os << "{tx " << r.transaction << ", at " << r.first << ", " << r.count << "}";
}

struct Chunk {
  std::vector<Run> runs;
  std::vector<std::uint8_t> bytes;
};

// Every chunk of the structure data, read on a clone (the data itself does not move).
inline std::vector<Chunk> ReadChunks(UsbDB::IEnum_DevwalkDataByte* data) {
  std::vector<Chunk> chunks;
  ComPtr<UsbDB::IEnum_DevwalkDataByte> clone;
  if (!data || FAILED(data->Clone(&clone)) || !clone) return chunks;
  for (;;) {
    ComPtr<UsbDB::IDevwalkDataByte> c;
    ULONG fetched = 0;
    if (clone->Next(1, &c, &fetched) != S_OK || !c) break;
    Chunk chunk;
    for (;;) {
      ComPtr<UsbDB::IUsbDataByte> b;
      if (c->Next(1, &b, &fetched) != S_OK || !b) break;
      const std::uint32_t tx = b->GetTransactionIndex(), at = b->GetOffset();
      if (!chunk.runs.empty() && chunk.runs.back().transaction == tx &&
          chunk.runs.back().first + chunk.runs.back().count == at)
        ++chunk.runs.back().count;
      else
        chunk.runs.push_back(Run{tx, at, 1});
      chunk.bytes.push_back(b->GetValue());
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The outcome of one analysis: whether it accepted, and its chunks.
struct Outcome {
  bool accepted = false;
  std::vector<Chunk> chunks;
  std::uint32_t walkerIndex = 0;  // where the walker stands afterwards
};

inline Outcome Analyse(ICmdStructAnalyzer* analyser, const capturegen::CapturedTransactions& capture,
                       std::uint32_t index, std::uint8_t deviceAddress, std::uint8_t endpoint,
                       IUsbInterfaceInfo* owner, bool tree) {
  Outcome o;
  ComPtr<UsbDB::ITransactionWalker> walker;
  if (!UsbDB::CreateTransactionListWalker(capture.Transactions(), index, deviceAddress, &walker)) return o;
  CmdStructAnalyzeContext context{walker.Get(), endpoint, owner, nullptr, nullptr};
  o.accepted = analyser->Analyze(&context, tree);
  o.walkerIndex = walker->GetIndex();
  if (context.data) {
    o.chunks = ReadChunks(context.data);
    context.data->Release();
  }
  if (context.second) context.second->Release();
  return o;
}

inline ComPtr<UsbDB::IUsbDbService> Service() {
  ComPtr<UsbDB::IUsbDbService> s;
  UsbDB::GetUsbDbService(&s);
  return s;
}

// A payload of n bytes counting up from `first`.
inline std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(first + i);
  return p;
}

}  // namespace analysertest
