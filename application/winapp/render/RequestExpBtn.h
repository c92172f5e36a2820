// The expand buttons of a log view: small button windows laid over the expand boxes of request
// rows. During each layout pass the image builder registers one button per box (through the
// assigner face of a button set); committing the set matches its buttons to windows. A button
// that stays at the same rectangle keeps its window, windows no longer needed are hidden and
// pooled, and new windows are made only when the pool is empty. All windows of a pass move in
// one batch (the parent is frozen while they are placed).
//
// Control ids come from the range the view routes to its expand-button handler; a window keeps
// its id for its whole life, so pooled windows hand their ids on when they are used again.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

#include <map>
#include <memory>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/ui/ImageButtons.h"
#include "application/winapp/render/RequestExpBtnAssigner.h"
#include "platform/com/comptr.h"

inline constexpr int kFirstExpandButtonId = 57088;  // 0xDF00
inline constexpr int kLastExpandButtonId = 57343;
inline constexpr UINT kExpandButtonUpBitmap = 203;
// The control id of a button command that the toolkit reports with the folded id.
int ExpandButtonControlId(int toolkitId);
inline constexpr UINT kExpandButtonDownBitmap = 204;

// Rectangles as map keys: by left, then top, right, bottom.
struct ImageRectLess {
  bool operator()(const ImageRect& a, const ImageRect& b) const;
};

// One button window: draws bitmap 203 (204 while pressed) centred and sends a button command
// with its id to its parent when clicked.
class RequestExpBtnWnd : public wxWindow {
 public:
  // The window's toolkit id is the control id folded as command ids are (ControlId() gives the
  // control id back).
  RequestExpBtnWnd(wxWindow* parent, int controlId);
  int ControlId() const { return controlId_; }
  // Placed at the rectangle (right and bottom inclusive) and shown.
  void MoveTo(const ImageRect& rect);
  void HideButton() { Hide(); }
  bool IsPressed() const { return mouse_.IsPressed(); }

 private:
  void OnPaint();
  int controlId_;
  wxBitmap up_;
  wxBitmap down_;
  PushButtonMouse mouse_;
};

// The windows of the buttons: a map of the pass under way, the map of the previous pass and the
// pool of idle windows.
class RequestExpBtnWndManager {
 public:
  explicit RequestExpBtnWndManager(wxWindow* parent) : parent_(parent) {}

  // Starts a pass: the current map becomes the previous one.
  void BeginPass();
  // The window for a rectangle: the previous pass's window at exactly that rectangle, else the
  // last pooled window, else a new one; 0 when no window can be made.
  int AssignId(const ImageRect& rect);
  // Places the current map's windows, hides and pools those left in the previous map.
  void EndPass();
  // The pass is given up: the windows placed so far go back to where they were.
  void CancelPass();
  void OffsetButtons(int dx, int dy);

  // For tests.
  std::size_t PoolSize() const { return pool_.size(); }
  int WindowsMade() const { return nextId_ - kFirstExpandButtonId; }
  RequestExpBtnWnd* WindowAt(const ImageRect& rect) const;
  // Ids made after the last in the range fail (for tests that exhaust the range).
  void SetNextId(int id) { nextId_ = id; }

 private:
  using Map = std::map<ImageRect, RequestExpBtnWnd*, ImageRectLess>;
  wxWindow* parent_;
  Map current_;
  Map previous_;
  std::vector<RequestExpBtnWnd*> pool_;
  int nextId_ = kFirstExpandButtonId;
};

// The buttons of one layout pass in the order they were added, and the ids their windows got.
struct IRequestExpBtnSet : IUnknown {
  static constexpr IID iid = MakeGuid("4CFF6F0C-D52C-4DD7-B27C-447F2DB43193");
  // Gives every button a window of the pass; false when one could not get one (the remaining
  // buttons are still assigned).
  virtual bool AssignWindows(RequestExpBtnWndManager* pass) = 0;
  virtual bool Clear() = 0;
  // The button of a control id: its key (new reference) and its current rectangle.
  virtual bool FindButton(int id, IUnknown** key, ImageRect* rect) = 0;

 protected:
  ~IRequestExpBtnSet() = default;
};

class RequestExpBtn2 : public RCObjectRootEx<RCObjectMultiThreadModel>, public IRequestExpBtn {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<RequestExpBtn2, IRequestExpBtn, IUnknown>::Find(this, iid); }
  bool Setup(IRect* const& rect) {
    rect_ = rect;
    return rect != nullptr;
  }
  bool GetRect(ImageRect* out) override;

 protected:
  RequestExpBtn2() = default;
  ~RequestExpBtn2() = default;

 private:
  ComPtr<IRect> rect_;
};

class RequestExpBtnSet : public RCObjectRootEx<RCObjectMultiThreadModel>,
                         public IRequestExpBtnSet,
                         public IRequestExpBtnAssigner2 {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid);

  bool AssignWindows(RequestExpBtnWndManager* pass) override;
  bool Clear() override;
  bool FindButton(int id, IUnknown** key, ImageRect* rect) override;
  bool AddButton(IUnknown* key, IRect* rect, IRequestExpBtn** out) override;

  std::size_t Count() const { return buttons_.size(); }

 protected:
  RequestExpBtnSet() = default;
  ~RequestExpBtnSet() = default;

 private:
  struct Button {
    ComPtr<IUnknown> key;
    ComPtr<IRequestExpBtn> button;
  };
  std::vector<Button> buttons_;
  std::map<int, std::size_t> ids_;
};

// The expand buttons of one view.
class RequestExpBtnManager {
 public:
  explicit RequestExpBtnManager(wxWindow* parent) : windows_(parent) {}

  // A new empty set, handed out by its assigner face.
  bool CreateAssigner(IRequestExpBtnAssigner2** out);
  // Matches the set's buttons to windows; when one cannot get a window the pass is given up
  // and the last good set stays. False only for a set that is not a button set.
  bool Commit(IUnknown* set);
  // False before the first successful commit and for ids the current set does not know.
  bool FindButton(int id, IUnknown** key, ImageRect* rect);
  bool OffsetButtons(int dx, int dy);

  RequestExpBtnWndManager& Windows() { return windows_; }
  bool HasCurrentSet() const { return static_cast<bool>(current_); }

 private:
  RequestExpBtnWndManager windows_;
  ComPtr<IRequestExpBtnSet> current_;
};
