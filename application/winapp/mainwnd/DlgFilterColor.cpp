/*
 * Runs the display settings sheet: four pages of controls over a live sample, working on its own
 * copy of the settings. SetSettings fills that copy and the controls, the handlers write each edit
 * back to it, and GetSettings assembles the result for the sample, the saved defaults and the
 * caller. The address and endpoint bitmap lives in texts_, not in filter_, and changes only when
 * the texts parse or the detail grid is accepted. OK and the save-as-default button both refuse to
 * close the sheet while a typed text does not parse.
 */
#include "application/winapp/mainwnd/DlgFilterColor.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/colordlg.h>
#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <utility>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/SizeGrip.h"
#include "application/winapp/foundation/ui/TextCheck.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/FilteringSample.h"
#include "platform/win/profile/profile.h"

using namespace displaysettings;

namespace {

// Stand in for the message box, the colour dialog and the detail grid while they are set; an empty
// function brings the real window back. They are shared by all instances of the dialog.
std::function<void(UINT)> g_messageHook;
std::function<bool(ColorRef*)> g_colourChooser;
std::function<bool(AddrEndpBitmap*)> g_detailChooser;

// Red goes in the lowest byte, as in a Windows COLORREF: red 255, green 128, blue 0 gives
// 0x0080FF. The order is the reverse of the usual RRGGBB notation.
ColorRef FromColour(const wxColour& c) { return c.Red() | c.Green() << 8 | c.Blue() << 16; }

// Texts of the sheet.
enum : UINT {
  kIdsTitle = 64430, kIdsSaveDefault = 64437, kIdsAlsoSaveDefault = 64438, kIdsTextColourTip = 64439,
  kIdsBackgroundColourTip = 64440, kIdsFirstMethod = 64441,  // then one text for each of the three methods
  kIdsFilterPage = 62393, kIdsFontPage = 62394, kIdsColorPage = 62395, kIdsAdvancedPage = 62396,
  kIdsAddresses = 63136, kIdsEndpoints = 63137, kIdsDetails = 63138,
};

// Ties a check box to the settings field it edits. Building, loading and reading back all walk the
// same table, and filterChecks_ is indexed in parallel with it, so a new row needs room in that
// array too.
struct FilterCheck {
  int id;
  std::uint32_t ViewFilterSettings::*field;
  UINT label;
};
constexpr FilterCheck kFilterChecks[] = {
    {CDlgFilterColor::kIdHideIdleSof, &ViewFilterSettings::HideIdleSOF, 64431},
    {CDlgFilterColor::kIdHideInNak, &ViewFilterSettings::HideInNakTransaction, 64432},
    {CDlgFilterColor::kIdHideOutSetupNak, &ViewFilterSettings::HideOutSetupNakTransaction, 64433},
    {CDlgFilterColor::kIdHidePingNak, &ViewFilterSettings::HidePingNakTransaction, 64434},
    {CDlgFilterColor::kIdReduceNak, &ViewFilterSettings::ReduceRepeatingNak, 64435},
    {CDlgFilterColor::kIdSetupOnly, &ViewFilterSettings::ShowSetupOnly, 64436},
};

// The drag cursors: a square of the source colour, and for the copy cursor a second square of the
// target colour beside it; hot spot (10, 10).
wxCursor MakeDragCursor(bool twoColours, ColorRef first, ColorRef second) {
  wxImage image(32, 32);
  image.InitAlpha();
  // InitAlpha makes the image opaque, so every pixel is cleared first and only the squares become
  // visible again.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) image.SetAlpha(x, y, 0);
  const auto square = [&](int x0, int y0, ColorRef c) {
    const wxColour colour = ToColour(c);
    for (int y = y0; y < y0 + 12; ++y)
      for (int x = x0; x < x0 + 12; ++x) {
        // The outermost pixels of the 12 by 12 square are black, so that a white or pale colour
        // still shows against the window.
        const bool edge = y == y0 || x == x0 || y == y0 + 11 || x == x0 + 11;
        image.SetRGB(x, y, edge ? 0 : colour.Red(), edge ? 0 : colour.Green(), edge ? 0 : colour.Blue());
        image.SetAlpha(x, y, 255);
      }
  };
  square(4, 4, first);
  // The squares cover 4 to 15 both ways, and 18 to 29 across by 14 to 25 down: they do not overlap
  // and both fit in the 32 pixels. The hot spot lies inside the first one.
  if (twoColours) square(18, 14, second);
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 10);
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 10);
  return wxCursor(image);
}

// The first control in tab order under `parent` that can take the focus, or null.
wxWindow* FirstTabStop(wxWindow* parent) {
  // Walks depth first in the order of creation, which is the tab order. A hidden or disabled child
  // is skipped with all it contains, and a child with children of its own is only searched, never
  // returned itself.
  for (wxWindow* child : parent->GetChildren()) {
    if (!child->IsShown() || !child->IsEnabled()) continue;
    if (child->GetChildren().empty()) {
      if (child->AcceptsFocusFromKeyboard()) return child;
    } else if (wxWindow* inner = FirstTabStop(child)) {
      return inner;
    }
  }
  return nullptr;
}

}  // namespace

void CDlgFilterColor::SetMessageHook(std::function<void(UINT)> hook) { g_messageHook = std::move(hook); }
void CDlgFilterColor::SetColourChooser(std::function<bool(ColorRef*)> chooser) { g_colourChooser = std::move(chooser); }
void CDlgFilterColor::SetDetailChooser(std::function<bool(AddrEndpBitmap*)> chooser) {
  g_detailChooser = std::move(chooser);
}

CDlgFilterColor::CDlgFilterColor(wxWindow* parent, UsbDB::IUsbDataBase* database, const std::array<int, 8>& widths)
    : wxDialog(parent, wxID_ANY, ResourceWxText(kIdsTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  tabs_ = new wxNotebook(this, kIdTabs);
  tabs_->AddPage(BuildFilterPage(tabs_), ResourceWxText(kIdsFilterPage));
  tabs_->AddPage(BuildFontPage(tabs_), ResourceWxText(kIdsFontPage));
  tabs_->AddPage(BuildColorPage(tabs_), ResourceWxText(kIdsColorPage));
  tabs_->AddPage(BuildAdvancedPage(tabs_), ResourceWxText(kIdsAdvancedPage));
  top->Add(tabs_, 0, wxEXPAND | wxALL, 6);
  // The sample gets its settings through this callback, reading the dialog's members at the time
  // of the call, so unsaved edits show in it. The callback holds `this` and must not outlive the
  // dialog.
  sample_ = new CFilteringSample(this, kIdPreview, database, widths,
                                 [this](ViewDisplaySettings* settings) { GetSettings(settings); });
  sample_->SetMinSize(wxSize(720, 220));
  previewArea_ = sample_;
  preview_ = [this](bool refilter) { sample_->Rebuild(refilter); };
  // Only the preview has a stretch factor, so extra height goes to it while the notebook keeps its
  // own.
  top->Add(previewArea_, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* saveDefault = new wxButton(this, kIdSaveDefault, ResourceWxText(kIdsSaveDefault));
  buttons->Add(saveDefault, 0, wxRIGHT, 8);
  alsoDefault_ = new wxCheckBox(this, kIdAlsoSaveDefault, ResourceWxText(kIdsAlsoSaveDefault));
  buttons->Add(alsoDefault_, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  auto* ok = new wxButton(this, wxID_OK);
  ok->SetDefault();
  buttons->Add(ok, 0, wxRIGHT, 4);
  buttons->Add(new wxButton(this, wxID_CANCEL), 0);
  const wxSize grip = ::SizeGrip::DefaultSize();
  buttons->AddSpacer(std::max(0, grip.x - 6));  // the grip keeps clear of Cancel
  top->Add(buttons, 0, wxEXPAND | wxALL, 6);
  SetSizerAndFit(top);
  // The fitted size becomes the smallest one, so resizing cannot squeeze the controls below their
  // layout.
  SetMinSize(GetSize());
  grip_ = new ::SizeGrip(this);
  PlaceSizeGrip();
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();  // the sizer lays the controls out
    PlaceSizeGrip();
  });

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
  saveDefault->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveAsDefault(); });
  // Ctrl+Tab anywhere in the sheet moves to the next page, from the last to the first.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_TAB && e.ControlDown()) {
      // With four pages, page 3 leads to (3 + 1) % 4 = 0. Returning without Skip keeps the key
      // from the focused control and from the notebook's own handling.
      ShowPage((CurrentPage() + 1) % static_cast<int>(tabs_->GetPageCount()));
      return;
    }
    e.Skip();
  });
}

CDlgFilterColor::~CDlgFilterColor() = default;

// Lays out the two texts with their Show/Hide pairs, the detail button and the check boxes. Column
// 1 holds the edits and is the one that grows.
wxPanel* CDlgFilterColor::BuildFilterPage(wxNotebook* tabs) {
  auto* page = new wxPanel(tabs);
  auto* s = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(4, 4, 8);
  grid->AddGrowableCol(1);
  // The controls are made in the order they are laid out: Tab walks them in that order, each
  // edit followed by its own Show/Hide pair.
  const int pairIds[4] = {kIdAddressPair0, kIdAddressPair1, kIdEndpointPair0, kIdEndpointPair1};
  wxTextCtrl** edits[2] = {&address_, &endpoint_};
  const int editIds[2] = {kIdAddressText, kIdEndpointText};
  const UINT captions[2] = {kIdsAddresses, kIdsEndpoints};
  for (int row = 0; row < 2; ++row) {
    grid->Add(new wxStaticText(page, wxID_ANY, ResourceWxText(captions[row])), 0, wxALIGN_CENTER_VERTICAL);
    *edits[row] = new wxTextCtrl(page, editIds[row]);
    KeepOneLine(*edits[row]);
    grid->Add(*edits[row], 1, wxEXPAND);
    // Row 0 takes pairs_[0] and [1], row 1 takes [2] and [3]; the even index is Show, the odd one
    // Hide. ShowPairs and OnPairClicked rely on this order.
    for (int i = 2 * row; i < 2 * row + 2; ++i) {
      pairs_[i] = new wxCheckBox(page, pairIds[i], ResourceWxText(i % 2 == 0 ? 64418 : 64419));
      pairs_[i]->Bind(wxEVT_CHECKBOX, [this, id = pairIds[i]](wxCommandEvent&) { OnPairClicked(id); });
      grid->Add(pairs_[i], 0, wxALIGN_CENTER_VERTICAL);
    }
  }
  address_->SetToolTip(ResourceWxText(62786));
  endpoint_->SetToolTip(ResourceWxText(62787));
  s->Add(grid, 0, wxEXPAND | wxALL, 6);
  auto* detail = new wxButton(page, kIdAddrEndpDetail, ResourceWxText(kIdsDetails));
  detail->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddrEndpDetail(); });
  s->Add(detail, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  for (std::size_t i = 0; i < std::size(kFilterChecks); ++i) {
    filterChecks_[i] = new wxCheckBox(page, kFilterChecks[i].id, ResourceWxText(kFilterChecks[i].label));
    s->Add(filterChecks_[i], 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    // A check box passes false so that the texts are not taken as typed: a bitmap shown as "---"
    // must survive a click here.
    filterChecks_[i]->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnFilterChanged(false); });
  }
  address_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    e.Skip();  // the one-line check of the edit hears it too
    OnFilterChanged(true);
  });
  endpoint_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    e.Skip();  // the one-line check of the edit hears it too
    OnFilterChanged(true);
  });
  page->SetSizer(s);
  return page;
}

wxPanel* CDlgFilterColor::BuildFontPage(wxNotebook* tabs) {
  auto* page = new wxPanel(tabs);
  auto* s = new wxBoxSizer(wxHORIZONTAL);
  // Only fixed-width faces are asked for. Names beginning with "@", the Windows variants for
  // vertical writing, are left out below.
  wxArrayString names = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
  names.Sort();
  for (const wxString& n : names)
    if (!n.StartsWith("@")) faceNames_.push_back(n.utf8_string());
  faces_ = new wxListBox(page, kIdFaces, wxDefaultPosition, wxSize(300, 180));
  // The rows are added in the order of faceNames_, because OnFontChanged uses the selected row as
  // an index into it. The list must therefore stay unsorted by the control; the same holds for the
  // sizes and PointSizes().
  for (const std::string& n : faceNames_) faces_->Append(wxString::FromUTF8(n));
  sizes_ = new wxListBox(page, kIdSizes, wxDefaultPosition, wxSize(80, 180));
  for (int p : PointSizes()) sizes_->Append(std::to_string(p));
  s->Add(faces_, 1, wxEXPAND | wxALL, 6);
  s->Add(sizes_, 0, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 6);
  BindFontList(faces_, &facePicked_);
  BindFontList(sizes_, &sizePicked_);
  page->SetSizer(s);
  return page;
}

// `picked` points to the flag of this one list and is kept by the handlers, so it has to live as
// long as the list does. LoadControls clears both flags again.
void CDlgFilterColor::BindFontList(wxListBox* list, bool* picked) {
  // A list that gets the focus with nothing selected (a face or size it does not offer) has its
  // first row selected by the toolkit; only a selection the user makes in the list with a key or
  // the mouse is a choice, anything before that is undone and the value kept.
  list->Bind(wxEVT_KEY_DOWN, [picked](wxKeyEvent& e) {
    // Keys that leave the list or close the sheet pick nothing.
    const int key = e.GetKeyCode();
    if (key != WXK_TAB && key != WXK_ESCAPE && key != WXK_RETURN && key != WXK_NUMPAD_ENTER) *picked = true;
    // Without Skip the list would never see the key and could not move its selection.
    e.Skip();
  });
  list->Bind(wxEVT_LEFT_DOWN, [picked](wxMouseEvent& e) {
    *picked = true;
    e.Skip();
  });
  list->Bind(wxEVT_LISTBOX, [this, list, picked](wxCommandEvent&) {
    if (!*picked) {
      // Setting the selection from code sends no list event, so this does not call the handler
      // again.
      list->SetSelection(wxNOT_FOUND);
      return;
    }
    OnFontChanged();
  });
}

wxPanel* CDlgFilterColor::BuildColorPage(wxNotebook* tabs) {
  auto* page = new wxPanel(tabs);
  // Each item fills four cells (name, text swatch, background swatch, spacer), so eight columns
  // put two items on a row.
  auto* grid = new wxFlexGridSizer(8, 4, 10);
  for (int i = 0; i < kColorItems; ++i) {
    grid->Add(new wxStaticText(page, wxID_ANY, kColorItemNames[i]), 0, wxALIGN_CENTER_VERTICAL);
    for (int side = 0; side < 2; ++side) {
      auto* swatch = new wxWindow(page, SwatchId(i, side), wxDefaultPosition, wxSize(28, 18));
      swatch->SetToolTip(ResourceWxText(side == 0 ? kIdsTextColourTip : kIdsBackgroundColourTip));
      swatch->Bind(wxEVT_PAINT, [this, swatch](wxPaintEvent&) {
        wxPaintDC dc(swatch);
        dc.SetPen(*wxBLACK_PEN);
        dc.SetBrush(wxBrush(ToColour(SwatchColor(swatch->GetId()))));
        const wxSize size = swatch->GetClientSize();
        dc.DrawRectangle(0, 0, size.x, size.y);
      });
      // The press only starts a drag; what it does is decided on release. A plain click is a drag
      // that ends on its own swatch, which opens the colour choice.
      swatch->Bind(wxEVT_LEFT_DOWN, [this, swatch](wxMouseEvent& e) { BeginSwatchDrag(swatch, e.GetPosition()); });
      swatch->Bind(wxEVT_MOTION, [this, swatch](wxMouseEvent& e) {
        if (!dragSource_ || !swatch->HasCapture()) return;
        const wxPoint p = e.GetPosition();
        // The cursor changes only once the pointer is more than 5 pixels away on either axis, so a
        // slightly shaky click does not flicker. The release does not look at this distance.
        if (std::abs(p.x - dragStart_.x) <= 5 && std::abs(p.y - dragStart_.y) <= 5) return;
        // The source swatch holds the mouse capture and gets the events even when the pointer is
        // elsewhere, so the window beneath has to be looked up by screen position.
        wxWindow* under = wxFindWindowAtPoint(swatch->ClientToScreen(p));
        // Off the swatches the source stands in as its own target, and the two-colour cursor shows
        // the same colour twice.
        const int target = under && under->GetId() >= SwatchId(0, 0) && under->GetId() <= SwatchId(kColorItems - 1, 1)
                               ? under->GetId()
                               : dragSource_;
        swatch->SetCursor(e.ControlDown() ? MakeDragCursor(true, SwatchColor(dragSource_), SwatchColor(target))
                                          : MakeDragCursor(false, SwatchColor(dragSource_), 0));
      });
      swatch->Bind(wxEVT_LEFT_UP, [this, swatch](wxMouseEvent& e) {
        // The capture is given back before DropSwatch, which may open a modal dialog that needs
        // the mouse.
        if (swatch->HasCapture()) swatch->ReleaseMouse();
        swatch->SetCursor(wxNullCursor);
        if (!dragSource_) return;
        const int source = dragSource_;
        // Cleared before the drop is carried out, so that mouse events arriving while a colour
        // dialog is open find no drag in progress.
        dragSource_ = 0;
        wxWindow* under = wxFindWindowAtPoint(swatch->ClientToScreen(e.GetPosition()));
        if (under && under->GetId() >= SwatchId(0, 0) && under->GetId() <= SwatchId(kColorItems - 1, 1))
          DropSwatch(source, under->GetId(), e.ControlDown());
      });
      // wxWidgets expects a window that captures the mouse to handle its loss. The drag is dropped
      // with no colour changed.
      swatch->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { dragSource_ = 0; });
      swatches_[2 * i + side] = swatch;
      grid->Add(swatch, 0, wxALIGN_CENTER_VERTICAL);
    }
    grid->AddSpacer(8);
  }
  auto* s = new wxBoxSizer(wxVERTICAL);
  s->Add(grid, 0, wxALL, 6);
  page->SetSizer(s);
  return page;
}

wxPanel* CDlgFilterColor::BuildAdvancedPage(wxNotebook* tabs) {
  auto* page = new wxPanel(tabs);
  auto* s = new wxBoxSizer(wxVERTICAL);
  prefetch_ = new wxCheckBox(page, kIdPrefetch, ResourceWxText(64420));
  s->Add(prefetch_, 0, wxALL, 6);
  s->Add(new wxStaticText(page, wxID_ANY, ResourceWxText(64421)), 0, wxLEFT | wxRIGHT, 6);
  for (int m = 0; m < 3; ++m) {
    // wxRB_GROUP on the first button opens the group and the next two join it. The button's index
    // is the stored method value, 0 to 2.
    methods_[m] = new wxRadioButton(page, kIdMethod0 + m, ResourceWxText(kIdsFirstMethod + static_cast<UINT>(m)), wxDefaultPosition,
                                    wxDefaultSize, m == 0 ? wxRB_GROUP : 0);
    s->Add(methods_[m], 0, wxLEFT | wxTOP, 6);
    methods_[m]->Bind(wxEVT_RADIOBUTTON, [this, m](wxCommandEvent&) { advanced_.RequestWndDisplayingMethod = m; });
  }
  // Unlike the other pages, the handlers here only store the value and do not rebuild the preview.
  prefetch_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { advanced_.EnablePrefetchAnalysis = prefetch_->GetValue(); });
  page->SetSizer(s);
  return page;
}

// The members are all replaced before LoadControls, which reads them and not the argument.
void CDlgFilterColor::SetSettings(const ViewDisplaySettings& settings) {
  filter_ = settings.filter;
  texts_.SetBitmap(filter_.AddrEndp);
  face_ = settings.font.Facename;
  pointSize_ = settings.font.PointSize;
  colors_ = settings.colors;
  advanced_ = settings.advanced;
  LoadControls();
  Refresh(true);
}

// Fills the controls from the members. loading_ makes OnFilterChanged and OnFontChanged return at
// once, so that a half-loaded sheet is not read back into the members.
void CDlgFilterColor::LoadControls() {
  loading_ = true;
  for (std::size_t i = 0; i < std::size(kFilterChecks); ++i) filterChecks_[i]->SetValue(filter_.*kFilterChecks[i].field != 0);
  // ChangeValue sends no text event, where SetValue would. Otherwise the displayed "---" would
  // reach SetTexts and be parsed as if the user had typed it.
  address_->ChangeValue(wxString::FromUTF8(texts_.AddressText()));
  endpoint_->ChangeValue(wxString::FromUTF8(texts_.EndpointText()));
  ShowPairs();
  // A face that is not offered gives -1, which is wxNOT_FOUND: nothing is selected and face_ keeps
  // its value. The sizes below work the same way.
  faces_->SetSelection(FindEntryStartingWith(faceNames_, face_));
  facePicked_ = sizePicked_ = false;
  std::vector<std::string> sizes;
  for (int p : PointSizes()) sizes.push_back(std::to_string(p));
  sizes_->SetSelection(FindEntryStartingWith(sizes, std::to_string(pointSize_)));
  prefetch_->SetValue(advanced_.EnablePrefetchAnalysis != 0);
  // Only the button shown is clamped: a stored value of 7 ticks the third button, while advanced_
  // keeps 7 until the user picks another.
  const int method = std::clamp(advanced_.RequestWndDisplayingMethod, 0, 2);
  methods_[method]->SetValue(true);
  for (wxWindow* w : swatches_) w->Refresh();
  loading_ = false;
}

void CDlgFilterColor::GetSettings(ViewDisplaySettings* settings) const {
  settings->filter = filter_;
  // filter_ still holds the bitmap given to SetSettings, as edits go to texts_ alone, so the
  // current one has to be copied over it.
  settings->filter.AddrEndp = texts_.Bitmap();
  settings->font.Facename = face_;
  settings->font.PointSize = pointSize_;
  settings->colors = colors_;
  // The two edited values are copied one by one, so whatever else the caller's advanced settings
  // hold stays as it was.
  settings->advanced.EnablePrefetchAnalysis = advanced_.EnablePrefetchAnalysis;
  settings->advanced.RequestWndDisplayingMethod = advanced_.RequestWndDisplayingMethod;
}

void CDlgFilterColor::ExchangeChecks() {
  for (std::size_t i = 0; i < std::size(kFilterChecks); ++i)
    filter_.*kFilterChecks[i].field = filterChecks_[i]->GetValue() ? 1 : 0;
}

// The strict counterpart of OnFilterChanged: here a text that does not parse stops the caller,
// with a message and the focus on the address edit. The check boxes have been taken over by then
// either way.
bool CDlgFilterColor::SaveExchange() {
  ExchangeChecks();
  if (!texts_.Commit()) {
    ShowMessage(62798);
    // The address edit takes the focus on its own page: typed over unseen on a hidden page, the
    // text would be lost.
    if (CurrentPage() != 0) tabs_->SetSelection(0);
    address_->SetFocus();
    return false;
  }
  return true;
}

void CDlgFilterColor::OnFilterChanged(bool fromEdit) {
  // Also covers calls made while LoadControls is setting the controls.
  if (loading_) return;
  if (fromEdit) {
    // Must come before Commit, which parses the texts stored here. Both are passed even when only
    // one was edited, since they are parsed together.
    texts_.SetTexts(address_->GetValue().utf8_string(), endpoint_->GetValue().utf8_string());
    ShowPairs();
  }
  for (std::size_t i = 0; i < std::size(kFilterChecks); ++i)
    filter_.*kFilterChecks[i].field = filterChecks_[i]->GetValue() ? 1 : 0;
  // While typing a text that does not parse yet the preview keeps the last bitmap that did.
  texts_.Commit();
  Refresh(true);
}

void CDlgFilterColor::OnPairClicked(int id) {
  // Expects the four pair ids to be consecutive in the order address Show, address Hide, endpoint
  // Show, endpoint Hide; i / 2 is then the row and an odd i means Hide.
  const int i = id - kIdAddressPair0;
  if (i < 0 || i >= 4) return;
  // The clicked box chooses (clicking a ticked one keeps it): the text takes the form it stands
  // for, and its list is selected for the user to type over.
  using displaysettings::PairChoice;
  wxTextCtrl* text = i < 2 ? address_ : endpoint_;
  std::size_t from = 0, length = 0;
  // With "3" in the edit, Hide writes "~(3)" and returns 2 and 1, so characters 2 to 3 are
  // selected and typing replaces the list between the parentheses.
  text->ChangeValue(wxString::FromUTF8(displaysettings::TextForPair(
      text->GetValue().utf8_string(), i % 2 == 0 ? PairChoice::Show : PairChoice::Hide, &from, &length)));
  text->SetFocus();
  text->SetSelection(static_cast<long>(from), static_cast<long>(from + length));
  // ChangeValue raised no event, so the new text is passed on here. This also sets the boxes anew
  // from the text, undoing the toggle of the click: Show beside an empty text ends up unticked.
  OnFilterChanged(true);
}

// The boxes have no state of their own: both ticks are derived from the text each time. Setting
// them from code sends no event, so OnPairClicked is not triggered.
void CDlgFilterColor::ShowPairs() {
  using displaysettings::PairChoice;
  const wxTextCtrl* texts[2] = {address_, endpoint_};
  for (int row = 0; row < 2; ++row) {
    const PairChoice choice = displaysettings::PairChoiceOf(texts[row]->GetValue().utf8_string());
    pairs_[2 * row]->SetValue(choice == PairChoice::Show);
    pairs_[2 * row + 1]->SetValue(choice == PairChoice::Hide);
  }
}

void CDlgFilterColor::OnAddrEndpDetail() {
  // Texts typed so far count when they parse; the grid edits the bitmap they give.
  OnFilterChanged(false);
  AddrEndpBitmap bitmap = texts_.Bitmap();
  bool ok = false;
  if (g_detailChooser) {
    ok = g_detailChooser(&bitmap);
  } else {
    DlgAddrEndpDetailSetting dialog(bitmap, this);
    if (dialog.ShowModal() == wxID_OK) {
      bitmap = dialog.Bitmap();
      ok = true;
    }
  }
  if (!ok) return;
  // The texts are derived anew from the accepted bitmap, so a negated endpoint text comes back as
  // a plain list, or both edits show "---".
  texts_.SetBitmap(bitmap);
  LoadControls();
  Refresh(true);
}

void CDlgFilterColor::PlaceSizeGrip() {
  if (grip_) grip_->Place();
}

void CDlgFilterColor::OnFontChanged() {
  if (loading_) return;
  // A list without a selection keeps its previous value.
  if (const int f = faces_->GetSelection(); f != wxNOT_FOUND) face_ = faceNames_[f];
  if (const int p = sizes_->GetSelection(); p != wxNOT_FOUND) pointSize_ = PointSizes()[p];
  // A font change selects no other data, so the sample is rebuilt without filtering again.
  Refresh(false);
}

// Rebuilds the preview, not the dialog: this hides wxWindow::Refresh, which the swatches are
// repainted with. Pass true when the filter may have changed and false when only the looks did.
void CDlgFilterColor::Refresh(bool refilter) {
  if (preview_) preview_(refilter);
}

ColorRef CDlgFilterColor::SwatchColor(int id) const {
  // Undoes SwatchId, expecting ids that run in pairs, text colour first: an offset of 7 gives item
  // 7 / 2 = 3 and side 7 % 2 = 1, its background.
  const int i = (id - SwatchId(0, 0)) / 2, side = (id - SwatchId(0, 0)) % 2;
  if (i < 0 || i >= kColorItems) return 0;
  return side == 0 ? colors_[i].foreground : colors_[i].background;
}

void CDlgFilterColor::BeginSwatchDrag(wxWindow* swatch, const wxPoint& at) {
  dragSource_ = swatch->GetId();
  dragStart_ = at;
  // With the capture the swatch receives the motion and the release wherever the pointer goes. The
  // release handler gives it back.
  swatch->CaptureMouse();
  swatch->SetCursor(MakeDragCursor(false, SwatchColor(dragSource_), 0));
}

void CDlgFilterColor::DropSwatch(int sourceId, int targetId, bool ctrl) {
  // Returns a reference into colors_, so the assignments and the swap below change the settings
  // themselves. It does not check the range; the callers pass swatch ids only.
  const auto slot = [this](int id) -> ColorRef& {
    const int i = (id - SwatchId(0, 0)) / 2;
    return (id - SwatchId(0, 0)) % 2 == 0 ? colors_[i].foreground : colors_[i].background;
  };
  // Source and target being the same is a click and asks for a colour. Between two swatches Ctrl
  // exchanges the colours, and without it the source is copied over the target. Text and
  // background swatches mix freely.
  if (sourceId == targetId) {
    ColorRef chosen = 0;
    bool ok = false;
    if (g_colourChooser) {
      ok = g_colourChooser(&chosen);
    } else {
      wxColourDialog dialog(this);
      if (dialog.ShowModal() == wxID_OK) {
        chosen = FromColour(dialog.GetColourData().GetColour());
        ok = true;
      }
    }
    if (!ok) return;
    slot(sourceId) = chosen;
  } else if (ctrl) {
    std::swap(slot(sourceId), slot(targetId));
  } else {
    slot(targetId) = slot(sourceId);
  }
  // After a swap two swatches have changed, so all are repainted rather than working out which.
  for (wxWindow* w : swatches_) w->Refresh();
  Refresh(false);
}

void CDlgFilterColor::ShowPage(int n) {
  // Going to the page already shown does nothing, so the focus stays where it is. A number out of
  // range is ignored as well.
  if (n < 0 || n >= static_cast<int>(tabs_->GetPageCount()) || tabs_->GetSelection() == n) return;
  tabs_->SetSelection(n);
  // The page's first control takes the focus, not the one that had it when the page was left.
  wxWindow* page = tabs_->GetPage(n);
  if (wxWindow* first = FirstTabStop(page))
    first->SetFocus();
  else
    page->SetFocus();
}

int CDlgFilterColor::CurrentPage() const { return tabs_->GetSelection(); }

void CDlgFilterColor::ShowMessage(UINT id) {
  if (g_messageHook) {
    g_messageHook(id);
    return;
  }
  ShowMessageBox(this, ResourceWxText(id), GetTitle(), wxOK | wxICON_WARNING);
}

void CDlgFilterColor::OnOk() {
  // Asked to, the defaults are written first, whether the texts parse or not: an address or
  // endpoint text that does not parse leaves the last bitmap that did in them. Then the check
  // of the OK proper, which keeps the dialog open with its message.
  if (alsoDefault_->GetValue()) {
    ExchangeChecks();
    // The result is ignored on purpose here: the defaults are written even then, and SaveExchange
    // below reports the failure.
    texts_.Commit();
    ViewDisplaySettings defaults;
    GetSettings(&defaults);
    defaults.SaveDefaults();
    pelmor::win::FlushProfile();
  }
  if (!SaveExchange()) return;
  // EndModal is valid only for a dialog run with ShowModal; otherwise just the return code is set
  // and the window stays for its owner to close.
  if (IsModal()) EndModal(wxID_OK);
  else SetReturnCode(wxID_OK);
}

// Unlike the check box beside OK, this button checks first: a text that does not parse leaves the
// defaults unwritten and the sheet open. On success it closes the sheet as OK does, so the
// settings are accepted as well as saved.
void CDlgFilterColor::OnSaveAsDefault() {
  if (!SaveExchange()) return;
  ViewDisplaySettings defaults;
  GetSettings(&defaults);
  defaults.SaveDefaults();
  pelmor::win::FlushProfile();
  if (IsModal()) EndModal(wxID_OK);
  else SetReturnCode(wxID_OK);
}
