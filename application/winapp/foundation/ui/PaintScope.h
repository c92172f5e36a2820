// Marks where a thread draws. A window toolkit cannot repaint from inside its own draw, and a
// nested draw re-enters the one that runs: nothing reached from a drawing may run a modal loop.
// Code that can be reached from one (a description run while a row is drawn) asks IsPainting
// and brings its windows up once the drawing is over.
#pragma once

class PaintScope {
 public:
  PaintScope();
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
};

// True while a PaintScope of this thread exists.
bool IsPainting();
