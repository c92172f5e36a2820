// The marks of the document mapped to the view's rows, and the markers the side bar shows for
// the rows on the page.
#include "application/winapp/logview/LogViewParts.h"

void CPelmorView::MapMarks() {
  if (!mapper_) return;
  mapper_->Clear();
  if (!marks_) return;
  for (ULONG number = 0; number < kMarkCount; ++number) {
    ULONG key = 0;
    ComPtr<IStringEx> comment;
    if (marks_->GetMark(number, &key, &comment) != S_OK) continue;
    std::uint32_t row = 0;
    if (pager_.FindRowOfItem(key, &row) == 0) mapper_->Add(static_cast<LONG>(number), row);
  }
}

void CPelmorView::UpdateSideBar() {
  sideMarkers_.clear();
  if (!page_ || !window_) return;
  ComPtr<IEnumItemImage> rows;
  if (FAILED(page_->EnumRows(&rows))) return;
  for (;;) {
    ComPtr<IItemImage> image;
    if (rows->Next(1, &image, nullptr) != S_OK) break;
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    if (FAILED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item || FAILED(item->GetRecord(&r)))
      continue;
    ImageRect rect;
    image->GetRect(&rect);
    const int y = (rect.top + rect.bottom) / 2;
    const LONG* values = nullptr;
    ULONG count = 0;
    if (mapper_ && mapper_->Lookup(r.rowIndex, &values, &count, true)) {
      for (ULONG i = 0; i < count; ++i) {
        const LONG number = values[i];
        ULONG key = 0;
        ComPtr<IStringEx> comment;
        if (!marks_ || marks_->GetMark(static_cast<ULONG>(number), &key, &comment) != S_OK) continue;
        sideMarkers_.push_back(SideMarker{y, static_cast<int>(number), comment ? std::string(comment->GetString()) : std::string(),
                                          number == markCursor_ ? 2 : 0});
      }
    }
    if (jumpItem_ >= 0 && r.itemNumber == static_cast<std::uint32_t>(jumpItem_))
      sideMarkers_.push_back(SideMarker{y, kJumpMarkerId, std::string(), 3});
  }
}
