// Outline lists: closed polygons (rectangles or free shapes) in the coordinates of the images
// they outline, handed from the image builder to the view, which draws or invalidates them.
#pragma once

#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/viewdb/ItemImage.h"
#include "platform/com/comptr.h"

// One closed shape; the last point is not repeated.
struct IPolygon : IUnknown {
  static constexpr IID iid = MakeGuid("ADC73EBA-D3F7-4A88-A4A4-138EA7014BA5");
  // Writes the point count; S_FALSE (no point written) when the buffer is too small, else the
  // points in order and S_OK.
  virtual HRESULT GetPoints(ImagePoint* points, ULONG capacity, ULONG* count) = 0;

 protected:
  ~IPolygon() = default;
};

// A read-only list of polygons.
struct IPolygons : IUnknown {
  // S_FALSE past the end; else the polygon with a new reference.
  virtual HRESULT GetPolygon(ULONG index, IPolygon** out) = 0;

 protected:
  ~IPolygons() = default;
};

struct IPolygonsBuilder : IPolygons {
  static constexpr IID iid = MakeGuid("DFD11C5F-27DB-4D15-B30F-9EF334172FC4");
  virtual bool AddRect(const ImageRect& rect) = 0;
  // Starts a new polygon; one still in progress is dropped.
  virtual bool BeginPolygon() = 0;
  // False without a polygon in progress.
  virtual bool AddPoint(int x, int y) = 0;
  // Appends the polygon in progress to the list; false when there is none.
  virtual bool EndPolygon() = 0;

 protected:
  ~IPolygonsBuilder() = default;
};

class RectPolygon : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPolygon {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<RectPolygon, IPolygon, IUnknown>::Find(this, iid); }
  bool Setup(const ImageRect& rect) {
    rect_ = rect;
    return true;
  }
  HRESULT GetPoints(ImagePoint* points, ULONG capacity, ULONG* count) override;

 protected:
  RectPolygon() = default;
  ~RectPolygon() = default;

 private:
  ImageRect rect_{};
};

class GenericPolygon : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPolygon {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<GenericPolygon, IPolygon, IUnknown>::Find(this, iid); }
  HRESULT GetPoints(ImagePoint* points, ULONG capacity, ULONG* count) override;
  bool Add(int x, int y);

 protected:
  GenericPolygon() = default;
  ~GenericPolygon() = default;

 private:
  std::vector<ImagePoint> points_;
};

class Polygons : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPolygonsBuilder {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<Polygons, IPolygonsBuilder, IUnknown>::Find(this, iid); }
  HRESULT GetPolygon(ULONG index, IPolygon** out) override;
  bool AddRect(const ImageRect& rect) override;
  bool BeginPolygon() override;
  bool AddPoint(int x, int y) override;
  bool EndPolygon() override;

 protected:
  Polygons() = default;
  ~Polygons() = default;

 private:
  std::vector<ComPtr<IPolygon>> list_;
  ComPtr<IPolygon> current_;
  GenericPolygon* currentImpl_ = nullptr;
};

// A new empty list with one reference for the caller.
bool CreatePolygons(IPolygonsBuilder** out);
