/*
 * Describes a transaction's make-up as a short string and tests such strings against sets of
 * shapes. BuildShapeCode writes the code from the record's flags and PIDs, asking the database
 * only for the split packet's fields. ShapeSet parses a multi-string into a sorted list that
 * Contains searches, and GetShapeSet hands out the built-in sets. Codes and set words must use the
 * same letters in the same order, since matching is by exact string.
 */
#include "application/winapp/search/TransactionShape.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/search/SearchRows.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace search {

// Token, data and handshake each give one character, with '-' for an absent part, so position
// tells the S of a token from the S of a handshake. Prefixes add letters in front of their part.
// Token 0x69, no data and handshake 0x5A give "I-N"; token 0x2D with data and handshake 0xD2 gives
// "SDA". On failure *code is left untouched.
HRESULT BuildShapeCode(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record, std::string* code) {
  using namespace UsbDB;
  std::string c;
  if (record.flags & TRF_PREFIX) {
    if (record.prefixPid == 0x3C) {
      c += 'p';
    } else if (record.prefixPid == 0x78) {
      ComPtr<IUsbPacket2> split;
      HRESULT hr = database->GetPacket(GetTransactionPacketIndex(record, TRF_PREFIX), &split);
      if (SUCCEEDED(hr) && !split) hr = E_FAIL;
      BYTE sc = 0;
      if (SUCCEEDED(hr)) hr = split->GetSplitFields(nullptr, &sc, nullptr, nullptr, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      // Start and complete splits share one prefix PID, so the flag has to be read from the packet
      // itself.
      c += sc ? 'c' : 's';
    } else {
      PELMOR_REPORT_INTERNAL_ERROR();
    }
  }
  if (record.flags & TRF_TOKEN) {
    switch (record.tokenPid) {
      case 0x2D: c += 'S'; break;
      case 0x69: c += 'I'; break;
      case 0xB4: c += 'P'; break;
      case 0xE1: c += 'O'; break;
      default: PELMOR_REPORT_INTERNAL_ERROR(); c += '-';
    }
  } else {
    c += '-';
  }
  if (record.flags & TRF_DATA_PREFIX) c += 'p';
  c += (record.flags & TRF_DATA) ? 'D' : '-';
  if (record.flags & TRF_HANDSHAKE_PREFIX) c += 'p';
  if (record.flags & TRF_HANDSHAKE) {
    switch (record.handshakePid) {
      case 0xD2: c += 'A'; break;
      case 0x5A: c += 'N'; break;
      case 0x1E: c += 'S'; break;
      case 0x96: c += 'Y'; break;
      // The same PID value gives 'p' when it is a prefix and 'E' here; the part it sits in
      // decides.
      case 0x3C: c += 'E'; break;
      default: PELMOR_REPORT_INTERNAL_ERROR(); c += '-';
    }
  } else {
    c += '-';
  }
  *code = std::move(c);
  return S_OK;
}

ShapeSet::ShapeSet(const char* multiString) {
  // Steps over each word and its NUL until an empty word. In a literal such as "OD-\0ID-\0" the
  // compiler's own closing NUL forms that empty word; a caller's string must supply it too.
  for (const char* at = multiString; *at; at += std::strlen(at) + 1) {
    std::string word;
    for (const char* p = at; *p; ++p)
      if (*p != ' ') word += *p;
    codes_.push_back(std::move(word));
  }
  // Contains relies on this order for its binary search, and unique removes only neighbouring
  // duplicates.
  std::sort(codes_.begin(), codes_.end());
  codes_.erase(std::unique(codes_.begin(), codes_.end()), codes_.end());
}

// Comparing as string_view avoids building a string for each lookup and orders words just as the
// sort did.
bool ShapeSet::Contains(std::string_view code) const {
  return std::binary_search(codes_.begin(), codes_.end(), code,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

const ShapeSet& GetShapeSet(ShapeSetId id) {
  // Each list is a multi-string: words separated by NULs, ended by an empty word.
  static const ShapeSet sets[] = {
      ShapeSet("SDA\0SDN\0SDS\0ODA\0ODN\0ODY\0ODS\0IDA\0I-N\0I-S\0"),
      ShapeSet("SDA\0SDN\0SDS\0ODA\0ODN\0ODY\0ODS\0IDA\0I-N\0I-S\0P-A\0P-N\0P-S\0"),
      ShapeSet("pSpDA\0pSpDN\0pSpDS\0pOpDA\0pOpDN\0pOpDS\0pIDpA\0pI-N\0pI-S\0"),
      ShapeSet("sSDA\0sSDN\0cS-A\0cS-N\0cS-Y\0cS-S\0sODA\0sODN\0cO-A\0cO-N\0cO-Y\0cO-S\0sI-A\0sI-N\0cID-\0cI-Y\0"
               "cI-N\0cI-S\0"),
      ShapeSet("ODA\0ODN\0ODS\0ODY\0IDA\0I-N\0I-S\0"),
      ShapeSet("ODA\0ODN\0ODS\0IDA\0I-N\0I-S\0ODY\0P-A\0P-N\0P-S\0"),
      ShapeSet("pOpDA\0pOpDN\0pOpDS\0pIDpA\0pI-N\0pI-S\0"),
      ShapeSet("sODA\0sODN\0cO-A\0cO-N\0cO-Y\0cO-S\0sI-A\0sI-N\0cID-\0cI-Y\0cI-N\0cI-S\0"),
      ShapeSet("sOD-\0cO-A\0cO-N\0cO-Y\0cO-S\0cO-E\0sI--\0cID-\0cI-Y\0cI-N\0cI-S\0cI-E\0"),
      ShapeSet("OD-\0ID-\0"),
      ShapeSet("sOD-\0sI--\0cID-\0cI-Y\0cI-E\0"),
      ShapeSet(""),
  };
  // The id is used directly as an index without a range check, so the lists above must stay in the
  // order of the ShapeSetId values. The sets are built on the first call and the reference stays
  // valid afterwards.
  return sets[static_cast<int>(id)];
}

}  // namespace search
