/*
 * Turns a USB transfer into one line of text and, when asked, a tree, using only the plain bytes
 * and no class knowledge. Both decode methods clear their outputs, collect a chunk through
 * ReadAll, build the line, then fill a root node with byte rows and wrap it in a contents tree.
 * The text is allocated last, so a failure there must also take back a tree that was already
 * handed out. No state is kept between calls.
 */
#include "application/winapp/devicemodel/GenericDevice.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"

namespace DeviceModel {
namespace {

using namespace UsbDB;

std::u16string U(const std::string& s) { return pelmor::Utf8ToUtf16(s); }

// The digit count is a minimum width filled with zeros: Hex(6, 2) gives "0x06" and Hex(0x100, 4)
// gives "0x0100".
std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
  return buffer;
}

// Every remaining byte of a chunk, read from a clone so the chunk's own position stays.
ComPtr<IUsbDataBytes> ReadAll(IDevwalkDataByte* chunk) {
  ComPtr<IUsbDataBytes> bytes;
  ComPtr<IDevwalkDataByte> clone;
  if (chunk && SUCCEEDED(chunk->Clone(&clone)) && clone) {
    clone->NextBytes(clone->GetCount(false), &bytes);
  }
  // A missing chunk or a failed clone ends up as an empty collection, so a request without a data
  // stage takes the same path as one with data.
  if (!bytes) CreateUsbDataBytes(&bytes);
  return bytes;
}

// A byte that cannot be fetched reads as 0, just like a real zero, so callers check the count
// before they index.
BYTE ValueAt(IUsbDataBytes* bytes, ULONG i) {
  ComPtr<IUsbDataByte> b;
  if (bytes->GetAt(i, &b) != S_OK || !b) return 0;
  return b->GetValue();
}

// Rows of up to 8 bytes as "0a 1b ...", the name on the first row only.
HRESULT AddHexValues(IUsbSetupTreeNode* node, const std::string& name, IUsbDataBytes* bytes) {
  const ULONG n = bytes->GetCount();
  std::u16string rowName = U(name);
  for (ULONG p = 0; p < n; p += 8) {
    // The last row takes what is left: 20 bytes give rows of 8, 8 and 4.
    const ULONG k = std::min<ULONG>(8, n - p);
    ComPtr<IUsbDataBytes> row;
    HRESULT hr = bytes->GetRange(p, k, &row);
    if (FAILED(hr)) return hr;
    std::string text;
    for (ULONG i = 0; i < k; ++i) {
      // Exactly a space, two digits and the terminator; a BYTE never needs more.
      char digits[4];
      std::snprintf(digits, sizeof digits, i ? " %02x" : "%02x", ValueAt(bytes, p + i));
      text += digits;
    }
    hr = node->AddValue(rowName.c_str(), U(text).c_str(), row.Get(), nullptr);
    if (FAILED(hr)) return hr;
    rowName.clear();
  }
  return S_OK;
}

HRESULT MakeTree(IUsbSetupTreeNode* root, const std::string& text, IUsbSetupContentsTree** tree) {
  return CreateUsbSetupContentsTree(root, U(text).c_str(), tree) ? S_OK : E_OUTOFMEMORY;
}

class GenericDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDevice {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<GenericDevice, IUsbDevice, IUnknown>::Find(this, iid); }

  // Text "bmRequestType 0x80 bRequest 0x06 wValue 0x0100 wIndex 0x0000 wLength 18"; the tree
  // holds the five fields with their bytes and the data stage as hexadecimal rows.
  HRESULT DecodeRequest(IEnum_DevwalkDataByte* chunks, ITransactionWalker*, BSTR* text,
                        IUsbSetupContentsTree** tree) override {
    if (text) *text = nullptr;
    if (tree) *tree = nullptr;
    if (!chunks || !text) return E_POINTER;
    // Walking a clone leaves the caller's enumerator where it was.
    ComPtr<IEnum_DevwalkDataByte> walk;
    if (FAILED(chunks->Clone(&walk)) || !walk) return E_OUTOFMEMORY;
    walk->Reset();
    ComPtr<IDevwalkDataByte> setupChunk, dataChunk;
    if (walk->Next(1, &setupChunk, nullptr) != S_OK) return E_FAIL;
    // The result is ignored because a request may have no data stage; dataChunk then stays null
    // and no data rows appear.
    walk->Next(1, &dataChunk, nullptr);
    ComPtr<IUsbDataBytes> setup = ReadAll(setupChunk.Get());
    ComPtr<IUsbDataBytes> data = ReadAll(dataChunk.Get());
    // The fields below reach up to offset 7, so this check keeps every read and range inside the
    // setup bytes.
    if (setup->GetCount() < 8) return E_FAIL;

    struct Field {
      const char* name;
      ULONG first;
      ULONG size;
    };
    static constexpr Field kFields[] = {
        {"bmRequestType", 0, 1}, {"bRequest", 1, 1}, {"wValue", 2, 2}, {"wIndex", 4, 2}, {"wLength", 6, 2}};
    std::string line;
    ComPtr<IUsbSetupTreeNode> root;
    // Without a tree to fill, root stays null and the later steps build only the text.
    if (tree && !CreateUsbSetupTreeNode(0, &root)) return E_OUTOFMEMORY;
    for (const Field& f : kFields) {
      unsigned value = ValueAt(setup.Get(), f.first);
      // Two-byte fields are little-endian: bytes 00 01 give 0x00 | 0x01 << 8 = 0x0100.
      if (f.size == 2) value |= unsigned{ValueAt(setup.Get(), f.first + 1)} << 8;
      // Offset 6 is wLength, shown in decimal; the others get two hex digits for each byte.
      const std::string shown = f.first == 6 ? std::to_string(value) : Hex(value, static_cast<int>(f.size * 2));
      if (!line.empty()) line += ' ';
      line += f.name;
      line += ' ';
      line += shown;
      if (root) {
        ComPtr<IUsbDataBytes> fieldBytes;
        HRESULT hr = setup->GetRange(f.first, f.size, &fieldBytes);
        if (SUCCEEDED(hr)) hr = root->AddValue(U(f.name).c_str(), U(shown).c_str(), fieldBytes.Get(), nullptr);
        if (FAILED(hr)) return hr;
      }
    }
    if (root) {
      root->SetName(u"Setup");
      HRESULT hr = AddHexValues(root.Get(), "Data", data.Get());
      if (SUCCEEDED(hr)) hr = MakeTree(root.Get(), line, tree);
      if (FAILED(hr)) return hr;
    }
    *text = pelmor::AllocBstr(line);
    // The tree is already in the caller's variable here, so it is released and cleared to keep a
    // failed call from returning half a result.
    if (!*text) {
      if (tree && *tree) {
        (*tree)->Release();
        *tree = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Text "EP 0x81 IN, 64 bytes"; the tree holds the payload as hexadecimal rows. 1 when the
  // transaction carries no data.
  HRESULT DecodeEndpointData(ITransactionWalker* walker, BYTE endpoint, BSTR* text,
                             IUsbSetupContentsTree** tree) override {
    if (text) *text = nullptr;
    if (tree) *tree = nullptr;
    if (!walker || !text) return E_POINTER;
    ComPtr<IDevwalkDataByte> chunk;
    HRESULT hr = walker->GetDataBytes(&chunk);
    if (FAILED(hr)) return hr;
    ComPtr<IUsbDataBytes> data = ReadAll(chunk.Get());
    if (data->GetCount() == 0) return S_FALSE;
    // Keeps the direction bit and the four-bit endpoint number and drops the bits between: 0xF1
    // becomes 0x81.
    endpoint &= 0x8F;
    const std::string line = "EP " + Hex(endpoint, 2) + ((endpoint & 0x80) ? " IN, " : " OUT, ") +
                             std::to_string(data->GetCount()) + (data->GetCount() == 1 ? " byte" : " bytes");
    if (tree) {
      ComPtr<IUsbSetupTreeNode> root;
      if (!CreateUsbSetupTreeNode(0, &root)) return E_OUTOFMEMORY;
      root->SetName(u"Endpoint data");
      hr = AddHexValues(root.Get(), "Data", data.Get());
      if (SUCCEEDED(hr)) hr = MakeTree(root.Get(), line, tree);
      if (FAILED(hr)) return hr;
    }
    *text = pelmor::AllocBstr(line);
    if (!*text) {
      if (tree && *tree) {
        (*tree)->Release();
        *tree = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
};

}  // namespace

// The caller's pointer is written only on success, unlike the decode methods, which clear their
// outputs first.
bool CreateGenericDevice(UsbDB::IUsbDevice** out) {
  if (!out) return false;
  GenericDevice* d = nullptr;
  if (!RCObject2<GenericDevice>::Create(&d)) return false;
  *out = d;
  return true;
}

}  // namespace DeviceModel
