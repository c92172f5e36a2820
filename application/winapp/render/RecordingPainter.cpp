/*
 * Turns painting calls into text lines in `log` and text calls into records in `texts`, with no
 * drawing surface behind them. Selecting a font, clipping and drawing add a line at once. Colours,
 * transparency and save or restore add none: they change members that later text calls read, so a
 * text record shows the settings in force when it was made.
 */
#include "application/winapp/render/RecordingPainter.h"

#include <cstdio>

namespace {

// Keeps the low 24 bits, padded to six digits: 0xFF gives "0000FF".
std::string Hex(PaintColor c) {
  char b[16];
  std::snprintf(b, sizeof b, "%06X", c & 0xFFFFFF);
  return b;
}

std::string Flags(unsigned f) {
  // Centre wins when both the centre and right bits are set; "left" stands for neither.
  std::string s = (f & kTextCenter) ? "center" : (f & kTextRight) ? "right" : "left";
  if (f & kTextVCenter) s += "|vcenter";
  if (f & kTextSingleLine) s += "|single";
  if (f & kTextEndEllipsis) s += "|ellipsis";
  if (f & kTextNoPrefix) s += "|noprefix";
  return s;
}

// Characters, not bytes, of a UTF-8 text.
int Characters(const std::string& text) {
  int n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 count
  // as one character.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string FormatRect(const ImageRect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// Covers font, cell and transparency. The text and back colours lie outside `State`, so a colour
// set after the save outlasts the restore.
void RecordingPainter::SaveState() { saved_.push_back(state_); }

void RecordingPainter::RestoreState() {
  // A restore without a matching save leaves the current state as it is.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

// The font object is ignored; measuring rests on `cell` alone, and until a first selection extents
// are zero.
void RecordingPainter::SelectFont(int kind, const wxFont*, wxSize cell) {
  state_.font = kind;
  state_.cell = cell;
  log.push_back("font " + std::to_string(kind));
}

void RecordingPainter::SetTextColor(PaintColor color) { text_ = color; }
void RecordingPainter::SetBackColor(PaintColor color) { back_ = color; }

void RecordingPainter::SetTransparent(bool transparent) { state_.transparent = transparent; }

void RecordingPainter::SetClip(const ImageRect& rect) { log.push_back("clip " + FormatRect(rect)); }

void RecordingPainter::FillRect(const ImageRect& rect, PaintColor color) {
  log.push_back("fill " + FormatRect(rect) + " " + Hex(color));
}

void RecordingPainter::Rectangle(const ImageRect& rect, PenKind pen, PaintColor fill) {
  log.push_back("rectangle " + FormatRect(rect) + (pen == PenKind::Black ? " black " : " shadow ") + Hex(fill));
}

void RecordingPainter::Line(int x0, int y0, int x1, int y1, PenKind pen) {
  log.push_back("line (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(x1) + "," +
                std::to_string(y1) + ")" + (pen == PenKind::Black ? " black" : " shadow"));
}

wxSize RecordingPainter::TextExtent(const std::string& text) {
  // A cell of 8 by 16 gives "DATA0" 40 by 16; the height stays one cell even for text with line
  // breaks.
  return wxSize(state_.cell.x * Characters(text), state_.cell.y);
}

void RecordingPainter::DrawText(const std::string& text, const ImageRect& rect, unsigned format) {
  texts.push_back({text, rect, format, state_.font, text_, back_, state_.transparent, false});
  log.push_back("text '" + text + "' " + FormatRect(rect) + " " + Flags(format) + " " + Hex(text_) + "/" +
                (state_.transparent ? std::string("none") : Hex(back_)));
}

void RecordingPainter::DrawTextRightAt(const std::string& text, int x, int y) {
  // The point becomes an empty rectangle. Font and colours are kept here but not in the log line,
  // so a comparison of logs alone does not see them.
  texts.push_back({text, {x, y, x, y}, kTextRight, state_.font, text_, back_, state_.transparent, true});
  log.push_back("text-right '" + text + "' (" + std::to_string(x) + "," + std::to_string(y) + ")");
}

void RecordingPainter::DrawImagePart(const wxImage& image, const ImageRect& source, int x, int y) {
  log.push_back("image " + std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight()) + " " +
                FormatRect(source) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")");
}
