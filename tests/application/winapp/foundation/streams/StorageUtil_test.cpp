// Compound files through the storage helpers: the packet database's layout made with the create
// modes, reopened with the open modes.
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "platform/com/bstr.h"
#include "tests/application/winapp/foundation/streams/StreamTestSupport.h"

using namespace streams_test;

namespace {

TEST(StorageUtilTest, CreatesAndReopensTheDatabaseLayout) {
  ScratchFolder dir("streams");
  const std::u16string file = pelmor::Utf8ToUtf16(dir.File("cache.udb"));
  const char* const lists[] = {"Atom", "Packet", "Event", "Trans", "Sof", "ItemLst"};
  {
    IStorage* raw = nullptr;
    ASSERT_EQ(CreateStorageFile(file.c_str(), kStorageCreateMode, 0, &raw), S_OK);
    auto root = ComPtr<IStorage>::Attach(raw);
    std::uint64_t n = 1;
    for (const char* name : lists) {
      IStorage* sub = nullptr;
      ASSERT_EQ(CreateOrOpenSubStorage(root.Get(), pelmor::Utf8ToUtf16(name).c_str(), &sub, true), S_OK);
      auto hold = ComPtr<IStorage>::Attach(sub);
      for (const char* streamName : {"Index", "Stream"}) {
        IStream* s = nullptr;
        ASSERT_EQ(CreateOrOpenStream(sub, pelmor::Utf8ToUtf16(streamName).c_str(), &s, true), S_OK);
        auto stream = ComPtr<IStream>::Attach(s);
        const auto bytes = Pattern(n * 1000, n);
        ULONG written = 0;
        ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        ++n;
      }
    }
    IStream* key = nullptr;
    ASSERT_EQ(CreateOrOpenStream(root.Get(), u"KeyAndSnapshot", &key, true), S_OK);
    key->Release();
  }
  IStorage* raw = nullptr;
  ASSERT_EQ(OpenStorageFile(file.c_str(), nullptr, kStorageOpenMode, nullptr, 0, &raw), S_OK);
  auto root = ComPtr<IStorage>::Attach(raw);
  std::uint64_t n = 1;
  for (const char* name : lists) {
    IStorage* sub = nullptr;
    ASSERT_EQ(CreateOrOpenSubStorage(root.Get(), pelmor::Utf8ToUtf16(name).c_str(), &sub, false), S_OK);
    auto hold = ComPtr<IStorage>::Attach(sub);
    for (const char* streamName : {"Index", "Stream"}) {
      IStream* s = nullptr;
      ASSERT_EQ(CreateOrOpenStream(sub, pelmor::Utf8ToUtf16(streamName).c_str(), &s, false), S_OK);
      auto stream = ComPtr<IStream>::Attach(s);
      EXPECT_EQ(ReadAt(stream.Get(), 0, 100000), Pattern(n * 1000, n)) << name << "/" << streamName;
      ++n;
    }
  }
  IStream* missing = nullptr;
  EXPECT_TRUE(FAILED(CreateOrOpenStream(root.Get(), u"Nothing", &missing, false)));
  EXPECT_EQ(CreateOrOpenStream(nullptr, u"x", &missing, false), E_POINTER);
}

TEST(StorageUtilTest, ScratchFileGoesWithItsLastUser) {
  ScratchFolder dir("streams");
  const std::string path = dir.File("scratch.udb");
  const std::u16string file = pelmor::Utf8ToUtf16(path);
  IStorage* raw = nullptr;
  ASSERT_EQ(CreateStorageFile(file.c_str(), kStorageCreateMode | STGM_DELETEONRELEASE, 0, &raw), S_OK);
  auto root = ComPtr<IStorage>::Attach(raw);
  IStream* s = nullptr;
  ASSERT_EQ(CreateOrOpenStream(root.Get(), u"Stream", &s, true), S_OK);
  auto stream = ComPtr<IStream>::Attach(s);
  EXPECT_TRUE(PathExists(path.c_str()));
  root = nullptr;
  stream = nullptr;
  EXPECT_FALSE(PathExists(path.c_str()));
}

}  // namespace
