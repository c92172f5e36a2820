// The anchor layout of resizable dialogs and the small control helpers the dialogs and pages
// share.
//
// A dialog attaches its layout once its controls exist; the layout records the dialog's client
// size and each registered child's four margins to the dialog's edges. Each child carries a
// `LayoutAnchor`: four ratios telling how its right edge, bottom edge, left edge and top edge
// follow the growth of the dialog. On every size event `Resize` places all children from those
// margins and ratios (no sizers are involved).
#pragma once

#include <wx/gdicmn.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/com/types.h"

class wxButton;

// numerator / denominator of the size change that an edge follows; numerator = denominator:
// the edge keeps its distance to the far side; numerator 0: it keeps its near margin.
struct LayoutEdge {
  std::uint8_t num = 0;
  std::uint8_t den = 1;
};

// In this order: right edge (width growth), bottom edge (height growth), left edge (x move),
// top edge (y move).
struct LayoutAnchor {
  LayoutEdge width, height, x, y;
};

inline constexpr LayoutEdge LayoutEdgeStay{0, 1};
inline constexpr LayoutEdge LayoutEdgeFollow{1, 1};
inline constexpr LayoutEdge RatioNone = LayoutEdgeStay;
inline constexpr LayoutEdge RatioFull = LayoutEdgeFollow;

inline constexpr LayoutAnchor AnchorFixed{RatioNone, RatioNone, RatioNone, RatioNone};
inline constexpr LayoutAnchor AnchorStretchX{RatioFull, RatioNone, RatioNone, RatioNone};
inline constexpr LayoutAnchor AnchorStretchY{RatioNone, RatioFull, RatioNone, RatioNone};
inline constexpr LayoutAnchor AnchorStretchXY{RatioFull, RatioFull, RatioNone, RatioNone};
inline constexpr LayoutAnchor AnchorMoveX{RatioNone, RatioNone, RatioFull, RatioNone};
inline constexpr LayoutAnchor AnchorMoveY{RatioNone, RatioNone, RatioNone, RatioFull};
inline constexpr LayoutAnchor AnchorMoveXY{RatioNone, RatioNone, RatioFull, RatioFull};

// Per edge the given anchor's ratio when its numerator is not 0, else the default's. Answers out.
LayoutAnchor* MergeLayoutAnchor(LayoutAnchor* out, const LayoutAnchor& given, const LayoutAnchor& def);

// A child's distances to the dialog's edges when it was registered.
struct LayoutMargins {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// Where a child goes when the dialog, attached at `initial` size, now has `now` size: the
// rectangle in the dialog's client coordinates. Products are formed first and divided as
// signed 32-bit integers, truncating toward zero.
wxRect ComputeAnchoredRect(const LayoutAnchor& anchor, const LayoutMargins& margins, wxSize initial, wxSize now);

class DialogLayout {
 public:
  DialogLayout() = default;
  DialogLayout(const DialogLayout&) = delete;
  DialogLayout& operator=(const DialogLayout&) = delete;

  // Remembers the dialog and its client size and registers every child window with a fixed
  // control id (not an automatically assigned one) with the default anchor.
  void Attach(wxWindow* dialog, const LayoutAnchor& defaultAnchor);
  // A registered child gets the anchor and keeps its margins; another one is registered.
  void SetAnchor(wxWindow* child, const LayoutAnchor& anchor);
  // Registers the child with the anchor and its margins as they are now.
  void AddControl(wxWindow* child, const LayoutAnchor& anchor);
  // Places every registered child for the dialog's present size. Nothing before Attach.
  void Resize();

  bool IsAttached() const { return dialog_ != nullptr; }
  wxSize InitialSize() const { return initial_; }
  // The anchor of a registered child; null when it is not registered.
  const LayoutAnchor* AnchorOf(const wxWindow* child) const;

 private:
  struct Entry {
    wxWindow* window;
    LayoutAnchor anchor;
    LayoutMargins margins;
  };
  wxWindow* dialog_ = nullptr;
  wxSize initial_{0, 0};
  std::vector<Entry> entries_;
};

// ---- Control helpers by control id ----

using IdPair = std::pair<int, int>;

// The first pair holding the clicked id: when that check box is checked the other one of the
// pair is unchecked. An id in no pair does nothing.
void SetRadioPairExclusive(wxWindow* dialog, int clickedId, std::span<const IdPair> pairs);
// Each control's label from the string table: {control id, string id}.
void SetDlgItemTextsFromStringTable(wxWindow* dialog, std::span<const std::pair<int, UINT>> table);
void SetDlgItemsEnabled(wxWindow* dialog, std::span<const int> ids, bool enable);
void SetDlgItemEnabled(wxWindow* dialog, int id, bool enable);
// Enables or disables the window and every sibling that follows it.
void EnableWindowChain(wxWindow* window, bool enable);
// Shows or hides each control; with labels also the sibling just before each control.
void ShowDlgItems(wxWindow* dialog, std::span<const int> ids, bool show, bool withLabels);
void CheckDlgItems(wxWindow* dialog, std::span<const int> ids, bool check);
bool IsDlgItemChecked(wxWindow* dialog, int id);
void ShowWindows(std::span<wxWindow* const> windows, bool show);
// Enter (or the keypad's Enter) without modifiers anywhere in the dialog calls ok, unless a button
// has the focus (Enter presses that button): a list would otherwise take the key for itself.
void BindEnterAsOk(wxWindow* dialog, std::function<void()> ok);
// The other child whose bottom-centre point lies nearest the control's top-centre point; null
// when flags bit 0 is clear or the control does not exist.
wxWindow* FindNearestLabelAbove(wxWindow* dialog, int id, unsigned flags);
// A push button of the given size, wider when its label (the stock label when empty) needs more
// room, as a translation longer than the layout's English text does.
wxButton* CreateButtonAtLeast(wxWindow* parent, int id, const wxString& label, wxPoint position, wxSize least);

// ---- Dialog templates ----

// Makes the window of a template number as a child (or top-level window) of the parent.
using DialogTemplateFactory = std::function<wxWindow*(wxWindow* parent)>;
// Registers a template's factory (replacing one registered before).
void RegisterDialogTemplate(UINT templateId, DialogTemplateFactory factory);
bool HasDialogTemplate(UINT templateId);
// Creates the template's window without a parent and without showing it, measures it and
// destroys it; wxDefaultSize when there is no such template.
wxSize GetDialogTemplateSize(UINT templateId);
