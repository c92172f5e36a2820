#include "application/winapp/render/Polygons.h"

#include <algorithm>
#include <new>

namespace {

HRESULT CopyPoints(const ImagePoint* from, ULONG n, ImagePoint* points, ULONG capacity, ULONG* count) {
  if (!count) return E_POINTER;
  *count = n;
  if (capacity < n) return S_FALSE;
  if (n && !points) return E_POINTER;
  std::copy(from, from + n, points);
  return S_OK;
}

}  // namespace

HRESULT RectPolygon::GetPoints(ImagePoint* points, ULONG capacity, ULONG* count) {
  const ImagePoint corners[4] = {
      {rect_.left, rect_.top}, {rect_.right, rect_.top}, {rect_.right, rect_.bottom}, {rect_.left, rect_.bottom}};
  return CopyPoints(corners, 4, points, capacity, count);
}

HRESULT GenericPolygon::GetPoints(ImagePoint* points, ULONG capacity, ULONG* count) {
  return CopyPoints(points_.data(), static_cast<ULONG>(points_.size()), points, capacity, count);
}

bool GenericPolygon::Add(int x, int y) {
  try {
    points_.push_back({x, y});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT Polygons::GetPolygon(ULONG index, IPolygon** out) {
  if (!out) return E_POINTER;
  if (index >= list_.size()) return S_FALSE;
  return list_[index].CopyTo(out);
}

bool Polygons::AddRect(const ImageRect& rect) {
  IPolygon* p = nullptr;
  if (!RCObject2<RectPolygon, ImageRect>::Create(&p, rect)) return false;
  ComPtr<IPolygon> polygon = ComPtr<IPolygon>::Attach(p);
  try {
    list_.push_back(std::move(polygon));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Polygons::BeginPolygon() {
  GenericPolygon* impl = nullptr;
  if (!RCObject2<GenericPolygon>::Create(&impl)) return false;
  current_ = ComPtr<IPolygon>::Attach(impl);
  currentImpl_ = impl;
  return true;
}

bool Polygons::AddPoint(int x, int y) { return currentImpl_ && currentImpl_->Add(x, y); }

bool Polygons::EndPolygon() {
  if (!current_) return false;
  try {
    list_.push_back(current_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  current_.Reset();
  currentImpl_ = nullptr;
  return true;
}

bool CreatePolygons(IPolygonsBuilder** out) { return out && RCObject2<Polygons>::Create(out); }
