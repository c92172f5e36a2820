// What a table run reads and writes: data bytes taken from cursors over data segments, and the
// contents tree of rows and nodes it builds. The run works only through these small types; the
// packet database's enumerators and tree nodes are adapted to them in one place
// (RunDataAdapters), so the run itself does not depend on how the bytes are stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/unknown.h"

namespace DescParse {

// Bytes one line took. A cursor over captured data may hand out a derived record that also
// keeps the container the bytes came from.
struct DataBytes {
  virtual ~DataBytes() = default;
  std::vector<uint8_t> bytes;
};
using DataBytesPtr = std::shared_ptr<const DataBytes>;

// A cursor over the bytes of one data segment.
class DataCursor {
 public:
  virtual ~DataCursor() = default;
  // Bytes of the whole segment, and bytes after the position.
  virtual uint32_t Total() const = 0;
  virtual uint32_t Remaining() const = 0;
  // Gives the next min(count, remaining) bytes and advances past them. Answers 0 when all
  // were there, 1 when fewer were (also when none were left: then nothing is given), 3 when
  // the bytes cannot be read.
  virtual int Take(uint32_t count, DataBytesPtr* out) = 0;
  // The byte `offset` places after the position, without taking it.
  virtual bool PeekAt(uint32_t offset, uint8_t* out) const = 0;
};
using DataCursorPtr = std::shared_ptr<DataCursor>;

// A cursor over bytes in memory.
class MemoryCursor : public DataCursor {
 public:
  explicit MemoryCursor(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Total() const override { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t Remaining() const override { return static_cast<uint32_t>(bytes_.size() - position_); }
  int Take(uint32_t count, DataBytesPtr* out) override;
  bool PeekAt(uint32_t offset, uint8_t* out) const override;
  size_t position() const { return position_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

DataCursorPtr MakeMemoryCursor(std::vector<uint8_t> bytes);

// The data segments of a run, read in order (for a control transfer: the setup stage, then
// the data stage). Clones share the cursor objects, so what a run takes from a segment stays
// taken for the caller.
class DataSegments {
 public:
  DataSegments() = default;
  explicit DataSegments(std::vector<DataCursorPtr> cursors) : cursors_(std::move(cursors)) {}
  void Add(DataCursorPtr cursor) { cursors_.push_back(std::move(cursor)); }
  // The next cursor, or none when the segments are exhausted.
  DataCursorPtr Next() { return position_ < cursors_.size() ? cursors_[position_++] : nullptr; }
  DataSegments Clone() const { return *this; }
  size_t Count() const { return cursors_.size(); }
  DataCursorPtr At(size_t i) const { return i < cursors_.size() ? cursors_[i] : nullptr; }

 private:
  std::vector<DataCursorPtr> cursors_;
  size_t position_ = 0;
};

// Segments made of byte vectors (the first is usually the 8 setup bytes).
DataSegments MakeSegments(std::vector<std::vector<uint8_t>> segments);

// One node of a contents tree: its own text and, in order, its rows and child nodes.
class ContentsNode {
 public:
  struct Item {
    // A row when node is empty.
    std::shared_ptr<ContentsNode> node;
    std::string label;
    std::string text;
    DataBytesPtr bytes;
    ComPtr<IUnknown> viewer;
  };

  explicit ContentsNode(bool collapsed = false) : collapsed_(collapsed) {}
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }
  void SetCollapsed(bool collapsed) { collapsed_ = collapsed; }
  bool collapsed() const { return collapsed_; }
  void AddChild(std::shared_ptr<ContentsNode> child) { items_.push_back(Item{std::move(child), {}, {}, {}, {}}); }
  void AddValue(std::string label, std::string text, DataBytesPtr bytes, IUnknown* viewer) {
    items_.push_back(Item{nullptr, std::move(label), std::move(text), std::move(bytes), ComPtr<IUnknown>(viewer)});
  }
  const std::vector<Item>& items() const { return items_; }

  // "label: text" per row and "[text]" per node, indented two blanks a level (tests and tools).
  std::string Dump(int indent = 0) const;

 private:
  std::string text_;
  bool collapsed_ = false;
  std::vector<Item> items_;
};
using ContentsNodePtr = std::shared_ptr<ContentsNode>;

// The string descriptors of the device a run decodes for (the string_index macro asks it).
class StringSource {
 public:
  virtual ~StringSource() = default;
  virtual bool GetString(uint32_t index, std::string* out) = 0;
};

}  // namespace DescParse
