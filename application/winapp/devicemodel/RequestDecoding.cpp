/*
 * Decodes control requests by running description tables over the transfer bytes and storing the
 * resulting text and tree in the caller's record. Runs over the whole transfer rewind it first,
 * because the enumerator and its chunks have separate read positions. A descriptor request runs
 * its request table, then splits the data stage into descriptor chunks that go to a single table
 * or, for a configuration, to the recursive WalkLevel. Those steps share one chunk enumerator, so
 * each picks up where the last one stopped, and bytes still unread afterwards become hex rows.
 */
#include "application/winapp/devicemodel/RequestDecoding.h"

#include <memory>
#include <new>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "application/winapp/usbdb/database/UsbDbService.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"

namespace UsbDB {

namespace {

// Moves the position on by one byte, so calls in a row read neighbouring bytes. The output is
// untouched on failure.
bool ReadByte(IDevwalkDataByte* bytes, BYTE* value) {
  ComPtr<IUsbDataByte> b;
  ULONG fetched = 0;
  if (bytes->Next(1, &b, &fetched) != S_OK || fetched != 1 || !b) return false;
  *value = b->GetValue();
  return true;
}

// Makes the run's tree the record's root (replacing one an earlier, failed attempt left).
bool TakeTree(RequestRecord& record, const DescParse::ContentsNodePtr& root) {
  // A record that wants no tree counts as success, while a wanted tree without a root is a
  // failure.
  if (!record.tree) return true;
  if (!root) return false;
  ComPtr<IUsbSetupTreeNode> node;
  if (!DescParse::MakeSetupTreeNode(*root, &node)) return false;
  // The new node is built before the old one is released, so a failed conversion leaves the
  // record's tree as it was. Detach then moves the count into the record.
  if (*record.tree) (*record.tree)->Release();
  *record.tree = node.Detach();
  return true;
}

bool Segments(IEnum_DevwalkDataByte* data, DescParse::DataSegments* out) {
  // An earlier parser attempt may have stopped partway through a chunk; without the rewind the
  // next table would start there.
  RewindTransferData(data);
  return DescParse::AdaptDataSegments(data, out);
}

// Wraps a single descriptor as the whole input of a table, without rewinding it.
DescParse::DataSegments OneSegment(IDevwalkDataByte* bytes) {
  DescParse::DataSegments s;
  s.Add(DescParse::AdaptDataCursor(bytes));
  return s;
}

// The data stage (second chunk) after a rewind, or none.
ComPtr<IDevwalkDataByte> DataStage(IEnum_DevwalkDataByte* data) {
  RewindTransferData(data);
  ComPtr<IDevwalkDataByte> setup, stage;
  if (data->Next(1, &setup, nullptr) != S_OK) return nullptr;
  // Null here means a request without a data stage, which the callers treat as success and not as
  // an error.
  if (data->Next(1, &stage, nullptr) != S_OK) return nullptr;
  return stage;
}

bool AppendHexNode(IUsbSetupTreeNode* parent, IDevwalkDataByte* bytes) {
  ComPtr<IUsbSetupTreeNode> hex;
  if (!CreateUsbSetupTreeNode(0, &hex)) return false;
  // Rows start at the current position, so a chunk that was read to its end adds no empty node.
  // The return value tells only whether the node could be made, not whether rows were added.
  if (AddHexDumpRows(hex.Get(), bytes, -1)) parent->AppendNode(hex.Get());
  return true;
}

bool RunCached(const char* name, DescParse::CachedTable* cache, const DescParse::DataSegments& segments,
               IStringDescList* strings, DescParse::ContentsNodePtr* tree, DescParse::IParseResult** result) {
  StringListSource source(strings);
  return DescParse::RunTableByCachedName(name, cache, segments, &source, tree, result);
}

// The cache of every table the device model runs by its fixed name (looked up again after the
// description was loaded anew).
struct NamedTable {
  const char* name;
  DescParse::CachedTable cache;
};
// Each thread has its own caches, so filling one needs no lock here.
thread_local NamedTable t_tables[] = {
    {"StdReq_GetDescriptor", {}},
    {"StdReq_SetDescriptor", {}},
    {"StdDesc_DeviceDescriptor", {}},
    {"StdDesc_String0", {}},
    {"StdDesc_StringX", {}},
    {"StdDesc_DeviceQualifierDescriptor", {}},
    {"StdDesc_OtherSpeedConfigurationDescriptor", {}},
    {"StdDesc_BOSDescriptor", {}},
    {"StdDesc_DeviceCapability", {}},
    {"UnknownRequest", {}},
    {"UnknownDescriptor", {}},
};

DescParse::CachedTable* CacheOf(const char* name) {
  for (NamedTable& t : t_tables)
    if (std::string_view(t.name) == name) return &t.cache;
  // A table name without an entry in t_tables gets a null cache, so a new name passed through
  // CacheOf belongs in that list.
  return nullptr;
}

bool RunDescriptorTable(const char* table, IEnumDescriptorChunk* chunks, IStringDescList* strings,
                        ComPtr<IUsbSetupTreeNode>* subtree) {
  ComPtr<IDescriptorChunk> chunk;
  // The chunk is taken before the table runs, so even a failed run moves the enumerator on. The
  // loop over device capabilities depends on this to reach its end.
  if (chunks->Next(1, &chunk, nullptr) != S_OK || !chunk) return false;
  ComPtr<IDevwalkDataByte> bytes;
  if (!chunk->GetBytes(&bytes)) return false;
  DescParse::ContentsNodePtr root;
  ComPtr<DescParse::IParseResult> result;
  if (!RunCached(table, CacheOf(table), OneSegment(bytes.Get()), strings, subtree ? &root : nullptr, &result))
    return false;
  if (subtree && root) {
    if (!DescParse::MakeSetupTreeNode(*root, &*subtree)) return false;
    // Nothing rewinds the bytes between the table run and this call, so the rows begin at the
    // position the run left.
    AppendHexNode(subtree->Get(), bytes.Get());
  }
  return true;
}

// The descriptor types that end a level of the configuration walk.
constexpr BYTE kStopSet[] = {2, 11, 4, 5};

// One level of the configuration walk over the shared chunk enumerator.
bool WalkLevel(int level, DescParse::IParseResult* parentResult, DescParse::IClassVendorSpecific* specific,
               IStringDescList* strings, IEnumDescriptorChunk* chunks, size_t stopCount, IUsbSetupTreeNode* parent) {
  StringListSource source(strings);
  for (;;) {
    // Peek at the next descriptor through a clone.
    ComPtr<IEnumDescriptorChunk> peek;
    // A stop type must stay in the shared enumerator for an outer level, so the type is read
    // before anything is consumed.
    if (FAILED(chunks->Clone(&peek)) || !peek) return false;
    ComPtr<IDescriptorChunk> next;
    bool end = peek->Next(1, &next, nullptr) != S_OK || !next;
    ComPtr<IDevwalkDataByte> typeAt;
    BYTE type = 0, skipped = 0;
    if (!end) {
      ComPtr<IDevwalkDataByte> bytes;
      // The clone is made between the length byte and the type byte, so typeAt stands on the type
      // for the parser lookup below. A descriptor too short to hold a type ends the level.
      end = !next->GetBytes(&bytes) || !ReadByte(bytes.Get(), &skipped) || FAILED(bytes->Clone(&typeAt)) || !typeAt ||
            !ReadByte(bytes.Get(), &type);
    }
    bool stop = end;
    for (size_t i = 0; !stop && i < stopCount; ++i) stop = type == kStopSet[i];
    // The first endpoint, a stop type or the end turns level 3 into level 4 for good. Parent node
    // and parent result stay the same, so endpoints become siblings of the descriptors read before
    // them.
    if (level == 3 && (stop || type == 5)) return WalkLevel(4, parentResult, specific, strings, chunks, 3, parent);
    if (stop) return true;

    ComPtr<IDescriptorChunk> chunk;
    if (chunks->Next(1, &chunk, nullptr) != S_OK || !chunk) return false;
    ComPtr<IDevwalkDataByte> bytes;
    if (!chunk->GetBytes(&bytes)) return false;

    ComPtr<DescParse::IRequestParserHolder> holder;
    DescParse::DataCursorPtr at = DescParse::AdaptDataCursor(typeAt.Get());
    // Without a parser of its own a descriptor goes through the general table, and no deeper level
    // is started beneath it.
    if (!specific || !at || !specific->FindDescriptorParser(*at, &holder) || !holder) {
      DescParse::ContentsNodePtr root;
      ComPtr<DescParse::IParseResult> result;
      ComPtr<IUsbSetupTreeNode> node;
      if (RunCached("UnknownDescriptor", CacheOf("UnknownDescriptor"), OneSegment(bytes.Get()), strings, &root,
                    &result) &&
          root && DescParse::MakeSetupTreeNode(*root, &node))
        parent->AppendNode(node.Get());
    } else {
      DescParse::ContentsNodePtr root;
      ComPtr<DescParse::IParseResult> result;
      ComPtr<IUsbSetupTreeNode> node;
      if (holder->RunWithParent(OneSegment(bytes.Get()), &source, &root, parentResult, &result) && root &&
          DescParse::MakeSetupTreeNode(*root, &node)) {
        parent->AppendNode(node.Get());
        // The results of the inner walks are ignored: nodes added so far stay, and this loop goes
        // on from wherever the shared enumerator stands.
        if (level == 1) {
          WalkLevel(2, result.Get(), specific, strings, chunks, 1, node.Get());
        } else if (level == 2) {
          ComPtr<DescParse::IClassVendorSpecific> below(specific);
          ComPtr<IDevwalkDataByte> codes;
          BYTE key[3] = {};
          // In an interface descriptor offsets 5, 6 and 7 hold class, subclass and protocol, so
          // bytes 03 01 01 give the key {3, 1, 1}. A class of 0, a short descriptor or a failed
          // lookup keeps the inherited definition.
          if (SUCCEEDED(bytes->Clone(&codes)) && codes && SUCCEEDED(codes->Reset()) && SUCCEEDED(codes->Skip(5)) &&
              ReadByte(codes.Get(), &key[0]) && key[0] != 0 && ReadByte(codes.Get(), &key[1]) &&
              ReadByte(codes.Get(), &key[2])) {
            ComPtr<DescParse::IClassVendorSpecific> cls;
            if (DescParse::FindClassSpecific(key, &cls) && cls) below = cls;
          }
          // The definition found applies only to this inner walk; the next descriptor at level 2
          // starts again from the inherited one.
          WalkLevel(3, result.Get(), below.Get(), strings, chunks, 3, node.Get());
        } else if (level == 4) {
          WalkLevel(5, result.Get(), specific, strings, chunks, 4, node.Get());
        }
      } else {
        // The failed parser may have read part of the descriptor; rewinding lets the hex rows show
        // it from its first byte.
        bytes->Reset();
      }
    }
    // Leftover bytes go under the parent, not under the descriptor's own node, and only after the
    // inner levels are done.
    AppendHexNode(parent, bytes.Get());
  }
}

}  // namespace

// The first chunk is rewound before and after reading, but the enumerator itself stays past it. On
// false, the array may be partly filled.
bool ReadSetupBytes(IEnum_DevwalkDataByte* data, BYTE setup[8]) {
  if (!data || FAILED(data->Reset())) return false;
  ComPtr<IDevwalkDataByte> first;
  if (data->Next(1, &first, nullptr) != S_OK || !first) return false;
  first->Reset();
  bool ok = true;
  for (int i = 0; i < 8 && ok; ++i) ok = ReadByte(first.Get(), &setup[i]);
  first->Reset();
  return ok;
}

void RewindTransferData(IEnum_DevwalkDataByte* data) {
  data->Reset();
  for (;;) {
    ComPtr<IDevwalkDataByte> chunk;
    if (data->Next(1, &chunk, nullptr) != S_OK || !chunk) break;
    chunk->Reset();
  }
  // The loop leaves the enumerator at its end, so it is reset once more for the next reader.
  data->Reset();
}

ComPtr<DescParse::IClassVendorSpecific> DefaultClassEntry() {
  ComPtr<DescParse::IClassVendorSpecific> specific;
  // A null key asks for the default definition instead of one for a class.
  if (!DescParse::FindClassSpecific(nullptr, &specific)) return nullptr;
  return specific;
}

bool RunRequestParser(DescParse::IClassVendorSpecific* specific, RequestRecord& record) {
  if (!specific) return false;
  // The request type is the low byte and the request code the high byte: 0x80 and 0x06 give
  // 0x0680.
  const DescParse::RequestKey key = static_cast<DescParse::RequestKey>(record.setup[0] | (record.setup[1] << 8));
  ComPtr<DescParse::IRequestParserHolder> holder;
  if (!specific->GetRequestParser(&key, &holder) || !holder) return false;
  DescParse::DataSegments segments;
  if (!Segments(record.data, &segments)) return false;
  StringListSource source(record.strings);
  DescParse::ContentsNodePtr root;
  ComPtr<DescParse::IParseResult> result;
  if (!holder->Run(segments, &source, record.tree ? &root : nullptr, &result) || !result) return false;
  // The text is stored before the tree is taken, so a false from TakeTree can come with the text
  // already replaced.
  record.text = result->GetText() ? result->GetText() : "";
  return TakeTree(record, root);
}

bool RunNamedTable(const char* name, RequestRecord& record) {
  DescParse::DataSegments segments;
  if (!Segments(record.data, &segments)) return false;
  StringListSource source(record.strings);
  DescParse::ContentsNodePtr root;
  ComPtr<DescParse::IParseResult> result;
  // Runs without a cache slot, so the name need not be listed in t_tables.
  if (!DescParse::RunTableByName(name, segments, &source, record.tree ? &root : nullptr, &result) || !result)
    return false;
  record.text = result->GetText() ? result->GetText() : "";
  return TakeTree(record, root);
}

bool ReadExtendedRequestData(IEnum_DevwalkDataByte* data, DescParse::IClassVendorSpecific* specific, const BYTE* setup,
                             ITransactionWalker* walker, IEndpointCollection* endpoints,
                             IEnum_DevwalkDataByte** joined) {
  if (!specific || !walker) return false;
  const DescParse::RequestKey key = static_cast<DescParse::RequestKey>(setup[0] | (setup[1] << 8));
  ComPtr<pelmor::sdk::IRequestReaderEx> reader;
  if (!specific->GetRequestReader(&key, &reader) || !reader) return false;
  ComPtr<IUsbDbService> service;
  if (!GetUsbDbService(&service)) return false;
  ComPtr<IEnum_DevwalkDataByte> extra;
  const bool read = reader->ReadFollowingData(service.Get(), walker, endpoints, data, &extra) && extra;
  // The reader was given the transfer data and may have moved it, so it is rewound on success and
  // on failure alike.
  RewindTransferData(data);
  if (!read) return false;
  std::vector<ComPtr<IDevwalkDataByte>> chunks;
  // The raw pointers are borrowed from the vector above, which holds the counts until the
  // enumerator has been created.
  std::vector<IDevwalkDataByte*> raw;
  try {
    // The original transfer comes first, so setup and data stage keep their places and the extra
    // chunks follow them.
    for (IEnum_DevwalkDataByte* e : {data, extra.Get()}) {
      e->Reset();
      for (;;) {
        ComPtr<IDevwalkDataByte> c;
        if (e->Next(1, &c, nullptr) != S_OK || !c) break;
        chunks.push_back(c);
        raw.push_back(c.Get());
      }
    }
  } catch (const std::bad_alloc&) {
    // Growing the vectors can throw; callers get a plain false instead of an exception.
    return false;
  }
  data->Reset();
  return CreateChunkEnumerator(raw.data(), raw.data() + raw.size(), joined);
}

bool DecodeDescriptorRequest(RequestRecord& record, const char* requestTable) {
  DescParse::DataSegments segments;
  if (!Segments(record.data, &segments)) return false;
  DescParse::ContentsNodePtr root;
  ComPtr<DescParse::IParseResult> result;
  if (!RunCached(requestTable, CacheOf(requestTable), segments, record.strings, record.tree ? &root : nullptr, &result) ||
      !result)
    return false;
  record.text = result->GetText() ? result->GetText() : "";
  if (!TakeTree(record, root)) return false;
  ComPtr<IDevwalkDataByte> stage = DataStage(record.data);
  // The text is complete at this point; without a wanted tree or a data stage there is nothing
  // more to add.
  if (!record.tree || !stage) return true;
  ComPtr<IEnumDescriptorChunk> chunks;
  if (!CreateEnumDescriptorChunk(stage.Get(), &chunks)) return false;
  IUsbSetupTreeNode* rootNode = *record.tree;
  const char* table = nullptr;
  // The high byte of wValue is the descriptor type and the low byte its index: 0x0300 selects the
  // language list and 0x0302 string 2.
  switch (record.setup[3]) {
    case 1: table = "StdDesc_DeviceDescriptor"; break;
    case 3: table = record.setup[2] == 0 ? "StdDesc_String0" : "StdDesc_StringX"; break;
    case 6: table = "StdDesc_DeviceQualifierDescriptor"; break;
    case 7: table = "StdDesc_OtherSpeedConfigurationDescriptor"; break;
    case 15: table = "StdDesc_BOSDescriptor"; break;
    default: break;
  }
  bool answer = true;
  if (table) {
    ComPtr<IUsbSetupTreeNode> subtree;
    answer = RunDescriptorTable(table, chunks.Get(), record.strings, std::addressof(subtree));
    if (subtree && rootNode) rootNode->AppendNode(subtree.Get());
    // The device capabilities after a BOS descriptor, each through its own table; one that does
    // not decode keeps its bytes for the hex rows below.
    while (answer && record.setup[3] == 15 && rootNode) {
      // Taking the bytes through a clone keeps hold of them while the call below consumes the
      // chunk, so a failed capability can still be rewound.
      ComPtr<IEnumDescriptorChunk> peek;
      ComPtr<IDescriptorChunk> next;
      ComPtr<IDevwalkDataByte> bytes;
      if (FAILED(chunks->Clone(&peek)) || !peek || peek->Next(1, &next, nullptr) != S_OK || !next ||
          !next->GetBytes(&bytes))
        break;
      ComPtr<IUsbSetupTreeNode> capability;
      if (!RunDescriptorTable("StdDesc_DeviceCapability", chunks.Get(), record.strings, std::addressof(capability)))
        bytes->Reset();
      if (capability) rootNode->AppendNode(capability.Get());
    }
  } else if (record.setup[3] == 2 && rootNode) {
    ComPtr<DescParse::IClassVendorSpecific> specific = DefaultClassEntry();
    // With no stop types the top level runs until the chunks are used up. Its result does not
    // change the answer.
    if (specific) WalkLevel(1, nullptr, specific.Get(), record.strings, chunks.Get(), 0, rootNode);
  }
  if (rootNode) {
    // A second pass over all descriptors, adding rows only where bytes can still be read.
    chunks->Reset();
    for (;;) {
      ComPtr<IDescriptorChunk> chunk;
      if (chunks->Next(1, &chunk, nullptr) != S_OK || !chunk) break;
      ComPtr<IDevwalkDataByte> bytes;
      if (chunk->GetBytes(&bytes)) AppendHexNode(rootNode, bytes.Get());
    }
  }
  return answer;
}

bool DecodeUnknownRequest(RequestRecord& record) {
  DescParse::DataSegments segments;
  if (!Segments(record.data, &segments)) return false;
  DescParse::ContentsNodePtr root;
  ComPtr<DescParse::IParseResult> result;
  if (!RunCached("UnknownRequest", CacheOf("UnknownRequest"), segments, record.strings, record.tree ? &root : nullptr,
                 &result) ||
      !result)
    return false;
  record.text = result->GetText() ? result->GetText() : "";
  if (!TakeTree(record, root)) return false;
  ComPtr<IDevwalkDataByte> stage = DataStage(record.data);
  // DataStage has rewound the transfer again, so the rows cover the whole data stage whatever the
  // table read.
  if (stage && record.tree && *record.tree) AppendHexNode(*record.tree, stage.Get());
  return true;
}

// Reads on from the current position and moves it. A negative count means up to the end; a count
// of 20 gives rows of 8, 8 and 4 if the bytes are there. True means at least one row was added.
bool AddHexDumpRows(IUsbSetupTreeNode* node, IDevwalkDataByte* bytes, int32_t count) {
  if (!node || !bytes) return false;
  const std::u16string label = pelmor::Utf8ToUtf16(pelmor::ui::LoadResourceString(kIdsHexRow));
  int64_t left = count < 0 ? INT64_MAX : count;
  bool any = false;
  while (left > 0) {
    ComPtr<IUsbDataBytes> row;
    if (!CreateUsbDataBytes(&row)) return any;
    std::string text;
    int n = 0;
    for (; n < 8 && left > 0; ++n, --left) {
      ComPtr<IUsbDataByte> b;
      ULONG fetched = 0;
      // Running out of bytes ends only the row; the bytes collected so far are still added below.
      if (bytes->Next(1, &b, &fetched) != S_OK || fetched != 1 || !b) break;
      char digits[4];
      std::snprintf(digits, sizeof digits, " %02X", b->GetValue());
      text += digits;
      row->Add(b.Get());
    }
    if (n == 0) break;
    any = true;
    node->AddValue(label.c_str(), pelmor::Utf8ToUtf16(text).c_str(), row.Get(), nullptr);
    // A short row means that the data or the count has run out, so no further row is tried.
    if (n < 8) break;
  }
  return any;
}

}  // namespace UsbDB
