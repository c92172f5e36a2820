// SHA-1, Base64 and signed name=value files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/foundation/Base64.h"
#include "application/winapp/foundation/Sha1.h"
#include "application/winapp/foundation/SignedKeyValueFile.h"

namespace {
// Two lowercase digits per byte; the third character of the buffer holds the terminating zero.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char buf[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// The digest of `data` fed in pieces of `piece` bytes (0: at once).
std::string Sha1Hex(const std::string& data, std::size_t piece) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  if (piece == 0) {
    Sha1Update(&ctx, data.data(), static_cast<std::uint32_t>(data.size()));
  } else {
    // The last piece may be shorter: 1000000 bytes in pieces of 63 end with a single byte. Empty
    // data makes no Update call at all, so Final must also work straight after Init.
    for (std::size_t i = 0; i < data.size(); i += piece)
      Sha1Update(&ctx, data.data() + i, static_cast<std::uint32_t>(std::min(piece, data.size() - i)));
  }
  std::uint8_t digest[20];
  Sha1Final(&ctx, digest);
  return Hex(digest, 20);
}
}  // namespace

TEST(Sha1, FipsVectorsWholeAndInPieces) {
  const struct {
    std::string data;
    const char* digest;
  } kVectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // 55, 56 and 64 bytes: the padding boundaries.
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
  };
  for (const auto& v : kVectors) {
    // SHA-1 works on blocks of 64 bytes: 1 fills a block byte by byte, 63 makes pieces straddle
    // the block ends, and 64 hits them exactly.
    for (std::size_t piece : {0, 1, 63, 64}) {
      SCOPED_TRACE(::testing::Message() << "length " << v.data.size() << " piece " << piece);
      EXPECT_EQ(Sha1Hex(v.data, piece), v.digest);
    }
  }
}

TEST(Sha1, PaddingBoundariesAgreeAcrossPieceSizes) {
  std::string data;
  // The cast wraps at 256, but as 7 is odd all 200 bytes differ, so a lost or swapped byte would
  // change the digest.
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7);
  // Padding needs one marker byte and eight length bytes: 55 + 1 + 8 fills a block of 64, while 56
  // spills into another. 119 and 120 are the same edge one block later.
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    const std::string part = data.substr(0, len);
    const std::string whole = Sha1Hex(part, 0);
    // Shows only that the piece size does not matter; that the digests are right rests on the
    // known vectors above.
    for (std::size_t piece : {1, 63, 64}) EXPECT_EQ(Sha1Hex(part, piece), whole) << len << " " << piece;
  }
}

TEST(Base64, KnownTexts) {
  const struct {
    const char* bytes;
    const char* text;
  } kCases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : kCases) {
    // Built from a C string, so a case cannot contain a zero byte. The last case has bytes above
    // 0x7F, which would encode wrongly if they were sign-extended.
    const std::string bytes = c.bytes;
    EXPECT_EQ(Base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.text);
  }
}

TEST(Base64, EveryLengthUpTo64RoundTrips) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::uint32_t n = 0; n <= 64; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = Base64Encode(bytes.data(), n);
    // Groups are rounded up: 4 bytes make (4 + 2) / 3 = 2 groups, 8 characters; 0 bytes make none.
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    // Four spare bytes lie beyond the room the decoder is told of. Byte n still being 0xEE shows
    // that it did not write past that room.
    std::vector<std::uint8_t> back(n + 4, 0xEE);
    ASSERT_EQ(Base64Decode(text.data(), static_cast<std::uint32_t>(text.size()), back.data(), n), static_cast<int>(n));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin())) << n;
    EXPECT_EQ(back[n], 0xEE) << n;
    if (n > 0) {
      // One byte less room than needed: refused, and nothing written beyond the room.
      std::vector<std::uint8_t> tight(n + 4, 0xEE);
      EXPECT_EQ(Base64Decode(text.data(), static_cast<std::uint32_t>(text.size()), tight.data(), n - 1),
                kBase64OutputFull)
          << n;
      EXPECT_EQ(tight[n - 1], 0xEE) << n;
    }
  }
}

TEST(Base64, DecodeErrors) {
  // "QUJD\nQUJD" has nine characters, so its length is refused before the newline matters; "QUJDQU
  // J" has eight, so the space is what fails. "A===" yields 0 bytes because one character carries
  // six bits, less than a byte.
  const struct {
    const char* text;
    int answer;
  } kCases[] = {
      {"QUJ", kBase64BadLength},     {"QQ=A", kBase64AfterPad},       {"QQ==QUFB", kBase64AfterPad},
      {"QU*B", kBase64BadCharacter}, {"QUJD\nQUJD", kBase64BadLength}, {"QUJDQU J", kBase64BadCharacter},
      {"QQ==", 1},                   {"A===", 0},                      {"QUI=", 2},
  };
  for (const auto& c : kCases) {
    std::uint8_t out[16];
    const std::string t = c.text;
    EXPECT_EQ(Base64Decode(t.data(), static_cast<std::uint32_t>(t.size()), out, sizeof out), c.answer) << t;
  }
  // Bytes of groups before the failing one stay written.
  std::uint8_t out[8] = {};
  // "QUJD" becomes ABC before "Q*==" is refused, so an error answer does not mean an untouched
  // buffer.
  EXPECT_EQ(Base64Decode("QUJDQ*==", 8, out, sizeof out), kBase64BadCharacter);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ABC");
}

TEST(Base64, DigestTakes28Characters) {
  std::uint8_t digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(i * 13);
  const std::string text = Base64Encode(digest, 20);
  // 20 bytes are six groups of three and two left over: seven groups, 28 characters, with exactly
  // one '=' at the end.
  ASSERT_EQ(text.size(), 28u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_NE(text[26], '=');
  std::uint8_t back[20];
  EXPECT_EQ(Base64Decode(text.data(), 28, back, 20), 20);
  EXPECT_TRUE(std::equal(back, back + 20, digest));
}

// ---- signed name=value files ----

namespace {
// Creating a directory that already exists is harmless. Each test picks its own file names, so
// they do not overwrite one another.
std::string TempPath(const char* name) {
  std::filesystem::create_directories(PELMOR_TEST_TMP);
  return std::string(PELMOR_TEST_TMP) + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR and LF as given; text mode on Windows would turn LF into CR LF and shift
  // the split CR. Truncation lets a test rewrite the same path.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stops at the first refusal, so the end of the file and an overlong line look the same in the
// result.
std::vector<std::string> ReadLines(const std::string& path) {
  LineReader reader;
  EXPECT_TRUE(reader.Open(path.c_str()));
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(&line)) lines.push_back(line);
  return lines;
}

// A signed file whose entries end in LF, CR and CR LF, with a CR LF split across the first
// 4096-byte read, comments, blank lines, a key line before the real one, and a last entry
// without a line end.
struct SignedFixture {
  std::string text;
  std::size_t crAt = 0;  // offset of the split CR
  SignedFixture() {
    text += "# catalogue\n";
    // The blanks around the name and value must be trimmed, and the lone CR must end the line: the
    // key is computed over "alpha" and "1".
    text += "  alpha = 1 \r";
    text += "VerificationKey=stale\r\n";
    // Only the first '=' separates, giving the value "2=3". The gamma line below has no '=' and
    // counts as an entry with an empty value.
    text += "beta two=2=3\n\n";
    text += "\tgamma\r\n";
    // A comment sized so that the next line's CR is the 4096th byte.
    const std::string next = "split=yes";
    // The comment line takes fill bytes in all: '#', fill - 2 dots and LF. The CR then lands at
    // offset 4095, and its LF opens the next read.
    const std::size_t fill = 4095 - text.size() - next.size();
    text += "#" + std::string(fill - 2, '.') + "\n";
    text += next;
    crAt = text.size();
    text += "\r\n";
    text += "delta=4\r\n";
    // Placed before the last entry to show that entries after the key line are signed as well.
    text += "VerificationKey=" + KeyFor() + "\n";
    text += "last=5";
  }
  // Must list the constructor's entries in file order and already trimmed; change both together,
  // or Verify fails.
  static std::string KeyFor() {
    return SignedKeyValueFile::ComputeKey(
        {{"alpha", "1"}, {"beta two", "2=3"}, {"gamma", ""}, {"split", "yes"}, {"delta", "4"}, {"last", "5"}});
  }
};
}  // namespace

TEST(SignedKeyValueFile, KeyIsBase64OfSha1OverNamesAndValues) {
  // Worked out by hand: SHA-1("a1b2") in Base64.
  EXPECT_EQ(SignedKeyValueFile::ComputeKey({{"a", "1"}, {"b", "2"}}), "h/f/nR6TPntAprRsxqPGZjJH2RU=");
}

TEST(LineReader, AllLineEndsAndACrLfSplitAcrossTheBuffer) {
  SignedFixture fx;
  // Ties the fixture's arithmetic to the buffer size: if that size changes, this fails instead of
  // the split going untested.
  ASSERT_EQ(fx.crAt, LineReader::kBufferSize - 1);
  const std::string path = TempPath("foundation-lines.txt");
  WriteFile(path, fx.text);
  const auto lines = ReadLines(path);
  // The reader hands back comments, blank lines and key lines too, untrimmed; sorting those out is
  // left to SignedKeyValueFile.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1], "  alpha = 1 ");
  EXPECT_EQ(lines[2], "VerificationKey=stale");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[7], "split=yes");
  EXPECT_EQ(lines[8], "delta=4");  // no empty line from the split CR LF
  EXPECT_EQ(lines[10], "last=5");  // the last line has no line end
}

TEST(LineReader, OverlongLineEndsTheReading) {
  const std::string path = TempPath("foundation-long.txt");
  // The overlong line is neither cut nor skipped: "b=2" after it is not reached. With 4095
  // characters and LF, a line just fills the 4096 bytes.
  WriteFile(path, "a=1\n" + std::string(5000, 'x') + "\nb=2\n");
  EXPECT_EQ(ReadLines(path), (std::vector<std::string>{"a=1"}));
  WriteFile(path, std::string(4095, 'y') + "\n");  // the longest line allowed
  EXPECT_EQ(ReadLines(path).size(), 1u);
  LineReader closed;
  std::string line;
  EXPECT_FALSE(closed.ReadLine(&line));
  EXPECT_FALSE(closed.Open((path + ".missing").c_str()));
}

TEST(SignedKeyValueFile, VerifiesAndFailsAfterOneEditedByte) {
  SignedFixture fx;
  const std::string path = TempPath("foundation-signed.txt");
  WriteFile(path, fx.text);
  SignedKeyValueFile file;
  // Load only reads; whether the key matches is a separate question for Verify, so the edited
  // files below still load.
  ASSERT_TRUE(file.Load(path.c_str()));
  EXPECT_TRUE(file.Verify());
  // Neither the two key lines nor comments and blank lines count. Indexes start at 0, so 6 is the
  // first one out of range.
  ASSERT_EQ(file.GetCount(), 6u);
  std::string name, value;
  ASSERT_TRUE(file.GetEntry(1, &name, &value));
  EXPECT_EQ(name, "beta two");
  EXPECT_EQ(value, "2=3");
  ASSERT_TRUE(file.GetEntry(2, &name, &value));
  EXPECT_EQ(name, "gamma");
  EXPECT_EQ(value, "");
  EXPECT_FALSE(file.GetEntry(6, &name, &value));
  EXPECT_EQ(file.StoredKey(), SignedFixture::KeyFor());

  // Change one byte of an entry, of the key, and of a comment.
  for (const char* from : {"delta=4", "beta two", "last=5"}) {
    std::string edited = fx.text;
    // Flips the lowest bit of the first letter, so 'd' becomes 'e'. The line keeps its length and
    // form, and only the name differs.
    edited[edited.find(from)] ^= 0x01;
    WriteFile(path, edited);
    SignedKeyValueFile bad;
    ASSERT_TRUE(bad.Load(path.c_str()));
    EXPECT_FALSE(bad.Verify()) << from;
  }
  std::string keyEdited = fx.text;
  // Searching with the full key skips the stale line. The prefix is 16 characters long, so offset
  // 17 is the key's second character.
  keyEdited[keyEdited.find("VerificationKey=" + SignedFixture::KeyFor()) + 17] ^= 0x01;
  WriteFile(path, keyEdited);
  SignedKeyValueFile bad;
  ASSERT_TRUE(bad.Load(path.c_str()));
  EXPECT_FALSE(bad.Verify());

  std::string commentEdited = fx.text;
  // Offset 3 is a letter inside "# catalogue"; the '#' stays, so the line is still a comment and
  // outside the key.
  commentEdited[3] = 'C';
  WriteFile(path, commentEdited);
  SignedKeyValueFile fine;
  ASSERT_TRUE(fine.Load(path.c_str()));
  EXPECT_TRUE(fine.Verify());
}

TEST(SignedKeyValueFile, MissingFileOrKey) {
  SignedKeyValueFile file;
  EXPECT_FALSE(file.Load(TempPath("foundation-no-such-file").c_str()));
  EXPECT_EQ(file.GetCount(), 0u);
  EXPECT_FALSE(file.Verify());
  const std::string path = TempPath("foundation-nokey.txt");
  WriteFile(path, "a=1\nb=2\n");
  ASSERT_TRUE(file.Load(path.c_str()));
  EXPECT_EQ(file.GetCount(), 2u);
  EXPECT_FALSE(file.Verify());
  // The same object held two entries before; a count of 0 now shows that Load replaces earlier
  // entries. An empty file loads, while a missing one does not.
  WriteFile(path, "");
  EXPECT_TRUE(file.Load(path.c_str()));
  EXPECT_EQ(file.GetCount(), 0u);
}
