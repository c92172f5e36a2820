// Floating bars: small tool windows that float over the main window. A floating bar fades: while
// the mouse is away from it, it is translucent at the level the user picks with a fade slider, a
// thin vertical slider shown beside the bar while the mouse is over it.
//
// Translucency needs a compositing window system; where the toolkit says it cannot make a window
// translucent, bars stay opaque and the slider still keeps its value.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treelist.h>

#include <functional>
#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "platform/com/unknown.h"

class FadeSliderCtrl;

struct IFloatTrackBarSink : IUnknown {
  static constexpr IID iid = MakeGuid("0E6A3C55-7C1B-4F0E-9E0B-2B8F6D4C1A01");
  virtual bool OnValue(int value) = 0;

 protected:
  ~IFloatTrackBarSink() = default;
};

// Flag of ShowAt: x is the slider's right edge.
inline constexpr unsigned kShowAtRightEdge = 1;

struct IFloatTrackBar : IUnknown {
  static constexpr IID iid = MakeGuid("0E6A3C55-7C1B-4F0E-9E0B-2B8F6D4C1A02");
  virtual bool SetSink(IFloatTrackBarSink* sink) = 0;
  virtual bool SetPos(int value) = 0;
  // Top-left corner at (x, y) on the screen, shown without taking the focus.
  virtual bool ShowAt(wxWindow* after, int x, int y, unsigned flags) = 0;
  virtual bool Hide() = 0;
  // The range from first to second (inverted when second < first) in `steps` ticks; sizes the
  // slider for the screen.
  virtual bool SetRange(int first, int second, int steps) = 0;
  virtual bool SetEmphasis(bool on) = 0;
  // True while the thumb is dragged, else whether the screen point lies on the slider.
  virtual bool HitTest(int x, int y) = 0;
  // The current value to the sink; false without a sink.
  virtual bool FireValue() = 0;

 protected:
  ~IFloatTrackBar() = default;
};

// The slider's height for n steps on a screen of that height: the first of 20, 15, 12, 10, 8,
// 6, 5 pixels a step for which n steps stay under half the screen, else 5 a step.
int FloatTrackBarHeight(int steps, int screenHeight);
// The height of the screen the sliders are sized for (tests replace it; null restores the
// display's).
void SetScreenHeightSource(std::function<int()> source);

// Where the slider goes beside a bar: its top at the bar's top, its left edge at the bar's right
// edge unless the bar's right edge + 30 reaches the work area's right edge, then its right edge
// at the bar's left edge (flag kShowAtRightEdge).
struct SliderPlace {
  int x;
  int y;
  unsigned flags;
};
SliderPlace PlaceSliderBeside(const wxRect& bar, const wxRect& workArea);

// The slider window; the object lives while references or its window exist.
class FloatTrackBar : public RCObjectRootEx<RCObjectMultiThreadModel>, public IFloatTrackBar {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FloatTrackBar, IFloatTrackBar, IUnknown>::Find(this, iid); }
  bool Setup(wxWindow* const& owner);

  bool SetSink(IFloatTrackBarSink* sink) override;
  bool SetPos(int value) override;
  bool ShowAt(wxWindow* after, int x, int y, unsigned flags) override;
  bool Hide() override;
  bool SetRange(int first, int second, int steps) override;
  bool SetEmphasis(bool on) override;
  bool HitTest(int x, int y) override;
  bool FireValue() override;

  // For tests.
  wxFrame* Window() const { return frame_; }
  FadeSliderCtrl* Slider() const { return slider_; }
  int Value() const;
  bool Inverted() const { return inverted_; }
  bool Dragging() const { return dragging_; }

 protected:
  FloatTrackBar() = default;
  ~FloatTrackBar();

 private:
  void OnScroll(int type);
  int ToPosition(int value) const;

  wxFrame* frame_ = nullptr;
  FadeSliderCtrl* slider_ = nullptr;
  int thumbWidth_ = 10;
  int min_ = 0;
  int max_ = 100;
  bool inverted_ = false;
  bool emphasis_ = false;
  bool dragging_ = false;
  ComPtr<IFloatTrackBarSink> sink_;
};

// A new slider owned by the owner's window, with one reference for the caller.
bool CreateFloatTrackBar(wxWindow* owner, IFloatTrackBar** out);

// Keeps a bar at a screen point (inside the work area with the size it has then, its frame
// included) while it is being mapped and filled: a window manager places a new window by its own
// rules and adds its frame only then, and a bar grows as it fills. Asked again every tick until
// it stayed there for a few ticks, for two seconds at most; a bar found away from it while a
// mouse button is held is being moved by the user and is left where the user takes it.
class HeldPlacement {
 public:
  explicit HeldPlacement(wxTopLevelWindow* bar);
  ~HeldPlacement();
  HeldPlacement(const HeldPlacement&) = delete;
  HeldPlacement& operator=(const HeldPlacement&) = delete;
  void PlaceAt(const wxPoint& at);

 private:
  void OnTick();

  wxTopLevelWindow* bar_;
  wxTimer timer_;
  wxPoint at_;
  int ticks_ = 0;
  int held_ = 0;
};

// The base of every fading floating bar: a tool window over its owner frame.
class FloatBarBase : public wxFrame {
 public:
  static constexpr int kFadeCheckMs = 500;

  FloatBarBase(wxWindow* owner, IFloatTrackBar* slider, const wxString& title, const wxPoint& pos, const wxSize& size);
  ~FloatBarBase() override;

  // Translucent at alpha (0 to 255); false where the window system cannot.
  bool SetAlpha(int alpha);
  void SetFaded(bool faded);
  void PlaceSlider();
  virtual bool IsFadeLocked() { return false; }
  bool IsFaded() const { return faded_; }
  // The mouse moved over the bar: opaque, slider beside it, fade check every 500 ms.
  void OnRelayMouseMove();
  // The fade check of the timer.
  void CheckFade();
  // Relays the mouse moves of the window and its children to the bar.
  void RelayMouseMoves(wxWindow* window);
  IFloatTrackBar* Slider() const { return slider_.Get(); }
  bool FadeCheckRunning() const { return timer_.IsRunning(); }
  // Whether bars can be made translucent here (tests may say no).
  static bool IsLayeringAvailable();
  static void SetLayeringAvailable(int state);  // 1 yes, 0 no, -1 ask the window system

  // Screen points of the cursor (tests replace them; null restores the real one).
  static void SetCursorSource(std::function<wxPoint()> source);

  // Keeps the bar at `at` while it is being mapped and filled (see HeldPlacement).
  void PlaceAt(const wxPoint& at);

 protected:
  // Applies the slider's level through its sink once the bar exists.
  void ApplySliderLevel();
  bool placed_ = false;

 private:
  ComPtr<IFloatTrackBar> slider_;
  bool faded_ = false;
  wxTimer timer_;
  HeldPlacement placement_{this};
};

// Fade levels of the request-detail windows and of the information bars (5 to 255; a stored
// value outside that range reads as 255). The application sets them from the profile at start-up
// and writes them back at exit; the sliders change them.
int ClampFadeLevel(long stored);
int& FadeLevelForRequestWindows();
int& FadeLevelForInfoWindows();

// The device summary bar: a tree list of the descriptors of the device the focused log row
// belongs to, made once over the main frame and shown on demand.
class DeviceSummaryBar : public FloatBarBase {
 public:
  DeviceSummaryBar(wxWindow* frame, IFloatTrackBar* slider);
  wxTreeListCtrl* List() const { return list_; }
  bool Placed() const { return placed_; }

 private:
  wxTreeListCtrl* list_ = nullptr;
};

// The device-class list bar: the same list without rows and without fading.
class DeviceClassListBar : public wxFrame {
 public:
  explicit DeviceClassListBar(wxWindow* frame);
  wxTreeListCtrl* List() const { return list_; }
  // Keeps the bar at `at` while it is being mapped (see HeldPlacement).
  void PlaceAt(const wxPoint& at) { placement_.PlaceAt(at); }

 private:
  wxTreeListCtrl* list_ = nullptr;
  HeldPlacement placement_{this};
};

// The information bars' slider sink: the info fade level and the device summary bar's alpha.
IFloatTrackBarSink* FadeControlForInfoWnd();

bool CreateDeviceSummaryBar(wxWindow* frame);
// Closes the bar and releases its slider (at exit and between tests).
void DestroyDeviceSummaryBar();
DeviceSummaryBar* GetDeviceSummaryBar();
bool IsDeviceSummaryBarVisible();
void ShowDeviceSummaryBar(bool show);
// Puts the bar beside the view on its first showing; later showings keep where the user put it.
void PlaceDeviceSummaryBar(const wxRect& view);
void ClearDeviceSummary();
bool AddDeviceSummaryItem(int level, const char* name, const char* value);
// Expands every row; the columns take the width of their texts and the bar grows (within the
// work area) until it shows them. The bar moves only where its growth takes it past an edge of
// the work area that it was inside of: a bar the user put partly off the screen stays there.
void ExpandDeviceSummary();
// Makes the device-class list bar over the frame, held at the screen's point (25, 15).
DeviceClassListBar* CreateDeviceClassListBar(wxWindow* frame);

// The texts of the bars' columns and title.
inline constexpr unsigned kIdsDetailName = 62441;
inline constexpr unsigned kIdsDetailValue = 62442;
inline constexpr unsigned kIdsDeviceSummaryTitle = 62450;
inline constexpr unsigned kRowIconsBitmap = 206;
inline constexpr unsigned kSliderThumbBitmap = 329;
inline constexpr const char* kNoDeviceInformation = "No device information";

// The work area (the screen without panels) of the display showing the window, or of the first
// display.
wxRect WorkAreaOf(wxWindow* window);

// Sizing and placing a bar after its list's content. Both columns of the list as wide as their
// texts (the name column with the expander and the icon of each level), each at most its cap;
// the widths set (the toolkit reports a column's new width only once it has been laid out). The
// rows shown are those whose every parent is expanded.
struct ListFit {
  int name = 0;
  int value = 0;
  int shownRows = 0;
};
ListFit FitTreeListColumns(wxTreeListCtrl* list, int nameCap, int valueCap);
// The outer size of a bar that shows its list's columns of the fitted widths whole and its shown
// rows (up to two thirds of the work area's height), at least `atLeast`, at most the work area.
wxSize BarSizeForList(wxWindow* bar, wxTreeListCtrl* list, const ListFit& fit, const wxSize& atLeast,
                      const wxRect& workArea);
// The rectangle moved (not resized, unless larger than the work area) into the work area.
wxRect KeepInside(const wxRect& rect, const wxRect& workArea);
// Where a bar of that size goes beside a view (screen rectangles): its top at the view's top,
// left of the view's right edge just outside it, moved inside the work area where it would
// leave it.
wxPoint PlaceBarBeside(const wxRect& view, const wxSize& bar, const wxRect& workArea);

// The ground of the bars' lists: the tooltip background where text stays readable on it.
wxColour InfoBackground();
// The row icons of the bars' tree lists (bitmap 206, 16-pixel cells, magenta transparent).
wxVector<wxBitmapBundle> RowIconBundles();
