/*
 * Builds log files in memory, damages chosen bytes, and checks what the reader accepts, reports
 * and returns. A log is a head followed by raw atom data: signature at 0, digest at 16, version at
 * 36, data length A at 40, head size B at 48, and tagged records from 52. Most tests go from
 * FixtureMeta through BuildLog to Open, which writes a scratch file and reads it back with a
 * notice sink. An edit inside the digest's range has to be followed by Reseal if a later check is
 * to be reached. Two older fixed-size containers are assembled by hand, since the head builder
 * writes only the current layout.
 */
#include "application/winapp/logdoc/LogFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/application/winapp/logdoc/LogFileTestSupport.h"

using namespace logtest;
using logfile::LogMeta;

namespace {

// Fixed rather than random, so that its 16 bytes can be compared with the VDB record and with the
// key field of an older container.
constexpr GUID kKey = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};

ComPtr<IStringEx> Text(const char* s) {
  ComPtr<IStringEx> t;
  CreateStringEx(&t, s);
  return t;
}

// Fills every optional field, so a built head holds five records: COM 25 bytes, MKR 59, LDV 13,
// VDB 22 and XYZ 11, six header bytes included in each. They run from 52 to 182, and tests that
// patch bytes by position rely on these sizes.
LogMeta FixtureMeta() {
  LogMeta meta;
  meta.comment = "bulk transfer test";
  meta.deviceName = "Unit A";
  CreateMarkingList(nullptr, &meta.marks);
  // SetMark counts from 0 while the mark numbers count from 1, so index 1 is mark 2.
  meta.marks->SetMark(1, 40, Text("c2").Get());  // mark 2
  meta.marks->SetMark(4, 90, Text("c5").Get());  // mark 5
  meta.kept.push_back({{'X', 'Y', 'Z'}, {1, 2, 3, 0, 4}});
  return meta;
}

// The record list of a head: {tag, data} in file order.
std::vector<std::pair<std::string, Bytes>> Records(const Bytes& file) {
  // Walks the head without checking record lengths against B, so it is meant for heads the builder
  // has just made, not for damaged ones. A zero byte where a tag would start ends the list, as
  // does having fewer than six bytes left before B.
  std::vector<std::pair<std::string, Bytes>> out;
  const std::uint32_t b = Get32(file, 48);
  std::size_t pos = 52;
  while (pos + 6 <= b && file[pos] != 0) {
    // The length is three bytes, low byte first, and excludes the six-byte record header: the
    // comment "bulk transfer test" with its ending zero is stored as 19, 0, 0.
    const std::size_t len = file[pos + 3] | file[pos + 4] << 8 | file[pos + 5] << 16;
    out.emplace_back(std::string(reinterpret_cast<const char*>(&file[pos]), 3),
                     Bytes(file.begin() + pos + 6, file.begin() + pos + 6 + len));
    pos += 6 + len;
  }
  return out;
}

// Lists the used marks as index, key and text in index order. Unused slots are skipped, and a null
// list gives an empty result.
std::vector<std::tuple<ULONG, ULONG, std::string>> MarksOf(IMarkingList* list) {
  std::vector<std::tuple<ULONG, ULONG, std::string>> out;
  for (ULONG i = 0; list && i < kMarkCount; ++i) {
    ULONG key = 0;
    ComPtr<IStringEx> c;
    if (list->GetMark(i, &key, &c) == S_OK) out.emplace_back(i, key, c->GetString());
  }
  return out;
}

class LogFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.Path() + "/" + name; }
  // Writes the bytes and reads them back through every reader.
  bool Open(const Bytes& file, logfile::ReadResult* out, Notices* notices, bool* shown = nullptr) {
    // Every call overwrites the same file, and a result's atom stream is a window on it, so read
    // the atoms of one result before opening the next.
    const std::string path = Path("log.plg");
    WriteFile(path, file);
    // Starts false, so a reader that never touches the flag counts as having shown nothing.
    bool s = false;
    const bool ok = logfile::ReadLogFile(path, out, notices->Sink(), &s);
    if (shown) *shown = s;
    return ok;
  }

  testutil::ScratchFolder dir_;
  // Installs itself as the resource module for the life of each test and puts the previous one
  // back afterwards; the message texts the tests compare come from its table.
  MessageStrings strings_;
};

TEST_F(LogFileTest, WrittenLogHasTheDocumentedLayoutAndDigest) {
  const Bytes data = FixtureData(1000);
  const Bytes file = BuildLog(FixtureMeta(), data, kKey);
  // 32768 is the default head size; the data follows directly, whatever room the records leave
  // unused.
  ASSERT_EQ(file.size(), 32768u + data.size());

  // Written out as literal bytes, so a changed signature in the code fails here instead of
  // changing on both sides of the comparison.
  const Bytes signature = {0xEB, 0x31, 0x1C, 0x6A, 0x16, 0xFD, 0x28, 0x42,
                           0x94, 0x00, 0x9C, 0x65, 0x3B, 0xFC, 0xAF, 0xD3};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), signature);
  EXPECT_EQ(Get32(file, 36), 3u);
  std::uint64_t a;
  std::memcpy(&a, file.data() + 40, 8);
  EXPECT_EQ(a, data.size());
  EXPECT_EQ(Get32(file, 48), 32768u);
  EXPECT_EQ(Bytes(file.begin() + 32768, file.end()), data);

  const auto records = Records(file);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].first, "COM");
  EXPECT_EQ(records[0].second, Bytes({'b', 'u', 'l', 'k', ' ', 't', 'r', 'a', 'n', 's', 'f', 'e', 'r', ' ', 't', 'e', 's',
                                      't', 0}));
  EXPECT_EQ(records[1].first, "MKR");
  // N = 5; entries 1, 3, 4 unused; texts "", c2, "", "", c5.
  const Bytes marks = {5,    0,    0,    0,                                       //
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,          // mark 1
                       40,   0,    0,    0,    0,    0,    0,    0,             // mark 2
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,          // mark 3
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,          // mark 4
                       90,   0,    0,    0,    0,    0,    0,    0,             // mark 5
                       0,    'c',  '2',  0,    0,    0,    'c',  '5',  0};
  EXPECT_EQ(records[1].second, marks);
  EXPECT_EQ(records[2].first, "LDV");
  EXPECT_EQ(records[2].second, Bytes({'U', 'n', 'i', 't', ' ', 'A', 0}));
  EXPECT_EQ(records[3].first, "VDB");
  EXPECT_EQ(records[3].second, Bytes(reinterpret_cast<const std::uint8_t*>(&kKey),
                                     reinterpret_cast<const std::uint8_t*>(&kKey) + 16));
  EXPECT_EQ(records[4].first, "XYZ");
  EXPECT_EQ(records[4].second, Bytes({1, 2, 3, 0, 4}));
}

// The digest is recomputed by a separate script written from the layout alone, for a log with
// more and one with fewer than 256 data bytes (0xFF filling).
TEST_F(LogFileTest, IndependentScriptRecomputesTheDigest) {
  // With 1000 bytes the digest uses the first 256, with 10 it needs 246 bytes of filling, and with
  // 0 the whole data block is filling.
  for (std::size_t n : {1000u, 10u, 0u}) {
    const std::string path = Path("digest.plg");
    WriteFile(path, BuildLog(FixtureMeta(), FixtureData(n), kKey));
    const std::string command = std::string("python3 '") + PELMOR_LOG_DIGEST_SCRIPT + "' '" + path + "'";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    const bool gotLine = std::fgets(line, sizeof line, p) != nullptr;
    // The pipe is closed before the line is judged, so the process is reaped even when it printed
    // nothing. Its exit status must be zero as well.
    EXPECT_EQ(::pclose(p), 0) << "data bytes " << n << ": " << line;
    EXPECT_TRUE(gotLine);
    EXPECT_EQ(std::strlen(line), 41u);  // 40 hex digits and the line end
  }
}

TEST_F(LogFileTest, ReadingBackGivesTheSameFieldsAndData) {
  const Bytes data = FixtureData(1000);
  logfile::ReadResult r;
  Notices notices;
  ASSERT_TRUE(Open(BuildLog(FixtureMeta(), data, kKey), &r, &notices));
  EXPECT_TRUE(notices.seen.empty());
  EXPECT_EQ(r.meta.comment, "bulk transfer test");
  EXPECT_EQ(r.meta.deviceName, "Unit A");
  EXPECT_EQ(r.meta.key, kKey);
  EXPECT_EQ(r.meta.formatVersion, 3u);
  EXPECT_EQ(r.meta.dataOffset, 32768u);
  ASSERT_EQ(r.meta.kept.size(), 1u);
  EXPECT_EQ(r.meta.kept[0], (logfile::KeptRecord{{'X', 'Y', 'Z'}, {1, 2, 3, 0, 4}}));
  using M = std::tuple<ULONG, ULONG, std::string>;
  EXPECT_EQ(MarksOf(r.meta.marks.Get()), (std::vector<M>{{1, 40, "c2"}, {4, 90, "c5"}}));
  EXPECT_EQ(ReadAll(r.atoms.Get()), data);
  // The atom data is a read-only window on the file.
  ULONG written = 0;
  EXPECT_TRUE(FAILED(r.atoms->Write("x", 1, &written)));

  // Written again, the kept record comes back after the key and the key is the new one.
  const Bytes again = BuildLog(r.meta, data, logfile::NewKey());
  // The second head is built from the metadata just read, which shows that a record of unknown
  // kind survives a load and save. The key argument takes precedence over the key held in that
  // metadata.
  const auto records = Records(again);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[4].first, "XYZ");
  EXPECT_NE(records[3].second, Bytes(reinterpret_cast<const std::uint8_t*>(&kKey),
                                     reinterpret_cast<const std::uint8_t*>(&kKey) + 16));
}

TEST_F(LogFileTest, EmptyFieldsWriteOnlyTheKey) {
  // No comment, device name, mark list or kept records: each empty field leaves its record out
  // entirely, while the key record is written regardless.
  LogMeta meta;
  const auto records = Records(BuildLog(meta, FixtureData(5), kKey));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "VDB");
}

// Which byte changes the digest notices: the head from 36 and the first 256 data bytes.
TEST_F(LogFileTest, DigestCoversHeadAndFirstDataBytes) {
  const Bytes good = BuildLog(FixtureMeta(), FixtureData(1000), kKey);
  struct Case {
    std::size_t offset;
    bool accepted;
  } cases[] = {
      {36, false},           {40, false},          {52, false},           {20000, false},  // head from 36
      {32768, false},        {32768 + 255, false},                                           // first 256 data bytes
      {32768 + 256, true},   {32768 + 300, true},  {32768 + 999, true},                      // later data
  };
  for (const Case& c : cases) {
    Bytes file = good;
    // XOR with a nonzero value is certain to change the byte.
    file[c.offset] ^= 0x5A;
    logfile::ReadResult r;
    Notices notices;
    EXPECT_EQ(Open(file, &r, &notices), c.accepted) << "changed byte " << c.offset;
    // This matters for offset 36, where version 3 becomes 89: the digest failure has to come
    // first, or the user would get a newer-version notice for a damaged file.
    EXPECT_TRUE(notices.seen.empty()) << "changed byte " << c.offset;
  }
}

TEST_F(LogFileTest, NewerVersionIsReadAfterOneNoticeAndWrittenBack) {
  LogMeta meta = FixtureMeta();
  meta.formatVersion = 7;
  logfile::ReadResult r;
  Notices notices;
  ASSERT_TRUE(Open(BuildLog(meta, FixtureData(300), kKey), &r, &notices));
  ASSERT_EQ(notices.seen.size(), 1u);
  EXPECT_EQ(notices.seen[0].first, 62356u);
  EXPECT_EQ(notices.seen[0].second, "Newer version 7");
  EXPECT_EQ(r.meta.formatVersion, 7u);
  EXPECT_EQ(Get32(BuildLog(r.meta, FixtureData(300), kKey), 36), 7u);

  // Versions up to 3 are written as 3, so a log read from an older container is saved in the
  // current layout. A higher number, such as the 7 above, is kept.
  for (std::uint32_t v : {0u, 1u, 2u, 3u}) {
    meta.formatVersion = v;
    EXPECT_EQ(Get32(BuildLog(meta, FixtureData(3), kKey), 36), 3u) << v;
  }
}

TEST_F(LogFileTest, HeadBuilderRefusesRecordsThatDoNotFit) {
  LogMeta meta;
  meta.comment.assign(100, 'x');
  ComPtr<IStream> atoms = testutil::MemoryStreamOn(nullptr, 0);
  Bytes head;
  EXPECT_EQ(logfile::BuildLogHead(atoms.Get(), 128, meta, kKey, &head), E_INVALIDARG);
  EXPECT_FALSE(logfile::HeadFits(meta, 128));
  // 52 is where records start, 107 is COM (6 + 100 characters + ending zero) and 22 is VDB (6 +
  // 16). A head of 181 bytes holds them exactly, with no room needed for an end marker; 180 is one
  // too few.
  EXPECT_TRUE(logfile::HeadFits(meta, 52 + 107 + 22));
  EXPECT_FALSE(logfile::HeadFits(meta, 52 + 107 + 21));
  EXPECT_EQ(logfile::BuildLogHead(atoms.Get(), 52 + 107 + 22, meta, kKey, &head), S_OK);
}

// Current-layout heads that lie about their sizes or records. Each is resealed with a valid
// digest so that the bounds themselves are what is tested.
TEST_F(LogFileTest, HostileCurrentHeadsAreRejectedOrReadUpToTheDamage) {
  const Bytes data = FixtureData(500);
  const Bytes good = BuildLog(FixtureMeta(), data, kKey, 4096);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    // False where B is unusable or the head is cut, because Reseal hashes B bytes from the start
    // of the file and would run outside the buffer.
    bool reseal;
    bool opens;
  } cases[] = {
      {"B below 64", [](Bytes& f) { Put32(f, 48, 40); }, false, false},
      {"B past the file", [](Bytes& f) { Put32(f, 48, static_cast<std::uint32_t>(f.size() + 1)); }, false, false},
      {"B huge", [](Bytes& f) { Put32(f, 48, 0xFFFFFFF0u); }, false, false},
      {"B above 1 MiB", [](Bytes& f) { Put32(f, 48, (1u << 20) + 8); }, false, false},
      {"A + B short of the size", [](Bytes& f) { Put64(f, 40, 499); }, true, false},
      {"A + B past the size (cut short)", [](Bytes& f) { Put64(f, 40, 501); }, true, true},
      {"A + B wraps around", [](Bytes& f) { Put64(f, 40, ~std::uint64_t(0) - 4095 + 500); }, true, false},
      {"file cut inside the head", [](Bytes& f) { f.resize(60); }, false, false},
      {"record running past B",
       [](Bytes& f) {
         // A kept record with a length that reaches beyond the head, after COM.
         const std::size_t pos = 52 + 6 + 19;
         // Overwrites the MKR header at 77 with a length of 0x0FF0 = 4080. The record would end at
         // 77 + 6 + 4080 = 4163, past B = 4096, so reading stops there and keeps COM.
         std::memcpy(&f[pos], "QQQ\xF0\x0F\x00", 6);
       },
       true, true},
      {"MKR with N above 99", [](Bytes& f) { Put32(f, 52 + 6 + 19 + 6, 100); }, true, true},
      {"MKR with N beyond its entries", [](Bytes& f) { Put32(f, 52 + 6 + 19 + 6, 99); }, true, true},
      {"records filling the head without an end",
       [](Bytes& f) {
         // A length of 3908 makes the record end exactly at 4096, so the walk has to stop at B and
         // not look for a zero tag beyond it.
         const std::size_t pos = 182, len = 4096 - 182 - 6;  // after the fixture's records
         ASSERT_EQ(f[pos], 0);
         std::memcpy(&f[pos], "ZZZ", 3);
         f[pos + 3] = std::uint8_t(len), f[pos + 4] = std::uint8_t(len >> 8), f[pos + 5] = 0;
       },
       true, true},
  };
  for (const Case& c : cases) {
    Bytes file = good;
    c.edit(file);
    if (c.reseal) Reseal(file);
    logfile::ReadResult r;
    Notices notices;
    bool shown = true;
    EXPECT_EQ(Open(file, &r, &notices, &shown), c.opens) << c.name;
    EXPECT_TRUE(notices.seen.empty()) << c.name;
    EXPECT_FALSE(shown) << c.name;
    // COM comes before every damaged record, so the comment survives in each case that opens, and
    // record damage does not affect the atom data.
    if (c.opens) {
      EXPECT_EQ(r.meta.comment, "bulk transfer test") << c.name;
      EXPECT_EQ(ReadAll(r.atoms.Get()), data) << c.name;
    }
  }
}

// A file cut short after it was written opens with the data it still has and says so through
// its result (the document names the damage); cut into the data its digest covers, it is no log.
TEST_F(LogFileTest, FileCutShortIsReadAsFarAsItGoes) {
  const Bytes data = FixtureData(500);
  const Bytes good = BuildLog(FixtureMeta(), data, kKey, 4096);
  struct Case {
    std::size_t cut;  // bytes taken from the end
    bool opens;
  } cases[] = {{0, true}, {1, true}, {244, true}, {245, false}, {500, false}};
  // Cutting 244 of 500 bytes leaves exactly the 256 the digest covers. Cutting 245 leaves 255, and
  // the filling 0xFF replaces a last byte that was 0xFC, so the digest no longer matches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    Bytes file = good;
    file.resize(file.size() - c.cut);
    logfile::ReadResult r;
    Notices notices;
    bool shown = true;
    ASSERT_EQ(Open(file, &r, &notices, &shown), c.opens);
    EXPECT_TRUE(notices.seen.empty());
    EXPECT_FALSE(shown);
    if (!c.opens) continue;
    EXPECT_EQ(r.cutShort, c.cut != 0);
    EXPECT_EQ(r.meta.comment, "bulk transfer test");
    EXPECT_EQ(ReadAll(r.atoms.Get()), Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(c.cut)));
  }
}

// The record the capture stopped in: the head names where it begins, for the data it was
// written with; read back, rewritten, or dropped when the data length is another.
TEST_F(LogFileTest, CutRecordIsNamedForItsDataOnly) {
  const Bytes data = FixtureData(500);
  LogMeta meta = FixtureMeta();
  meta.cutRecordAt = 497;
  const Bytes file = BuildLog(meta, data, kKey);
  const auto records = Records(file);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[4].first, "CUT");  // after VDB, before the kept records
  EXPECT_EQ(records[5].first, "XYZ");
  logfile::ReadResult r;
  Notices notices;
  ASSERT_TRUE(Open(file, &r, &notices));
  EXPECT_EQ(r.meta.cutRecordAt, 497u);
  EXPECT_EQ(r.meta.kept, meta.kept);  // not kept as a record of unknown kind
  EXPECT_TRUE(logfile::HeadFits(meta, 52 + static_cast<std::uint32_t>(logfile::MeasureMetaRecords(meta))));
  // The CUT record takes 22 bytes, a six-byte header and 16 of payload, and the measured size must
  // include it or HeadFits would accept a head that is too small.
  EXPECT_EQ(logfile::MeasureMetaRecords(meta), logfile::MeasureMetaRecords(FixtureMeta()) + 22);

  // The same head over longer data (another writer kept the record while data were added).
  Bytes longer = file;
  longer.insert(longer.end(), {1, 2, 3});
  // A has to follow the three added bytes or the file would be refused for its size. The offset
  // 497 would still lie inside the 503 bytes, so it is dropped because the data length differs,
  // not because it is out of range.
  Put64(longer, 40, 503);
  Reseal(longer);
  logfile::ReadResult moved;
  ASSERT_TRUE(Open(longer, &moved, &notices));
  EXPECT_EQ(moved.meta.cutRecordAt, logfile::kNoCutRecord);
  EXPECT_EQ(moved.meta.kept, meta.kept);
}

TEST_F(LogFileTest, DamagedMarksKeepWhatWasReadBeforeTheDamage) {
  ComPtr<IMarkingList> list;
  ASSERT_TRUE(CreateMarkingList(nullptr, &list));
  // N = 3: mark 1 used (key 7, "a"), mark 2 used (key 8) but its text runs off the payload.
  const Bytes payload = {3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 'b'};
  // Returns false for the damage but leaves the marks already completed in the list. Mark 2 has a
  // valid key, yet it is not set, because its text "b" has no ending zero.
  EXPECT_FALSE(logfile::ReadMarksRecord(list.Get(), payload.data(), payload.size()));
  using M = std::tuple<ULONG, ULONG, std::string>;
  EXPECT_EQ(MarksOf(list.Get()), (std::vector<M>{{0, 7, "a"}}));

  const Bytes tooMany = {100, 0, 0, 0};
  EXPECT_FALSE(logfile::ReadMarksRecord(list.Get(), tooMany.data(), tooMany.size()));
  const Bytes shortCount = {1, 0};
  EXPECT_FALSE(logfile::ReadMarksRecord(list.Get(), shortCount.data(), shortCount.size()));
  // The two refused payloads fail at their count, one above 99 and one shorter than four bytes,
  // and leave the earlier mark in place.
  EXPECT_EQ(list->GetMarkCount(), 1);
}

TEST_F(LogFileTest, NoMarksWritesNoMarksRecord) {
  ComPtr<IMarkingList> list;
  ASSERT_TRUE(CreateMarkingList(nullptr, &list));
  Bytes out;
  EXPECT_FALSE(logfile::BuildMarksRecord(list.Get(), &out));
  // Index 98 is mark 99, the highest N the reader accepts. The null text is written as a single
  // zero, so the 99 texts take 99 bytes.
  list->SetMark(98, 1, nullptr);
  ASSERT_TRUE(logfile::BuildMarksRecord(list.Get(), &out));
  EXPECT_EQ(Get32(out, 0), 99u);
  EXPECT_EQ(out.size(), 4u + 99 * 8 + 99);
}

// The older containers: a fixed 1064- or 1080-byte head, data from the offset to the end.
Bytes OldContainer(std::uint32_t type, std::uint32_t magic, std::uint64_t recorded, std::uint32_t offset,
                   const Bytes& data) {
  const std::size_t headSize = type == 2 ? 1080 : 1064;
  // The data starts at the offset or at the end of the fixed head, whichever is later, and any gap
  // is zero. The zero filling also ends the comment at 36.
  Bytes f(std::max<std::size_t>(headSize, offset), 0);
  std::memcpy(f.data(), "Tarvo USB-packet", 16);
  Put32(f, 16, type);
  Put32(f, 20, magic);
  Put64(f, 24, recorded);
  Put32(f, 32, offset);
  std::memcpy(&f[36], "old comment", 11);
  if (type == 2 && f.size() >= 1080) std::memcpy(&f[1064], &kKey, 16);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST_F(LogFileTest, OlderContainersOpen) {
  const Bytes data = FixtureData(200);
  for (std::uint32_t type : {1u, 2u}) {
    // Type 2 uses an offset beyond its 1080-byte head, to show that the data is found through the
    // stored offset and not through the head size.
    const std::uint32_t offset = type == 2 ? 1200 : 1064;
    logfile::ReadResult r;
    Notices notices;
    ASSERT_TRUE(Open(OldContainer(type, 30017, 10, offset, data), &r, &notices)) << type;
    EXPECT_TRUE(notices.seen.empty());
    EXPECT_EQ(r.meta.comment, "old comment");
    EXPECT_EQ(r.meta.formatVersion, type);
    EXPECT_EQ(r.meta.dataOffset, offset);
    // Only type 2 has room for a key, at 1064; type 1 gives an all-zero one.
    EXPECT_EQ(r.meta.key, type == 2 ? kKey : GUID{});
    EXPECT_EQ(ReadAll(r.atoms.Get()), data);
  }
}

TEST_F(LogFileTest, DamagedOlderContainersGiveOneMessageNamingTheFile) {
  const Bytes data = FixtureData(200);
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"wrong constant", OldContainer(2, 30016, 10, 1080, data)},
      {"recorded length not below the size", OldContainer(1, 30017, 1264, 1064, data)},
      {"offset past the end", OldContainer(2, 30017, 10, 1080, data)},
      {"offset inside the head", OldContainer(1, 30017, 10, 1064, data)},
      {"unknown type", OldContainer(5, 30017, 10, 1080, data)},
  };
  // Patched after building, because OldContainer would pad the file out to an offset of 5000 and
  // the offset would then be valid.
  Put32(cases[2].file, 32, 5000);
  Put32(cases[3].file, 32, 100);
  for (const Case& c : cases) {
    logfile::ReadResult r;
    Notices notices;
    bool shown = false;
    EXPECT_FALSE(Open(c.file, &r, &notices, &shown)) << c.name;
    ASSERT_EQ(notices.seen.size(), 1u) << c.name;
    EXPECT_EQ(notices.seen[0].first, 62357u);
    EXPECT_EQ(notices.seen[0].second, "Damaged container " + Path("log.plg"));
    EXPECT_TRUE(shown);
  }
}

TEST_F(LogFileTest, ForeignFilesAreRejectedSilently) {
  // An empty file, one byte less than 64, arbitrary data, and a file sharing only its first letter
  // with the older signature. None is recognised as a log, so no message is due, unlike a damaged
  // older container.
  for (const Bytes& file : {Bytes{}, Bytes(63, 0), FixtureData(5000), Bytes(2000, 'T')}) {
    logfile::ReadResult r;
    Notices notices;
    bool shown = true;
    EXPECT_FALSE(Open(file, &r, &notices, &shown));
    EXPECT_TRUE(notices.seen.empty());
    EXPECT_FALSE(shown);
  }
  logfile::ReadResult r;
  Notices notices;
  // A missing file is a plain failure too, and the shown flag is optional: null is accepted here.
  EXPECT_FALSE(logfile::ReadLogFile(Path("missing.plg"), &r, notices.Sink(), nullptr));
}

}  // namespace
