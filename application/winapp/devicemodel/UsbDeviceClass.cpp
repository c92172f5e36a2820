/*
 * Turns descriptor bytes into string texts, descriptor chunks and parse results. A byte stream
 * given to EnumDescriptorChunk is cut by CutDescriptorChunk, one descriptor per step, and each
 * piece is kept so that the sequence can be read again. String descriptors take another path:
 * UsbStringList picks the language, UsbStrings decodes the UTF-16 units to UTF-8, and a
 * DescriptorParser run reads the texts back through StringListSource. The string list guards its
 * languages and texts with one mutex; the chunk enumerator moves a position of its own and takes
 * no lock.
 */
#include "application/winapp/devicemodel/UsbDeviceClass.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/win/report.h"

namespace UsbDB {

namespace {

// One byte from the enumerator's position; false at the end.
bool ReadByte(IDevwalkDataByte* bytes, BYTE* value, ComPtr<IUsbDataByte>* keep = nullptr) {
  // The byte object is handed to keep only on success, so on a false return the caller's value and
  // keep are unchanged.
  ComPtr<IUsbDataByte> b;
  ULONG fetched = 0;
  if (bytes->Next(1, &b, &fetched) != S_OK || fetched != 1 || !b) return false;
  *value = b->GetValue();
  if (keep) *keep = std::move(b);
  return true;
}

// Writes one code point in 1 to 4 bytes: 0x20AC falls in the three-byte case and gives E2 82 AC.
// Surrogate values are not filtered here; Utf16UnitsToUtf8 replaces them first.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---------------------------------------------------------------------------------------------
// String lists

// The texts of one language. Texts are never freed while the list lives (a replaced text stays
// behind), so a pointer a reader was given stays valid whatever is added later.
class UsbStrings {
 public:
  // Reads and decodes without the lock and takes it only to store the finished text, so readers
  // are not held up by the byte source. A bLength of 10 gives (10 - 2) / 2 = 4 characters.
  bool Add(uint16_t index, IDevwalkDataByte* descriptor, std::mutex& lock) {
    BYTE length = 0, type = 0;
    if (!ReadByte(descriptor, &length) || !ReadByte(descriptor, &type) || type != 3) return false;
    // bLength 0 or 1 gives no characters; an odd length drops its last byte.
    const size_t characters = length >= 2 ? (length - 2u) / 2u : 0u;
    std::vector<uint16_t> units;
    units.reserve(characters);
    for (size_t i = 0; i < characters; ++i) {
      BYTE lo = 0, hi = 0;
      // A descriptor cut short keeps the whole units read so far and is still stored.
      if (!ReadByte(descriptor, &lo) || !ReadByte(descriptor, &hi)) break;
      units.push_back(static_cast<uint16_t>(lo | (hi << 8)));
    }
    std::string text = Utf16UnitsToUtf8(units.data(), units.size());
    std::lock_guard<std::mutex> guard(lock);
    // The deque must stay a deque: its push_back does not move existing elements, whereas a vector
    // could reallocate and leave the pointers in byIndex_ and those held by readers dangling.
    texts_.push_back(std::move(text));
    // The sum is computed as unsigned int, so index 0xFFFF asks for 65536 slots instead of
    // wrapping to 0. Skipped indexes hold null.
    if (index >= byIndex_.size()) byIndex_.resize(index + 1u, nullptr);
    byIndex_[index] = &texts_.back();
    return true;
  }
  // Under the list's lock.
  const char* Get(uint32_t index) const {
    // An index past the table gives null, but a gap inside it gives an empty text: with only index
    // 3 stored, 2 yields "" and 4 yields null.
    if (index >= byIndex_.size()) return nullptr;
    const std::string* s = byIndex_[index];
    return s ? s->c_str() : "";
  }

 private:
  std::deque<std::string> texts_;
  std::vector<const std::string*> byIndex_;
};

class UsbStringList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbStringListBuilder {
 public:
  bool Reserved() override {
    ShowDebugAssertion("UsbDeviceClass", 2242);
    return false;
  }
  const char* GetString(uint32_t index) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (languages_.empty()) return nullptr;
    // The map is ordered by language id, so the lowest id answers: with 0x0407 and 0x0409 present,
    // 0x0407 is used. The other languages are not tried when it has no such index.
    return languages_.begin()->second->Get(index);
  }
  bool AddString(uint16_t index, uint16_t language, IDevwalkDataByte* descriptor) override {
    if (index == 0) return true;  // the language table
    if (!descriptor) return false;
    UsbStrings* strings = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = languages_.find(language);
      if (it == languages_.end()) {
        try {
          it = languages_.emplace(language, std::make_unique<UsbStrings>()).first;
        } catch (const std::bad_alloc&) {
          return false;
        }
      }
      // The pointer may be used after the lock is released because languages are never erased and
      // a map insertion does not move the object behind the unique_ptr.
      strings = it->second.get();
    }
    try {
      return strings->Add(index, descriptor, lock_);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  std::mutex lock_;
  std::map<uint16_t, std::unique_ptr<UsbStrings>> languages_;
};

class DummyStringDescList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStringDescList {
 public:
  bool Reserved() override { return false; }
  const char* GetString(uint32_t) override { return nullptr; }
};

RCObject2WithoutDeleting<DummyStringDescList> g_dummyStrings;

// ---------------------------------------------------------------------------------------------
// Descriptor chunks

class DescriptorChunk : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDescriptorChunk {
 public:
  struct Param {
    BYTE length;
    BYTE type;
    IDevwalkDataByte* bytes;
  };
  bool Setup(const Param& p) {
    length_ = p.length;
    type_ = p.type;
    bytes_ = ComPtr<IDevwalkDataByte>(p.bytes);
    return true;
  }
  // Hands out a new count on the one enumerator the chunk holds, not a clone, so all callers share
  // its read position.
  bool GetBytes(IDevwalkDataByte** out) override {
    if (!out || !bytes_) return false;
    *out = ComPtr<IDevwalkDataByte>(bytes_).Detach();
    return true;
  }
  std::uint8_t GetLength() override { return length_; }
  std::uint8_t GetDescriptorType() override { return type_; }

 private:
  BYTE length_ = 0;
  // Stays 255 in effect when the stream ended after the length byte, since CutDescriptorChunk
  // starts from the same value.
  BYTE type_ = 255;
  ComPtr<IDevwalkDataByte> bytes_;
};

// Cuts lazily and caches. position_ never exceeds the cache size, and source_ stands just behind
// the last descriptor cut, so new bytes are read only once the cache is used up.
class EnumDescriptorChunk : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnumDescriptorChunk {
 public:
  bool Setup(IDevwalkDataByte* source) {
    return SUCCEEDED(source->Clone(&source_)) && source_;
  }
  HRESULT Next(ULONG count, IDescriptorChunk** out, ULONG* fetched) override {
    ULONG given = 0;
    if (!out) return E_POINTER;
    while (given < count) {
      if (position_ < cache_.size()) {
        // The temporary adds a count and Detach passes it to the caller, while the cache keeps its
        // own.
        out[given++] = ComPtr<IDescriptorChunk>(cache_[position_++]).Detach();
        continue;
      }
      ComPtr<IDescriptorChunk> chunk;
      if (!CutDescriptorChunk(source_.Get(), &chunk)) break;
      try {
        cache_.push_back(chunk);
      } catch (const std::bad_alloc&) {
        break;
      }
      ++position_;
      out[given++] = chunk.Detach();
    }
    if (fetched) *fetched = given;
    // Fewer than count still gives S_OK, so a caller asking for several must look at fetched.
    return given ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    // Only the position goes back; source_ must stay where it is, and the next calls return the
    // same chunk objects from the cache.
    position_ = 0;
    return S_OK;
  }
  HRESULT Skip(ULONG) override {
    ShowDebugAssertion("UsbDeviceClass", 2504);
    return E_NOTIMPL;
  }
  HRESULT Clone(IEnumDescriptorChunk** out) override {
    if (!out) return E_POINTER;
    ComPtr<IEnumDescriptorChunk> made;
    if (!RCObject2<EnumDescriptorChunk, IDevwalkDataByte*>::Create(&made, source_.Get())) return E_OUTOFMEMORY;
    *out = made.Detach();
    return S_OK;
  }

 private:
  ComPtr<IDevwalkDataByte> source_;
  std::vector<ComPtr<IDescriptorChunk>> cache_;
  size_t position_ = 0;
};

class DescriptorParser : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDescriptorParser {
 public:
  struct Param {
    DescParse::IClassVendorSpecific* specific;
    IStringDescList* strings;
  };
  bool Setup(const Param& p) {
    spec_ = ComPtr<DescParse::IClassVendorSpecific>(p.specific);
    // Substituting the shared empty list keeps strings_ non-null, so a parser can be made without
    // strings.
    strings_ = ComPtr<IStringDescList>(p.strings ? p.strings : GetDummyStringDescList());
    return spec_ != nullptr;
  }
  // typeBytes only selects the table; the descriptor's bytes are the data it runs over. False when
  // no parser is found for the type.
  bool Parse(IDevwalkDataByte* typeBytes, IDevwalkDataByte* descriptor, DescParse::IParseResult** out) override {
    if (!typeBytes || !descriptor || !out) return false;
    DescParse::DataCursorPtr at = DescParse::AdaptDataCursor(typeBytes);
    ComPtr<DescParse::IRequestParserHolder> holder;
    if (!at || !spec_->FindDescriptorParser(*at, &holder) || !holder) return false;
    DescParse::DataSegments segments;
    segments.Add(DescParse::AdaptDataCursor(descriptor));
    // Holds a bare pointer to the list; strings_ keeps the list alive for the whole run.
    StringListSource strings(strings_.Get());
    return holder->RunWithParent(segments, &strings, nullptr, nullptr, out);
  }

 private:
  ComPtr<DescParse::IClassVendorSpecific> spec_;
  ComPtr<IStringDescList> strings_;
};

}  // namespace

std::string Utf16UnitsToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t u = units[i];
    if (u == 0) break;
    // The bound check comes first so that a high surrogate in the last place does not read past
    // the units; it then falls to the replacement case below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// False leaves out untouched. An empty text counts as found.
bool StringListSource::GetString(uint32_t index, std::string* out) {
  const char* text = list_ ? list_->GetString(index) : nullptr;
  if (!text) return false;
  *out = text;
  return true;
}

bool CreateUsbStringList(IUsbStringListBuilder** out) {
  return out && RCObject2<UsbStringList>::Create(out);
}

IStringDescList* GetDummyStringDescList() { return &g_dummyStrings; }

// Advances the caller's enumerator past the descriptor, which is how repeated calls walk a stream.
// If the bytes run out early the chunk holds what was there but keeps the declared length: length
// 9 with 5 bytes left gives a 5-byte chunk whose GetLength is 9.
bool CutDescriptorChunk(IDevwalkDataByte* bytes, IDescriptorChunk** out) {
  if (!bytes || !out) return false;
  std::vector<ComPtr<IUsbDataByte>> taken;
  BYTE length = 0, type = 255;
  ComPtr<IUsbDataByte> b;
  // std::addressof is needed because & on a ComPtr yields the address of the raw pointer inside,
  // as the Next call in ReadByte uses it.
  if (!ReadByte(bytes, &length, std::addressof(b))) return false;
  try {
    taken.push_back(b);
    if (ReadByte(bytes, &type, std::addressof(b))) {
      taken.push_back(b);
      // A length of 0 or 1 still takes the two bytes read, so damaged data cannot stall.
      BYTE value = 0;
      while (taken.size() < length && ReadByte(bytes, &value, std::addressof(b))) taken.push_back(b);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  ComPtr<IDevwalkDataByte> own;
  // The chunk's enumerator is built over the original byte objects rather than copied values.
  if (!CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>>(taken), &own)) return false;
  return RCObject2<DescriptorChunk, DescriptorChunk::Param>::Create(out,
                                                                    DescriptorChunk::Param{length, type, own.Get()});
}

bool CreateEnumDescriptorChunk(IDevwalkDataByte* bytes, IEnumDescriptorChunk** out) {
  return bytes && out && RCObject2<EnumDescriptorChunk, IDevwalkDataByte*>::Create(out, bytes);
}

bool CreateDescriptorParser(DescParse::IClassVendorSpecific* specific, IStringDescList* strings,
                            IDescriptorParser** out) {
  return out && RCObject2<DescriptorParser, DescriptorParser::Param>::Create(out,
                                                                             DescriptorParser::Param{specific, strings});
}

}  // namespace UsbDB
