// The layout of one page of a log view: which rows are on the page, where each row's image lies,
// and which line of which row is at the top and at the bottom. Positions are (row, line) pairs.
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/viewdb/ItemImage.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace UsbDB {

struct ViewPosition {
  ULONG row;
  ULONG line;
  friend bool operator<(const ViewPosition& a, const ViewPosition& b) {
    return a.row != b.row ? a.row < b.row : a.line < b.line;
  }
  friend bool operator==(const ViewPosition& a, const ViewPosition& b) = default;
};

struct IViewItemMapping : IUnknown {
  static constexpr IID iid = MakeGuid("1963A520-069B-48AE-889D-1C7BAD10BAF2");
  // 0 when the page is full, 1 when the rows ran out first, E_INVALIDARG for a position outside
  // the rows.
  virtual HRESULT LayoutFromTop(ViewPosition top, int width, int height, IUsbViewDatabase* view,
                                IUsbDataBase* unused, IItemImageBuilder* builder, IRequestExpBtnAssigner2* assigner) = 0;
  virtual HRESULT LayoutFromBottom(ViewPosition bottom, int width, int height, IUsbViewDatabase* view,
                                   IUsbDataBase* unused, IItemImageBuilder* builder, IRequestExpBtnAssigner2* assigner) = 0;
  // The band of this page to redraw and the vertical distance the earlier picture moves.
  virtual HRESULT CompareLayouts(IViewItemMapping* earlier, ImageRect* redraw, int offset[2]) = 0;
  virtual HRESULT GetLayout(ViewPosition* first, ViewPosition* last, ULONG* fullLines, BOOL* cut) = 0;
  virtual ULONG GetExtraLineCount() = 0;
  virtual HRESULT OffsetRows(int dx, int dy) = 0;
  // 1 when no image on the page shows that row.
  virtual HRESULT FindRowImage(ULONG row, IItemImage** out) = 0;
  virtual HRESULT EnumRows(IEnumItemImage** out) = 0;
  virtual HRESULT WalkRows(IEnumItemImage** out) = 0;
  virtual HRESULT HitTest(int x, int y, IEnumItemImage** out) = 0;
  virtual HRESULT Reserved() = 0;

 protected:
  ~IViewItemMapping() = default;
};

bool CreateViewItemMapping(IViewItemMapping** out);

class ViewItemMapping : public RCObjectRootEx<RCObjectMultiThreadModel>, public IViewItemMapping {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ViewItemMapping, IViewItemMapping, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT LayoutFromTop(ViewPosition top, int width, int height, IUsbViewDatabase* view, IUsbDataBase* unused,
                        IItemImageBuilder* builder, IRequestExpBtnAssigner2* assigner) override;
  HRESULT LayoutFromBottom(ViewPosition bottom, int width, int height, IUsbViewDatabase* view,
                           IUsbDataBase* unused, IItemImageBuilder* builder, IRequestExpBtnAssigner2* assigner) override;
  HRESULT CompareLayouts(IViewItemMapping* earlier, ImageRect* redraw, int offset[2]) override;
  HRESULT GetLayout(ViewPosition* first, ViewPosition* last, ULONG* fullLines, BOOL* cut) override;
  ULONG GetExtraLineCount() override { return extraLines_; }
  HRESULT OffsetRows(int dx, int dy) override;
  HRESULT FindRowImage(ULONG row, IItemImage** out) override;
  HRESULT EnumRows(IEnumItemImage** out) override;
  HRESULT WalkRows(IEnumItemImage** out) override;
  HRESULT HitTest(int x, int y, IEnumItemImage** out) override;
  HRESULT Reserved() override { return E_NOTIMPL; }

 protected:
  ViewItemMapping() = default;
  ~ViewItemMapping() = default;

 private:
  HRESULT Reset(ViewPosition position, int width, int height);
  HRESULT Normalise();

  ComPtr<IItemImage> page_;
  ImageRect pageRect_{};
  ViewPosition first_{};
  ViewPosition last_{};
  ULONG fullLines_ = 0;
  ULONG extraLines_ = 0;
  bool cut_ = false;
};

}  // namespace UsbDB
