// Layout of transaction rows: the token with its speed labels and prefix icon, the data packet
// with its bytes, data text or request summary and expand box, the handshake, the error icon and
// the repeat line of a folded run or, once the run is expanded, each of its transactions on a line
// of its own.
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/SpeedEstimate.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"

using namespace UsbDB;

namespace {

// Returns the COM identity pointer of an object, or an empty pointer for null.
ComPtr<IUnknown> UnknownOf(IUnknown* object) {
  ComPtr<IUnknown> u;
  if (object) object->QueryInterface(IUnknown::iid, u.PutVoid());
  return u;
}

// Equal flags are required first, so afterwards testing the flags of `a` alone tells which fields
// count in both records. A CRC error on either side rules out a match, which keeps faulty
// transactions out of the repeats. Data is compared by its length class, not by its bytes.
bool SameShape(const TransactionRecord& a, const TransactionRecord& b) {
  if (a.packetCount != b.packetCount || a.flags != b.flags || a.crcError || b.crcError) return false;
  if ((a.flags & TRF_PREFIX) && a.prefixPid != b.prefixPid) return false;
  if ((a.flags & TRF_TOKEN) && (a.tokenPid != b.tokenPid || a.address != b.address || a.endpoint != b.endpoint))
    return false;
  if ((a.flags & TRF_DATA_PREFIX) && a.dataPrefixPid != b.dataPrefixPid) return false;
  if ((a.flags & TRF_DATA) && a.dataLengthClass != b.dataLengthClass) return false;
  if ((a.flags & TRF_HANDSHAKE_PREFIX) && a.handshakePrefixPid != b.handshakePrefixPid) return false;
  if ((a.flags & TRF_HANDSHAKE) && a.handshakePid != b.handshakePid) return false;
  return true;
}

}  // namespace

// Searches forward for the next transaction shaped like `shape`, at most 250 places beyond
// `*index`. `*index` moves only on success, so repeated calls step through a run: from 10 with a
// match at 13 it becomes 13, and the next call begins at 14.
bool NextSameShape(IUsbDataBase* db, const TransactionRecord& shape, ULONG* index) {
  constexpr int kSameShapeWindow = 250;
  ULONG count = 0;
  if (FAILED(db->GetTransactionCount(&count))) return false;
  for (int i = 1; i <= kSameShapeWindow; ++i) {
    const ULONG at = *index + static_cast<ULONG>(i);
    if (at >= count) return false;
    ComPtr<IUsbTransaction> t;
    TransactionRecord r{};
    // A transaction that cannot be read ends the search instead of being skipped.
    if (FAILED(db->GetTransaction(at, &t)) || FAILED(t->GetRecord(&r))) return false;
    if (SameShape(shape, r)) {
      *index = at;
      return true;
    }
  }
  return false;
}

// Appends a child and also reports a failure through Fail(). Code that calls AppendChild directly
// bypasses this, as the speed labels do, because they may be missing without failing the row.
HRESULT ImageBuilderBase::AddChild(IItemImage* parent, IItemImage* child) {
  const HRESULT hr = parent->AppendChild(child);
  if (FAILED(hr)) Fail();
  return hr;
}

// Callers count `y` from the top of the image itself: an image placed further down the row still
// gets its first break at 0.
HRESULT ImageBuilderBase::AddBreak(IItemImage* image, int y) {
  const HRESULT hr = image->AddBreak(y);
  if (FAILED(hr)) Fail();
  return hr;
}

// The new image carries the packet as its content. A failed packet read returns its error without
// calling Fail(), and `*out` is left untouched.
HRESULT ImageBuilderBase::MakePacketImage(int kind, ULONG packetIndex, const ImageRect& rect, IItemImage** out) {
  ComPtr<IUsbPacket2> packet;
  HRESULT hr = database_->GetPacket(packetIndex, &packet);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> content = UnknownOf(packet.Get());
  if (!CreateItemImageFor(kind, content.Get(), out)) return E_OUTOFMEMORY;
  (*out)->SetRect(&rect);
  return S_OK;
}

HRESULT ImageBuilderBase::SpeedLabelFromValue(int speed, int kind, IItemImage** out) {
  IUsbSpeed* value = nullptr;
  if (!RCObject2<UsbSpeed, int>::Create(&value, speed)) return E_OUTOFMEMORY;
  // Attach takes over the reference made by Create without adding another, so the speed object is
  // released on either return.
  ComPtr<IUsbSpeed> held = ComPtr<IUsbSpeed>::Attach(value);
  return CreateItemImageFor(kind, held.Get(), out) ? S_OK : E_OUTOFMEMORY;
}

// The caller passes either a packet or null together with an index. A packet fetched here is held
// by `read` until the label is made.
HRESULT ImageBuilderBase::SpeedLabelFromPacket(ULONG packetIndex, IUsbPacket2* packet, int kind, IItemImage** out) {
  ComPtr<IUsbPacket2> read;
  if (!packet) {
    const HRESULT hr = database_->GetPacket(packetIndex, &read);
    if (FAILED(hr)) return hr;
    packet = read.Get();
  }
  const int speed = EstimateSpeedFromPacketTimes(packet);
  // A negative estimate means that the speed could not be told; S_FALSE then lets the caller leave
  // the label out.
  if (speed < 0) return S_FALSE;
  return SpeedLabelFromValue(speed, kind, out);
}

// Puts up to two labels side by side: the speed on the bus and, behind a prefix that announces
// another speed, the speed of the target. Missing labels are tolerated; only an unreadable split
// packet returns an error.
HRESULT ImageBuilderBase::AddSpeedLabels(IItemImage* body, const TransactionRecord& t, int y, int cy) {
  const ULONG token = GetTransactionPacketIndex(t, TRF_TOKEN);
  ULONG first = token;
  int second = -2;  // -2: none; -1: measured on the token; else a value
  if (t.flags & TRF_PREFIX) {
    // 0x3C is the USB PRE identifier. The prefix and the token behind it can differ in speed, so
    // the first label is measured on the prefix and the second on the token.
    if (t.prefixPid == 0x3C) {
      first = t.firstPacket;
      second = -1;
    } else if (t.prefixPid == 0x78) {
      // A split names the target's speed in its own fields, so nothing is measured for the second
      // label. If the fields cannot be read, `second` stays -2 and that label is left out.
      ComPtr<IUsbPacket2> split;
      const HRESULT hr = database_->GetPacket(t.firstPacket, &split);
      if (FAILED(hr)) return hr;
      WORD hub = 0, port = 0;
      BYTE sc = 0, se = 0, type = 0, crc = 0;
      if (SUCCEEDED(split->GetSplitFields(&hub, &sc, &port, &se, &type, &crc))) {
        const bool lowSpeedBit = (se & 2) != 0;  // the S bit
        // The S bit selects the speed only for types 0 and 3, control and interrupt in USB. So
        // type 3 with `se` 2 gives low speed, while type 2 gives full speed whatever the bit says.
        second = (type == 0 || type == 3) ? (lowSpeedBit ? kUsbSpeedLow : kUsbSpeedFull) : kUsbSpeedFull;
      }
    }
  }
  const int u = labelUnit_;
  // The two labels share an edge: with a unit of 20 they cover 5 to 25 and 25 to 45.
  const ImageRect firstRect{5, y, u + 5, y + cy - 1};
  const ImageRect secondRect{u + 5, y, 2 * u + 5, y + cy - 1};
  ComPtr<IItemImage> label;
  if (SpeedLabelFromPacket(first, nullptr, kImageBusSpeedLabel, &label) == S_OK && label) {
    label->SetRect(&firstRect);
    body->AppendChild(label.Get());
  }
  label.Reset();
  HRESULT made = S_FALSE;
  if (second == -1) made = SpeedLabelFromPacket(token, nullptr, kImageTargetSpeedLabel, &label);
  else if (second >= 0) made = SpeedLabelFromValue(second, kImageTargetSpeedLabel, &label);
  if (made == S_OK && label) {
    label->SetRect(&secondRect);
    body->AppendChild(label.Get());
  }
  return S_OK;
}

// Adds the request summary in column 7, with a button slot before it if there is an assigner.
// `*made` tells AddTransactionLines to leave out the plain data text there. S_OK with `*made`
// false means that there is nothing to summarise.
HRESULT ImageBuilderBase::AddRequestSummary(IItemImage* body, IUsbViewItem* row, ULONG transactionIndex,
                                            const TransactionRecord& t, int y, IRequestExpBtnAssigner2* assigner,
                                            bool* made) {
  *made = false;
  if (!(t.flags & TRF_DATA)) return S_OK;
  // Only the status matters here: it tells whether the data decodes as a control request or as
  // endpoint data.
  const int status = BuildSetupContentsTree(database_.Get(), transactionIndex, 0, nullptr);
  if (status != kDecodeControl && status != kDecodeEndpointData) return S_OK;
  ComPtr<IUsbPacket2> data;
  if (FAILED(database_->GetPacket(GetTransactionPacketIndex(t, TRF_DATA), &data))) return S_OK;
  const BYTE* bytes = nullptr;
  WORD n = 0;
  if (FAILED(data->GetData(&bytes, &n)) || n == 0) return S_OK;

  const wxSize cell = Cell(kFontRow);
  const int cx = cell.x, cy = cell.y;
  int x = Column(7).first + cx;
  ComPtr<IUnknown> rowUnknown = UnknownOf(row);
  if (assigner) {
    const int top = y + (cy < 13 ? 0 : ((cy - 1) - 13) / 2);
    const ImageRect slot{x, top, x + 13, top + 13};
    ComPtr<IItemImage> image;
    if (!CreateItemImageFor(kImageExpandButtonSlot, nullptr, &image)) return E_OUTOFMEMORY;
    image->SetRect(&slot);
    HRESULT hr = AddChild(body, image.Get());
    if (FAILED(hr)) return hr;
    // The button is tied to the rectangle object of the slot image, so the image has to be placed
    // before the assigner is called.
    ComPtr<IRect> rect;
    image->GetRectInterface(&rect);
    ComPtr<IRequestExpBtn> button;
    if (!rect || !assigner->AddButton(rowUnknown.Get(), rect.Get(), &button)) {
      Fail();
      return E_FAIL;
    }
    // The summary starts one cell to the right of the button; without an assigner it takes the
    // button's place.
    x += 13 + cx;
  }
  ComPtr<IItemImage> summary;
  if (!CreateItemImageFor(kImageRequestSummary, rowUnknown.Get(), &summary)) return E_OUTOFMEMORY;
  const ImageRect r{x, y, Column(7).last, y + cy - 1};
  summary->SetRect(&r);
  HRESULT hr = AddChild(body, summary.Get());
  if (FAILED(hr)) return hr;
  *made = true;
  return S_OK;
}

// Lays out the row's first transaction through AddTransactionLines, then adds either the remaining
// transactions of an expanded run or the repeat count of a folded one.
HRESULT ImageBuilderBase::BuildTransactionBody(IUsbViewItem* row, IRequestExpBtnAssigner2* assigner,
                                               IItemImage** out) {
  ViewRowRecord r{};
  HRESULT hr = row->GetRecord(&r);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> rowUnknown = UnknownOf(row);
  ComPtr<IItemImage> body;
  if (!CreateItemImageFor(kImageTransactionBody, rowUnknown.Get(), &body)) return E_OUTOFMEMORY;
  const wxSize cell = Cell(kFontRow);
  const int cx = cell.x, cy = cell.y;
  const int lines = LineCount(r);
  // An expanded folded run on the display: every transaction it stands for on a line of its own.
  const bool run = !IsForPrint() && r.expanded && r.count > 1;
  const ImageRect bodyRect{Column(0).first, 0, Column(6).last, lines * cy - 1};
  body->SetRect(&bodyRect);
  // An expanded run may break before each of its transactions. Otherwise the body gets one break
  // at its top, and the breaks between data lines belong to the field image.
  for (int line = 0; line < (run ? lines : 1); ++line)
    if (FAILED(hr = AddBreak(body.Get(), line * cy))) return hr;

  ComPtr<IUsbTransaction> transaction;
  if (FAILED(hr = database_->GetTransaction(r.first, &transaction))) return hr;
  TransactionRecord t{};
  if (FAILED(hr = transaction->GetRecord(&t))) return hr;
  // In a run the first transaction is held to one line, since the others need the rest; otherwise
  // it gets the full height.
  const TransactionLines first{row, transaction.Get(), r.first, t, r.height, 0, run ? 1 : lines};
  if (FAILED(hr = AddTransactionLines(body.Get(), first, assigner))) return hr;
  // Irregular transactions and lone prefixes end here, with neither repeated lines nor a repeat
  // count.
  if (t.flags & (TRF_IRREGULAR | TRF_LONE_PREFIX)) {
    *out = body.Detach();
    return S_OK;
  }

  if (run) {
    // The later transactions of the run are the next ones of the same shape (as for the time
    // bar); a run whose next one cannot be found keeps its remaining lines empty.
    ULONG index = r.first;
    for (int line = 1; line < lines; ++line) {
      ComPtr<IUsbTransaction> next;
      TransactionRecord n{};
      // `index` keeps the last match, so each search continues behind the previous line.
      if (!NextSameShape(database_.Get(), t, &index) || FAILED(database_->GetTransaction(index, &next)) ||
          FAILED(next->GetRecord(&n)))
        break;
      const TransactionLines repeat{row, next.Get(), index, n, r.height, line * cy, 1};
      // No assigner is passed, so only the first transaction of the run gets an expand button; the
      // later ones can still show their summary.
      if (FAILED(hr = AddTransactionLines(body.Get(), repeat, nullptr))) return hr;
      // Its own time, from its first packet.
      ComPtr<IItemImage> time;
      // BuildItemImage adds a time cell for the top line only, so each later line needs its own.
      if (FAILED(hr = MakePacketImage(kImageRowTime, n.firstPacket,
                                      ImageRect{Column(6).first, line * cy, Column(6).last, line * cy + cy - 1}, &time)))
        return hr;
      if (FAILED(hr = AddChild(body.Get(), time.Get()))) return hr;
    }
  } else if (r.count > 1) {
    ImageRect b;
    body->GetRect(&b);
    ComPtr<IItemImage> image;
    if (!CreateItemImageFor(kImageRepeatCount, rowUnknown.Get(), &image)) return E_OUTOFMEMORY;
    // The count goes on the line below the body's rectangle: two lines of 16 end at 31, and the
    // count takes 32 to 47.
    const ImageRect rect{Column(5).first + iconSize_.width + cx, b.bottom + 1, Column(6).last, b.bottom + cy};
    image->SetRect(&rect);
    if (FAILED(hr = AddChild(body.Get(), image.Get()))) return hr;
  }
  *out = body.Detach();
  return S_OK;
}

// Draws one transaction from the line at `at.top` down. `p` walks through its packets in the order
// prefix, token, data prefix, data, handshake prefix, handshake, and has to advance once for each
// part present, or the later columns would show the wrong packet.
HRESULT ImageBuilderBase::AddTransactionLines(IItemImage* body, const TransactionLines& at,
                                              IRequestExpBtnAssigner2* assigner) {
  const wxSize cell = Cell(kFontRow);
  const int cx = cell.x, cy = cell.y;
  const int iw = iconSize_.width, ih = iconSize_.height;
  const int y = at.top;
  const int lines = at.lines;
  const TransactionRecord& t = at.record;
  ComPtr<IUnknown> rowUnknown = UnknownOf(at.row);
  HRESULT hr = S_OK;
  ULONG p = t.firstPacket;

  // Adds a packet image with breaks at the tops of `breakLines` lines (0: none).
  auto addPacket = [&](int kind, ULONG index, const ImageRect& rect, int breakLines) -> HRESULT {
    // The breaks are set before the image joins the body, so a failure leaves no half-prepared
    // child there.
    ComPtr<IItemImage> image;
    HRESULT h = MakePacketImage(kind, index, rect, &image);
    if (FAILED(h)) return h;
    for (int i = 0; i < breakLines; ++i)
      if (FAILED(h = AddBreak(image.Get(), i * cy))) return h;
    return AddChild(body, image.Get());
  };
  // Unlike addPacket, this gives the image the row as its content; it serves the expand boxes.
  auto addRowImage = [&](int kind, const ImageRect& rect, bool withBreak) -> HRESULT {
    ComPtr<IItemImage> image;
    if (!CreateItemImageFor(kind, rowUnknown.Get(), &image)) return E_OUTOFMEMORY;
    image->SetRect(&rect);
    HRESULT h = S_OK;
    if (withBreak && FAILED(h = AddBreak(image.Get(), 0))) return h;
    return AddChild(body, image.Get());
  };

  // An irregular transaction has no token or handshake layout: its first packet is shown in the
  // data column alone, over all lines.
  if (t.flags & TRF_IRREGULAR) {
    const ImageRect cellRect{Column(4).first - 2 * cx, y, Column(4).last, y + cy - 1};
    if (FAILED(hr = addPacket(kImagePacketCell, p, cellRect, 1))) return hr;
    const ImageRect fields{Column(4).first - cx + 10, y, Column(4).last, y + lines * cy - 1};
    if (FAILED(hr = addPacket(kImagePacketFields, p, fields, lines))) return hr;
    ++p;
    if (at.dataLines > 1) {
      const ImageRect box{Column(4).first - 2 * cx, y, Column(4).first - 2 * cx + 9, y + lines * cy - 1};
      if (FAILED(hr = addRowImage(kImageExpandBox, box, true))) return hr;
    }
    return S_OK;
  }
  if (t.flags & TRF_LONE_PREFIX) {
    // The icon ends just before column 1: a column starting at 100 and an icon 16 wide give 84 to
    // 99.
    const ImageRect icon{Column(1).first - iw, y, Column(1).first - 1, y + ih - 1};
    return addPacket(kImagePrefixIcon, p, icon, 1);
  }

  bool summary = false;
  if (t.flags & TRF_TOKEN) {
    // The token is looked up by its flag because `p` may still stand on the prefix.
    const ULONG token = GetTransactionPacketIndex(t, TRF_TOKEN);
    const ImageRect tokenRect{Column(1).first + iw, y, Column(3).last, y + cy - 1};
    if (FAILED(hr = addPacket(kImagePacketCell, token, tokenRect, 1))) return hr;
    if (FAILED(hr = AddSpeedLabels(body, t, y, cy))) return hr;
    if (t.flags & TRF_PREFIX) {
      const ImageRect icon{Column(1).first, y, Column(1).first + iw - 1, y + ih - 1};
      if (FAILED(hr = addPacket(kImagePrefixIcon, p, icon, 1))) return hr;
      ++p;
    }
    // By now `p` has passed any prefix and stands on the token.
    if (FAILED(hr = addPacket(kImagePacketFields, p, tokenRect, 1))) return hr;
    ++p;
    if (FAILED(hr = AddRequestSummary(body, at.row, at.index, t, y, assigner, &summary))) return hr;
  }
  if (t.flags & TRF_DATA) {
    // The data cell is added before the prefix icon, so its index is worked out ahead of `p`: with
    // a prefix at 41 the cell takes 42, and `p` follows after the icon.
    const ULONG data = (t.flags & TRF_DATA_PREFIX) ? p + 1 : p;
    const ImageRect cellRect{Column(4).first, y, Column(4).last, y + cy - 1};
    if (FAILED(hr = addPacket(kImagePacketCell, data, cellRect, 1))) return hr;
    if (t.flags & TRF_DATA_PREFIX) {
      const ImageRect icon{Column(4).first, y, Column(4).first + iw - 1, y + ih - 1};
      if (FAILED(hr = addPacket(kImagePrefixIcon, p, icon, 1))) return hr;
      ++p;
    }
    const ImageRect fields{Column(4).first + cx + 10, y, Column(4).last, y + lines * cy - 1};
    // The bytes may fill several lines, so the field image spans them all and gets a break at the
    // top of each.
    if (FAILED(hr = addPacket(kImagePacketFields, p, fields, lines))) return hr;
    // Data text and request summary share column 7, so only one of them is added. Without a token
    // no summary is tried, and the text appears.
    if (!summary) {
      const ImageRect text{Column(7).first + cx, y, Column(7).last - 1, y + lines * cy - 1};
      if (FAILED(hr = addPacket(kImageDataText, p, text, 0))) return hr;
    }
    ++p;
    // The expand box is offered only where the data needs more than one line.
    if (at.dataLines > 1) {
      const ImageRect box{Column(4).first, y, Column(4).first + 9, y + lines * cy - 1};
      if (FAILED(hr = addRowImage(kImageExpandBox, box, true))) return hr;
    }
  }
  if (t.flags & TRF_HANDSHAKE) {
    const ULONG handshake = (t.flags & TRF_HANDSHAKE_PREFIX) ? p + 1 : p;
    // The handshake cell starts one icon width into column 5 even without a prefix, so handshakes
    // line up from row to row.
    const ImageRect cellRect{Column(5).first + iw, y, Column(5).last, y + cy - 1};
    if (FAILED(hr = addPacket(kImagePacketCell, handshake, cellRect, 1))) return hr;
    if (t.flags & TRF_HANDSHAKE_PREFIX) {
      const ImageRect icon{Column(5).first, y, Column(5).first + iw - 1, y + ih - 1};
      if (FAILED(hr = addPacket(kImagePrefixIcon, p, icon, 1))) return hr;
      ++p;
    }
    if (FAILED(hr = addPacket(kImagePacketFields, p, cellRect, 1))) return hr;
    ++p;
  }
  if (t.crcError) {
    ComPtr<IItemImage> icon;
    // The error icon carries the transaction and not the row, so in an expanded run it refers to
    // the faulty transaction on its own line.
    ComPtr<IUnknown> content = UnknownOf(at.transaction);
    if (!CreateItemImageFor(kImageErrorIcon, content.Get(), &icon)) return E_OUTOFMEMORY;
    // The icon keeps 5 pixels clear of column 1: a column at 100 and an icon 16 wide give 79 to
    // 95.
    const ImageRect rect{Column(1).first - 5 - iw, y, Column(1).first - 5, y + ih};
    icon->SetRect(&rect);
    if (FAILED(hr = AddChild(body, icon.Get()))) return hr;
  }
  return S_OK;
}
