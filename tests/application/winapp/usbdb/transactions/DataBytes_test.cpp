/*
 * Tests byte objects, the containers that hold them, the enumerators that walk them, stream output
 * and ASCII formatting. Many tests start from MakeBytes, where value and offset rise together, so
 * a value read back shows which position it came from. Enumerators come from a container or are
 * built over pointers, and are checked for count, position and the identity of the objects they
 * hand out. Result codes count as much as data: S_FALSE marks the end of a sequence, E_INVALIDARG
 * a position beyond it. Raw out pointers carry a reference that the test has to release itself.
 */
#include "application/winapp/usbdb/transactions/DataBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/bstr.h"

using namespace UsbDB;

namespace {

// A container of n bytes with values 10, 11, ... from transaction 7, offsets 0, 1, ...
ComPtr<IUsbDataBytes> MakeBytes(ULONG n, BYTE firstValue = 10, ULONG transaction = 7) {
  ComPtr<IUsbDataBytes> bytes;
  // The helpers that return a value use EXPECT, because the ASSERT macros of GoogleTest only
  // compile in functions returning void. A failure here is recorded, but the helper runs on.
  EXPECT_TRUE(CreateUsbDataBytes(&bytes));
  for (ULONG i = 0; i < n; ++i) {
    ComPtr<IUsbDataByte> b;
    // The value is cut to a BYTE while the offset is not: with firstValue 0, byte 256 has value 0
    // again but offset 256. The WriteTo test relies on this wrap.
    EXPECT_TRUE(CreateUsbDataByte(static_cast<BYTE>(firstValue + i), transaction, i, &b));
    EXPECT_EQ(bytes->Add(b.Get()), S_OK);
  }
  return bytes;
}

std::vector<int> Values(IUsbDataBytes* bytes) {
  std::vector<int> v;
  // Reads through GetAt, so an enumerator's position plays no part. Each entry must be a real
  // object, since GetValue is called on it without a null check.
  for (ULONG i = 0; i < bytes->GetCount(); ++i) {
    ComPtr<IUsbDataByte> b;
    EXPECT_EQ(bytes->GetAt(i, &b), S_OK);
    v.push_back(b->GetValue());
  }
  return v;
}

// A sequential stream that keeps what it is given; it can accept fewer bytes than asked or
// fail from a given call on.
class TestSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public ISequentialStream {
 public:
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    // Counted before the checks, so the first call is number 1 and the default of -1 in failAtCall
    // and shortAtCall matches no call.
    ++calls;
    // The failing call keeps no data and leaves *written alone.
    if (calls == failAtCall) return STG_E_MEDIUMFULL;
    // A short call still returns S_OK; only *written tells the caller that one byte is missing,
    // for example 8191 of 8192.
    const ULONG n = calls == shortAtCall ? count - 1 : count;
    const auto* p = static_cast<const BYTE*>(buffer);
    data.insert(data.end(), p, p + n);
    if (written) *written = n;
    return S_OK;
  }
  std::vector<BYTE> data;
  int calls = 0;
  int failAtCall = -1;
  int shortAtCall = -1;
};

ComPtr<TestSink> MakeSink() {
  TestSink* s = nullptr;
  EXPECT_TRUE(RCObject2<TestSink>::Create(&s));
  // Attach takes over the reference that came with the new object instead of adding one, so the
  // sink goes away with the last ComPtr.
  return ComPtr<TestSink>::Attach(s);
}

TEST(DataBytes, ByteKeepsValueAndOriginAndAnswersItsInterfaces) {
  ComPtr<IUsbDataByte> b;
  ASSERT_TRUE(CreateUsbDataByte(0xAB, 12, 3, &b));
  EXPECT_EQ(b->GetValue(), 0xAB);
  EXPECT_EQ(b->GetTransactionIndex(), 12u);
  EXPECT_EQ(b->GetOffset(), 3u);
  // Set replaces all three properties at once, in the order value, transaction, offset. Three
  // different numbers make a mix-up of the arguments show.
  b->Set(1, 2, 4);
  EXPECT_EQ(b->GetValue(), 1);
  EXPECT_EQ(b->GetTransactionIndex(), 2u);
  EXPECT_EQ(b->GetOffset(), 4u);
  ComPtr<IUnknown> unk;
  EXPECT_EQ(b->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  ComPtr<IUsbDataBytes> none;
  EXPECT_EQ(b->QueryInterface(IUsbDataBytes::iid, none.PutVoid()), E_NOINTERFACE);

  // Containers and enumerators answer no identifier at all.
  ComPtr<IUsbDataBytes> bytes = MakeBytes(1);
  EXPECT_EQ(bytes->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);
  ComPtr<IDevwalkDataByte> e;
  ASSERT_EQ(bytes->Enumerate(&e), S_OK);
  EXPECT_EQ(e->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);
}

// GetAt and GetRange at, below and past the count of a 4-byte container.
TEST(DataBytes, GetAtAndGetRangeTable) {
  ComPtr<IUsbDataBytes> bytes = MakeBytes(4);
  struct AtCase {
    ULONG index;
    HRESULT result;
    int value;  // -1: out stays untouched
  };
  // With 4 bytes, index 3 is the last one. Index 4, equal to the count, is the end and gives
  // S_FALSE; index 5 lies beyond the end and is an invalid argument.
  for (const AtCase& c : {AtCase{0, S_OK, 10}, AtCase{3, S_OK, 13}, AtCase{4, S_FALSE, -1}, AtCase{5, E_INVALIDARG, -1}}) {
    SCOPED_TRACE(c.index);
    // The marker is not a real object. It is only compared, never followed, and shows whether a
    // call without a result wrote to the out parameter.
    IUsbDataByte* out = reinterpret_cast<IUsbDataByte*>(0x1);
    EXPECT_EQ(bytes->GetAt(c.index, &out), c.result);
    if (c.value < 0) {
      EXPECT_EQ(out, reinterpret_cast<IUsbDataByte*>(0x1));
    } else {
      EXPECT_EQ(out->GetValue(), c.value);
      out->Release();
    }
  }

  struct RangeCase {
    ULONG first;
    ULONG count;  // ~0: GetFrom
    HRESULT result;
    std::vector<int> values;
  };
  // A count that reaches too far is cut: 3 bytes from position 2 give just 12 and 13. Starting at
  // 4 is valid and gives an empty container, but starting at 5 fails even for 0 bytes. ~0 is taken
  // as the mark for GetFrom, so 0xFFFFFFFE is the largest count GetRange gets here.
  const std::vector<RangeCase> ranges = {
      {2, 3, S_OK, {12, 13}},     {0, 2, S_OK, {10, 11}}, {4, 1, S_OK, {}},      {1, 0, S_OK, {}},
      {5, 0, E_INVALIDARG, {}},   {1, ~0u, S_OK, {11, 12, 13}}, {4, ~0u, S_OK, {}}, {5, ~0u, E_INVALIDARG, {}},
      {0, 0xFFFFFFFE, S_OK, {10, 11, 12, 13}},
  };
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    ComPtr<IUsbDataBytes> range;
    const HRESULT hr = c.count == ~0u ? bytes->GetFrom(c.first, &range) : bytes->GetRange(c.first, c.count, &range);
    EXPECT_EQ(hr, c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(Values(range.Get()), c.values);
    } else {
      EXPECT_FALSE(range);
    }
  }

  // A range shares the very byte objects.
  ComPtr<IUsbDataBytes> range;
  ASSERT_EQ(bytes->GetRange(1, 1, &range), S_OK);
  ComPtr<IUsbDataByte> a, b;
  ASSERT_EQ(bytes->GetAt(1, &a), S_OK);
  ASSERT_EQ(range->GetAt(0, &b), S_OK);
  // Comparing addresses rather than values proves that no copy was made, so a Set through one
  // container is seen through the other.
  EXPECT_EQ(a.Get(), b.Get());

  // A null entry is kept.
  EXPECT_EQ(bytes->Add(nullptr), S_OK);
  // The null entry counts like the others, 4 + 1 = 5. Values must not be called on this container
  // any more, as it would call GetValue through the null.
  EXPECT_EQ(bytes->GetCount(), 5u);
}

TEST(DataBytes, EnumeratorNextSkipNextBytesAndCounts) {
  ComPtr<IUsbDataBytes> bytes = MakeBytes(5);
  ComPtr<IDevwalkDataByte> e;
  ASSERT_EQ(bytes->Enumerate(&e), S_OK);
  // GetCount(true) is the whole length and GetCount(false) what is left from the current position;
  // they agree only at the start.
  EXPECT_EQ(e->GetCount(true), 5u);
  EXPECT_EQ(e->GetCount(false), 5u);

  IUsbDataByte* out[8] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[0]->GetValue(), 10);
  EXPECT_EQ(out[1]->GetOffset(), 1u);
  // Next hands out one reference per fetched object in a plain array, so exactly the first fetched
  // entries have to be released.
  for (ULONG i = 0; i < fetched; ++i) out[i]->Release();

  // Asked for 5 with 3 left: 3 and S_OK; then S_FALSE with 0.
  EXPECT_EQ(e->Next(5, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(out[2]->GetValue(), 14);
  for (ULONG i = 0; i < fetched; ++i) out[i]->Release();
  EXPECT_EQ(e->Next(5, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // The fetched pointer may be null when one object is asked for; the result code alone then tells
  // whether there was one.
  EXPECT_EQ(e->Next(1, out, nullptr), S_FALSE);
  EXPECT_EQ(e->GetCount(false), 0u);
  EXPECT_EQ(e->GetCount(true), 5u);

  // NextBytes asked for 4 with 3 left: S_FALSE with a container of 3; then S_FALSE, out untouched.
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Skip(2), S_OK);
  ComPtr<IUsbDataBytes> got;
  EXPECT_EQ(e->NextBytes(4, &got), S_FALSE);
  EXPECT_EQ(Values(got.Get()), (std::vector<int>{12, 13, 14}));
  IUsbDataBytes* untouched = reinterpret_cast<IUsbDataBytes*>(0x1);
  EXPECT_EQ(e->NextBytes(1, &untouched), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<IUsbDataBytes*>(0x1));

  // NextBytes with all bytes there: S_OK.
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->NextBytes(2, &got), S_OK);
  EXPECT_EQ(Values(got.Get()), (std::vector<int>{10, 11}));
  // NextBytes moves the position by what it returned: 5 bytes less 2 leaves 3.
  EXPECT_EQ(e->GetCount(false), 3u);

  // Skip past the end stops at the end.
  EXPECT_EQ(e->Skip(100), S_OK);
  EXPECT_EQ(e->GetCount(false), 0u);
  EXPECT_EQ(e->GetCount(true), 5u);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
}

TEST(DataBytes, CloneInTheMiddleWalksOnItsOwn) {
  ComPtr<IUsbDataBytes> bytes = MakeBytes(4);
  ComPtr<IDevwalkDataByte> e;
  ASSERT_EQ(bytes->Enumerate(&e), S_OK);
  ASSERT_EQ(e->Skip(1), S_OK);
  ComPtr<IDevwalkDataByte> c;
  ASSERT_EQ(e->Clone(&c), S_OK);
  // The clone takes over the position as well as the bytes: 4 less the 1 skipped leaves 3.
  EXPECT_EQ(c->GetCount(false), 3u);

  ComPtr<IUsbDataBytes> fromClone, fromOriginal;
  ASSERT_EQ(c->NextBytes(3, &fromClone), S_OK);
  EXPECT_EQ(c->GetCount(false), 0u);
  EXPECT_EQ(e->GetCount(false), 3u);  // the original did not move
  ASSERT_EQ(e->NextBytes(3, &fromOriginal), S_OK);
  EXPECT_EQ(Values(fromClone.Get()), Values(fromOriginal.Get()));
  ComPtr<IUsbDataByte> a, b;
  fromClone->GetAt(0, &a);
  fromOriginal->GetAt(0, &b);
  EXPECT_EQ(a.Get(), b.Get());  // the same byte objects
}

TEST(DataBytes, EnumeratingThenExtendingKeepsTheOldCount) {
  ComPtr<IUsbDataBytes> bytes = MakeBytes(3);
  ComPtr<IDevwalkDataByte> e;
  ASSERT_EQ(bytes->Enumerate(&e), S_OK);
  ComPtr<IUsbDataByte> extra;
  ASSERT_TRUE(CreateUsbDataByte(99, 1, 0, &extra));
  ASSERT_EQ(bytes->Add(extra.Get()), S_OK);
  EXPECT_EQ(bytes->GetCount(), 4u);
  // The enumerator's length is fixed when it is made, so the byte added afterwards is not seen,
  // though the container now has 4.
  EXPECT_EQ(e->GetCount(true), 3u);
  ComPtr<IUsbDataBytes> all;
  EXPECT_EQ(e->NextBytes(10, &all), S_FALSE);
  EXPECT_EQ(Values(all.Get()), (std::vector<int>{10, 11, 12}));
}

TEST(DataBytes, CreatorsOverPointersListsAndNothing) {
  std::vector<ComPtr<IUsbDataByte>> list(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(CreateUsbDataByte(static_cast<BYTE>(i + 1), 0, i, &list[i]));
  // These pointers are borrowed; list holds the references and has to outlive their use.
  std::vector<IUsbDataByte*> raw = {list[0].Get(), list[1].Get(), list[2].Get()};

  ComPtr<IDevwalkDataByte> fromRaw, fromList, empty;
  ASSERT_TRUE(CreateDataByteEnumerator(raw.data(), raw.data() + raw.size(), &fromRaw));
  ASSERT_TRUE(CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>>(list), &fromList));
  ASSERT_TRUE(CreateEmptyDataByteEnumerator(&empty));
  EXPECT_EQ(fromRaw->GetCount(true), 3u);
  EXPECT_EQ(fromList->GetCount(true), 3u);
  EXPECT_EQ(empty->GetCount(true), 0u);
  IUsbDataByte* b = nullptr;
  // Starts at 1 so that the 0 expected below can only come from Next writing it.
  ULONG fetched = 1;
  EXPECT_EQ(empty->Next(1, &b, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(fromRaw->Next(1, &b, nullptr), S_OK);
  EXPECT_EQ(b, list[0].Get());
  b->Release();
}

TEST(DataBytes, ChunkEnumeratorSharesChunks) {
  ComPtr<IDevwalkDataByte> c1, c2, c3;
  // The container is a temporary that is released at the end of the statement, so the enumerator
  // itself has to keep the bytes alive.
  ASSERT_EQ(MakeBytes(2)->Enumerate(&c1), S_OK);
  ASSERT_EQ(MakeBytes(3)->Enumerate(&c2), S_OK);
  ASSERT_EQ(MakeBytes(4)->Enumerate(&c3), S_OK);
  IDevwalkDataByte* chunks[] = {c1.Get(), c2.Get(), c3.Get()};
  ComPtr<IEnum_DevwalkDataByte> e;
  ASSERT_TRUE(CreateChunkEnumerator(chunks, chunks + 3, &e));

  IDevwalkDataByte* out[4] = {};
  ULONG fetched = 0;
  // Moves to chunk 1 before cloning, so the clone has a position other than 0 to take over.
  ASSERT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnum_DevwalkDataByte> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // Two asked with two left fills out[0] and out[1].
  EXPECT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[0], c2.Get());
  EXPECT_EQ(out[1], c3.Get());
  // Reading a chunk moves it for every holder.
  out[0]->Skip(1);
  // out[0] and c2 are the same enumerator, not copies: skipping 1 of its 3 bytes through one
  // leaves 2 for the other.
  EXPECT_EQ(c2->GetCount(false), 2u);
  out[0]->Release();
  out[1]->Release();
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // The clone kept its own position (1).
  ASSERT_EQ(clone->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0], c2.Get());
  out[0]->Release();

  // Skip has no upper clamp and a far position yields nothing, also after huge skips.
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Skip(10), S_OK);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  ASSERT_EQ(e->Skip(0xFFFFFFFF), S_OK);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);

  ComPtr<IEnum_DevwalkDataByte> single;
  ASSERT_TRUE(CreateSingleChunkEnumerator(c1.Get(), &single));
  // Asking for 4 with only one chunk there is still S_OK; fetched has to be read to know how many
  // entries are valid.
  ASSERT_EQ(single->Next(4, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(out[0], c1.Get());
  out[0]->Release();
}

TEST(DataBytes, WriteToWritesInStepsAndReportsFaults) {
  const ULONG n = 20000;
  // Values start at 0, so each byte's value is its position modulo 256 and the expected output can
  // be computed.
  ComPtr<IUsbDataBytes> bytes = MakeBytes(n, 0);
  ComPtr<TestSink> sink = MakeSink();
  ASSERT_EQ(bytes->WriteTo(sink.Get(), 100, 19000), S_OK);
  EXPECT_EQ(sink->calls, 3);  // 8192 + 8192 + 2616
  ASSERT_EQ(sink->data.size(), 19000u);
  // The range starts at 100, so output byte i is container byte 100 + i. For i = 997 that is 1097,
  // stored as 73. The step of 997 samples all three writes.
  for (ULONG i = 0; i < 19000; i += 997) EXPECT_EQ(sink->data[i], static_cast<BYTE>(100 + i));

  ComPtr<TestSink> shortSink = MakeSink();
  shortSink->shortAtCall = 2;
  // The sink returned S_OK for the short step, so the fault is found by comparing the written
  // count with the count asked for.
  EXPECT_EQ(bytes->WriteTo(shortSink.Get(), 0, n), STG_E_WRITEFAULT);
  EXPECT_EQ(shortSink->calls, 2);  // stops at the short step; the first step stays written

  ComPtr<TestSink> failing = MakeSink();
  failing->failAtCall = 1;
  // The sink's own STG_E_MEDIUMFULL is not passed on; the caller sees STG_E_WRITEFAULT for either
  // kind of fault.
  EXPECT_EQ(bytes->WriteTo(failing.Get(), 0, 1), STG_E_WRITEFAULT);

  ComPtr<TestSink> unused = MakeSink();
  // An empty range at the very end is valid, but one byte past it is not, even when empty. In the
  // last case 1 + 0xFFFFFFFF would wrap to 0 in 32 bits, so the range check must not be fooled by
  // the sum. No case reaches the sink.
  EXPECT_EQ(bytes->WriteTo(unused.Get(), n, 0), S_OK);
  EXPECT_EQ(bytes->WriteTo(unused.Get(), n - 1, 2), E_INVALIDARG);
  EXPECT_EQ(bytes->WriteTo(unused.Get(), n + 1, 0), E_INVALIDARG);
  EXPECT_EQ(bytes->WriteTo(unused.Get(), 1, 0xFFFFFFFF), E_INVALIDARG);
  EXPECT_EQ(unused->calls, 0);
}

TEST(DataBytes, AsciiFormatter) {
  ComPtr<IDataByteFormatter> f;
  ASSERT_TRUE(CreateDataByteFormatterAscii(&f));
  ComPtr<IUnknown> unk;
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  EXPECT_EQ(f->QueryInterface(IUsbDataByte::iid, unk.PutVoid()), E_NOINTERFACE);

  auto format = [&](std::vector<BYTE> data, ULONG line) {
    pelmor::Bstr out;
    EXPECT_EQ(f->Format(data.data(), static_cast<ULONG>(data.size()), line, &out), S_OK);
    // Even empty input has to give a real string, not a null one.
    EXPECT_NE(out.Get(), nullptr);
    return out.Utf8();
  };
  EXPECT_EQ(format({65, 66, 67, 0, 127}, 16), "ABC..");
  std::vector<BYTE> sixteen(16, 'x');
  // A line feed follows each full line, even when no data comes after it. A last line that is not
  // full gets none, as in the 5 bytes cut at 2 below.
  EXPECT_EQ(format(sixteen, 16), std::string(16, 'x') + "\n");
  EXPECT_EQ(format({'a', 'b', 'c', 'd', 'e'}, 2), "ab\ncd\ne");
  // Codes 32 to 126 are kept as they are; 31 and 255 lie outside and become dots.
  EXPECT_EQ(format({32, 126, 31, 255}, 16), " ~..");
  EXPECT_EQ(format({}, 16), "");
  // Line length 0: no line feeds at all.
  EXPECT_EQ(format(std::vector<BYTE>(40, 'y'), 0), std::string(40, 'y'));
}

}  // namespace
