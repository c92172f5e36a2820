// The data search against a plain reference: every byte of every row tried in turn, with the
// continuation into later packets written out directly from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace search_test {
namespace {

using namespace search;
using capturegen::CaptureWriter;
namespace pid = capturegen;

struct SpanItem {
  ULONG row, packet;
  WORD first, count;
  bool operator==(const SpanItem&) const = default;
};
struct RefHit {
  ULONG row;
  WORD offset;
  std::vector<SpanItem> spans;
  bool operator==(const RefHit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RefHit& h) {
  os << "row " << h.row << " offset " << h.offset << " spans";
  for (const auto& s : h.spans) os << " (" << s.row << "," << s.packet << "," << s.first << "," << s.count << ")";
  return os;
}

// What the reference needs of each row.
struct RowInfo {
  bool transaction = false;
  UsbDB::TransactionRecord record{};
  bool hasData = false;
  ULONG packet = 0;
  std::vector<BYTE> data;
};

std::vector<RowInfo> ReadRows(const TestCapture& c) {
  std::vector<RowInfo> rows(c.Rows());
  for (ULONG r = 0; r < rows.size(); ++r) {
    UsbDB::ViewRowRecord v{};
    EXPECT_EQ(S_OK, ReadViewRow(c.View(), r, &v));
    if (v.kind != UsbDB::kViewRowTransaction) continue;
    RowInfo& i = rows[r];
    i.transaction = true;
    EXPECT_EQ(S_OK, ReadTransaction(c.Db(), v.first, &i.record));
    if (i.record.flags & UsbDB::TRF_DATA) {
      ComPtr<UsbDB::IUsbPacket2> p;
      const BYTE* d = nullptr;
      WORD n = 0;
      if (SUCCEEDED(ReadDataBytes(c.Db(), i.record, p, &d, &n))) {
        i.hasData = true;
        i.data.assign(d, d + n);
        i.packet = GetTransactionPacketIndex(i.record, UsbDB::TRF_DATA);
      }
    }
  }
  return rows;
}

bool AckOrNyet(const UsbDB::TransactionRecord& t) {
  return (t.flags & UsbDB::TRF_HANDSHAKE) && (t.handshakePid == pid::kPidAck || t.handshakePid == pid::kPidNyet);
}

// Every hit in row order and byte order.
std::vector<RefHit> Reference(const std::vector<RowInfo>& rows, const std::vector<BYTE>& v, const std::vector<BYTE>& m,
                              bool anchored) {
  std::vector<RefHit> hits;
  for (ULONG r = 0; r < rows.size(); ++r) {
    const RowInfo& start = rows[r];
    if (!start.hasData) continue;
    for (std::size_t off = 0; off < start.data.size(); ++off) {
      if (anchored && off != 0) break;
      const auto& t = start.record;
      const bool hadHs = (t.flags & UsbDB::TRF_HANDSHAKE) != 0;
      const bool mayContinue = (t.flags & UsbDB::TRF_TOKEN) && (!hadHs || AckOrNyet(t));
      RefHit h{r, static_cast<WORD>(off), {}};
      std::size_t p = 0;
      ULONG row = r;
      std::size_t at = off;
      bool ok = true;
      for (;;) {
        const RowInfo& cur = rows[row];
        std::size_t n = 0;
        while (p < v.size() && at + n < cur.data.size()) {
          if ((cur.data[at + n] ^ v[p]) & m[p]) {
            ok = false;
            break;
          }
          ++n;
          ++p;
        }
        if (!ok) break;
        h.spans.push_back({row, cur.packet, static_cast<WORD>(at), static_cast<WORD>(n)});
        if (p == v.size()) break;
        if (!mayContinue) {
          ok = false;
          break;
        }
        ULONG next = row + 1;
        for (; next < rows.size(); ++next) {
          const RowInfo& c = rows[next];
          if (!c.transaction || !(c.record.flags & UsbDB::TRF_TOKEN)) continue;
          if (c.record.tokenPid != t.tokenPid || c.record.address != t.address || c.record.endpoint != t.endpoint)
            continue;
          if (hadHs && !AckOrNyet(c.record)) continue;
          if (!c.hasData || c.data.empty()) continue;
          break;
        }
        if (next >= rows.size()) {
          ok = false;
          break;
        }
        row = next;
        at = 0;
      }
      if (ok) hits.push_back(std::move(h));
    }
  }
  return hits;
}

std::vector<RefHit> FromEngine(const std::vector<Hit>& hits) {
  std::vector<RefHit> out;
  for (const Hit& h : hits) {
    RefHit r{h.row, h.offset, {}};
    ULONG row = 0, packet = 0;
    WORD first = 0, count = 0;
    for (ULONG i = 0; h.set->GetDataSpan(i, &row, &packet, &first, &count); ++i)
      r.spans.push_back({row, packet, first, count});
    out.push_back(std::move(r));
  }
  return out;
}

// Random traffic on three endpoints of two addresses, with data from a small alphabet so that
// patterns hit often, NAKed and NYET-answered packets, SOFs and bus events.
CaptureWriter RandomCapture(std::uint64_t seed, int transactions) {
  std::mt19937_64 rng(seed);
  CaptureWriter w;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint16_t frame = 0;
  for (int i = 0; i < transactions; ++i) {
    const int what = pick(20);
    if (what == 0) {
      w.Sof(frame++ & 0x7FF);
      continue;
    }
    if (what == 1) {
      w.Event(static_cast<BYTE>(197), std::vector<BYTE>{0, 0});
      continue;
    }
    const BYTE token = pick(2) ? pid::kPidIn : pid::kPidOut;
    const BYTE address = static_cast<BYTE>(1 + pick(2));
    const BYTE endpoint = static_cast<BYTE>(1 + pick(2));
    const int hs = pick(8);
    const BYTE handshake = hs < 5 ? pid::kPidAck : hs == 5 ? pid::kPidNak : hs == 6 ? pid::kPidNyet : 0;
    std::vector<BYTE> payload(static_cast<std::size_t>(pick(7)));
    for (auto& b : payload) b = static_cast<BYTE>(0xA0 + pick(3));
    w.Token(token, address, endpoint);
    if (token == pid::kPidIn && handshake == pid::kPidNak) {
      w.Handshake(handshake);  // an IN answered by NAK has no data
      continue;
    }
    w.Data(pick(2) ? pid::kPidData0 : pid::kPidData1, payload);
    if (handshake) w.Handshake(handshake);
  }
  w.Sof(frame);
  return w;
}

TEST(SearchReference, DataSearchEqualsThePlainLoopBothWays) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    TestCapture c;
    ASSERT_TRUE(c.Open(RandomCapture(seed, 400).Bytes())) << c.error();
    const auto rows = ReadRows(c);
    std::mt19937_64 rng(seed * 977);
    for (int k = 0; k < 8; ++k) {
      const std::size_t len = 1 + rng() % 7;
      std::vector<BYTE> v(len), m(len);
      for (std::size_t i = 0; i < len; ++i) {
        v[i] = static_cast<BYTE>(0xA0 + rng() % 3);
        m[i] = rng() % 4 == 0 ? 0xF0 : rng() % 5 == 0 ? 0x03 : 0xFF;
      }
      const bool anchored = rng() % 4 == 0;
      const auto expected = Reference(rows, v, m, anchored);
      ComPtr<IUsbMatchingMethod> method;
      ASSERT_TRUE(CreateDataByteMatchingMethod2(anchored ? kDataMatchAnchored : 0, static_cast<ULONG>(len), v.data(),
                                                m.data(), [] {
                                                  AddrEndpBitmap b{};
                                                  b.SelectAll();
                                                  return b;
                                                }(),
                                                &method));
      HRESULT failure = S_OK;
      const auto forward = FromEngine(AllHits(method.Get(), c, true, false, &failure));
      ASSERT_EQ(S_OK, failure);
      EXPECT_EQ(expected, forward) << "seed " << seed << " pattern " << k;
      auto backwardExpected = expected;
      std::reverse(backwardExpected.begin(), backwardExpected.end());
      const auto backward = FromEngine(AllHits(method.Get(), c, true, true, &failure));
      ASSERT_EQ(S_OK, failure);
      EXPECT_EQ(backwardExpected, backward) << "seed " << seed << " pattern " << k;
    }
  }
}

TEST(SearchReference, SharedMassStorageCaptureFindsTheCommandBlocks) {
  const std::string folder = fileconv_test::CapturesFolder();
  const std::string path = folder + "/hs-flash-drive.dt";
  const fileconv_test::ConversionRun run = fileconv_test::ConvertFile(path);
  ASSERT_EQ(S_OK, run.openResult);
  TestCapture c;
  ASSERT_TRUE(c.Open(run.All())) << c.error();
  const auto rows = ReadRows(c);
  std::vector<ULONG> cbwRows;
  for (ULONG r = 0; r < rows.size() && cbwRows.size() < 2; ++r)
    if (rows[r].data.size() == 31 && std::equal(rows[r].data.begin(), rows[r].data.begin() + 4, "USBC")) cbwRows.push_back(r);
  ASSERT_EQ(2u, cbwRows.size());

  const std::vector<BYTE> usbc = {'U', 'S', 'B', 'C'}, masks(4, 0xFF);
  ComPtr<IUsbMatchingMethod> method;
  AddrEndpBitmap all{};
  all.SelectAll();
  ASSERT_TRUE(CreateDataByteMatchingMethod2(0, 4, usbc.data(), masks.data(), all, &method));
  method->Setup(c.Db(), c.View());
  auto cursor = MakeCursor(c, 0, true, false);
  Hit first, second;
  ASSERT_EQ(S_OK, RunLoop(method.Get(), cursor.Get(), nullptr, &first));
  EXPECT_EQ(cbwRows[0], first.row);
  EXPECT_EQ(0u, first.offset);
  ASSERT_EQ(S_OK, cursor->Step());  // find next starts one byte past the hit
  ASSERT_EQ(S_OK, RunLoop(method.Get(), cursor.Get(), nullptr, &second));
  EXPECT_EQ(cbwRows[1], second.row);
  WORD firstByte = 9, count = 0;
  ASSERT_TRUE(second.set->FindDataSpan(second.row, &firstByte, &count));
  EXPECT_EQ(0u, firstByte);
  EXPECT_EQ(4u, count);
}

}  // namespace
}  // namespace search_test
