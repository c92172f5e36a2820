/*
 * Tests single events built straight from payload bytes, then the list that stores events as atom
 * indexes. The fixture first indexes a small generated capture into an atom list, and event lists
 * are opened over it, so GetEvent turns a stored index back into an event. Lists in one test share
 * one storage, so a list is closed before its stream is read or another list is opened on it.
 */
#include "application/winapp/usbdb/packets/UsbEventList.h"

#include <gtest/gtest.h>

#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

TEST(UsbEvent, ValuesByCode) {
  struct Case {
    const char* what;
    Bytes payload;
    WORD getCode;
    ULONG size;
    HRESULT result;
    Bytes value;  // the bytes GetValue copies out
  };
  // Short payloads are padded with zeros to the requested size. Code 224 is read big-endian: 00 01
  // 02 03 is the number 0x00010203, copied out as 03 02 01 00, and a lone 01 is the top byte,
  // giving 00 00 00 01. The end time gets six bytes but uses five, so the final 4 is dropped.
  const std::vector<Case> cases = {
      {"bus reset", {192, 0x34, 0x12}, 192, 4, S_OK, {0x34, 0x12, 0, 0}},
      {"bus reset, wrong size", {192, 0x34, 0x12}, 192, 2, E_INVALIDARG, {}},
      {"time base is big-endian", {224, 0x00, 0x01, 0x02, 0x03}, 224, 4, S_OK, {0x03, 0x02, 0x01, 0x00}},
      {"start time, 40 bits", {208, 1, 2, 3, 4, 5}, 208, 8, S_OK, {1, 2, 3, 4, 5, 0, 0, 0}},
      {"end time", {209, 9, 8, 7, 6, 5, 4}, 209, 8, S_OK, {9, 8, 7, 6, 5, 0, 0, 0}},
      {"trigger", {216, 0x34, 0x12}, 216, 2, S_OK, {0x34, 0x12}},
      {"VBUS sample as it is", {201, 0xA, 0xB, 0xC, 0xD}, 201, 4, S_OK, {0xA, 0xB, 0xC, 0xD}},
      {"VBUS state", {197, 1, 2, 3, 4, 5}, 197, 5, S_OK, {1, 2, 3, 4, 5}},
      {"VBUS state with more than 8 bytes", {197, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 197, 5, S_OK, {1, 2, 3, 4, 5}},
      {"short start time: only the bytes present", {208, 1, 2}, 208, 8, S_OK, {1, 2, 0, 0, 0, 0, 0, 0}},
      {"short time base", {224, 0x01}, 224, 4, S_OK, {0, 0, 0, 0x01}},
      {"code alone", {192}, 192, 4, S_OK, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IUsbEvent> e;
    ASSERT_TRUE(CreateUsbEvent(&e));
    // A copy of exactly the payload's bytes, so that reading past them is caught.
    std::unique_ptr<BYTE[]> payload(new BYTE[c.payload.size()]);
    std::memcpy(payload.get(), c.payload.data(), c.payload.size());
    ASSERT_EQ(e->Init(42, payload.get(), static_cast<ULONG>(c.payload.size())), S_OK);
    WORD code = 0;
    e->GetCode(&code);
    EXPECT_EQ(code, c.payload[0]);
    ULONG atom = 0;
    e->GetAtomIndex(&atom);
    EXPECT_EQ(atom, 42u);
    // Filled with 0xEE so that the zeros expected after a short payload must have been written by
    // GetValue.
    BYTE out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(e->GetValue(c.getCode, out, c.size), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(Bytes(out, out + c.size), c.value);
    }
  }
  // Code 200 is refused by GetValue, and the refusal leaves one report. The capture object is
  // created after Init, so only reports from that point on are counted.
  ComPtr<IUsbEvent> e;
  ASSERT_TRUE(CreateUsbEvent(&e));
  const BYTE p[] = {200, 1};
  e->Init(0, p, 2);
  CapturedReports reports;
  BYTE out[8];
  EXPECT_EQ(e->GetValue(200, out, 4), E_INVALIDARG);
  EXPECT_EQ(reports.texts.size(), 1u);
}

// The capture has four atoms: event 0xC0 at 0, a packet at 1, event 0xE0 at 2 and event 0xD8 at 3.
// root is declared before storage because members are initialized in declaration order and storage
// is made from root.
struct EventListFixture : ::testing::Test {
  RecordingSink sink;
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<IStorage> storage = SubStorage(root.Get(), u"Event");
  ComPtr<IUsbAtomList> atoms;

  void SetUp() override {
    capturegen::CaptureWriter w;
    w.Event(0xC0, Bytes{0x34, 0x12});
    w.Packet(Bytes{0xD2});
    w.Event(0xE0, Bytes{0, 1, 2, 3});
    w.Event(0xD8, Bytes{7, 0});
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
    ASSERT_EQ(atoms->Open(SubStorage(root.Get(), u"Atom").Get(), nullptr, nullptr), S_OK);
    ComPtr<IStream> data = StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end()));
    ASSERT_EQ(atoms->AppendChunk(data.Get()), S_OK);
    // One step of 1000 covers the four atoms, hence S_OK; S_FALSE would mean that there is more to
    // index.
    ASSERT_EQ(atoms->IndexStep(1000), S_OK);
  }
  void TearDown() override { atoms->Close(); }

  ComPtr<IUsbEventList> NewList(IUsbDBSnapshot* snapshot = nullptr) {
    ComPtr<IUsbEventList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(storage.Get(), snapshot, atoms.Get()), S_OK);
    l->SetEventSink(&sink, TRUE);
    return l;
  }
  Bytes StreamBytes() {
    ComPtr<IStream> s;
    EXPECT_EQ(CreateOrOpenStream(storage.Get(), u"Stream", &s, false), S_OK);
    return ReadWhole(s.Get());
  }
};

TEST_F(EventListFixture, EventsAreAtomIndexesDecodedOnRead) {
  ComPtr<IUsbEventList> list = NewList();
  ULONG count = 9;
  list->GetCount(&count);
  EXPECT_EQ(count, 0u);
  ComPtr<IUsbEvent> e;
  EXPECT_EQ(list->GetEvent(0, &e), E_INVALIDARG);
  // Atom 1 is the packet, so it is left out. Event positions and atom indexes differ from here on:
  // event 1 is atom 2, whose code 0xE0 is 224.
  for (ULONG a : {0u, 2u, 3u}) ASSERT_EQ(list->AddEvent(a), S_OK);
  ASSERT_EQ(list->GetEvent(1, &e), S_OK);
  WORD code = 0;
  e->GetCode(&code);
  EXPECT_EQ(code, 224);
  ULONG value = 0;
  ASSERT_EQ(e->GetValue(224, &value, 4), S_OK);
  EXPECT_EQ(value, 0x00010203u);
  ASSERT_EQ(list->GetEvent(0, &e), S_OK);
  ASSERT_EQ(e->GetValue(192, &value, 4), S_OK);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(list->GetEvent(3, &e), E_INVALIDARG);
  ASSERT_EQ(list->Close(), S_OK);
  EXPECT_EQ(StreamBytes(), (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
}

TEST_F(EventListFixture, SnapshotRestoreCutsTheStream) {
  ComPtr<IUsbEventList> list = NewList();
  // Stores atom indexes 0, 1, 2, 3, 0. The last one is an event atom again, which GetEvent(4)
  // relies on after the reopen.
  for (ULONG i = 0; i < 5; ++i) ASSERT_EQ(list->AddEvent(i % 4), S_OK);
  ComPtr<IUsbDBSnapshot> five;
  ASSERT_EQ(list->CreateSnapshot(&five), S_OK);
  const Bytes saved = Saved(five.Get());
  // A six-byte tag, then two 8-byte little-endian numbers: the stream length, 5 events of 4 bytes
  // = 20, and the event count, 5.
  EXPECT_EQ(saved, (Bytes{'E', 'V', 'L', 'S', 'S', 0, 20, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  for (ULONG i = 0; i < 3; ++i) ASSERT_EQ(list->AddEvent(0), S_OK);
  ComPtr<IUsbDBSnapshot> eight;
  ASSERT_EQ(list->CreateSnapshot(&eight), S_OK);
  ASSERT_EQ(list->RestoreSnapshot(five.Get()), S_OK);
  ULONG count = 0;
  list->GetCount(&count);
  EXPECT_EQ(count, 5u);
  // The list is back to five events, so a snapshot that counts eight no longer fits it and is
  // refused.
  EXPECT_EQ(list->RestoreSnapshot(eight.Get()), E_INVALIDARG);
  list->Close();
  EXPECT_EQ(StreamBytes().size(), 20u);

  // Reopened from the saved form.
  HRESULT hr = E_FAIL;
  ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_UsbEventListSnapshot, saved, &hr);
  ASSERT_EQ(hr, S_OK);
  list = NewList(loaded.Get());
  list->GetCount(&count);
  EXPECT_EQ(count, 5u);
  ComPtr<IUsbEvent> e;
  ASSERT_EQ(list->GetEvent(4, &e), S_OK);
  list->Close();
}

}  // namespace
