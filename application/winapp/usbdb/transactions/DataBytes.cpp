/*
 * Keeps captured bytes as counted objects that remember their origin, gathers them in a growable
 * container and walks them through enumerators. Enumerating copies the container's pointers into
 * an immutable holder that the enumerator shares with its clones, so bytes added later do not show
 * in a walk already begun. Chunk enumerators sit one level above and walk a list of byte
 * enumerators. The Create functions finish setting up an object before handing it out, and answer
 * false for a bad argument and for lack of memory alike. The formatter stands apart: it turns raw
 * bytes, not byte objects, into text.
 */
#include "application/winapp/usbdb/transactions/DataBytes.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "application/winapp/foundation/FixedBlockPool.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/bstr.h"

namespace UsbDB {
namespace {

// ---------------------------------------------------------------------------------------------
// One byte with its origin, from the class's block pool.
class UsbDataByte : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDataByte {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbDataByte, IUsbDataByte, IUnknown>::Find(this, iid); }

  // Containers, ranges and holders share byte objects by pointer, so a Set on a byte already
  // handed on shows wherever that object is held.
  void Set(BYTE value, ULONG transactionIndex, ULONG offset) override {
    value_ = value;
    transaction_ = transactionIndex;
    offset_ = offset;
  }
  BYTE GetValue() override { return value_; }
  ULONG GetTransactionIndex() override { return transaction_; }
  ULONG GetOffset() override { return offset_; }

 private:
  BYTE value_ = 0;
  ULONG transaction_ = 0;
  ULONG offset_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The immutable byte list that an enumerator and all its clones walk. It lives in a block of its
// own pool together with the shared pointer's count (allocate_shared with PoolAllocator).
struct DevwalkDataByteHolder {
  std::vector<ComPtr<IUsbDataByte>> bytes;
};

struct HolderPoolTag {};

// A stateless allocator over the pool for blocks of sizeof(T) bytes. allocate_shared rebinds it to
// its own combined type of object and count, so the pool is picked by the size of that type and
// not by the size of the holder.
template <class T>
struct HolderPoolAllocator {
  using value_type = T;
  HolderPoolAllocator() = default;
  template <class U>
  HolderPoolAllocator(const HolderPoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = n == 1 ? ClassBlockPool<HolderPoolTag, sizeof(T)>::Allocate(sizeof(T))
                     : ::operator new(n * sizeof(T), std::nothrow);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  // Must choose by n exactly as allocate does: a single object goes back to the pool, an array to
  // the heap. Otherwise a block would reach an allocator that never issued it.
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1)
      ClassBlockPool<HolderPoolTag, sizeof(T)>::Free(p, sizeof(T));
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const HolderPoolAllocator<U>&) const noexcept {
    // The pool belongs to the type and not to an instance, so memory taken through one allocator
    // may be returned through another.
    return true;
  }
};

using HolderPtr = std::shared_ptr<const DevwalkDataByteHolder>;

// A holder that copies the sequence; null when memory ran out.
template <class It, class Get>
HolderPtr MakeHolder(It first, It last, Get get) {
  try {
    auto holder = std::allocate_shared<DevwalkDataByteHolder>(HolderPoolAllocator<DevwalkDataByteHolder>());
    // Sized once up front, so all allocation is over before the first pointer is copied and the
    // loop only assigns.
    holder->bytes.resize(static_cast<std::size_t>(std::distance(first, last)));
    std::size_t i = 0;
    for (It it = first; it != last; ++it) holder->bytes[i++] = get(*it);
    return holder;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Declared ahead because Enumerate and the enumerator's own Clone call it, while its body needs
// the complete DevwalkDataByte.
bool CreateEnumeratorOver(HolderPtr holder, ULONG position, IDevwalkDataByte** out);

// ---------------------------------------------------------------------------------------------
// The growable container. It answers no interface identifier: it is only handed out as
// IUsbDataBytes.
class UsbDataBytes : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDataBytes {
 public:
  // A null byte is accepted and keeps its place in the sequence; WriteTo writes it as 0.
  HRESULT Add(IUsbDataByte* byte) override {
    try {
      bytes_.emplace_back(byte);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  ULONG GetCount() override { return static_cast<ULONG>(bytes_.size()); }

  // The position just past the end is an ordinary end mark, not an error. With 3 bytes, index 2
  // gives the last one, 3 gives S_FALSE and 4 gives E_INVALIDARG. The end is tested before out, so
  // S_FALSE leaves *out untouched.
  HRESULT GetAt(ULONG index, IUsbDataByte** out) override {
    if (index > bytes_.size()) return E_INVALIDARG;
    if (index == bytes_.size()) return S_FALSE;
    if (!out) return E_POINTER;
    return bytes_[index].CopyTo(out);
  }

  HRESULT GetRange(ULONG first, ULONG count, IUsbDataBytes** out) override {
    if (first > bytes_.size()) return E_INVALIDARG;
    if (!out) return E_POINTER;
    // Clamps by what is left instead of adding first and count, which could wrap: GetFrom passes
    // the largest ULONG as count. With 10 bytes, first 8 and count 5, min(5, 2) gives end 10. A
    // first equal to the size gives an empty container.
    const std::size_t end = first + std::min<std::size_t>(count, bytes_.size() - first);
    IUsbDataBytes* range = nullptr;
    if (!CreateUsbDataBytes(&range)) return E_OUTOFMEMORY;
    for (std::size_t i = first; i < end; ++i) {
      const HRESULT hr = range->Add(bytes_[i].Get());
      if (FAILED(hr)) {
        // The new container carries one count for this call; it is dropped here on failure and
        // passed to the caller on success.
        range->Release();
        return hr;
      }
    }
    *out = range;
    return S_OK;
  }

  HRESULT GetFrom(ULONG first, IUsbDataBytes** out) override { return GetRange(first, ~ULONG{0}, out); }

  HRESULT Enumerate(IDevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    HolderPtr holder = MakeHolder(bytes_.begin(), bytes_.end(), [](const ComPtr<IUsbDataByte>& b) { return b; });
    if (!holder || !CreateEnumeratorOver(std::move(holder), 0, out)) return E_OUTOFMEMORY;
    return S_OK;
  }

  // Unlike GetRange this does not clamp: with 10 bytes, first 8 and count 3 is refused before
  // anything is written. The test on first must come first, or the subtraction after it would
  // wrap.
  HRESULT WriteTo(ISequentialStream* stream, ULONG first, ULONG count) override {
    if (!stream) return E_POINTER;
    if (first > bytes_.size() || count > bytes_.size() - first) return E_INVALIDARG;
    constexpr ULONG kStep = 8192;
    BYTE buffer[kStep];
    ULONG at = first;
    while (count > 0) {
      // Gathers the values in steps through the stack buffer; 20000 bytes go out as 8192, 8192 and
      // 3616.
      const ULONG n = std::min(count, kStep);
      for (ULONG i = 0; i < n; ++i) {
        IUsbDataByte* b = bytes_[at + i].Get();
        buffer[i] = b ? b->GetValue() : 0;
      }
      ULONG written = 0;
      // A short write counts as a failure too, and the stream's own code is replaced. Steps
      // written before the failure stay in the stream.
      if (stream->Write(buffer, n, &written) != S_OK || written != n) return STG_E_WRITEFAULT;
      at += n;
      count -= n;
    }
    return S_OK;
  }

 private:
  std::vector<ComPtr<IUsbDataByte>> bytes_;
};

// ---------------------------------------------------------------------------------------------
// The forward enumerator over a shared holder, from the class's block pool. It answers no
// interface identifier.
class DevwalkDataByte : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDevwalkDataByte {
 public:
  static constexpr bool kUseBlockPool = true;

  void Init(HolderPtr holder, ULONG position) {
    holder_ = std::move(holder);
    position_ = position;
  }

  // A partial delivery still answers S_OK, so only fetched tells it from a full one: with 3 bytes
  // left, Next(5) gives 3 bytes, S_OK and fetched 3. S_FALSE means that nothing was delivered.
  HRESULT Next(ULONG count, IUsbDataByte** out, ULONG* fetched) override {
    const ULONG n = std::min(count, Left());
    if (n > 0 && !out) return E_POINTER;
    for (ULONG i = 0; i < n; ++i) holder_->bytes[position_ + i].CopyTo(&out[i]);
    position_ += n;
    if (fetched) *fetched = n;
    return n > 0 ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Skip(ULONG n) override {
    position_ += std::min(n, Left());
    return S_OK;
  }
  // The clone starts at the current position and shares the holder, so cloning costs the same for
  // any length; afterwards the two positions move independently.
  HRESULT Clone(IDevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    return CreateEnumeratorOver(holder_, position_, out) ? S_OK : E_OUTOFMEMORY;
  }
  ULONG GetCount(bool whole) override { return whole ? Total() : Left(); }

  // Here a partial delivery answers S_FALSE: with 3 bytes left, NextBytes(5) hands out a container
  // of 3 with S_FALSE. At the end the answer is S_FALSE as well but *out is not written, so a
  // caller that needs to tell the two apart sets its pointer to null first.
  HRESULT NextBytes(ULONG count, IUsbDataBytes** out) override {
    if (Left() == 0) return S_FALSE;
    if (!out) return E_POINTER;
    const ULONG k = std::min(count, Left());
    IUsbDataBytes* bytes = nullptr;
    if (!CreateUsbDataBytes(&bytes)) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < k; ++i) {
      const HRESULT hr = bytes->Add(holder_->bytes[position_ + i].Get());
      if (FAILED(hr)) {
        bytes->Release();
        return hr;
      }
    }
    // Moved only once the container is complete, so a failed call can be repeated from the same
    // place.
    position_ += k;
    *out = bytes;
    return k == count ? S_OK : S_FALSE;
  }

 private:
  ULONG Total() const { return static_cast<ULONG>(holder_->bytes.size()); }
  // Relies on position_ never passing the total: Next, NextBytes and Skip move by at most Left(),
  // and a clone takes over a position that already obeys this.
  ULONG Left() const { return Total() - position_; }

  ULONG position_ = 0;
  HolderPtr holder_;
};

bool CreateEnumeratorOver(HolderPtr holder, ULONG position, IDevwalkDataByte** out) {
  DevwalkDataByte* e = nullptr;
  if (!RCObject2<DevwalkDataByte>::Create(&e)) return false;
  // Must run before the object is handed out: until then holder_ is null, and the counting methods
  // read through it.
  e->Init(std::move(holder), position);
  *out = e;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The enumerator over a list of chunks. It answers no interface identifier.
class EnumDevwalkDataBytes : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnum_DevwalkDataByte {
 public:
  bool Init(std::vector<ComPtr<IDevwalkDataByte>> chunks, ULONG position) {
    chunks_ = std::move(chunks);
    position_ = position;
    return true;
  }

  HRESULT Next(ULONG count, IDevwalkDataByte** out, ULONG* fetched) override {
    ULONG n = 0;
    // Skip may leave the position beyond the last chunk, so it is compared first; the subtraction
    // would wrap otherwise. After Skip(5) over 3 chunks, n stays 0 and the answer is S_FALSE.
    if (position_ < chunks_.size()) n = static_cast<ULONG>(std::min<std::size_t>(count, chunks_.size() - position_));
    if (n > 0 && !out) return E_POINTER;
    for (ULONG i = 0; i < n; ++i) chunks_[position_ + i].CopyTo(&out[i]);
    position_ += n;
    if (fetched) *fetched = n;
    return n > 0 ? S_OK : S_FALSE;
  }
  // Rewinds the list only. A chunk that was already walked keeps its own position until its own
  // Reset is called.
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Skip(ULONG n) override {
    // Saturates instead of wrapping, so a position far past the end stays past the end.
    position_ = n > ~ULONG{0} - position_ ? ~ULONG{0} : position_ + n;
    return S_OK;
  }
  // Copies the list but not the chunks: both enumerators hand out the same chunk objects, so
  // walking a chunk obtained from one moves it for the other. The vector copy for Make's argument
  // is made here, hence the catch here.
  HRESULT Clone(IEnum_DevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    try {
      return Make(chunks_, position_, out) ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  static bool Make(std::vector<ComPtr<IDevwalkDataByte>> chunks, ULONG position, IEnum_DevwalkDataByte** out) {
    EnumDevwalkDataBytes* e = nullptr;
    if (!RCObject2<EnumDevwalkDataBytes>::Create(&e)) return false;
    e->Init(std::move(chunks), position);
    *out = e;
    return true;
  }

 private:
  ULONG position_ = 0;
  std::vector<ComPtr<IDevwalkDataByte>> chunks_;
};

// ---------------------------------------------------------------------------------------------
class DataByteFormatterAscii : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDataByteFormatter {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<DataByteFormatterAscii, IDataByteFormatter, IUnknown>::Find(this, iid);
  }

  HRESULT Format(const BYTE* data, ULONG length, ULONG lineLength, BSTR* out) override {
    if (!out || (length > 0 && !data)) return E_POINTER;
    std::u16string text;
    try {
      // Only sizes the reservation, with room to spare. For 7 bytes and lineLength 3 it is 2, and
      // 7 + 4 + 4 = 15 characters are reserved where 9 are needed.
      const std::size_t breaks = lineLength ? length / lineLength : 0;
      text.reserve(std::size_t{length} + breaks * 2 + 4);
      ULONG column = 0;
      for (ULONG i = 0; i < length; ++i) {
        text.push_back(static_cast<char16_t>(AsciiOfDataByte(data[i])));
        // The feed follows every full line, the last one included: 6 bytes at lineLength 3 end
        // with a feed, 7 bytes end with a single character after the second feed.
        if (lineLength && ++column == lineLength) {
          text.push_back(u'\n');
          column = 0;
        }
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The text becomes a BSTR that the caller frees with SysFreeString.
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!s) return E_OUTOFMEMORY;
    *out = s;
    return S_OK;
  }
};

}  // namespace

bool CreateUsbDataByte(BYTE value, ULONG transactionIndex, ULONG offset, IUsbDataByte** out) {
  if (!out) return false;
  UsbDataByte* b = nullptr;
  if (!RCObject2<UsbDataByte>::Create(&b)) return false;
  b->Set(value, transactionIndex, offset);
  *out = b;
  return true;
}

bool CreateUsbDataBytes(IUsbDataBytes** out) {
  if (!out) return false;
  UsbDataBytes* b = nullptr;
  if (!RCObject2<UsbDataBytes>::Create(&b)) return false;
  *out = b;
  return true;
}

bool CreateDataByteEnumerator(IUsbDataByte* const* first, IUsbDataByte* const* last, IDevwalkDataByte** out) {
  // Two null pointers are a valid empty range, which CreateEmptyDataByteEnumerator relies on; a
  // single null or a reversed pair is refused.
  if (!out || (first == nullptr) != (last == nullptr) || last < first) return false;
  HolderPtr holder = MakeHolder(first, last, [](IUsbDataByte* b) { return ComPtr<IUsbDataByte>(b); });
  return holder && CreateEnumeratorOver(std::move(holder), 0, out);
}

bool CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>> bytes, IDevwalkDataByte** out) {
  if (!out) return false;
  HolderPtr holder = MakeHolder(bytes.begin(), bytes.end(), [](const ComPtr<IUsbDataByte>& b) { return b; });
  return holder && CreateEnumeratorOver(std::move(holder), 0, out);
}

bool CreateEmptyDataByteEnumerator(IDevwalkDataByte** out) {
  return CreateDataByteEnumerator(static_cast<IUsbDataByte* const*>(nullptr), nullptr, out);
}

bool CreateChunkEnumerator(IDevwalkDataByte* const* first, IDevwalkDataByte* const* last,
                           IEnum_DevwalkDataByte** out) {
  if (!out || (first == nullptr) != (last == nullptr) || last < first) return false;
  try {
    std::vector<ComPtr<IDevwalkDataByte>> chunks(first, last);
    return EnumDevwalkDataBytes::Make(std::move(chunks), 0, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CreateSingleChunkEnumerator(IDevwalkDataByte* chunk, IEnum_DevwalkDataByte** out) {
  // Treats the parameter as an array of one. Its address is needed only during the call, because
  // the pointer is copied into the enumerator's list.
  return CreateChunkEnumerator(&chunk, &chunk + 1, out);
}

bool CreateDataByteFormatterAscii(IDataByteFormatter** out) {
  if (!out) return false;
  DataByteFormatterAscii* f = nullptr;
  if (!RCObject2<DataByteFormatterAscii>::Create(&f)) return false;
  *out = f;
  return true;
}

}  // namespace UsbDB
