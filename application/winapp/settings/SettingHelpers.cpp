#include "application/winapp/settings/SettingHelpers.h"

#include <cstring>

#include "platform/com/bstr.h"

using FilterAddrEndp = TotalSetting::RTFilter::Setting::FilterAddrEndp;

bool FindFilterAddrEndp(std::map<std::uint32_t, ComPtr<FilterAddrEndp>>& map, const pelmor::xml::Node& setElement,
                        std::uint32_t address, FilterAddrEndp** out, bool create) {
  auto it = map.find(address);
  if (it != map.end()) return it->second.CopyTo(out) == S_OK;
  if (!create) return false;
  XmlCreateParam p{pelmor::xml::Node(), true};
  FilterAddrEndp* made = nullptr;
  if (!CreateFilterAddrEndp(&made, setElement, address, &p)) return false;
  map[address] = ComPtr<FilterAddrEndp>::Attach(made);
  made->AddRef();
  *out = made;
  return true;
}

unsigned ReadBinarySetting(const XmlLeafNode* leaf, BYTE* buffer, unsigned length) {
  if (!leaf || !leaf->Binary()) return 0;
  return leaf->Binary()->Get(buffer, length);
}

bool GetIntSetting(const XmlLeafNode* leaf, int* out) {
  if (!leaf) return false;
  if (leaf->Int()) {
    *out = leaf->Int()->Get();
    return true;
  }
  if (leaf->UInt()) {
    *out = static_cast<int>(leaf->UInt()->Get());
    return true;
  }
  return false;
}

bool GetUIntSetting(const XmlLeafNode* leaf, unsigned* out) {
  if (!leaf) return false;
  if (leaf->UInt()) {
    *out = leaf->UInt()->Get();
    return true;
  }
  if (leaf->Int()) {
    *out = static_cast<unsigned>(leaf->Int()->Get());
    return true;
  }
  return false;
}

bool GetDoubleSetting(const XmlLeafNode* leaf, double* out) {
  if (!leaf || !leaf->Double()) return false;
  *out = leaf->Double()->Get();
  return true;
}

bool GetUInt64Setting(const XmlLeafNode* leaf, std::uint64_t* out) {
  if (!leaf || !leaf->UInt64()) return false;
  *out = leaf->UInt64()->Get();
  return true;
}

bool GetStringSetting(const XmlLeafNode* leaf, std::string* out) {
  return leaf && leaf->String() && leaf->String()->Get(out);
}

BSTR MultiByteToBstr(const char* text, int length) {
  if (!text) return nullptr;
  const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  return pelmor::AllocBstr(std::string_view(text, n));
}

void BstrFree(BSTR s) { SysFreeString(s); }
