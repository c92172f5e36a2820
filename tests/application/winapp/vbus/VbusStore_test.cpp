#include "application/winapp/vbus/VbusStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "application/winapp/foundation/Sha1.h"
#include "tests/support/testutil.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sample(unsigned voltage, unsigned current, std::uint8_t tag0 = 0x05, std::uint8_t tag1 = 0xC9) {
  return {tag0, tag1, std::uint8_t(voltage), std::uint8_t(voltage >> 8), std::uint8_t(current),
          std::uint8_t(current >> 8)};
}

Bytes Samples(std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes s = Sample(unsigned(i % 1024), unsigned((i * 7) % 1024));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// A store with a fresh work file in its own scratch folder.
struct VbusStoreTest : ::testing::Test {
  testutil::ScratchFolder dir{"vbusstore"};
  VbusStore store;
  void SetUp() override { ASSERT_EQ(store.CreateWork(dir.Path()), 0u); }
  void Put(const Bytes& b) { ASSERT_EQ(store.Append(b.data(), b.size()), 0u); }
};

}  // namespace

TEST(SamplingIntervalTest, SecondsGiveMantissaAndExponent) {
  struct Case {
    double seconds;
    std::uint16_t mantissa;
    std::int16_t exponent;
  } cases[] = {{0.1, 1, -1}, {0.0005, 5, -4}, {2.0, 2, 0}, {0.1f, 1, -1}, {0.0001, 1, -4}, {0, 0, 0}};
  for (const Case& c : cases) {
    SamplingInterval si;
    si.SetSeconds(c.seconds);
    EXPECT_EQ(si.mantissa, c.mantissa) << c.seconds;
    EXPECT_EQ(si.exponent, c.exponent) << c.seconds;
  }
  SamplingInterval us100;
  us100.SetSeconds(0.0001);
  EXPECT_DOUBLE_EQ(us100.MulPeriod(10000), 1.0);
  EXPECT_DOUBLE_EQ(us100.DivPeriod(1), 10000.0);
  SamplingInterval zero;
  EXPECT_EQ(zero.DivPeriod(1), 0.0);
}

TEST(VbusByteLimitTest, FromDurationAndPeriod) {
  SamplingInterval us100, none;
  us100.SetSeconds(0.0001);
  EXPECT_EQ(VbusByteLimit(60, us100), 3600006u);
  EXPECT_EQ(VbusByteLimit(0, us100), 0x80000000u);
  EXPECT_EQ(VbusByteLimit(60, none), 0x80000000u);  // no period: no limit from time, no division by 0
  EXPECT_EQ(VbusByteLimit(~std::uint64_t{0}, us100), 0x80000000u);
}

TEST(VbusSampleTest, Decode) {
  double v = -1, a = -1;
  ASSERT_TRUE(DecodeVbusSample(Sample(1023, 511).data(), &v, &a));
  EXPECT_DOUBLE_EQ(v, 8.0);
  EXPECT_DOUBLE_EQ(a, 0.0);
  ASSERT_TRUE(DecodeVbusSample(Sample(0xFC00 | 1023, 0).data(), &v, &a));  // upper 6 bits ignored
  EXPECT_DOUBLE_EQ(v, 8.0);
  EXPECT_NEAR(a, -0.98807, 1e-5);
  ASSERT_TRUE(DecodeVbusSample(Sample(0, 0xFC00 | 1023).data(), &v, &a));
  EXPECT_NEAR(a, 0.99, 1e-12);
  v = a = 7;
  EXPECT_FALSE(DecodeVbusSample(Sample(1, 1, 0x05, 0xC8).data(), &v, &a));
  EXPECT_FALSE(DecodeVbusSample(Sample(1, 1, 0x06, 0xC9).data(), &v, &a));
  EXPECT_EQ(v, 7);
}

TEST(VbusTextTest, TimeColumnAndCsvLine) {
  SamplingInterval us100, s1;
  us100.SetSeconds(0.0001);
  s1.SetSeconds(1);
  EXPECT_EQ(VbusRelativeTimeText(us100, 0), "0h 00m 00s 000ms 0");
  EXPECT_EQ(VbusRelativeTimeText(us100, 12345678), "0h 20m 34s 567ms 8");
  EXPECT_EQ(VbusRelativeTimeText(s1, 3600), "1h 00m 00s 000ms 0");
  double v, a;
  ASSERT_TRUE(DecodeVbusSample(Sample(640, 770).data(), &v, &a));
  EXPECT_EQ(VbusCsvLine(s1, 2, v, a), "2.0,5.005,500.8,2.506\r\n");
  EXPECT_EQ(VbusCsvLine(us100, 3, v, a), "0.0003,5.005,500.8,2.506\r\n");
}

TEST_F(VbusStoreTest, NewWorkFileHoldsSamplesAfterTheHeaderArea) {
  EXPECT_EQ(store.HeaderSize(), 0x8000u);
  EXPECT_EQ(store.WorkFileSize(), 0x400000u);
  EXPECT_FALSE(store.FileBacked());
  EXPECT_TRUE(dir.Files().empty());  // the work file has no name in the folder
  Bytes seven = Sample(100, 200);
  seven.push_back(0x06);
  Put(seven);
  EXPECT_EQ(store.SampleCount(), 1u);  // 7 bytes: one whole sample
  Bytes bad = Sample(1, 1, 0x06, 0xC9);
  bad.erase(bad.begin());  // completes the partial one with a wrong tag byte
  Put(bad);
  Put(Sample(1023, 511));
  ASSERT_EQ(store.SampleCount(), 3u);
  double v, a;
  EXPECT_TRUE(store.GetSample(0, &v, &a));
  EXPECT_FALSE(store.GetSample(1, &v, &a));  // counted, but not a sample
  EXPECT_TRUE(store.GetSample(2, &v, &a));
  EXPECT_DOUBLE_EQ(v, 8.0);
  EXPECT_FALSE(store.GetSample(3, &v, &a));
}

TEST_F(VbusStoreTest, WorkFileGrowsByDoublingThenStopsAtTheCap) {
  store.SetWorkFileCap(16 << 20);
  Bytes chunk = Samples(0x10000);  // 384 KiB
  std::vector<std::uint64_t> sizes{store.WorkFileSize()};
  std::uint32_t error = 0;
  for (int i = 0; i < 100 && error == 0; ++i) {
    error = store.Append(chunk.data(), chunk.size());
    if (store.WorkFileSize() != sizes.back()) sizes.push_back(store.WorkFileSize());
  }
  EXPECT_EQ(error, VbusStore::kErrorFileTooLarge);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{4 << 20, 8 << 20, 16 << 20}));
  EXPECT_EQ(store.SampleBytes(), (16u << 20) - 0x8000u);  // filled up to the cap
  // Samples across the window borders read back as written.
  double v, a;
  for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{699046}, std::uint64_t{699050}, store.SampleCount() - 1}) {
    std::uint64_t k = i % 0x10000;
    ASSERT_TRUE(store.GetSample(i, &v, &a)) << i;
    EXPECT_DOUBLE_EQ(v, double(k % 1024) * 8 / 1023) << i;
  }
}

TEST_F(VbusStoreTest, ByteLimitCutsTheLastBytes) {
  store.SetByteLimit(6 * 10 + 3);
  Put(Samples(20));
  EXPECT_TRUE(store.LimitReached());
  EXPECT_EQ(store.SampleBytes(), 63u);
  EXPECT_EQ(store.SampleCount(), 10u);
  Put(Samples(1));
  EXPECT_EQ(store.SampleBytes(), 63u);
}

TEST_F(VbusStoreTest, SaveAndReopenKeepHeaderAndSamples) {
  Put(Samples(1000));
  store.SetComment("bench run");
  SamplingInterval si;
  si.SetSeconds(0.1);
  store.SetInterval(si);
  store.SetStartTime(0x01DB2E4F12345678ull);
  std::string path = dir.File("a.vbl");
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  EXPECT_TRUE(store.FileBacked());
  EXPECT_EQ(std::filesystem::file_size(path), 0x8000u + 6000u);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"a.vbl"});  // no temporary file left

  VbusStore again;
  ASSERT_EQ(again.Open(path), VbusStore::OpenResult::kOk);
  EXPECT_EQ(again.Comment(), "bench run");
  EXPECT_EQ(again.Interval().mantissa, 1);
  EXPECT_EQ(again.Interval().exponent, -1);
  EXPECT_EQ(again.StartTime(), 0x01DB2E4F12345678ull);
  EXPECT_EQ(again.Version(), 1u);
  ASSERT_EQ(again.SampleCount(), 1000u);
  for (std::uint64_t i = 0; i < 1000; i += 37) {
    double v1, a1, v2, a2;
    ASSERT_TRUE(store.GetSample(i, &v1, &a1));
    ASSERT_TRUE(again.GetSample(i, &v2, &a2));
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(a1, a2);
  }
}

// A file made by hand: the records of `records` behind a header of size h, the digest computed
// as a reader does.
Bytes MakeFile(const Bytes& records, std::uint32_t h, const Bytes& samples) {
  Bytes f(std::max<std::size_t>(h, 40 + records.size() + 1), 0);
  std::copy(kVbusFileSignature, kVbusFileSignature + 16, f.begin());
  for (int i = 0; i < 4; ++i) f[36 + i] = std::uint8_t(h >> (8 * i));
  std::copy(records.begin(), records.end(), f.begin() + 40);
  f.insert(f.end(), samples.begin(), samples.end());
  if (h >= 41 && h <= f.size()) {
    Bytes d(f.begin() + 36, f.begin() + h);
    for (std::size_t i = 0; i < 256; ++i) d.push_back(h + i < f.size() ? f[h + i] : 0xFF);
    d.insert(d.end(), kVbusDigestConstant, kVbusDigestConstant + 16);
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, d.data(), std::uint32_t(d.size()));
    Sha1Final(&ctx, f.data() + 16);
  }
  return f;
}

Bytes Record(const char* tag, const Bytes& data) {
  Bytes r{std::uint8_t(tag[0]), std::uint8_t(tag[1]), std::uint8_t(tag[2]), std::uint8_t(data.size()),
          std::uint8_t(data.size() >> 8), std::uint8_t(data.size() >> 16)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

TEST_F(VbusStoreTest, UnknownRecordsSurviveInOrderAndHeaderBytesAreFixed) {
  Bytes records = Record("VER", {1, 0, 0, 0});
  Bytes xyz = Record("XYZ", {1, 2, 3});
  Bytes abc = Record("ABC", {});
  Bytes rat = Record("RAT", {0xCD, 0xCC, 0xCC, 0x3D});
  records.insert(records.end(), xyz.begin(), xyz.end());
  records.insert(records.end(), rat.begin(), rat.end());
  records.insert(records.end(), abc.begin(), abc.end());
  std::string in = dir.File("in.vbl");
  WriteFile(in, MakeFile(records, 0x100, Samples(3)));
  VbusStore doc;
  ASSERT_EQ(doc.Open(in), VbusStore::OpenResult::kOk);
  ASSERT_EQ(doc.KeptRecords().size(), 2u);
  EXPECT_EQ(doc.KeptRecords()[0].tag, "XYZ");
  EXPECT_EQ(doc.KeptRecords()[0].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(doc.KeptRecords()[1].tag, "ABC");
  doc.SetStartTime(0x0102030405060708ull);
  std::string out = dir.File("out.vbl");
  ASSERT_EQ(doc.Save(out, {}), VbusStore::kSaved);
  Bytes f = ReadFile(out);
  ASSERT_GE(f.size(), 0x8000u + 18u);
  // Signature, digest, H = 0x8000, VER 1, RAT 0.1f, STM, XYZ, ABC, end.
  EXPECT_EQ(Hex(f.data(), 0x60),
            "D347430DAF8D604C8E0F0B4BCEFD6403" "378D7F2092CBB155975CA2494375EC7381AA0631" "00800000" "56455204000001000000" "524154040000CDCCCC3D" "53544D0800000807060504030201"
            "58595A030000010203" "414243000000" "00" "000000000000");
  VbusStore back;
  ASSERT_EQ(back.Open(out), VbusStore::OpenResult::kOk);
  ASSERT_EQ(back.KeptRecords().size(), 2u);
  EXPECT_EQ(back.KeptRecords()[0].tag, "XYZ");
  EXPECT_EQ(back.KeptRecords()[1].tag, "ABC");
  EXPECT_EQ(back.SampleCount(), 3u);
}

TEST_F(VbusStoreTest, DigestCoversTheFirst256SampleBytesOnly) {
  Put(Samples(100));
  std::string path = dir.File("d.vbl");
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  store.Close();
  Bytes good = ReadFile(path);
  struct Case {
    std::size_t offset;
    bool opens;
  } cases[] = {{0x8000, false}, {0x8000 + 255, false}, {0x8000 + 256, true}, {0x8000 + 599, true}, {50, false}};
  for (const Case& c : cases) {
    Bytes f = good;
    f[c.offset] ^= 0x40;
    WriteFile(path, f);
    VbusStore s;
    EXPECT_EQ(s.Open(path) == VbusStore::OpenResult::kOk, c.opens) << c.offset;
  }
}

TEST_F(VbusStoreTest, EmptyLogDigestUsesFFFiller) {
  std::string path = dir.File("e.vbl");
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  Bytes f = ReadFile(path);
  ASSERT_EQ(f.size(), 0x8000u);
  Bytes d(f.begin() + 36, f.end());
  d.insert(d.end(), 256, 0xFF);
  d.insert(d.end(), kVbusDigestConstant, kVbusDigestConstant + 16);
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, d.data(), std::uint32_t(d.size()));
  std::uint8_t digest[20];
  Sha1Final(&ctx, digest);
  EXPECT_EQ(Hex(digest, 20), Hex(f.data() + 16, 20));
}

TEST_F(VbusStoreTest, CommentChangeRewritesHeaderInPlace) {
  Put(Samples(10));
  std::string path = dir.File("c.vbl");
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  Bytes old = ReadFile(path);
  store.SetComment("second thoughts");
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a replacement
  Bytes now = ReadFile(path);
  EXPECT_EQ(now.size(), old.size());
  EXPECT_NE(Hex(now.data() + 16, 20), Hex(old.data() + 16, 20));
  VbusStore back;
  ASSERT_EQ(back.Open(path), VbusStore::OpenResult::kOk);
  EXPECT_EQ(back.Comment(), "second thoughts");
}

TEST_F(VbusStoreTest, RecordsBeyondTheHeaderForceACopyWithALargerHeader) {
  Put(Samples(10));
  std::string path = dir.File("big.vbl");
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::string longComment(0x8000, 'x');
  store.SetComment(longComment);
  ASSERT_EQ(store.Save(path, {}), VbusStore::kSaved);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_GT(store.HeaderSize(), 0x8000u);
  EXPECT_EQ(std::uint64_t(after.st_size), store.HeaderSize() + 60u);
  VbusStore back;
  ASSERT_EQ(back.Open(path), VbusStore::OpenResult::kOk);
  EXPECT_EQ(back.Comment(), longComment);
  EXPECT_EQ(back.SampleCount(), 10u);
}

TEST_F(VbusStoreTest, FailedMoveKeepsTheOldFileAndReportsFailure) {
  Put(Samples(4));
  std::string target = dir.File("sub/none/x.vbl");  // folder missing: no temporary, no move
  EXPECT_EQ(store.Save(target, {}), VbusStore::kSaveFailed);
  EXPECT_FALSE(store.FileBacked());
  double v, a;
  EXPECT_TRUE(store.GetSample(3, &v, &a));
  // A target that is a folder: the move fails after the copy was written.
  std::filesystem::create_directories(dir / "folder.vbl" / "inside");
  EXPECT_EQ(store.Save(dir.File("folder.vbl"), {}), VbusStore::kSaveFailed);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"folder.vbl"});  // the copy was removed
  EXPECT_TRUE(store.GetSample(3, &v, &a));
  EXPECT_TRUE(store.WorkPath().empty());
}

TEST_F(VbusStoreTest, HostileHeadersAreRefused) {
  Bytes ver = Record("VER", {1, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes bigH = MakeFile(ver, 0x100, {});
  for (int i = 0; i < 4; ++i) bigH[36 + i] = std::uint8_t(0x200 >> (8 * i));
  Bytes allOnes = MakeFile(ver, 0x100, {});
  for (int i = 0; i < 4; ++i) allOnes[36 + i] = 0xFF;
  Bytes pastH = Record("COM", Bytes(40, 'a'));
  Case cases[] = {
      {"H beyond the file", bigH},
      {"H below 41", MakeFile({}, 40, Samples(20))},
      {"H all ones", allOnes},
      {"record past H", MakeFile(pastH, 0x40, Samples(20))},
      {"short VER", MakeFile(Record("VER", {1, 0}), 0x100, {})},
      {"short RAT", MakeFile(Record("RAT", {1, 0, 0}), 0x100, {})},
      {"short STM", MakeFile(Record("STM", {1, 0, 0, 0, 0, 0, 0}), 0x100, {})},
      {"H over 1 MiB", MakeFile(ver, 0x100001, {})},
      {"no end marker", MakeFile(Bytes(0x100 - 40, 'A'), 0x100, {})},
      {"short file", Bytes(kVbusFileSignature, kVbusFileSignature + 16)},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("hostile.vbl");
    WriteFile(path, c.file);
    VbusStore s;
    EXPECT_NE(s.Open(path), VbusStore::OpenResult::kOk) << c.name;
    EXPECT_EQ(s.SampleCount(), 0u) << c.name;
  }
}

TEST(VbusFuzzSeedsTest, ReaderSurvivesTheCorpus) {
  std::filesystem::path seeds = std::filesystem::path(PELMOR_SOURCE_DIR) / "fuzz/vbuslog/seeds";
  ASSERT_TRUE(std::filesystem::is_directory(seeds));
  testutil::ScratchFolder dir{"vbusseeds"};
  int opened = 0, files = 0;
  for (const auto& e : std::filesystem::directory_iterator(seeds)) {
    std::string path = dir.File("seed.vbl");
    std::filesystem::copy_file(e.path(), path, std::filesystem::copy_options::overwrite_existing);
    VbusStore s;
    if (s.Open(path) == VbusStore::OpenResult::kOk) {
      ++opened;
      double v, a;
      for (std::uint64_t i = 0; i < s.SampleCount(); ++i) s.GetSample(i, &v, &a);
    }
    ++files;
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(opened, 0);  // the corpus holds valid files too
}

TEST_F(VbusStoreTest, CsvExportGoldenSkipsInvalidSamplesAndStopsOnCancel) {
  SamplingInterval s1;
  s1.SetSeconds(1);
  store.SetInterval(s1);
  Put(Sample(0, 511));
  Put(Sample(1, 1, 0, 0));
  Put(Sample(640, 770));
  std::string path = dir.File("out.csv");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(store.ExportCsv(fd, {}), 0u);
  close(fd);
  Bytes text = ReadFile(path);
  EXPECT_EQ(std::string(text.begin(), text.end()), "0.0,0.000,0.0,0.000\r\n2.0,5.005,500.8,2.506\r\n");

  int calls = 0;
  fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  EXPECT_EQ(store.ExportCsv(fd, [&](std::uint32_t, std::uint32_t) { return ++calls > 1; }), 1223u);
  close(fd);
  EXPECT_EQ(calls, 1);

  int bad = open("/dev/full", O_WRONLY);
  if (bad >= 0) {
    EXPECT_EQ(store.ExportCsv(bad, {}), 29u);
    close(bad);
  }
}

TEST(VbusCsvGoldenTest, FixtureFileExportsByteForByte) {
  std::string dataDir = std::string(PELMOR_SOURCE_DIR) + "/tests/application/winapp/vbus/data";
  VbusStore s;
  ASSERT_EQ(s.Open(dataDir + "/sample.vbl"), VbusStore::OpenResult::kOk);
  testutil::ScratchFolder dir{"vbuscsv"};
  std::string path = dir.File("sample.csv");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(s.ExportCsv(fd, {}), 0u);
  close(fd);
  EXPECT_EQ(ReadFile(path), ReadFile(dataDir + "/sample.csv"));
}

TEST(VbusTextTest, ExportLinesEqualTheFormattedValues) {
  // The export's table and integer texts against the plain fixed-point formatting.
  const double periods[] = {1.0, 0.1, 0.0001, 0.0005, 0.000001, 0.002, 2.0, 20.0, 0.25};
  const std::uint64_t indexes[] = {0, 1, 9, 10, 12345678, 358000000, (std::uint64_t(1) << 40) / 5 - 1,
                                   (std::uint64_t(1) << 40) / 5, std::uint64_t(1) << 45};
  for (double period : periods) {
    SamplingInterval interval;
    interval.SetSeconds(period);
    for (std::uint64_t index : indexes) {
      for (unsigned raw = 0; raw < 1024; raw += 127) {
        const std::uint16_t v = std::uint16_t(raw), i = std::uint16_t(1023 - raw);
        double volts, amperes;
        DecodeVbusRaw(v, i, &volts, &amperes);
        ASSERT_EQ(VbusCsvLineRaw(interval, index, v, i), VbusCsvLine(interval, index, volts, amperes))
            << period << " " << index << " " << raw;
      }
    }
  }
}
