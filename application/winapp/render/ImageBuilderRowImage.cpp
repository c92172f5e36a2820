// Row images: the row frame, the body by row kind (transaction, SOF run, bus event), the time
// cell, the time-mark icon and, under a SOF run, the packet time bar.
#include <limits>

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/PacketTexts.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace {

// The pointer comes from QueryInterface and not from a cast, because COM promises one stable
// identity per object only for an IUnknown obtained that way. A null object gives an empty
// pointer.
ComPtr<IUnknown> UnknownOf(IUnknown* object) {
  ComPtr<IUnknown> u;
  if (object) object->QueryInterface(IUnknown::iid, u.PutVoid());
  return u;
}

// The atom index an item starts at; 0 when it cannot be read.
ULONG AtomOfItem(IUsbDataBase* db, ULONG itemIndex) {
  // The kind decides where the position is stored. Transactions and SOF items only name their
  // first packet, so that packet's start atom is looked up at the end.
  ComPtr<IUsbItem> item;
  ULONG kind = 0;
  if (FAILED(db->GetItem(itemIndex, &item)) || FAILED(item->GetKind(&kind))) return 0;
  ULONG packetIndex = 0;
  if (kind == kItemTransaction) {
    ULONG ti = 0;
    ComPtr<IUsbTransaction> t;
    TransactionRecord r{};
    if (FAILED(item->GetTransactionIndex(&ti)) || FAILED(db->GetTransaction(ti, &t)) || FAILED(t->GetRecord(&r)))
      return 0;
    packetIndex = r.firstPacket;
  } else if (kind == kItemSof) {
    ULONG si = 0;
    SofFrameRecord s{};
    if (FAILED(item->GetSofIndex(&si)) || FAILED(db->GetSofRecord(si, &s))) return 0;
    packetIndex = s.firstPacket;
  } else if (kind == kItemEvent) {
    ULONG ei = 0, atom = 0;
    ComPtr<IUsbEvent> e;
    if (FAILED(item->GetEventIndex(&ei)) || FAILED(db->GetEvent(ei, &e)) || FAILED(e->GetAtomIndex(&atom))) return 0;
    // An event carries its own atom index, so it needs no packet lookup.
    return atom;
  } else {
    PELMOR_REPORT_INTERNAL_ERROR();
    return 0;
  }
  ComPtr<IUsbPacket2> packet;
  ULONG atom = 0;
  if (FAILED(db->GetPacket(packetIndex, &packet)) || FAILED(packet->GetAtom(&atom, nullptr))) return 0;
  return atom;
}

// The first event in [first, end) whose atom index is at or after `atom`; end when none.
ULONG FindEventAtOrAfter(IUsbDataBase* db, ULONG first, ULONG end, ULONG atom) {
  // Binary search over [first, end); it needs the events ordered by rising atom index. With atoms
  // 5, 9, 9, 14 and a wanted 9, `hi` goes 4, 2, 1, then `lo` becomes 1, which is the first of the
  // two equal entries.
  ULONG lo = first, hi = end;
  while (lo < hi) {
    const ULONG mid = lo + (hi - lo) / 2;
    ComPtr<IUsbEvent> e;
    ULONG at = 0;
    if (FAILED(db->GetEvent(mid, &e)) || FAILED(e->GetAtomIndex(&at))) return 0;
    if (at < atom) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// True when a hidden event between the items (previous + 1 .. next - 1) starts the next log data
// or records a position.
bool HiddenStopEvent(IUsbDataBase* db, ULONG previousItem, ULONG nextItem) {
  ULONG events = 0;
  if (FAILED(db->GetEventCount(&events))) return false;
  // The range runs from the first item after `previousItem` up to, but not including, the atom of
  // `nextItem`. For items 4 and 8 it covers the events from item 5 until item 8 begins. The second
  // search starts at `low`, since its answer cannot lie before that.
  const ULONG low = FindEventAtOrAfter(db, 0, events, AtomOfItem(db, previousItem + 1));
  const ULONG high = FindEventAtOrAfter(db, low, events, AtomOfItem(db, nextItem));
  for (ULONG i = low; i < high; ++i) {
    ComPtr<IUsbEvent> e;
    WORD code = 0;
    // An event that cannot be read is passed over, so one bad entry does not hide a stop event
    // behind it.
    if (FAILED(db->GetEvent(i, &e)) || FAILED(e->GetCode(&code))) continue;
    if (code == kEventNextLogData || code == kEventPositionRecord) return true;
  }
  return false;
}

// The start time of the last SOF at or before the packet, walking back to packet 0; false when
// there is none or it has no start time.
bool SofStartBefore(IUsbDataBase* db, ULONG packetIndex, ULONGLONG* start) {
  // The test compares before it decrements, so the unsigned counter reaches 0 without wrapping:
  // packet 2 visits 2, 1, 0.
  for (ULONG k = packetIndex + 1; k-- > 0;) {
    ComPtr<IUsbPacket2> before;
    BYTE cls = 0;
    if (FAILED(db->GetPacket(k, &before)) || FAILED(before->GetClass(&cls))) continue;
    if (cls != PKC_SOF) continue;
    ULONG atom = kNoAtomIndex;
    ULONGLONG t = 0;
    // The nearest SOF decides: if it has no start time, the walk does not go on to an earlier one.
    // `*start` is written only on success, and BuildTimeBar relies on this to keep its own preset
    // value.
    if (FAILED(before->GetTimes(&atom, &t, nullptr, nullptr)) || atom == kNoAtomIndex) return false;
    *start = t;
    return true;
  }
  return false;
}

}  // namespace

// Builds the image tree of one row with the children in a fixed order: frame, body, time cell,
// mark icon, time bar. `*out` is cleared first and filled only at the very end, so a failure on
// the way hands out nothing and the ComPtrs release the partial tree.
HRESULT ImageBuilderBase::BuildItemImage(IUsbViewItem* row, IRequestExpBtnAssigner2* assigner, IItemImage** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (latch_) return E_ACCESSDENIED;
  if (!row || !database_) return E_POINTER;
  ViewRowRecord r{};
  HRESULT hr = row->GetRecord(&r);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> rowUnknown = UnknownOf(row);
  ComPtr<IItemImage> image, frame;
  if (!CreateItemImageFor(kImageRowImage, rowUnknown.Get(), &image) ||
      !CreateItemImageFor(kImageRowFrame, rowUnknown.Get(), &frame))
    return E_OUTOFMEMORY;
  // The frame is appended ahead of the body, although its rectangle is set only after the body has
  // been measured.
  if (FAILED(hr = AddChild(image.Get(), frame.Get()))) return hr;

  ComPtr<IItemImage> body;
  switch (r.kind) {
    case kViewRowTransaction: hr = BuildTransactionBody(row, assigner, &body); break;
    case kViewRowSof: hr = BuildSofBody(row, r, &body); break;
    case kViewRowEvent: hr = BuildEventBody(row, &body); break;
    default: return E_NOTIMPL;
  }
  if (FAILED(hr)) return hr;
  if (FAILED(hr = AddChild(image.Get(), body.Get()))) return hr;
  ImageRect b;
  // The body's height differs by row kind, so the frame, the bar offset and the row rectangle are
  // all derived from this rectangle.
  body->GetRect(&b);

  const int cy = Cell(kFontRow).y;
  ComPtr<IItemImage> time;
  if (!CreateItemImageFor(kImageRowTime, rowUnknown.Get(), &time)) return E_OUTOFMEMORY;
  const ImageRect timeRect{Column(6).first, 0, Column(6).last, cy - 1};
  time->SetRect(&timeRect);
  if (FAILED(hr = AddBreak(time.Get(), 0)) || FAILED(hr = AddChild(image.Get(), time.Get()))) return hr;

  // A negative slot means that the row carries no time mark.
  const int slot = MarkSlotOf(static_cast<LONG>(r.rowIndex));
  if (slot >= 0) {
    ComPtr<IItemImage> mark;
    if (!CreateItemImageFor(kImageTimeMarkIcon, rowUnknown.Get(), &mark)) return E_OUTOFMEMORY;
    mark->SetUserData(static_cast<ULONG>(slot));
    const ImageRect markRect{Column(6).first, 0, Column(6).first + 16, cy - 1};
    mark->SetRect(&markRect);
    if (FAILED(hr = AddBreak(mark.Get(), 0)) || FAILED(hr = AddChild(image.Get(), mark.Get()))) return hr;
  }

  // The bar is optional. If it is not built or cannot be appended, the height stays 0 and the row
  // is still delivered.
  int barHeight = 0;
  if (r.kind == kViewRowSof) {
    ComPtr<IItemImage> bar;
    if (BuildTimeBar(row, r, &bar) == S_OK && bar) {
      ImageRect br;
      bar->GetRect(&br);
      // The bar is built at y 0 and moved down by the body's height: a body covering 0 to 15 puts
      // it at 16.
      bar->Offset(0, b.bottom + 1 - b.top);
      if (SUCCEEDED(image->AppendChild(bar.Get()))) barHeight = br.bottom + 1 - br.top;
    }
  }
  const ImageRect frameRect{Column(0).first, b.top, Column(6).last, b.bottom};
  frame->SetRect(&frameRect);
  // The row reaches through column 7 and includes the bar, while the frame ends at column 6 and at
  // the body's bottom. A body ending at 15 with a bar 20 high gives a row ending at 35.
  const ImageRect rowRect{Column(0).first, b.top, Column(7).last, b.bottom + barHeight};
  image->SetRect(&rowRect);
  *out = image.Detach();
  return S_OK;
}

HRESULT ImageBuilderBase::BuildEventBody(IUsbViewItem* row, IItemImage** out) {
  ComPtr<IUnknown> rowUnknown = UnknownOf(row);
  ComPtr<IItemImage> body;
  if (!CreateItemImageFor(kImageBusEventText, rowUnknown.Get(), &body)) return E_OUTOFMEMORY;
  // The text stops at column 5, which leaves column 6 to the time cell added by BuildItemImage.
  const ImageRect rect{Column(0).first, 0, Column(5).last, Cell(kFontRow).y - 1};
  body->SetRect(&rect);
  const HRESULT hr = AddBreak(body.Get(), 0);
  if (FAILED(hr)) return hr;
  *out = body.Detach();
  return S_OK;
}

HRESULT ImageBuilderBase::BuildSofBody(IUsbViewItem* row, const ViewRowRecord& r, IItemImage** out) {
  ComPtr<IUnknown> rowUnknown = UnknownOf(row);
  ComPtr<IItemImage> body, text;
  // The body is only a container without content of its own; the text and the warning icon carry
  // the row.
  if (!CreateItemImageFor(kImageSofRunBody, nullptr, &body) ||
      !CreateItemImageFor(kImageSofRunText, rowUnknown.Get(), &text))
    return E_OUTOFMEMORY;
  const wxSize cell = Cell(kFontRow);
  const bool warning = r.CrcError() != 0;
  // A CRC error shifts the text right by the icon plus one character cell: with an icon 16 wide
  // and a cell 8 wide, by 24.
  const int left = Column(0).first + (warning ? iconSize_.width + cell.x : 0);
  const ImageRect textRect{left, 0, Column(6).last, cell.y - 1};
  text->SetRect(&textRect);
  HRESULT hr = AddBreak(text.Get(), 0);
  if (FAILED(hr) || FAILED(hr = AddChild(body.Get(), text.Get()))) return hr;
  if (warning) {
    ComPtr<IItemImage> icon;
    if (!CreateItemImageFor(kImageSofRunWarningIcon, rowUnknown.Get(), &icon)) return E_OUTOFMEMORY;
    const ImageRect iconRect{Column(0).first, 0, Column(0).first + iconSize_.width, iconSize_.height};
    icon->SetRect(&iconRect);
    if (FAILED(hr = AddChild(body.Get(), icon.Get()))) return hr;
  }
  *out = body.Detach();
  return S_OK;
}

// Walks the rows after the SOF row and collects their packets until the next SOF row, an event
// other than a trigger point, a hidden stop event, an unreadable row or the time cap. S_FALSE
// means that there is nothing to show, which is not an error.
HRESULT ImageBuilderBase::BuildTimeBar(IUsbViewItem* row, const ViewRowRecord& r, IItemImage** out) {
  if (r.kind != kViewRowSof) return S_FALSE;
  IUsbDataBase* db = database_.Get();
  ComPtr<IUsbItem> item;
  ULONG sofIndex = 0;
  SofFrameRecord sof{};
  if (FAILED(db->GetItem(r.itemNumber, &item)) || FAILED(item->GetSofIndex(&sofIndex)) ||
      FAILED(db->GetSofRecord(sofIndex, &sof)) || sof.count == 0)
    return S_FALSE;
  {
    ComPtr<IUsbPacket2> last;
    ULONG startAtom = kNoAtomIndex, endAtom = kNoAtomIndex;
    // The count was checked above, so the subtraction cannot wrap. A run whose last packet lacks a
    // start or an end gets no bar.
    if (FAILED(db->GetPacket(sof.firstPacket + sof.count - 1, &last)) ||
        FAILED(last->GetTimes(&startAtom, nullptr, &endAtom, nullptr)) || startAtom == kNoAtomIndex ||
        endAtom == kNoAtomIndex)
      return S_FALSE;
  }
  ComPtr<IUsbPacketTimeBar> bar;
  if (!CreatePacketTimeBar(&bar)) return E_OUTOFMEMORY;

  // The high-speed length is one eighth of the other, the same ratio as a USB microframe to a
  // frame.
  const ULONGLONG frame = r.HighSpeed() ? 7500 : 60000;
  bool seen = false;
  // Starting from the extremes lets the first real time replace both bounds. The cap also starts
  // at the maximum, so nothing is cut off before it is known.
  ULONGLONG earliest = std::numeric_limits<ULONGLONG>::max();
  ULONGLONG latest = 0;
  ULONG firstPacket = kNoAtomIndex;
  ULONG previousItem = r.itemNumber;
  // Packets that start past the cap cannot show on the bar; the walk stops at the first one.
  bool pastCap = false;
  ULONGLONG cap = std::numeric_limits<ULONGLONG>::max();

  ComPtr<IUsbViewItem> next;
  HRESULT hr = row->GetNext(&next);
  while (hr == S_OK && next && !pastCap) {
    ViewRowRecord n{};
    if (FAILED(next->GetRecord(&n))) break;
    // Only a jump in the item numbers means hidden items: 4 followed by 5 needs no search, 4
    // followed by 8 has 5 to 7 examined.
    if (n.itemNumber > previousItem + 1 && HiddenStopEvent(db, previousItem, n.itemNumber)) break;
    previousItem = n.itemNumber;
    if (n.kind == kViewRowSof) break;
    if (n.kind == kViewRowEvent) {
      ComPtr<IUsbEvent> e;
      WORD code = 0;
      if (FAILED(db->GetEvent(n.first, &e)) || FAILED(e->GetCode(&code)) || code != kEventTriggerPoint) break;
    } else if (n.kind == kViewRowTransaction) {
      ComPtr<IUsbTransaction> t;
      TransactionRecord shape{};
      if (FAILED(next->GetTransaction(&t)) || !t || FAILED(t->GetRecord(&shape))) break;
      ULONG index = n.first;
      TransactionRecord current = shape;
      // A folded row stands for `count` transactions, and a count of 0 is treated as 1. `shape`
      // stays the first transaction for the comparison, while `index` and `current` move on to
      // each repeat.
      for (ULONG repeat = 0; repeat < std::max<ULONG>(1, n.count) && !pastCap; ++repeat) {
        if (repeat > 0) {
          if (!NextSameShape(db, shape, &index)) break;
          ComPtr<IUsbTransaction> tt;
          if (FAILED(db->GetTransaction(index, &tt)) || FAILED(tt->GetRecord(&current))) break;
        }
        ULONG packetIndex = current.firstPacket;
        // Walks the part flags from the lowest bit up, each set flag taking one packet. With
        // token, data and handshake set and a first packet of 40, these are packets 40, 41 and 42.
        for (BYTE bit = TRF_PREFIX; bit <= TRF_HANDSHAKE && !pastCap; bit = static_cast<BYTE>(bit << 1)) {
          if (!(current.flags & bit)) continue;
          // The index advances before the read, so an unreadable packet does not shift the parts
          // that follow it.
          const ULONG pi = packetIndex++;
          ComPtr<IUsbPacket2> packet;
          if (FAILED(db->GetPacket(pi, &packet))) continue;
          ULONG startAtom = kNoAtomIndex, endAtom = kNoAtomIndex;
          ULONGLONG start = 0, end = 0;
          if (SUCCEEDED(packet->GetTimes(&startAtom, &start, &endAtom, &end))) {
            if (startAtom != kNoAtomIndex && start > cap) {
              pastCap = true;
              break;
            }
            seen = true;
            if (startAtom != kNoAtomIndex) {
              earliest = std::min(earliest, start);
              latest = std::max(latest, start);
            }
            if (endAtom != kNoAtomIndex) {
              earliest = std::min(earliest, end);
              latest = std::max(latest, end);
            }
            if (FAILED(hr = bar->AddItem(packet.Get()))) return hr;
          }
          if (firstPacket == kNoAtomIndex) {
            firstPacket = packet->GetPacketIndex();
            // The frame starts at the SOF before the first packet; the cap follows from it.
            ULONGLONG sofStart = earliest;
            // Without a usable SOF, `sofStart` keeps the earliest time seen so far. If there is no
            // such time either, the cap stays open.
            SofStartBefore(db, firstPacket, &sofStart);
            // The cap is one frame plus a 32nd of it: a start of 100000 and a frame of 60000 give
            // 161875. For 7500 the integer division adds 234.
            if (sofStart != std::numeric_limits<ULONGLONG>::max()) cap = sofStart + frame + frame / 32;
          }
        }
      }
    }
    ComPtr<IUsbViewItem> following;
    hr = next->GetNext(&following);
    next = following;
  }
  if (!seen) return S_FALSE;
  // Moves the left end of the bar back to the SOF; without one, the earliest packet time stays.
  if (firstPacket != kNoAtomIndex) SofStartBefore(db, firstPacket, &earliest);
  // The cap tests only start times, so a packet may still end beyond it; its end is trimmed here
  // to the same limit.
  latest = std::min(latest, earliest + frame + frame / 32);
  bar->Set(r.HighSpeed() ? 1 : 0, earliest, latest);
  ComPtr<IUnknown> content = UnknownOf(bar.Get());
  // The image's content is the bar object with its collected packets, not the row.
  if (!CreateItemImageFor(kImageTimeBar, content.Get(), out)) return E_OUTOFMEMORY;
  const ImageRect rect{Column(0).first, 0, Column(6).last, barBody_ + 2 * barMargin_ - 1};
  (*out)->SetRect(&rect);
  return S_OK;
}
