// Fixtures shared by the tests of the derived lists: a scratch compound file, a sink that
// records notices, captured internal-error reports, packets made from bytes, and snapshot
// save/load helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/packets/UsbAtomCache.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"
#include "platform/win/report.h"
#include "tests/support/testutil.h"

namespace usbdbtest {
using namespace testutil;

using Bytes = std::vector<BYTE>;

inline ComPtr<IStorage> ScratchRoot() {
  UsbDB::RegisterUsbDbClasses();
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                             &root),
            S_OK);
  return root;
}

inline ComPtr<IStorage> SubStorage(IStorage* root, const OLECHAR* name) {
  ComPtr<IStorage> s;
  EXPECT_EQ(CreateOrOpenSubStorage(root, name, &s, true), S_OK);
  return s;
}

inline ComPtr<IStream> NewMemoryStream() {
  ComPtr<IMemoryStream> s;
  EXPECT_TRUE(CreateMemoryStream(&s));
  s->Reserve(1 << 16);
  return ComPtr<IStream>(s.Get());
}

inline Bytes ReadWhole(IStream* s) {
  std::uint64_t size = 0;
  EXPECT_EQ(UsbDB::StreamSize(s, &size), S_OK);
  Bytes b(size);
  EXPECT_EQ(UsbDB::SeekTo(s, 0), S_OK);
  if (size) {
    ULONG got = 0;
    EXPECT_EQ(s->Read(b.data(), static_cast<ULONG>(size), &got), S_OK);
    b.resize(got);
  }
  return b;
}

inline ComPtr<IStream> StreamOf(const Bytes& bytes) {
  ComPtr<IStream> s = NewMemoryStream();
  ULONG done = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done), S_OK);
  }
  UsbDB::SeekTo(s.Get(), 0);
  return s;
}

// The saved form of a snapshot.
inline Bytes Saved(IUsbDBSnapshot* snapshot) {
  ComPtr<IStream> s = NewMemoryStream();
  EXPECT_EQ(snapshot->Save(s.Get()), S_OK);
  return ReadWhole(s.Get());
}

// A snapshot object of a class loaded from bytes; the load's result in *hr.
inline ComPtr<IUsbDBSnapshot> LoadSnapshot(const CLSID& clsid, const Bytes& bytes, HRESULT* hr) {
  ComPtr<IUsbDBSnapshot> s;
  EXPECT_EQ(CreateComponentInstance(clsid, nullptr, 0, IUsbDBSnapshot::iid, s.PutVoid()), S_OK);
  ComPtr<IStream> stream = StreamOf(bytes);
  *hr = s->Load(stream.Get());
  return s;
}

// An atom over its own data block.
inline ComPtr<UsbDB::IUsbAtom> MakeAtom(bool packet, const Bytes& payload) {
  ComPtr<UsbDB::IUsbAtomDataBlock> block;
  EXPECT_TRUE(UsbDB::CreateUsbAtomDataBlock(&block));
  BYTE header[2];
  const std::uint32_t h = UsbDB::EncodeAtomHeader(packet, static_cast<std::uint32_t>(payload.size()), header);
  block->Append(header, h);
  if (!payload.empty()) block->Append(payload.data(), static_cast<ULONG>(payload.size()));
  ComPtr<UsbDB::IUsbAtom> atom;
  EXPECT_TRUE(UsbDB::CreateUsbAtom(&atom));
  EXPECT_EQ(atom->Init(block.Get(), 0, nullptr), S_OK);
  return atom;
}

// A packet made directly from its wire bytes.
inline ComPtr<UsbDB::IUsbPacket2> MakePacket(const Bytes& wire, ULONG packetIndex = 0, ULONG atomIndex = 0) {
  ComPtr<UsbDB::IUsbAtom> atom = MakeAtom(true, wire);
  ComPtr<UsbDB::IUsbPacket2> p;
  EXPECT_EQ(atom->CreatePacket(atomIndex, packetIndex, &p), S_OK);
  return p;
}

}  // namespace usbdbtest
