/*
 * Carries a table run over to the packet database's COM objects and back. RunTableOnChunks turns
 * the enumerated chunks into segments of cursors, runs the table over them and converts the
 * resulting contents tree into setup nodes. Bytes taken through a cursor keep the database
 * container they came from, so the conversion can put that same container into a tree row instead
 * of building another. The bool functions report failure as false and write their outputs only
 * once everything has worked.
 */
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"

#include <memory>

#include "platform/com/bstr.h"

namespace DescParse {

namespace {

// Bytes that keep the container of captured bytes they were read from.
struct CapturedBytes : DataBytes {
  ComPtr<UsbDB::IUsbDataBytes> container;
};

class ChunkCursor : public DataCursor {
 public:
  explicit ChunkCursor(UsbDB::IDevwalkDataByte* chunk) : chunk_(chunk) {}
  uint32_t Total() const override { return chunk_->GetCount(true); }
  uint32_t Remaining() const override { return chunk_->GetCount(false); }
  // Returns 0 when NextBytes answers S_OK, 3 on failure and 1 otherwise. A chunk that is already
  // exhausted gives 1 with out untouched, while another success code gives 1 with the bytes
  // delivered.
  int Take(uint32_t count, DataBytesPtr* out) override {
    if (chunk_->GetCount(false) == 0) return 1;
    ComPtr<UsbDB::IUsbDataBytes> bytes;
    const HRESULT hr = chunk_->NextBytes(count, &bytes);
    if (FAILED(hr) || !bytes) return 3;
    auto made = std::make_shared<CapturedBytes>();
    const ULONG n = bytes->GetCount();
    made->bytes.reserve(n);
    for (ULONG i = 0; i < n; ++i) {
      ComPtr<UsbDB::IUsbDataByte> b;
      if (FAILED(bytes->GetAt(i, &b)) || !b) return 3;
      made->bytes.push_back(b->GetValue());
    }
    made->container = bytes;
    *out = std::move(made);
    return hr == S_OK ? 0 : 1;
  }
  // Reads ahead on a clone, so the position Take works from does not move. An offset past the end
  // yields no byte from Next and ends in false.
  bool PeekAt(uint32_t offset, uint8_t* out) const override {
    ComPtr<UsbDB::IDevwalkDataByte> clone;
    if (FAILED(chunk_->Clone(&clone)) || !clone || FAILED(clone->Skip(offset))) return false;
    ComPtr<UsbDB::IUsbDataByte> b;
    ULONG fetched = 0;
    if (clone->Next(1, &b, &fetched) != S_OK || fetched != 1 || !b) return false;
    *out = b->GetValue();
    return true;
  }

 private:
  ComPtr<UsbDB::IDevwalkDataByte> chunk_;
};

// The captured bytes of a row: the container the cursor handed out, or a new one.
bool RowBytes(const DataBytesPtr& bytes, ComPtr<UsbDB::IUsbDataBytes>* out) {
  if (const auto* captured = dynamic_cast<const CapturedBytes*>(bytes.get()); captured && captured->container) {
    *out = captured->container;
    return true;
  }
  // Rows whose bytes did not come from a cursor get a container of their own; a null bytes pointer
  // gives an empty one, so AddValue receives a container for each row.
  ComPtr<UsbDB::IUsbDataBytes> made;
  if (!UsbDB::CreateUsbDataBytes(&made)) return false;
  if (bytes) {
    for (size_t i = 0; i < bytes->bytes.size(); ++i) {
      ComPtr<UsbDB::IUsbDataByte> b;
      if (!UsbDB::CreateUsbDataByte(bytes->bytes[i], 0, static_cast<ULONG>(i), &b) || FAILED(made->Add(b.Get())))
        return false;
    }
  }
  *out = made;
  return true;
}

}  // namespace

DataCursorPtr AdaptDataCursor(UsbDB::IDevwalkDataByte* chunk) {
  if (!chunk) return nullptr;
  return std::make_shared<ChunkCursor>(chunk);
}

bool AdaptDataSegments(UsbDB::IEnum_DevwalkDataByte* chunks, DataSegments* out) {
  if (!chunks) return false;
  ComPtr<UsbDB::IEnum_DevwalkDataByte> clone;
  if (FAILED(chunks->Clone(&clone)) || !clone) return false;
  DataSegments segments;
  while (true) {
    ComPtr<UsbDB::IDevwalkDataByte> chunk;
    ULONG fetched = 0;
    if (clone->Next(1, &chunk, &fetched) != S_OK || fetched != 1 || !chunk) break;
    segments.Add(AdaptDataCursor(chunk.Get()));
  }
  *out = std::move(segments);
  return true;
}

bool MakeSetupTreeNode(const ContentsNode& node, UsbDB::IUsbSetupTreeNode** out) {
  ComPtr<UsbDB::IUsbSetupTreeNode> made;
  if (!UsbDB::CreateUsbSetupTreeNode(node.collapsed() ? 1 : 0, &made)) return false;
  if (FAILED(made->SetName(pelmor::Utf8ToUtf16(node.text()).c_str()))) return false;
  for (const ContentsNode::Item& item : node.items()) {
    if (item.node) {
      ComPtr<UsbDB::IUsbSetupTreeNode> child;
      if (!MakeSetupTreeNode(*item.node, &child) || FAILED(made->AppendNode(child.Get()))) return false;
    } else {
      ComPtr<UsbDB::IUsbDataBytes> bytes;
      // ComPtr's own & yields the raw interface slot that the creating calls take; addressof gives
      // the ComPtr itself, which RowBytes wants.
      if (!RowBytes(item.bytes, std::addressof(bytes))) return false;
      if (FAILED(made->AddValue(pelmor::Utf8ToUtf16(item.label).c_str(), pelmor::Utf8ToUtf16(item.text).c_str(), bytes.Get(),
                                item.viewer.Get())))
        return false;
    }
  }
  *out = made.Detach();
  return true;
}

bool RunTableOnChunks(IParseTable* table, UsbDB::IEnum_DevwalkDataByte* chunks, StringSource* strings,
                      UsbDB::IUsbSetupTreeNode** tree, IParseResult* parent, IParseResult** result) {
  DataSegments segments;
  if (!AdaptDataSegments(chunks, &segments)) return false;
  ContentsNodePtr root;
  ComPtr<IParseResult> r;
  if (!RunTable(table, segments, strings, tree ? &root : nullptr, parent, &r)) return false;
  // The tree is converted before either output is written, so a failed conversion leaves both tree
  // and result as they were.
  if (tree) {
    ComPtr<UsbDB::IUsbSetupTreeNode> node;
    if (!root || !MakeSetupTreeNode(*root, &node)) return false;
    *tree = node.Detach();
  }
  if (result) *result = r.Detach();
  return true;
}

}  // namespace DescParse
