/*
 * Checks three layers that turn captured USB bytes into readable data: a list of string
 * descriptors, a cutter that splits a byte stream into descriptors, and adaptors that present the
 * stages of a transfer as byte enumerators and collections. Inputs are written as hex text, turned
 * into enumerators or stages by the support helpers, and read back through the COM-style
 * interfaces. Return codes count as much as values: S_FALSE marks an end or a short read. Many
 * checks depend on call order, since enumerators keep a position and a byte collection allows one
 * outstanding byte.
 */
#include "application/winapp/devicemodel/UsbDeviceClass.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"

using namespace UsbDB;
using namespace devmodeltest;

namespace {

// One row adds descriptors in order, then reads indexes back. addAnswers runs parallel to added
// and needs an entry for each. In reads, nullopt expects a null pointer, while "" expects a real
// but empty text.
struct StringCase {
  const char* name;
  std::vector<std::tuple<uint16_t, uint16_t, std::string>> added;  // index, language, descriptor hex
  std::vector<bool> addAnswers;
  std::vector<std::pair<uint32_t, std::optional<std::string>>> reads;
};

TEST(UsbStringList, StoresAndReadsStringDescriptors) {
  // The reachable range ends at the highest stored index: with only index 2 stored, 0 and 1 read
  // as "" and 3 as null. bLength counts the two header bytes, so 0x0B leaves 9 text bytes, four
  // UTF-16 units and one dropped byte. The emoji literal is split before "A" because a hex escape
  // would swallow that letter as another digit.
  const StringCase cases[] = {
      {"index 2 of 0x0409, a gap and the end",
       {{2, 0x0409, "0A 03 41 00 42 00 43 00 44 00"}},
       {true},
       {{2, "ABCD"}, {1, ""}, {3, std::nullopt}, {0, ""}}},
      {"the lowest language wins",
       {{1, 0x0409, "06 03 45 00 4E 00"}, {1, 0x0407, "06 03 44 00 45 00"}},
       {true, true},
       {{1, "DE"}}},
      {"odd bLength drops the last byte", {{1, 0x0409, "0B 03 41 00 42 00 43 00 44 00 45"}}, {true}, {{1, "ABCD"}}},
      {"a surrogate pair and an unpaired surrogate",
       {{1, 0x0409, "0A 03 3D D8 00 DE 00 D8 41 00"}},
       {true},
       {{1, "\xF0\x9F\x98\x80\xEF\xBF\xBD" "A"}}},
      {"a 0 unit ends the text", {{1, 0x0409, "08 03 41 00 00 00 42 00"}}, {true}, {{1, "A"}}},
      {"bLength 0 and 1 store an empty text",
       {{1, 0x0409, "00 03 41 00"}, {2, 0x0409, "01 03"}},
       {true, true},
       {{1, ""}, {2, ""}}},
      {"bLength beyond the bytes present", {{1, 0x0409, "FF 03 41 00 42"}}, {true}, {{1, "A"}}},
      {"type other than 3 and too short are refused",
       {{1, 0x0409, "04 02 41 00"}, {2, 0x0409, "04"}},
       {false, false},
       {{1, std::nullopt}, {2, std::nullopt}}},
      {"index 0 is the language table and ignored", {{0, 0x0409, "04 03 09 04"}}, {true}, {{0, std::nullopt}}},
      {"a later text replaces an earlier one",
       {{1, 0x0409, "04 03 41 00"}, {1, 0x0409, "04 03 42 00"}},
       {true, true},
       {{1, "B"}}},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUsbStringListBuilder> list;
    ASSERT_TRUE(CreateUsbStringList(&list));
    for (size_t i = 0; i < c.added.size(); ++i) {
      const auto& [index, language, hex] = c.added[i];
      EXPECT_EQ(list->AddString(index, language, ByteEnum(Hex(hex)).Get()), c.addAnswers[i]);
    }
    for (const auto& [index, expected] : c.reads) {
      const char* text = list->GetString(index);
      if (!expected) {
        EXPECT_EQ(text, nullptr) << index;
      } else {
        // Must stop the test here, as building a std::string from a null pointer is undefined.
        ASSERT_NE(text, nullptr) << index;
        EXPECT_EQ(std::string(text), *expected) << index;
      }
    }
  }
}

TEST(UsbStringList, AnEmptyListAndTheSharedEmptyListAnswerNothing) {
  ComPtr<IUsbStringListBuilder> list;
  ASSERT_TRUE(CreateUsbStringList(&list));
  EXPECT_EQ(list->GetString(1), nullptr);
  // One AddRef is set against two Releases, so the last read happens after the count has gone
  // below what this test took.
  IStringDescList* dummy = GetDummyStringDescList();
  dummy->AddRef();
  dummy->Release();
  dummy->Release();  // never deleted
  EXPECT_EQ(dummy->GetString(1), nullptr);
  EXPECT_FALSE(dummy->Reserved());
}

struct Cut {
  int length;
  int type;
  std::vector<int> bytes;
};

// Drains the enumerator from its current position, copying each chunk's values so that the result
// does not depend on the chunks staying alive.
std::vector<Cut> CutAll(IEnumDescriptorChunk* chunks) {
  std::vector<Cut> out;
  for (;;) {
    ComPtr<IDescriptorChunk> c;
    if (chunks->Next(1, &c, nullptr) != S_OK) break;
    ComPtr<IDevwalkDataByte> bytes;
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not compile
    // in a function returning a vector.
    EXPECT_TRUE(c->GetBytes(&bytes));
    out.push_back({c->GetLength(), c->GetDescriptorType(), Values(bytes.Get())});
  }
  return out;
}

TEST(EnumDescriptorChunk, CutsAStreamIntoDescriptors) {
  struct Case {
    const char* name;
    std::string hex;
    std::vector<std::pair<int, int>> expected;  // type, size
  };
  // A length below 2 still consumes two bytes, so cutting always advances: 00 24, then 01 25, then
  // the five bytes from 05. A lone last byte has no type byte and is reported as type 255, size 1.
  const Case cases[] = {
      {"configuration, interface, endpoint, then a lone length byte",
       "09 02 20 00 01 01 00 80 32  09 04 00 00 02 08 06 50 00  07 05 81 02 00 02 00  09",
       {{2, 9}, {4, 9}, {5, 7}, {255, 1}}},
      {"length 0 and 1 are cut as two bytes", "00 24 01 25 05 05 81 02 00", {{0x24, 2}, {0x25, 2}, {5, 5}}},
      {"a length beyond the bytes ends with them", "09 02 20 00", {{2, 4}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDevwalkDataByte> source = ByteEnum(Hex(c.hex));
    ComPtr<IEnumDescriptorChunk> chunks;
    ASSERT_TRUE(CreateEnumDescriptorChunk(source.Get(), &chunks));
    std::vector<std::pair<int, int>> got;
    for (const Cut& cut : CutAll(chunks.Get())) got.emplace_back(cut.type, static_cast<int>(cut.bytes.size()));
    EXPECT_EQ(got, c.expected);
    // The caller's enumerator keeps its position.
    EXPECT_EQ(source->GetCount(false), Hex(c.hex).size());
  }
}

TEST(EnumDescriptorChunk, ResetHandsOutTheCachedChunksAndACloneContinuesAfterThem) {
  ComPtr<IEnumDescriptorChunk> chunks;
  // Cuts into three chunks: 04 24 01 02, then 03 25 07, then 05 81 02 00, which has type 0x81 and
  // is one byte short of its length. The source is a temporary released after this statement, so
  // the chunk enumerator has to keep what it needs.
  ASSERT_TRUE(CreateEnumDescriptorChunk(ByteEnum(Hex("04 24 01 02 03 25 07 05 81 02 00")).Get(), &chunks));
  ComPtr<IDescriptorChunk> first, again, peeked, next;
  ASSERT_EQ(chunks->Next(1, &first, nullptr), S_OK);
  ComPtr<IEnumDescriptorChunk> clone;
  ASSERT_EQ(chunks->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Next(1, &peeked, nullptr), S_OK);
  EXPECT_EQ(peeked->GetDescriptorType(), 0x25);
  ASSERT_EQ(chunks->Next(1, &next, nullptr), S_OK);
  EXPECT_EQ(next->GetDescriptorType(), 0x25);
  // The clone cuts its own object for a chunk not yet cached when it was made. Comparing addresses
  // is sound only because both pointers are still held.
  EXPECT_NE(next.Get(), peeked.Get());
  ASSERT_EQ(chunks->Reset(), S_OK);
  ASSERT_EQ(chunks->Next(1, &again, nullptr), S_OK);
  EXPECT_EQ(again.Get(), first.Get());
  EXPECT_EQ(chunks->Skip(1), E_NOTIMPL);
  // Several at once, and the end.
  IDescriptorChunk* two[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(chunks->Next(2, two, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  // The raw array owns the references it was given, so they are released by hand.
  for (auto* c : two) c->Release();
  EXPECT_EQ(chunks->Next(1, two, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST(StageAdaptors, ACollectionHandsOutOneByteAtATime) {
  const BYTE bytes[] = {0x12, 0x34, 0x56};
  ComPtr<IUsbDataBytes> collection;
  // Transaction 7, first offset 10: byte i reports offset 10 + i, hence 11 and 12 below.
  ASSERT_TRUE(CreateStageByteCollection(7, 10, bytes, 3, &collection));
  ComPtr<IUsbDataByte> a, b;
  ASSERT_EQ(collection->GetAt(1, &a), S_OK);
  EXPECT_EQ(a->GetValue(), 0x34);
  EXPECT_EQ(a->GetTransactionIndex(), 7u);
  EXPECT_EQ(a->GetOffset(), 11u);
  // Refused only because a is still held; the same call succeeds once a is released.
  EXPECT_EQ(collection->GetAt(2, &b), E_NOTIMPL);
  a.Reset();
  ASSERT_EQ(collection->GetAt(2, &b), S_OK);
  EXPECT_EQ(b->GetValue(), 0x56);
  EXPECT_EQ(b->GetOffset(), 12u);
  // Released first so that the refusal below comes from the index and not from an outstanding
  // byte.
  b.Reset();
  EXPECT_EQ(collection->GetAt(3, &b), E_INVALIDARG);
  ComPtr<IUsbDataBytes> range;
  EXPECT_EQ(collection->GetRange(0, 1, &range), E_FAIL);
  // Its enumerator takes bytes as new objects.
  ComPtr<IDevwalkDataByte> e;
  ASSERT_EQ(collection->Enumerate(&e), S_OK);
  ComPtr<IUsbDataBytes> taken;
  ASSERT_EQ(e->NextBytes(2, &taken), S_OK);
  EXPECT_EQ(taken->GetCount(), 2u);
  EXPECT_EQ(e->GetCount(false), 1u);
  // Only one of three bytes is left, so a request for two hands out that one and answers S_FALSE.
  ASSERT_EQ(e->NextBytes(2, &taken), S_FALSE);
  EXPECT_EQ(taken->GetCount(), 1u);
}

TEST(StageAdaptors, AStageSpreadOverTransactionsReadsAsOneEnumerator) {
  // Split 2, 3, 1: transaction 0 holds 01 02, transaction 1 holds 03 04 05, transaction 2 holds
  // 06. The first read takes exactly transaction 0, so the second starts at place {1, 0} and
  // crosses into {2, 0}.
  ComPtr<IDataChunk> stage = Stage(Hex("01 02 03 04 05 06"), {2, 3, 1});
  ComPtr<IDevwalkDataByte> bytes;
  ASSERT_TRUE(CreateStageByteEnumerator(stage.Get(), &bytes));
  EXPECT_EQ(bytes->GetCount(true), 6u);
  // Contiguous: a copy; spread: byte by byte with each byte's place.
  ComPtr<IUsbDataBytes> first, rest;
  ASSERT_EQ(bytes->NextBytes(2, &first), S_OK);
  EXPECT_EQ(first->GetCount(), 2u);
  ASSERT_EQ(bytes->NextBytes(10, &rest), S_FALSE);
  ASSERT_EQ(rest->GetCount(), 4u);
  std::vector<std::pair<ULONG, ULONG>> places;
  for (ULONG i = 0; i < 4; ++i) {
    // Declared inside the loop so each byte is released before the next is requested.
    ComPtr<IUsbDataByte> b;
    ASSERT_EQ(rest->GetAt(i, &b), S_OK);
    places.emplace_back(b->GetTransactionIndex(), b->GetOffset());
  }
  EXPECT_EQ(places, (std::vector<std::pair<ULONG, ULONG>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(bytes->GetCount(false), 0u);
  EXPECT_EQ(bytes->NextBytes(1, &rest), S_FALSE);
  ASSERT_EQ(bytes->Reset(), S_OK);
  EXPECT_EQ(Values(bytes.Get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(StageAdaptors, TheStagesReadAsTransferDataWithTheirSetupBytes) {
  // The data stage spans two transactions but must come back as one item, {0x12, 1}. The setup
  // stage is both copied to the array and kept as the first item.
  ComPtr<IDataChunkEnumerator> stages = Stages({Stage(Hex("80 06 00 01 00 00 12 00")), Stage(Hex("12 01"), {1, 1})});
  ComPtr<IEnum_DevwalkDataByte> data;
  BYTE setup[8] = {};
  ASSERT_TRUE(CreateStageTransferData(stages.Get(), &data, setup));
  EXPECT_EQ(Bytes(setup, setup + 8), Hex("80 06 00 01 00 00 12 00"));
  // A clone reads from a clone of the stages taken on its first use.
  ComPtr<IEnum_DevwalkDataByte> clone;
  ASSERT_EQ(data->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Reset(), E_NOTIMPL);
  // The clone is drained first; data still yields both stages afterwards, so the two positions are
  // independent.
  for (IEnum_DevwalkDataByte* e : {clone.Get(), data.Get()}) {
    std::vector<std::vector<int>> seen;
    for (;;) {
      ComPtr<IDevwalkDataByte> c;
      if (e->Next(1, &c, nullptr) != S_OK) break;
      seen.push_back(Values(c.Get()));
    }
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{0x80, 6, 0, 1, 0, 0, 0x12, 0}, {0x12, 1}}));
  }
  // A setup stage of other than 8 contiguous bytes is refused.
  ComPtr<IDataChunkEnumerator> shortStages = Stages({Stage(Hex("80 06 00 01 00 00 12 00"), {4, 4})});
  EXPECT_FALSE(CreateStageTransferData(shortStages.Get(), &data, setup));
  ComPtr<IDataChunkEnumerator> none = Stages({});
  EXPECT_FALSE(CreateStageTransferData(none.Get(), &data, setup));
}

}  // namespace
