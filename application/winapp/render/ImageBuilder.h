// The image builders: the log view's (display) and a print job's. Both turn view rows into item
// image trees (transaction rows, SOF runs, bus events, time and mark cells, the packet time bar)
// and draw each image through a painter.
//
// Layout values: cx, cy the cell of font 0; iw, ih the icon cell for the resolution; Ck.s and
// Ck.e the first and last pixel of column k; rectangles of images are inclusive on the right and
// at the bottom, y = 0 at the top of the row.
#pragma once

#include <wx/image.h>

#include <array>
#include <cstdint>
#include <string>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/render/FontSet.h"
#include "application/winapp/render/ItemPainter.h"
#include "application/winapp/render/RequestExpBtnAssigner.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/ItemImage.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

enum ItemImageKind : int {
  kImagePlain = 1,
  kImageSofRunText = 2,
  kImageBusEventText = 3,
  kImageTransactionBody = 4,
  kImagePacketFields = 5,
  kImageRowTime = 6,
  kImageTimeMarkIcon = 7,
  kImageDataText = 8,
  kImageExpandBox = 9,
  kImageRequestSummary = 10,
  kImageExpandButtonSlot = 11,
  kImagePacketCell = 12,
  kImageRowImage = 13,
  kImageRowFrame = 14,
  kImagePrefixIcon = 15,
  kImageRepeatCount = 16,
  kImageErrorIcon = 17,
  kImageSofRunWarningIcon = 18,
  kImageSofRunBody = 19,
  kImageSetupContentsBox = 20,
  kImageTimeBar = 21,
  kImageBusSpeedLabel = 22,
  kImageTargetSpeedLabel = 23,
};


// Resources of the host module the builder draws with.
inline constexpr UINT kMarkBitmapId = 209;
inline constexpr UINT kIconStripFirstId = 237;

// Makes the two builder classes known to CreateComponentInstance.
void RegisterImageBuilderClasses();

// A bus speed as the content of a speed label: 0 low, 1 full, 2 high.
struct IUsbSpeed : IUnknown {
  static constexpr IID iid = MakeGuid("A7B6C525-A529-468E-9539-43A12BA297AE");
  virtual int GetSpeed() = 0;

 protected:
  ~IUsbSpeed() = default;
};

class UsbSpeed : public RCObjectRootEx<RCObjectSingleThreadModel>, public IUsbSpeed {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbSpeed, IUsbSpeed, IUnknown>::Find(this, iid); }
  bool Setup(const int& speed) {
    speed_ = speed;
    return true;
  }
  int GetSpeed() override { return speed_; }

 protected:
  UsbSpeed() = default;
  ~UsbSpeed() = default;

 private:
  int speed_ = 0;
};

// The icon cell and strip for a resolution: the first entry whose limit is at least the dpi.
struct IconSizeEntry {
  int dpi;
  int width;
  int height;
};
IconSizeEntry IconSizeForResolution(int dpi);
UINT IconStripForResolution(int dpi);

// The colour slot of a packet (class and PID) for cells, data text and the time bar.
int PacketColorSlot(UsbDB::IUsbPacket2* packet);

struct ColumnRange {
  int first;
  int last;
};

class ImageBuilderBase : public RCObjectRootEx<RCObjectSingleThreadModel>, public IItemImageBuilder {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ImageBuilderBase, IItemImageBuilder, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Setup(UsbDB::IUsbDataBase* database, IFontSet* fonts, int dpi, const ColorPair* colors,
                int colorCount) override;
  HRESULT SetColumns(const int* widths, int count) override;
  HRESULT SetDataFormatter(UsbDB::IDataByteFormatter* formatter) override;
  LONG SetMark(int slot, LONG key) override;
  HRESULT SetTimeOrigin(ULONG low, ULONG high) override;
  HRESULT BuildItemImage(UsbDB::IUsbViewItem* row, IRequestExpBtnAssigner2* assigner, IItemImage** out) override;
  HRESULT Draw(IItemPainter* painter, IItemImage* image) override;
  HRESULT BuildDataOutline(IItemImage* frame, ULONG first, ULONG count, IPolygons** out) override;
  HRESULT SetEventSink(pelmor::sdk::IUsbEventSink* sink) override;
  HRESULT ClearError() override;

  virtual bool IsForPrint() = 0;
  virtual void DrawSeparator(IItemPainter* painter, IItemImage* image);
  virtual void DrawExpandBox(IItemPainter* painter, IItemImage* image);
  virtual void ComputeMetrics() = 0;

  // For tests and the view: the state Setup and SetColumns made.
  const ColumnRange& Column(int i) const { return columns_[static_cast<std::size_t>(i)]; }
  IconSizeEntry IconSize() const { return iconSize_; }
  UINT IconStripId() const { return iconStripId_; }
  int LabelUnit() const { return labelUnit_; }
  int BarBody() const { return barBody_; }
  int BarMargin() const { return barMargin_; }
  bool Latched() const { return latch_; }

 protected:
  ImageBuilderBase();
  virtual ~ImageBuilderBase() = default;

  // Sets the latch and tells the sink.
  void Fail();
  wxSize Cell(int kind);
  int LineCount(const UsbDB::ViewRowRecord& row) { return IsForPrint() ? row.height : row.shownHeight; }
  const ColorPair& Slot(int slot) const;

  // Layout (transaction rows).
  HRESULT BuildTransactionBody(UsbDB::IUsbViewItem* row, IRequestExpBtnAssigner2* assigner, IItemImage** out);
  // One transaction of a row, drawn from `top` down over `lines` lines of the body: its packets,
  // speed labels, request summary or data text, expand box (when its data needs more than one
  // line, `dataLines`) and error icon.
  struct TransactionLines {
    UsbDB::IUsbViewItem* row;
    UsbDB::IUsbTransaction* transaction;
    ULONG index;
    UsbDB::TransactionRecord record;
    int dataLines;
    int top;
    int lines;
  };
  HRESULT AddTransactionLines(IItemImage* body, const TransactionLines& at, IRequestExpBtnAssigner2* assigner);
  HRESULT AddChild(IItemImage* parent, IItemImage* child);
  HRESULT AddBreak(IItemImage* image, int y);
  HRESULT MakePacketImage(int kind, ULONG packetIndex, const ImageRect& rect, IItemImage** out);
  HRESULT AddSpeedLabels(IItemImage* body, const UsbDB::TransactionRecord& t, int y, int cy);
  HRESULT SpeedLabelFromPacket(ULONG packetIndex, UsbDB::IUsbPacket2* packet, int kind, IItemImage** out);
  HRESULT SpeedLabelFromValue(int speed, int kind, IItemImage** out);
  HRESULT AddRequestSummary(IItemImage* body, UsbDB::IUsbViewItem* row, ULONG transactionIndex,
                            const UsbDB::TransactionRecord& t, int y, IRequestExpBtnAssigner2* assigner,
                            bool* made);

  // Layout (row images).
  HRESULT BuildSofBody(UsbDB::IUsbViewItem* row, const UsbDB::ViewRowRecord& r, IItemImage** out);
  HRESULT BuildEventBody(UsbDB::IUsbViewItem* row, IItemImage** out);
  HRESULT BuildTimeBar(UsbDB::IUsbViewItem* row, const UsbDB::ViewRowRecord& r, IItemImage** out);
  int MarkSlotOf(LONG key) const;

  // Drawing.
  HRESULT DrawPacketCell(IItemPainter* p, IItemImage* image);
  HRESULT DrawPacketFields(IItemPainter* p, IItemImage* image);
  void DrawTokenFields(IItemPainter* p, UsbDB::IUsbPacket2* packet, const ImageRect& r);
  void DrawDataFields(IItemPainter* p, UsbDB::IUsbPacket2* packet, const ImageRect& r);
  void DrawRawBytes(IItemPainter* p, UsbDB::IUsbPacket2* packet, const ImageRect& r);
  void DrawHandshakeName(IItemPainter* p, UsbDB::IUsbPacket2* packet, const ImageRect& r);
  void DrawSplitName(IItemPainter* p, UsbDB::IUsbPacket2* packet, const ImageRect& r);
  HRESULT DrawSofRunText(IItemPainter* p, IItemImage* image);
  HRESULT DrawBusEventText(IItemPainter* p, IItemImage* image);
  HRESULT DrawTimeCell(IItemPainter* p, IItemImage* image);
  HRESULT DrawTimeMark(IItemPainter* p, IItemImage* image);
  HRESULT DrawDataText(IItemPainter* p, IItemImage* image);
  HRESULT DrawRequestSummary(IItemPainter* p, IItemImage* image);
  HRESULT DrawPrefixIcon(IItemPainter* p, IItemImage* image);
  HRESULT DrawRepeatCount(IItemPainter* p, IItemImage* image);
  HRESULT DrawStripIcon(IItemPainter* p, IItemImage* image, int icon);
  HRESULT DrawSetupContentsBox(IItemPainter* p, IItemImage* image);
  HRESULT DrawTimeBar(IItemPainter* p, IItemImage* image);
  HRESULT DrawSpeedLabel(IItemPainter* p, IItemImage* image);
  void SelectFont(IItemPainter* p, int kind);
  void UseSlot(IItemPainter* p, int slot);
  // The SOF-run line of a SOF-run row image (the text image and the separator share it).
  void DrawSofRunLine(IItemPainter* p, const ImageRect& r, bool withText, IItemImage* image);

  ComPtr<UsbDB::IUsbDataBase> database_;
  ComPtr<IFontSet> fonts_;
  const ColorPair* colors_ = nullptr;
  int colorCount_ = 0;
  ComPtr<UsbDB::IDataByteFormatter> formatter_;
  LONG marks_[2] = {-1, -1};
  wxImage markBitmap_;
  wxImage iconStrip_;
  int iconWidth_ = 0;
  IconSizeEntry iconSize_{96, 14, 14};
  UINT iconStripId_ = 0;
  ULONGLONG timeOrigin_ = 0;
  int barBody_ = 0;
  int barMargin_ = 0;
  int labelUnit_ = 0;
  bool latch_ = false;
  ComPtr<pelmor::sdk::IUsbEventSink> sink_;
  std::array<ColumnRange, 20> columns_{};
};

class ImageBuilderForDisplay : public ImageBuilderBase {
 public:
  bool IsForPrint() override { return false; }
  void ComputeMetrics() override;

 protected:
  ImageBuilderForDisplay() = default;
  ~ImageBuilderForDisplay() override = default;
};

class ImageBuilderForPrint : public ImageBuilderBase {
 public:
  bool IsForPrint() override { return true; }
  void DrawSeparator(IItemPainter* painter, IItemImage* image) override;
  void DrawExpandBox(IItemPainter*, IItemImage*) override {}
  void ComputeMetrics() override;

 protected:
  ImageBuilderForPrint() = default;
  ~ImageBuilderForPrint() override = default;
};

// The one-line request summary of a row image of kind 10 (made when it is drawn); empty when the
// transaction decodes to nothing. failure gets a read failure of the token packet.
std::string RequestSummaryText(UsbDB::IUsbDataBase* database, IItemImage* image, HRESULT* failure);

// The next transaction after *index of the same shape as `shape` (the transactions of a folded
// run), looking at up to 250; *index becomes it. False at the end of the list or after 250.
bool NextSameShape(UsbDB::IUsbDataBase* db, const UsbDB::TransactionRecord& shape, ULONG* index);

// The time a time cell shows: its row's time stamp, or for a later transaction of an expanded
// folded run (a packet as content) that packet's start time. False when there is none.
bool TimeCellTime(IItemImage* cell, BOOL* exact, ULONGLONG* time, ULONG* busTime);

// Draws a row image and everything below it, parents before children; the first failure ends
// the walk and is answered.
HRESULT DrawImageTree(IItemImageBuilder* builder, IItemPainter* painter, IItemImage* root);
