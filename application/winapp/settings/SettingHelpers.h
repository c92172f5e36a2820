// Walking the capture settings tree: sets by index, per-address filter nodes, binary leaves
// and the leaf readers used when the settings are put in force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/settings/TotalSetting.h"
#include "platform/com/types.h"

// The n-th set of a set list (from 0, in document order) with a reference for the caller;
// false, and nothing given, when n is not less than the number of sets.
template <class T>
bool GetChildSettingAt(const std::vector<ComPtr<T>>& list, std::size_t n, T** out) {
  if (n >= list.size()) return false;
  return list[n].CopyTo(out) == S_OK;
}

// Looks an address up in a filter set's map. Found: the node with a reference for the caller.
// Absent with create set: a new "FilterAddrEndp" element for the address is appended to the
// set's element, its node stored in the map and given out. False when absent and create is
// clear, or when the node cannot be made.
bool FindFilterAddrEndp(std::map<std::uint32_t, ComPtr<TotalSetting::RTFilter::Setting::FilterAddrEndp>>& map,
                        const pelmor::xml::Node& setElement, std::uint32_t address,
                        TotalSetting::RTFilter::Setting::FilterAddrEndp** out, bool create);

// Reads a binary leaf into length bytes of buffer (bytes the text does not cover take the
// leaf's fill byte) and answers the count; 0 for a leaf of another kind.
unsigned ReadBinarySetting(const XmlLeafNode* leaf, BYTE* buffer, unsigned length);

// Leaf readers: each reads the leaf's value into *out and answers true; an int reader also
// takes an unsigned leaf (the bits unchanged). GetStringSetting leaves *out unchanged and
// answers false when the element has no text.
bool GetIntSetting(const XmlLeafNode* leaf, int* out);
bool GetUIntSetting(const XmlLeafNode* leaf, unsigned* out);
bool GetDoubleSetting(const XmlLeafNode* leaf, double* out);
bool GetUInt64Setting(const XmlLeafNode* leaf, std::uint64_t* out);
bool GetStringSetting(const XmlLeafNode* leaf, std::string* out);

// The first set of the list whose name equals name exactly (byte for byte); null when none.
template <class T>
T* FindSettingByName(const std::vector<ComPtr<T>>& list, const std::string& name) {
  for (const auto& s : list)
    if (s->KeyText() == name) return s.Get();
  return nullptr;
}

// A newly allocated BSTR of a UTF-8 text (length in bytes, or -1 up to the terminating zero);
// null on failure. Freed with BstrFree.
BSTR MultiByteToBstr(const char* text, int length);
void BstrFree(BSTR s);
