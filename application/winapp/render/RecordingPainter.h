// A painter that draws nothing and writes down every call, one line each, for tests and for
// comparing two drawings. Text is measured in the cell of the selected font: each character one
// cell wide.
#pragma once

#include <string>
#include <vector>

#include "application/winapp/render/ItemPainter.h"

class RecordingPainter : public IItemPainter {
 public:
  struct TextCall {
    std::string text;
    ImageRect rect;  // for DrawTextRightAt: {x, y, x, y}
    unsigned format;
    int font;
    PaintColor textColor;
    PaintColor backColor;
    bool transparent;
    bool rightAt;
  };

  void SaveState() override;
  void RestoreState() override;
  void SelectFont(int kind, const wxFont* font, wxSize cell) override;
  void SetTextColor(PaintColor color) override;
  void SetBackColor(PaintColor color) override;
  void SetTransparent(bool transparent) override;
  void SetClip(const ImageRect& rect) override;
  void FillRect(const ImageRect& rect, PaintColor color) override;
  void Rectangle(const ImageRect& rect, PenKind pen, PaintColor fill) override;
  void Line(int x0, int y0, int x1, int y1, PenKind pen) override;
  wxSize TextExtent(const std::string& text) override;
  void DrawText(const std::string& text, const ImageRect& rect, unsigned format) override;
  void DrawTextRightAt(const std::string& text, int x, int y) override;
  void DrawImagePart(const wxImage& image, const ImageRect& source, int x, int y) override;

  // Every call in order, as text ("fill {0,0,10,16} FFC0C0", "text 'DATA0 ...' {..} left|vcenter").
  std::vector<std::string> log;
  std::vector<TextCall> texts;
  void Clear() {
    log.clear();
    texts.clear();
  }

 private:
  struct State {
    int font = 0;
    wxSize cell{0, 0};
    bool transparent = false;
  };
  State state_;
  std::vector<State> saved_;
  PaintColor text_ = 0;
  PaintColor back_ = 0xFFFFFF;
};

std::string FormatRect(const ImageRect& r);
