// The marks of the document mapped to the view's rows, and the markers the side bar shows for
// the rows on the page.
#include <algorithm>
#include <memory>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "platform/ui/resources.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"

namespace {
constexpr ULONG kItemKindEvent = 2;
constexpr WORD kEventTriggerPoint = 217;
constexpr WORD kEventTriggerBefore = 216;
// Added to a trigger's value to form its marker id, so value 3 becomes 103.
constexpr int kEventMarkerBase = 100;

// The bus event an item is, when it is one.
bool GetEventOfItem(UsbDB::IUsbDataBase* db, ULONG item, ComPtr<UsbDB::IUsbEvent>* out) {
  // Goes from item to event in two steps, as the item only carries the event's index. Any failed
  // call counts as "not an event".
  ComPtr<UsbDB::IUsbItem> it;
  ULONG kind = 0, index = 0;
  if (FAILED(db->GetItem(item, &it)) || !it || FAILED(it->GetKind(&kind)) || kind != kItemKindEvent ||
      FAILED(it->GetEventIndex(&index)))
    return false;
  return SUCCEEDED(db->GetEvent(index, out->ReleaseAndGetAddressOf())) && *out;
}

// Stays 0 if the code cannot be read, which matches neither trigger code.
WORD CodeOf(UsbDB::IUsbEvent* e) {
  WORD code = 0;
  e->GetCode(&code);
  return code;
}
}  // namespace

// The trigger event shown at an item: the item itself when it is a trigger point, or the
// trigger event that follows it; its value, else -1.
long GetItemEventValue(UsbDB::IUsbDataBase* db, ULONG item) {
  if (!db) return -1;
  ComPtr<UsbDB::IUsbEvent> e;
  WORD code = 0;
  // The item itself is tried first, then its successor, so a trigger event with code 216 at item
  // 11 shows at item 10. std::addressof passes the ComPtr object itself, which GetEventOfItem
  // refills on the second try.
  if (GetEventOfItem(db, item, std::addressof(e)) && CodeOf(e.Get()) == kEventTriggerPoint) code = kEventTriggerPoint;
  else if (GetEventOfItem(db, item + 1, std::addressof(e)) && CodeOf(e.Get()) == kEventTriggerBefore) code = kEventTriggerBefore;
  else return -1;
  std::uint16_t value = 0;
  // The value is two bytes wide and so never negative, which keeps -1 free to mean "no trigger".
  if (FAILED(e->GetValue(code, &value, sizeof value))) return -1;
  return value;
}

void CPelmorView::MapMarks() {
  if (!mapper_) return;
  // Cleared before the test for marks, so that a document without marks leaves no old rows behind.
  mapper_->Clear();
  if (!marks_) return;
  for (ULONG number = 0; number < kMarkCount; ++number) {
    ULONG key = 0;
    ComPtr<IStringEx> comment;
    // Only S_OK means that the mark is set, so other success codes are skipped too.
    if (marks_->GetMark(number, &key, &comment) != S_OK) continue;
    std::uint32_t row = 0;
    // Marks are kept by item and the mapper by row. Zero means found, and a mark whose item has no
    // row in this view is left out. The mapping therefore has to be rebuilt when the rows or the
    // marks change.
    if (pager_.FindRowOfItem(key, &row) == 0) mapper_->Add(static_cast<LONG>(number), row);
  }
}

void CPelmorView::UpdateSideBar() {
  // The markers are rebuilt from nothing on each call, so neither the list nor the bar can keep
  // entries of rows that have scrolled away.
  sideMarkers_.clear();
  CChildFrame* frame = ChildFrame();
  if (frame) frame->SideBar().ClearEntries();
  if (!page_ || !window_) {
    if (frame) frame->SideBar().Refresh();
    return;
  }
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
    // Markers sit at the middle of their row, in canvas coordinates until the end of the method.
    const int y = (rect.top + rect.bottom) / 2;
    const LONG* values = nullptr;
    ULONG count = 0;
    if (mapper_ && mapper_->Lookup(r.rowIndex, &values, &count, true)) {
      // Several marks can share a row, and each gets its own marker at the same height. The mark
      // is read again for its comment, and one that no longer exists is passed over.
      for (ULONG i = 0; i < count; ++i) {
        const LONG number = values[i];
        ULONG key = 0;
        ComPtr<IStringEx> comment;
        if (!marks_ || marks_->GetMark(static_cast<ULONG>(number), &key, &comment) != S_OK) continue;
        // Style 2 is for the mark last jumped to, 0 for the others.
        sideMarkers_.push_back(SideMarker{y, static_cast<int>(number), comment ? std::string(comment->GetString()) : std::string(),
                                          number == markCursor_ ? 2 : 0});
      }
    }
    const long event = GetItemEventValue(database_.Get(), r.itemNumber);
    // A negative `jumpItem_` means no jump, and has to be ruled out before the cast makes it a
    // large unsigned number.
    if (jumpItem_ >= 0 && r.itemNumber == static_cast<std::uint32_t>(jumpItem_))
      sideMarkers_.push_back(SideMarker{y, kJumpMarkerId, std::string(), 3});
    // A trigger marker tells which condition of the capture's trigger settings fired.
    if (event >= 0) {
      ComPtr<IStringEx> comment;
      MakeTriggerComment(static_cast<std::uint32_t>(event), &comment);
      const char* text = comment ? comment->GetString() : nullptr;
      sideMarkers_.push_back(SideMarker{y, static_cast<int>(event) + kEventMarkerBase, text ? text : "", 1});
    }
  }
  if (!frame) return;
  // Into the bar's coordinates; the marker's style picks its icon and its layer.
  CVerticalBar& bar = frame->SideBar();
  // The difference between the two windows' screen positions. With the canvas at 150 and the bar
  // at 120, a marker at y 40 is entered at 70.
  const int dy = window_->Canvas()->GetScreenPosition().y - bar.GetScreenPosition().y;
  for (const SideMarker& m : sideMarkers_) bar.AddEntry(m.y + dy, m.style, m.text, m.style);
  bar.Refresh();
}

bool CPelmorView::FindMarkAt(int y, LONG* number) {
  if (!page_ || !mapper_) return false;
  ComPtr<IEnumItemImage> rows;
  if (FAILED(page_->EnumRows(&rows))) return false;
  for (;;) {
    ComPtr<IItemImage> image;
    if (rows->Next(1, &image, nullptr) != S_OK) return false;
    ImageRect rect;
    image->GetRect(&rect);
    // The bottom edge belongs to the next row: with rows at 40 to 60 and 60 to 80, y 60 picks the
    // second.
    if (y < rect.top || y >= rect.bottom) continue;
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    if (FAILED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item || FAILED(item->GetRecord(&r)))
      return false;
    const LONG* values = nullptr;
    ULONG count = 0;
    // Of several marks on a row the first one mapped is returned. `number` is written only when
    // the answer is true.
    if (!mapper_->Lookup(r.rowIndex, &values, &count, true) || count == 0) return false;
    *number = values[0];
    return true;
  }
}

void CPelmorView::OnSideBarClick(int code, const wxPoint& barPoint, bool shift) {
  CChildFrame* frame = ChildFrame();
  if (!frame || !window_ || disabled_) return;
  // From the bar's coordinates into the view window's.
  const int y = barPoint.y + frame->SideBar().GetScreenPosition().y - window_->Canvas()->GetScreenPosition().y;
  // Clicks on the part of the bar above the rows are ignored.
  if (y < 0) return;
  LONG number = -1;
  if (!FindMarkAt(y, &number)) return;
  // A plain click jumps to the mark, while a click with Shift or a double click selects from the
  // focus to it.
  if (code == NM_CLICK && !shift)
    ShowMark(number, true);
  else if (code == NM_CLICK || code == NM_DBLCLK)
    SelectToMark(number);
}

void CPelmorView::ShowMark(LONG number, bool moveCursor) {
  ULONG row = 0;
  // Works only for marks that MapMarks gave a row; for others nothing changes.
  if (!mapper_ || !mapper_->FindKeyOf(number, &row)) return;
  if (moveCursor) pager_.SetFocusRow(row);
  pager_.EnsureItemVisible(row, 0, kWhenceMiddle);
  // Set before UpdateSideBar, which draws the marker of this number in its own style.
  markCursor_ = number;
  lastTrigger_ = -1;
  UpdateSideBar();
  // The jumped row is outlined as a search hit is.
  const int edition = GetDisplayEdition();
  search::HilightItems* made = nullptr;
  if ((edition == 0 || edition == 2) && search::CreateHilightItems(&made)) {
    // The pointer set takes over the new object's reference, so `made` stays usable while `set`
    // lives and needs no release of its own.
    ComPtr<search::IHilightItems> set = ComPtr<search::IHilightItems>::Attach(made);
    made->AddRow(row);
    SetHilight(set.Get(), true);
  }
  ULONG key = 0;
  ComPtr<IStringEx> comment;
  if (marks_ && marks_->GetMark(static_cast<ULONG>(number), &key, &comment) == S_OK)
    SetJumpStatus(MarkStatusText(pelmor::ui::LoadResourceString(kIdsMarkJumped), comment ? comment->GetString() : nullptr));
}

void CPelmorView::SelectToMark(LONG number) {
  const std::int64_t focus = pager_.Focus();
  ULONG row = 0;
  // Without a focused row there is no start for the range.
  if (focus < 0 || !mapper_ || !mapper_->FindKeyOf(number, &row)) return;
  const auto from = static_cast<std::uint32_t>(focus);
  // The mark can lie on either side of the focus: focus 20 and mark row 12 select 12 to 20. The
  // focus is not moved here, so the next such click starts from the same row.
  pager_.MutableSelection().AssignRange(std::min(from, row), std::max(from, row));
  if (window_) window_->Canvas()->Refresh();
}
