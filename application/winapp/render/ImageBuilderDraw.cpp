// Drawing of item images by kind.
#include <algorithm>
#include <cstdio>

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/PacketTexts.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "platform/com/bstr.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace {

constexpr PaintColor kWhite = 0xFFFFFF;
constexpr PaintColor kBlack = 0x000000;
constexpr PaintColor kInfoBackground = 0xE1FFFF;  // the tooltip yellow of the desktop palette
constexpr unsigned kLine = kTextSingleLine | kTextVCenter;

// Null when the image holds no content of that interface. Most drawing methods take that as
// nothing to draw and answer S_OK; those that treat it as an error call QueryContent themselves to
// get at the HRESULT.
template <class I>
ComPtr<I> ContentAs(IItemImage* image) {
  ComPtr<I> out;
  if (FAILED(image->QueryContent(I::iid, out.PutVoid()))) out.Reset();
  return out;
}

ImageRect RectOf(IItemImage* image) {
  ImageRect r;
  image->GetRect(&r);
  return r;
}

// Every slot is three characters wide, so the text has the same length whatever the data holds.
// With 3 bytes and 8 slots it is three hex pairs and 15 blanks, 24 characters in all. When not
// readable, the bytes are never touched, so they may be null.
std::string ByteSlots(const BYTE* bytes, long length, long first, int slots, bool readable) {
  std::string text;
  char b[4];
  for (int i = 0; i < slots; ++i) {
    const long at = first + i;
    if (!readable) {
      text += "?? ";
    } else if (at < length) {
      std::snprintf(b, sizeof b, "%02X ", bytes[at]);
      text += b;
    } else {
      text += "   ";
    }
  }
  return text;
}

}  // namespace

// Without a font set the painter is given a null font and an empty cell.
void ImageBuilderBase::SelectFont(IItemPainter* p, int kind) {
  const wxFont* font = nullptr;
  wxSize cell(0, 0);
  if (fonts_) fonts_->GetFont(kind, &font, &cell);
  p->SelectFont(kind, font, cell);
}

void ImageBuilderBase::UseSlot(IItemPainter* p, int slot) {
  p->SetTextColor(Slot(slot).foreground);
  p->SetBackColor(Slot(slot).background);
}

// Runs the drawing method for the image's kind between SaveState and RestoreState, so a method may
// change the font or transparency without undoing it. Colours are set afresh by each method that
// draws text. Only the image itself is drawn here; DrawImageTree goes on to its children.
HRESULT ImageBuilderBase::Draw(IItemPainter* painter, IItemImage* image) {
  // Once Fail has set the latch, every image is refused, which also ends a DrawImageTree walk at
  // its next image.
  if (latch_) return E_ACCESSDENIED;
  if (!painter || !image) return E_POINTER;
  painter->SaveState();
  HRESULT hr = S_OK;
  switch (image->GetKind()) {
    // These kinds have nothing of their own to show. They are listed so that they do not reach the
    // default branch, which reports an internal error.
    case kImagePlain:
    case kImageTransactionBody:
    case kImageExpandButtonSlot:
    case kImageRowImage:
    case kImageSofRunBody: break;
    case kImageSofRunText: hr = DrawSofRunText(painter, image); break;
    case kImageBusEventText: hr = DrawBusEventText(painter, image); break;
    case kImagePacketFields: hr = DrawPacketFields(painter, image); break;
    case kImageRowTime: hr = DrawTimeCell(painter, image); break;
    case kImageTimeMarkIcon: hr = DrawTimeMark(painter, image); break;
    case kImageDataText: hr = DrawDataText(painter, image); break;
    case kImageExpandBox: DrawExpandBox(painter, image); break;
    case kImageRequestSummary: hr = DrawRequestSummary(painter, image); break;
    case kImagePacketCell: hr = DrawPacketCell(painter, image); break;
    case kImageRowFrame: DrawSeparator(painter, image); break;
    case kImagePrefixIcon: hr = DrawPrefixIcon(painter, image); break;
    case kImageRepeatCount: hr = DrawRepeatCount(painter, image); break;
    case kImageErrorIcon:
    case kImageSofRunWarningIcon: hr = DrawStripIcon(painter, image, 0); break;
    case kImageSetupContentsBox: hr = DrawSetupContentsBox(painter, image); break;
    case kImageTimeBar: hr = DrawTimeBar(painter, image); break;
    case kImageBusSpeedLabel:
    case kImageTargetSpeedLabel: hr = DrawSpeedLabel(painter, image); break;
    default:
      PELMOR_REPORT_INTERNAL_ERROR();
      // The error is carried to the end instead of returned here, so that RestoreState still
      // matches SaveState.
      hr = E_FAIL;
      break;
  }
  painter->RestoreState();
  return hr;
}

// Draws the background and side lines of a cell, not its text. A cell without a packet latches the
// builder, whereas DrawPacketFields passes over one silently.
HRESULT ImageBuilderBase::DrawPacketCell(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbPacket2> packet;
  const HRESULT hr = image->QueryContent(IUsbPacket2::iid, packet.PutVoid());
  if (FAILED(hr)) {
    Fail();
    return hr;
  }
  const ImageRect r = RectOf(image);
  p->FillRect({r.left, r.top, r.right + 1, r.bottom}, Slot(PacketColorSlot(packet.Get())).background);
  p->Line(r.left, r.top, r.left, r.bottom, PenKind::Shadow);
  p->Line(r.right + 1, r.top, r.right + 1, r.bottom, PenKind::Shadow);
  return S_OK;
}

// Chooses the text layout by packet class. A missing packet or an unreadable class leaves the cell
// without text and lets the walk go on; only a class not listed here is a failure.
HRESULT ImageBuilderBase::DrawPacketFields(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbPacket2> packet = ContentAs<IUsbPacket2>(image);
  if (!packet) return S_OK;
  SelectFont(p, kFontRow);
  BYTE cls = 0;
  if (FAILED(packet->GetClass(&cls))) return S_OK;
  const ImageRect r = RectOf(image);
  switch (cls) {
    case PKC_TOKEN:
    case PKC_PING: DrawTokenFields(p, packet.Get(), r); return S_OK;
    case PKC_DATA: DrawDataFields(p, packet.Get(), r); return S_OK;
    case PKC_HANDSHAKE:
    case PKC_NYET: DrawHandshakeName(p, packet.Get(), r); return S_OK;
    case PKC_SPECIAL: {
      BYTE pid = 0;
      // PID 0x3C, which USB uses for PRE and ERR, is of the special class but is drawn with a
      // handshake's centred name. Other special packets take the split layout.
      if (SUCCEEDED(packet->GetPid(&pid)) && pid == 0x3C) DrawHandshakeName(p, packet.Get(), r);
      else DrawSplitName(p, packet.Get(), r);
      return S_OK;
    }
    case PKC_EMPTY:
    case PKC_BAD_LENGTH:
    case PKC_UNKNOWN_PID: DrawRawBytes(p, packet.Get(), r); return S_OK;
    default: return E_FAIL;
  }
}

void ImageBuilderBase::DrawTokenFields(IItemPainter* p, IUsbPacket2* packet, const ImageRect& r) {
  BYTE pid = 0xFF;
  // A failed read puts back 0xFF, which matches no case below and so keeps slot 14.
  if (FAILED(packet->GetPid(&pid))) pid = 0xFF;
  int slot = 14;
  // The standard USB token PIDs in order: SETUP, IN, OUT and PING.
  switch (pid) {
    case 0x2D: slot = 1; break;
    case 0x69: slot = 2; break;
    case 0xE1: slot = 3; break;
    case 0xB4: slot = 12; break;
    default: break;
  }
  UseSlot(p, slot);
  // Shifts the column table to where this cell stands, counting on the cell to begin one icon
  // width after the start of column 1. With column 1 at 100, an icon width of 14 and a cell at
  // 114, x0 is 0; a cell at 134 gives 20, and the address and endpoint columns move along by the
  // same 20 pixels.
  const int x0 = r.left - Column(1).first - iconSize_.width;
  const unsigned centred = kTextCenter | kLine;
  p->DrawText(GetPidName(PKC_TOKEN, pid), {r.left, r.top, x0 + Column(1).last, r.bottom}, centred);
  BYTE address = 0, endpoint = 0;
  const bool readable = SUCCEEDED(packet->GetAddressEndpoint(&address, &endpoint));
  const std::string a = readable ? std::to_string(address) : "???";
  const std::string e = readable ? std::to_string(endpoint) : "???";
  p->DrawText(a, {x0 + Column(2).first, r.top, x0 + Column(2).last, r.bottom}, centred);
  p->Line(x0 + Column(2).first, r.top, x0 + Column(2).first, r.bottom, PenKind::Shadow);
  p->DrawText(e, {x0 + Column(3).first, r.top, x0 + Column(3).last, r.bottom}, centred);
  p->Line(x0 + Column(3).first, r.top, x0 + Column(3).first, r.bottom, PenKind::Shadow);
}

// The first line holds the PID name, eight byte slots and the byte count; further lines hold up to
// eight bytes each until the data or the cell ends. The rectangle's height thus decides how much
// of a long packet is seen.
void ImageBuilderBase::DrawDataFields(IItemPainter* p, IUsbPacket2* packet, const ImageRect& r) {
  BYTE pid = 0xFF;
  if (FAILED(packet->GetPid(&pid))) pid = 0xFF;
  const BYTE* bytes = nullptr;
  WORD count = 0;
  // A null pointer is accepted only for an empty packet.
  const bool readable = SUCCEEDED(packet->GetData(&bytes, &count)) && (bytes || count == 0);
  const long length = readable ? count : 0xFFFF;
  int slot = 14;
  // The standard USB data PIDs in order: MDATA, DATA1, DATA2 and DATA0.
  switch (pid) {
    case 0x0F: slot = 7; break;
    case 0x4B: slot = 5; break;
    case 0x87: slot = 6; break;
    case 0xC3: slot = 4; break;
    default: break;
  }
  UseSlot(p, slot);
  const wxSize cell = Cell(kFontRow);
  const int cx = cell.x, cy = cell.y;
  ImageRect line{r.left, r.top, r.right, r.top + cy};
  // A line that reaches the bottom of the cell gives up one pixel row.
  if (line.bottom >= r.bottom) line.bottom -= 1;
  std::string text = std::string(GetPidName(PKC_DATA, pid)) + " " + ByteSlots(bytes, length, 0, 8, readable);
  char tail[24];
  if (readable) std::snprintf(tail, sizeof tail, "(%ld bytes)", length);
  else std::snprintf(tail, sizeof tail, "(?? bytes)");
  p->DrawText(text + tail, line, kTextLeft | kLine);

  line.top += cy;
  // Further lines are indented by six cells, which leaves room for the offset labels to their
  // left.
  line.left += 6 * cx;
  // For 20 bytes this makes two lines: offset 8 with eight bytes, 24 cells wide, and offset 16
  // with the last four, 12 cells wide.
  for (long offset = 8; offset < length && line.top <= r.bottom; offset += 8) {
    const int n = static_cast<int>(std::min<long>(8, length - offset));
    line.right = line.left + 3 * n * cx;
    line.bottom = line.top + cy;
    if (line.bottom >= r.bottom) line.bottom -= 1;
    p->DrawText(ByteSlots(bytes, length, offset, n, readable), line, kTextLeft | kLine);
    // Every second line gets its offset in the small font, ending at the start of the bytes.
    // Offset 16 gives "+10h " with its blank, while offset 256 gives "+100h ", which the cut to
    // five characters leaves without one.
    if (offset % 16 == 0) {
      SelectFont(p, kFontSmall);
      p->SetTransparent(true);
      char label[16];
      std::snprintf(label, sizeof label, "+%02lXh ", offset);
      p->DrawTextRightAt(std::string(label).substr(0, 5), line.left, line.top);
      // The next line of bytes needs the row font and an opaque background again.
      SelectFont(p, kFontRow);
      p->SetTransparent(false);
    }
    line.top += cy;
  }
}

// Shows the payload of the packet's first atom, for classes with no field layout. Unlike
// DrawDataFields, it stops after one line of question marks when the bytes cannot be read.
void ImageBuilderBase::DrawRawBytes(IItemPainter* p, IUsbPacket2* packet, const ImageRect& r) {
  const BYTE* bytes = nullptr;
  ULONG length = 0;
  ULONG first = 0;
  ComPtr<IUsbAtom> atom;
  const bool readable = SUCCEEDED(packet->GetAtom(&first, &atom)) && atom &&
                        SUCCEEDED(atom->GetPayload(&bytes, &length)) && (bytes || length == 0);
  UseSlot(p, 14);
  const wxSize cell = Cell(kFontRow);
  const int cx = cell.x, cy = cell.y;
  ImageRect line{r.left, r.top, r.right, r.top + cy};
  if (line.bottom >= r.bottom) line.bottom -= 1;
  const long n = readable ? static_cast<long>(length) : 0;
  char tail[24];
  if (readable) std::snprintf(tail, sizeof tail, "(%ld bytes)", n);
  else std::snprintf(tail, sizeof tail, "(?? bytes)");
  p->DrawText("Unknown " + ByteSlots(bytes, n, 0, 8, readable) + tail, line, kTextLeft | kLine | kTextEndEllipsis);
  if (!readable) return;
  line.top += cy;
  // Eight cells is the length of "Unknown ", so in a fixed-pitch font these bytes stand under
  // those of the first line.
  line.left += 8 * cx;
  for (long offset = 8; offset < n && line.top <= r.bottom; offset += 8) {
    const int k = static_cast<int>(std::min<long>(8, n - offset));
    line.right = line.left + 3 * k * cx;
    line.bottom = line.top + cy;
    if (line.bottom >= r.bottom) line.bottom -= 1;
    p->DrawText(ByteSlots(bytes, n, offset, k, true), line, kTextLeft | kLine | kTextEndEllipsis);
    if (offset % 16 == 0) {
      SelectFont(p, kFontSmall);
      // The label is drawn on white here, not transparently, so the slot's background has to be
      // set again for the next line.
      p->SetBackColor(kWhite);
      char label[16];
      std::snprintf(label, sizeof label, "+%02lXh ", offset);
      p->DrawTextRightAt(std::string(label).substr(0, 5), line.left, line.top);
      SelectFont(p, kFontRow);
      p->SetBackColor(Slot(14).background);
    }
    line.top += cy;
  }
}

void ImageBuilderBase::DrawHandshakeName(IItemPainter* p, IUsbPacket2* packet, const ImageRect& r) {
  BYTE pid = 0xFF;
  if (FAILED(packet->GetPid(&pid))) pid = 0xFF;
  int slot = 14;
  // The PIDs in order are STALL, PRE or ERR, NAK and NYET sharing one slot, and ACK. 0x3C arrives
  // through the special class in DrawPacketFields.
  switch (pid) {
    case 0x1E: slot = 10; break;
    case 0x3C: slot = 13; break;
    case 0x5A:
    case 0x96: slot = 9; break;
    case 0xD2: slot = 8; break;
    default: break;
  }
  UseSlot(p, slot);
  p->DrawText(GetPidName(PKC_HANDSHAKE, pid), r, kTextCenter | kLine);
}

void ImageBuilderBase::DrawSplitName(IItemPainter* p, IUsbPacket2* packet, const ImageRect& r) {
  BYTE pid = 0xFF;
  if (FAILED(packet->GetPid(&pid))) pid = 0xFF;
  UseSlot(p, 14);
  p->DrawText(GetPidName(PKC_SPECIAL, pid), r, kTextLeft | kLine);
}

// Draws the run's text when asked to, then the line above it. Both are kept within the end of
// column 6. When text is wanted but the row cannot be read, the line is left out too.
void ImageBuilderBase::DrawSofRunLine(IItemPainter* p, const ImageRect& image, bool withText, IItemImage* item) {
  ImageRect r = image;
  r.left += 1;
  r.bottom -= 1;
  r.right = std::min(r.right, Column(6).last);
  if (withText) {
    ComPtr<IUsbViewItem> row = ContentAs<IUsbViewItem>(item);
    ViewRowRecord rec{};
    if (!row || FAILED(row->GetRecord(&rec))) return;
    SelectFont(p, kFontRow);
    UseSlot(p, 0);
    p->DrawText(FormatSofRange(rec), r, kTextLeft | kLine | kTextEndEllipsis);
  }
  // Row coordinates start at 0, so an image at the very top has no pixel row above it for the
  // line.
  if (r.top > 0) p->Line(r.left, r.top - 1, r.right, r.top - 1, PenKind::Black);
}

HRESULT ImageBuilderBase::DrawSofRunText(IItemPainter* p, IItemImage* image) {
  DrawSofRunLine(p, RectOf(image), true, image);
  return S_OK;
}

// On the display only SOF rows have a separator; frames of other rows draw nothing.
void ImageBuilderBase::DrawSeparator(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbViewItem> row = ContentAs<IUsbViewItem>(image);
  ViewRowRecord rec{};
  if (!row || FAILED(row->GetRecord(&rec)) || rec.kind != kViewRowSof) return;
  DrawSofRunLine(p, RectOf(image), false, image);
}

// In print every row frame gets a vertical line at its right edge, whatever the kind of row; the
// row itself is not consulted.
void ImageBuilderForPrint::DrawSeparator(IItemPainter* p, IItemImage* image) {
  const ImageRect r = RectOf(image);
  p->Line(r.right, r.top, r.right, r.bottom, PenKind::Black);
}

// An event that cannot be read leaves the cell blank without failing the walk. The colours start
// as those of slot 14 and are replaced for two groups of event codes.
HRESULT ImageBuilderBase::DrawBusEventText(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbViewItem> row = ContentAs<IUsbViewItem>(image);
  ViewRowRecord rec{};
  if (!row || FAILED(row->GetRecord(&rec))) return S_OK;
  ComPtr<IUsbEvent> event;
  WORD code = 0;
  if (FAILED(database_->GetEvent(rec.first, &event)) || FAILED(event->GetCode(&code))) return S_OK;
  const std::string text = FormatEventText(event.Get());
  SelectFont(p, kFontRow);
  PaintColor textColor = Slot(14).foreground;
  PaintColor backColor = Slot(14).background;
  if (code == kEventNextLogData || (code >= kEventBusReset && code <= kEventOtg)) {
    textColor = kWhite;
    backColor = 0x00FF8080;
  } else if (code == kEventTriggerPoint || code == kEventExternalTrigger) {
    textColor = kWhite;
    backColor = 0x0060C0C0;
  }
  p->SetTextColor(textColor);
  p->SetBackColor(backColor);
  const ImageRect r = RectOf(image);
  // The image's rectangle is inclusive, so one is added on both sides to fill it whole before the
  // text is centred on it.
  p->FillRect({r.left, r.top, r.right + 1, r.bottom + 1}, backColor);
  p->DrawText(text, r, kTextCenter | kLine);
  return S_OK;
}

bool TimeCellTime(IItemImage* cell, BOOL* exact, ULONGLONG* time, ULONG* busTime) {
  // A row's answer counts only when it is exactly S_OK; any other success code means there is no
  // time.
  if (ComPtr<IUsbViewItem> row = ContentAs<IUsbViewItem>(cell)) return row->GetTimeStamp(exact, time, busTime) == S_OK;
  ComPtr<IUsbPacket2> packet = ContentAs<IUsbPacket2>(cell);
  ULONG startAtom = kNoAtomIndex, endAtom = kNoAtomIndex;
  ULONGLONG end = 0;
  // A packet gives its start time alone and leaves busTime as it was, which is enough because
  // exact tells the caller to use time.
  if (!packet || FAILED(packet->GetTimes(&startAtom, time, &endAtom, &end)) || startAtom == kNoAtomIndex) return false;
  *exact = TRUE;
  return true;
}

HRESULT ImageBuilderBase::DrawTimeCell(IItemPainter* p, IItemImage* image) {
  BOOL exact = FALSE;
  ULONGLONG time = 0;
  ULONG busTime = 0;
  if (!TimeCellTime(image, &exact, &time, &busTime)) return S_OK;
  SelectFont(p, kFontSmall);
  ImageRect r = RectOf(image);
  // Keeps one small character cell free at the right of the right-aligned text.
  r.right -= Cell(kFontSmall).x;
  UseSlot(p, 0);
  p->SetTransparent(true);
  // The difference is taken unsigned and then read as signed, so a time before the origin comes
  // out negative: time 100 with origin 300 gives -200. An inexact time shows the bus time instead,
  // which the origin does not affect.
  const std::string text = exact ? FormatTimestampNs(static_cast<std::int64_t>(time - timeOrigin_), true)
                                 : FormatMicroframeTimeMs(busTime);
  p->DrawText(text, r, kTextRight | kLine | kTextEndEllipsis);
  return S_OK;
}

HRESULT ImageBuilderBase::DrawTimeMark(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbViewItem> row = ContentAs<IUsbViewItem>(image);
  if (!row || !markBitmap_.IsOk()) return S_OK;
  const int m = static_cast<int>(image->GetUserData());
  const ImageRect r = RectOf(image);
  // Centres a 12-pixel picture: between 100 and 120 it starts at 104.
  const int x = (r.left + r.right - 12) / 2;
  const int y = (r.top + r.bottom - 12) / 2;
  // The marks lie side by side in 16-pixel cells with a 2-pixel border that is left out. Mark 1 is
  // taken from x 18 to 30.
  p->DrawImagePart(markBitmap_, {16 * m + 2, 2, 16 * m + 14, 14}, x, y);
  return S_OK;
}

// Formats the whole data eight bytes to a line, then draws one text line per row of the cell. How
// many lines are seen depends on the rectangle, not on the data.
HRESULT ImageBuilderBase::DrawDataText(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbPacket2> packet = ContentAs<IUsbPacket2>(image);
  if (!packet) return S_OK;
  SelectFont(p, kFontRow);
  const ImageRect r = RectOf(image);
  const int cy = Cell(kFontRow).y;
  UseSlot(p, PacketColorSlot(packet.Get()));
  const BYTE* bytes = nullptr;
  WORD count = 0;
  if (FAILED(packet->GetData(&bytes, &count)) || (!bytes && count)) return S_OK;
  // Without a formatter set, an ASCII one is made at first need and kept for later images.
  if (!formatter_ && !CreateDataByteFormatterAscii(&formatter_)) return S_OK;
  pelmor::Bstr wide;
  if (FAILED(formatter_->Format(bytes, count, 8, &wide))) return S_OK;
  const std::string all = pelmor::BstrToUtf8(wide.Get());
  std::size_t at = 0;
  for (ImageRect line{r.left, r.top, r.right, r.top + cy}; line.top <= r.bottom; line.top += cy, line.bottom += cy) {
    // Once the formatted text is used up, the remaining lines are drawn as empty brackets down to
    // the bottom of the cell.
    std::string text;
    if (at < all.size()) {
      const std::size_t end = all.find('\n', at);
      text = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? all.size() : end + 1;
    }
    p->DrawText("[ " + text + " ]", line, kTextLeft | kLine | kTextNoPrefix);
  }
  return S_OK;
}

// Draws a square reaching 4 pixels to each side of its centre, level with the middle of the first
// text line. With a top of 0 and a cell height of 16 it runs from 4 to 12. The print builder
// overrides this with nothing.
void ImageBuilderBase::DrawExpandBox(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbViewItem> row = ContentAs<IUsbViewItem>(image);
  ViewRowRecord rec{};
  if (!row || FAILED(row->GetRecord(&rec))) return;
  const ImageRect r = RectOf(image);
  const int x = (r.left + r.right + 1) / 2;
  const int y = r.top + Cell(kFontRow).y / 2;
  p->Line(x - 4, y - 4, x + 4, y - 4, PenKind::Black);
  p->Line(x + 4, y - 4, x + 4, y + 4, PenKind::Black);
  p->Line(x + 4, y + 4, x - 4, y + 4, PenKind::Black);
  p->Line(x - 4, y + 4, x - 4, y - 4, PenKind::Black);
  p->Line(x - 2, y, x + 3, y, PenKind::Black);
  // The upright stroke turns the minus into a plus while the row is folded.
  if (!rec.expanded) p->Line(x, y - 2, x, y + 3, PenKind::Black);
}

HRESULT ImageBuilderBase::DrawRequestSummary(IItemPainter* p, IItemImage* image) {
  HRESULT failure = S_OK;
  const std::string text = RequestSummaryText(database_.Get(), image, &failure);
  // An empty text has two meanings: nothing to summarise, where failure is still S_OK, or a failed
  // read, whose code ends the walk.
  if (text.empty()) return failure;
  ImageRect r = RectOf(image);
  r.right += 1;
  r.bottom += 1;
  SelectFont(p, kFontRow);
  UseSlot(p, 15);
  p->DrawText(text, r, kTextLeft | kLine);
  return S_OK;
}

HRESULT ImageBuilderBase::DrawStripIcon(IItemPainter* p, IItemImage* image, int icon) {
  if (!iconStrip_.IsOk() || iconWidth_ <= 0) return S_OK;
  const ImageRect r = RectOf(image);
  // The icons stand side by side in the strip: with a width of 14, icon 2 is taken from x 28 to
  // 42.
  p->DrawImagePart(iconStrip_, {icon * iconWidth_, 0, (icon + 1) * iconWidth_, iconStrip_.GetHeight()}, r.left, r.top);
  return S_OK;
}

HRESULT ImageBuilderBase::DrawPrefixIcon(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbPacket2> packet = ContentAs<IUsbPacket2>(image);
  BYTE pid = 0;
  if (!packet || FAILED(packet->GetPid(&pid))) return S_OK;
  int icon = -1;
  if (pid == 0x3C) {
    icon = 1;
  } else if (pid == 0x78) {
    WORD hub = 0, port = 0;
    BYTE sc = 0, se = 0, type = 0, crc = 0;
    if (FAILED(packet->GetSplitFields(&hub, &sc, &port, &se, &type, &crc))) return S_OK;
    // In a USB split token this flag is 0 for a start-split and 1 for a complete-split, so each
    // gets its own icon.
    icon = sc ? 3 : 2;
  }
  if (icon < 0) return S_OK;
  return DrawStripIcon(p, image, icon);
}

// A repeat count without a readable row is an error that latches the builder, unlike the row texts
// above.
HRESULT ImageBuilderBase::DrawRepeatCount(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbViewItem> row;
  HRESULT hr = image->QueryContent(IUsbViewItem::iid, row.PutVoid());
  ViewRowRecord rec{};
  if (FAILED(hr) || FAILED(row->GetRecord(&rec))) {
    Fail();
    return E_FAIL;
  }
  ImageRect r = RectOf(image);
  r.right += 1;
  SelectFont(p, kFontRow);
  p->SetTransparent(true);
  p->SetTextColor(kBlack);
  p->DrawText("x " + std::to_string(rec.count), r, kTextLeft | kLine);
  return S_OK;
}

// Draws a table in two passes, as the value column can be placed only once all names have been
// measured. The entries are copied out first so that both passes work on the same lines.
HRESULT ImageBuilderBase::DrawSetupContentsBox(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbFlatSetupContentsTree> tree = ContentAs<IUsbFlatSetupContentsTree>(image);
  if (!tree) return S_OK;
  const ImageRect r = RectOf(image);
  // The outline covers the box's rectangle to its last row (the image's rectangle is
  // inclusive): it stands below the last text line, never on it.
  p->Rectangle({r.left, r.top, r.right + 1, r.bottom + 1}, PenKind::Black, kInfoBackground);
  SelectFont(p, kFontFixed);
  const wxSize cell = Cell(kFontFixed);
  const int cx2 = cell.x, cy2 = cell.y;
  p->SetTextColor(kBlack);
  p->SetBackColor(kInfoBackground);
  const ULONG n = tree->GetCount();
  std::vector<std::pair<std::string, std::string>> lines;
  for (ULONG i = 0; i < n; ++i) {
    LONG depth = 0;
    pelmor::Bstr name, value;
    if (tree->GetEntry(i, &depth, &name, &value) != S_OK) break;
    // The depth becomes leading blanks, two for depth 2, so the indentation is part of the
    // measured width. A negative depth counts as 0.
    lines.emplace_back(std::string(static_cast<std::size_t>(std::max<LONG>(0, depth)), ' ') +
                           pelmor::BstrToUtf8(name.Get()),
                       pelmor::BstrToUtf8(value.Get()));
  }
  int widest = 0;
  ImageRect line{r.left + cx2, r.top + 1, r.right - 1, 0};
  // Each text line has its whole cell, with one free row below it.
  for (const auto& entry : lines) {
    line.bottom = line.top + cy2;
    p->DrawText(entry.first, line, kTextLeft | kLine | kTextEndEllipsis);
    // TextExtent measures in the selected font, so the fixed font must stay selected throughout
    // this loop.
    widest = std::max(widest, p->TextExtent(entry.first).x);
    line.top += cy2 + 1;
  }
  // Names start one cell in, the dividing line stands one cell after the widest name, and the
  // values begin one cell after that. With a cell width of 8 and a widest name of 80, these are at
  // 8, 96 and 104.
  line = {r.left + widest + 3 * cx2, r.top + 1, r.right - 1, 0};
  for (const auto& entry : lines) {
    line.bottom = line.top + cy2;
    p->DrawText(entry.second, line, kTextLeft | kLine | kTextEndEllipsis);
    line.top += cy2 + 1;
  }
  const int x = r.left + widest + 2 * cx2;
  p->Line(x, r.top, x, r.bottom, PenKind::Black);
  return S_OK;
}

// Paints the packets of one bus frame as coloured stretches along the bar, each placed by its time
// since the bar's start. A packet with no known end is held back and painted up to the start of
// the next one.
HRESULT ImageBuilderBase::DrawTimeBar(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbPacketTimeBar> bar;
  const HRESULT hr = image->QueryContent(IUsbPacketTimeBar::iid, bar.PutVoid());
  if (FAILED(hr)) {
    Fail();
    return hr;
  }
  BYTE highSpeed = 0;
  ULONGLONG start = 0, end = 0;
  bar->Get(&highSpeed, &start, &end);
  // The bar spans 7500 time units at high speed and 60000 otherwise, the one-to-eight ratio of a
  // USB microframe to a frame.
  const long long frame = highSpeed ? 7500 : 60000;
  const ImageRect r = RectOf(image);
  const int top = r.top + barMargin_;
  const int bottom = r.bottom - barMargin_ + 1;
  auto xOf = [&](std::uint32_t offset) {
    const long long o = offset;
    // Interpolates between the two edges in 64 bits, so the products cannot overflow. From 100 to
    // 250 in a span of 7500, offset 3750 lands on 175.
    return static_cast<int>((o * r.right + (frame - o) * r.left) / frame);
  };
  long long drawn = 0;
  bool pending = false;
  std::uint32_t pendingStart = 0;
  int pendingSlot = 14;
  // Drawn is one past the last offset painted, so the loop ends once the span is covered, or
  // earlier when an item is missing or unreadable.
  for (ULONG i = 0; drawn < frame; ++i) {
    ComPtr<IUnknown> item;
    if (bar->GetItem(i, &item) != S_OK || !item) break;
    ComPtr<IUsbPacket2> packet;
    if (FAILED(item->QueryInterface(IUsbPacket2::iid, packet.PutVoid()))) break;
    ULONG startAtom = kNoAtomIndex, endAtom = kNoAtomIndex;
    ULONGLONG s = 0, e = 0;
    if (FAILED(packet->GetTimes(&startAtom, &s, &endAtom, &e))) break;
    if (startAtom == kNoAtomIndex) {
      // With no start time here, the end of the packet held back cannot be told, so it is dropped.
      pending = false;
      continue;
    }
    const std::uint32_t so = static_cast<std::uint32_t>(s - start);
    if (pending) {
      p->FillRect({xOf(pendingStart), top, xOf(so), bottom}, Slot(pendingSlot).background);
      drawn = static_cast<long long>(so) + 1;
      pending = false;
    }
    const int slot = PacketColorSlot(packet.Get());
    if (endAtom != kNoAtomIndex) {
      const std::uint32_t eo = static_cast<std::uint32_t>(e - start);
      p->FillRect({xOf(so), top, xOf(eo), bottom}, Slot(slot).background);
      drawn = static_cast<long long>(eo) + 1;
    } else {
      pending = true;
      pendingStart = so;
      pendingSlot = slot;
    }
  }
  return S_OK;
}

HRESULT ImageBuilderBase::DrawSpeedLabel(IItemPainter* p, IItemImage* image) {
  ComPtr<IUsbSpeed> speed = ContentAs<IUsbSpeed>(image);
  if (!speed) return S_OK;
  const int value = speed->GetSpeed();
  const char* text = value == 2 ? "HS" : value == 1 ? "FS" : "LS";
  SelectFont(p, kFontLabel);
  // The colours tell the two labels apart: the bus speed is white on a strong colour, the target
  // speed dark on a pale one.
  if (image->GetKind() == kImageBusSpeedLabel) {
    p->SetTextColor(kWhite);
    p->SetBackColor(0x004040C0);
  } else {
    p->SetTextColor(0x00202080);
    p->SetBackColor(0x00FFC0C0);
  }
  p->DrawText(text, RectOf(image), kTextCenter | kLine);
  return S_OK;
}

// Recurses to the depth of the image tree. A parent is drawn first so that its children appear on
// top of it. A null painter is caught by Draw.
HRESULT DrawImageTree(IItemImageBuilder* builder, IItemPainter* painter, IItemImage* root) {
  if (!builder || !root) return E_POINTER;
  HRESULT hr = builder->Draw(painter, root);
  if (FAILED(hr)) return hr;
  ComPtr<IEnumItemImage> children;
  if (FAILED(hr = root->EnumChildren(&children))) return hr;
  for (;;) {
    ComPtr<IItemImage> child;
    // Anything but S_OK counts as the end of the children, so an enumerator that fails does not
    // make the walk fail.
    if (children->Next(1, &child, nullptr) != S_OK) break;
    if (FAILED(hr = DrawImageTree(builder, painter, child.Get()))) return hr;
  }
  return S_OK;
}
