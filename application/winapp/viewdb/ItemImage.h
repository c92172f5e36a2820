// Item images: nodes of positioned image trees. A row of a log view is drawn from a tree of item
// images (the row, its cells, labels, data blocks ...), each with a rectangle, a kind, the object
// that holds what to draw and the offsets at which its text lines begin. A page stacks row images
// under one page image.
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "platform/com/unknown.h"

// A rectangle in pixels; the bottom line belongs to the rectangle (height = bottom - top + 1).
struct ImageRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

struct ImagePoint {
  std::int32_t x;
  std::int32_t y;
};

struct IItemImage;

struct IEnumItemImage : IUnknown {
  static constexpr IID iid = MakeGuid("627D972C-B51A-4703-8B29-93CA919E4DD7");
  // Up to n images, each with a new reference; S_FALSE when none was handed out.
  virtual HRESULT Next(ULONG n, IItemImage** out, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG n) = 0;
  virtual HRESULT Clone(IEnumItemImage** out) = 0;
  virtual HRESULT Add(IItemImage* image) = 0;

 protected:
  ~IEnumItemImage() = default;
};

// The rectangle face of an image.
struct IRect : IUnknown {
  static constexpr IID iid = MakeGuid("5D0C3E71-8A24-4F6B-9E13-2B7A6C4D8E90");
  virtual const ImageRect* Get() = 0;
  virtual bool Set(const ImageRect* rect) = 0;

 protected:
  ~IRect() = default;
};

struct IItemImage : IUnknown {
  static constexpr IID iid = MakeGuid("9B549675-CB44-455C-9699-09A76323387F");
  virtual void Clear() = 0;
  virtual void SetContent(int kind, IUnknown* content) = 0;
  virtual int GetKind() = 0;
  // E_FAIL without content, else the content's QueryInterface.
  virtual HRESULT QueryContent(REFIID iid, void** out) = 0;
  virtual void SetRect(const ImageRect* rect) = 0;
  virtual bool GetRectInterface(IRect** out) = 0;
  virtual void GetRect(ImageRect* rect) = 0;
  virtual void SetUserData(ULONG value) = 0;
  virtual ULONG GetUserData() = 0;
  // Moves the image and everything below it.
  virtual HRESULT Offset(int dx, int dy) = 0;
  virtual HRESULT AddBreak(int y) = 0;
  // Break i below the count; the height at the count; S_FALSE above it.
  virtual HRESULT GetBreak(int index, int* offset) = 0;
  virtual int GetBreakCount() = 0;
  // The images below this one that contain the point, depth first (the result is not reset).
  virtual HRESULT HitTest(ImagePoint point, IEnumItemImage** out) = 0;
  virtual HRESULT InsertChild(IItemImage* child) = 0;
  virtual HRESULT AppendChild(IItemImage* child) = 0;
  virtual HRESULT RemoveFirstChild() = 0;
  virtual HRESULT EnumChildren(IEnumItemImage** out) = 0;
  virtual HRESULT WalkThrough(IEnumItemImage** out) = 0;
  virtual HRESULT Clone(IItemImage** out, bool deep) = 0;

 protected:
  ~IItemImage() = default;
};

namespace UsbDB {
struct IUsbViewItem;
struct IUsbDataBase;
struct IDataByteFormatter;
}  // namespace UsbDB
namespace pelmor::sdk {
struct IUsbEventSink;
}
struct IFontSet;
struct ColorPair;
struct IPolygons;
struct IRequestExpBtnAssigner2;
class IItemPainter;

// The image builder of a log view or a print job: turns view rows into image trees and draws
// their images. Its operations in this order.
struct IItemImageBuilder : IUnknown {
  static constexpr IID iid = MakeGuid("2976D269-EA0D-4517-B658-8862EC555CDE");
  // The database, the font set, the resolution (dots per inch) and the colour table (pairs
  // {text, background}; kept by address, not copied). Clears the error latch; 0.
  virtual HRESULT Setup(UsbDB::IUsbDataBase* database, IFontSet* fonts, int dpi, const ColorPair* colors,
                        int colorCount) = 0;
  // The widths of the view's columns; E_INVALIDARG for more than 20.
  virtual HRESULT SetColumns(const int* widths, int count) = 0;
  virtual HRESULT SetDataFormatter(UsbDB::IDataByteFormatter* formatter) = 0;
  // Time mark slot 0 or 1 at a row key: the slot's previous key; -1 for another slot.
  virtual LONG SetMark(int slot, LONG key) = 0;
  virtual HRESULT SetTimeOrigin(ULONG low, ULONG high) = 0;
  // The image tree of one view row, with its top at 0 and its breaks at the tops of its lines;
  // expand buttons of request summaries go to the assigner when one is given.
  virtual HRESULT BuildItemImage(UsbDB::IUsbViewItem* row, IRequestExpBtnAssigner2* assigner,
                                 IItemImage** out) = 0;
  virtual HRESULT Draw(IItemPainter* painter, IItemImage* image) = 0;
  virtual HRESULT BuildDataOutline(IItemImage* frame, ULONG first, ULONG count, IPolygons** out) = 0;
  virtual HRESULT SetEventSink(pelmor::sdk::IUsbEventSink* sink) = 0;
  virtual HRESULT ClearError() = 0;

 protected:
  ~IItemImageBuilder() = default;
};

// A new empty image with one reference; false when memory ran out.
bool CreateEmptyItemImage(IItemImage** out);
// A new image with a kind and a content object (which gains a reference; none is allowed).
bool CreateItemImageFor(int kind, IUnknown* content, IItemImage** out);
// A new empty list enumerator (not reset).
bool CreateEnumItemImage(IEnumItemImage** out);

class ItemImage : public RCObjectRootEx<RCObjectMultiThreadModel>, public IItemImage, public IRect {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<ItemImage, IItemImage, IUnknown>::Find(this, iid); }

  void Clear() override;
  void SetContent(int kind, IUnknown* content) override;
  int GetKind() override { return kind_; }
  HRESULT QueryContent(REFIID iid, void** out) override;
  void SetRect(const ImageRect* rect) override { rect_ = *rect; }
  bool GetRectInterface(IRect** out) override;
  void GetRect(ImageRect* rect) override { *rect = rect_; }
  void SetUserData(ULONG value) override { user_ = value; }
  ULONG GetUserData() override { return user_; }
  HRESULT Offset(int dx, int dy) override;
  HRESULT AddBreak(int y) override;
  HRESULT GetBreak(int index, int* offset) override;
  int GetBreakCount() override { return static_cast<int>(breaks_.size()); }
  HRESULT HitTest(ImagePoint point, IEnumItemImage** out) override;
  HRESULT InsertChild(IItemImage* child) override { return AddChild(child, true); }
  HRESULT AppendChild(IItemImage* child) override { return AddChild(child, false); }
  HRESULT RemoveFirstChild() override;
  HRESULT EnumChildren(IEnumItemImage** out) override;
  HRESULT WalkThrough(IEnumItemImage** out) override;
  HRESULT Clone(IItemImage** out, bool deep) override;

  // IRect
  const ImageRect* Get() override { return &rect_; }
  bool Set(const ImageRect* rect) override;

 protected:
  ItemImage() = default;
  ~ItemImage() = default;

 private:
  HRESULT AddChild(IItemImage* child, bool front);
  HRESULT AddBreaksOf(IItemImage* child, int top);

  std::vector<ComPtr<IItemImage>> children_;
  ImageRect rect_{};
  std::vector<int> breaks_;
  int kind_ = 0;
  ComPtr<IUnknown> content_;
  ULONG user_ = 0;
};
