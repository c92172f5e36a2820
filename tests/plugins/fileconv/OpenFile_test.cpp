// OpenFile: the file checks, what an accepted file hands to the document, and the
// document-template strings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "plugins/fileconv/SupportedFileInfo.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace fileconv_test {
namespace {

using pelmor::fileconv::SupportedFileInfo;
using pelmor::sdk::ConvertFileRequest;
using pelmor::sdk::IPacketConverter;
using pelmor::sdk::IPelmorDocSetup;
using pelmor::sdk::ISupportedFileInfo;

// Stands in for the document and records the format versions it is given. It lives on the stack in
// Open, so its reference calls count nothing.
class FakeDocSetup : public IPelmorDocSetup {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  bool Reserved(std::uint32_t) override { return false; }
  bool SetComment(const char*, int) override { return true; }
  bool SetFormatVersion(std::int32_t v) override {
    versions.push_back(v);
    return true;
  }
  std::vector<std::int32_t> versions;
};

struct OpenResult {
  HRESULT hr;
  ComPtr<IPacketConverter> converter;
  GUID key;
  std::vector<std::int32_t> versions;
};

OpenResult Open(const std::string& path) {
  auto info = Make<RCObject2<SupportedFileInfo>>();
  FakeDocSetup setup;
  // The braces clear the key, so a key other than GUID_NULL later on was written by OpenFile.
  OpenResult r{};
  IPacketConverter* converter = nullptr;
  IStream* atomStream = nullptr;
  // OpenFile answers through these addresses. The two pointers start as null, so a refusal that
  // leaves them alone can be told from an answer.
  ConvertFileRequest req{nullptr, &setup, path.c_str(), nullptr, &atomStream, &r.key, &converter};
  r.hr = info->OpenFile(&req);
  r.converter = ComPtr<IPacketConverter>::Attach(converter);
  r.versions = setup.versions;
  // Checked for each file opened here, accepted or refused: the converter is the answer and no
  // stream is.
  EXPECT_EQ(atomStream, nullptr);
  return r;
}

// The walk itself opens a descriptor on the folder and may count it, so only the difference
// between two calls has a meaning.
int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(FileconvOpenFile, RefusedFilesAnswerAccessDeniedAndAreClosed) {
  const Bytes records = RecordBytes({Single(1, 2, 0x5A)});
  Bytes badSignature = DtFileOf({Single(1, 2, 0x5A)});
  // Index 12 is the first padding space, so the refusal shows that the padding is compared too.
  badSignature[12] = 'x';
  Bytes truncatedHeader = DtBuilder().Signature().ValidDinf().bytes();
  // Five of the eight header bytes: the tag and one byte of the length.
  truncatedHeader.insert(truncatedHeader.end(), {'M', 'D', 'U', 'S', 8});
  struct Case {
    const char* name;
    Bytes file;
  };
  // The record data is 8 bytes, so a length of 9 runs one byte past the end. The wrapping case
  // starts its data at offset 24: 24 + 0xFFFFFFF8 is 16 in 32 bits, which would look like a place
  // inside the file.
  const Case cases[] = {
      {"bad signature", badSignature},
      {"signature without its NUL", DtBuilder().Raw(Bytes(kSignature, kSignature + 15)).Raw({' '}).Chunk("MDUS", records).bytes()},
      {"data chunk past the end", DtBuilder().Signature().ChunkWithLength("MDUS", 9, records).bytes()},
      {"data chunk length that wraps in 32 bits", DtBuilder().Signature().ChunkWithLength("MDUS", 0xFFFFFFF8u, records).bytes()},
      {"truncated chunk header", truncatedHeader},
      {"other chunk running past the end", DtBuilder().Signature().ChunkWithLength("XTRA", 0xFFFFFFFFu, records).bytes()},
      {"no data chunk", DtBuilder().Signature().ValidDinf().bytes()},
      {"shorter than the signature", Bytes(kSignature, kSignature + 10)},
      {"empty file", Bytes()},
  };
  const int before = OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTempFile(c.file, "refused");
    const OpenResult r = Open(path);
    EXPECT_EQ(r.hr, E_ACCESSDENIED);
    EXPECT_FALSE(r.converter);
    // A refused file must not have touched the document's format version.
    EXPECT_TRUE(r.versions.empty());
    std::filesystem::remove(path);
  }
  // Every refusal has to close what it opened; a single leaked descriptor changes the count.
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(FileconvOpenFile, PathsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  const testutil::ScratchFolder folder("fileconv");
  const std::string dir = folder.Path();
  const std::string fifo = folder.File("pipe.dt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Open(fifo).hr, E_ACCESSDENIED);  // opening a FIFO for reading would wait for a writer
  EXPECT_EQ(Open(dir).hr, E_ACCESSDENIED);
  EXPECT_EQ(Open(folder.File("missing.dt")).hr, E_ACCESSDENIED);
}

TEST(FileconvOpenFile, AcceptedFileSetsFormatVersionKeyAndConverter) {
  const std::string path = WriteTempFile(DtFileOf({Single(1, 2, 0x5A)}));
  const OpenResult a = Open(path);
  ASSERT_EQ(a.hr, S_OK);
  ASSERT_TRUE(a.converter);
  // Set exactly once, to 1.
  EXPECT_EQ(a.versions, std::vector<std::int32_t>{1});
  EXPECT_NE(a.key, GUID_NULL);
  // The top four bits of Data3 are the UUID version, and 4 stands for random.
  EXPECT_EQ(a.key.Data3 >> 12, 4) << "random identifier";
  // The same unchanged file gets a new key, so the key cannot be derived from its path or content.
  const OpenResult b = Open(path);
  EXPECT_NE(a.key, b.key);

  // The converter answers only the recipient identifier, with itself.
  void* p = nullptr;
  EXPECT_EQ(a.converter->QueryInterface(pelmor::sdk::IPacketStreamRecipient::iid, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(a.converter.Get()));
  // Gives back the reference that the successful query added; otherwise the converter would
  // outlive the test.
  a.converter->Release();
  // Even IUnknown is refused, unlike with an ordinary COM object.
  EXPECT_EQ(a.converter->QueryInterface(IUnknown::iid, &p), E_NOINTERFACE);
  EXPECT_EQ(a.converter->QueryInterface(IStream::iid, &p), E_NOINTERFACE);
  EXPECT_EQ(a.converter->PutStream(nullptr), E_NOTIMPL);
  EXPECT_EQ(a.converter->EndOfStream(), S_OK);
  // No recipient or sink was set, so the conversion has not started.
  EXPECT_FALSE(a.converter->IsFinished());
  std::filesystem::remove(path);
}

TEST(FileconvOpenFile, ChunksBeforeTheDataAreSkippedWhole) {
  const std::vector<Rec> recs{Single(1, 2, 0x5A)};
  // The files below hold this one record in different surroundings, so they must all convert to
  // the same bytes.
  const Bytes want = Atoms().Start(1).End(41).Packet({0x5A}).bytes();
  // An information chunk that fails its check, holding what looks like a data chunk header.
  Bytes badDinf(30, 0);
  badDinf[17] = 0x0F;
  const Bytes decoy = DtBuilder().Chunk("MDUS", RecordBytes({Single(9, 2, 0xFF)})).bytes();
  // The first 12 bytes of the decoy are its tag, its length and half a record. They fill offsets
  // 18 to 29, so a reader that skipped only 18 bytes of the chunk would take them for the data.
  std::copy(decoy.begin(), decoy.begin() + 12, badDinf.begin() + 18);
  struct Case {
    const char* name;
    Bytes file;
  };
  // The 17-byte chunk lacks byte 17 altogether. The unknown chunks have an odd length and no data
  // at all, and the last file goes on after its data chunk.
  const Case cases[] = {
      {"failing DINF with a decoy inside", DtBuilder().Signature().Chunk("DINF", badDinf).Chunk("MDUS", RecordBytes(recs)).bytes()},
      {"short DINF", DtBuilder().Signature().Chunk("DINF", Bytes(17, 0)).Chunk("MDUS", RecordBytes(recs)).bytes()},
      {"unknown chunks and no DINF", DtBuilder().Signature().Chunk("ABCD", Bytes(5, 1)).Chunk("XYZW", {}).Chunk("MDUS", RecordBytes(recs)).bytes()},
      {"bytes after the data chunk", DtBuilder().Signature().ValidDinf().Chunk("MDUS", RecordBytes(recs)).Raw(Bytes(100, 0xEE)).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConversionRun run = ConvertBytes(c.file);
    ASSERT_EQ(run.openResult, S_OK);
    ASSERT_TRUE(run.reported);
    EXPECT_EQ(run.All(), want);
  }
}

TEST(FileconvOpenFile, DocTemplateStringIsJapaneseOnlyForLanguage0x11) {
  auto info = Make<RCObject2<SupportedFileInfo>>();
  // The fields are separated by line breaks, and the empty first and third ones keep the later
  // fields in their places.
  const std::string japanese = "\nPelmor\n\nQX-5207ログ(*.dt)\n.dt\nPelmor.Document\nPelmor Document";
  const std::string english = "\nPelmor\n\nQX-5207 log file(*.dt)\n.dt\nPelmor.Document\nPelmor Document";
  EXPECT_EQ(info->GetDocTemplateString(0x11), japanese);
  // 0x411 has 0x11 as its low byte and still gets the English text, so the whole value is compared
  // and not just the primary language.
  for (short language : {short(0x09), short(0), short(-1), short(0x411), short(0x12)}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(info->GetDocTemplateString(language), english);
  }
}

}  // namespace
}  // namespace fileconv_test
