// The display settings dialog of a log view: a tab sheet with four pages (filter, font, colour,
// advanced) above a live preview of the log drawn with the values being edited. After OK the
// view takes back the parts that changed (ChangeBits). The values can also be written to the
// profile as the defaults for new views.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/SizeGrip.h"
#include "application/winapp/mainwnd/DisplaySettingsModel.h"
#include "application/winapp/usbdb/UsbDataBase.h"

class wxCheckBox;
class wxListBox;
class wxNotebook;
class wxRadioButton;
class wxTextCtrl;
class wxPanel;
class CFilteringSample;

class CDlgFilterColor : public wxDialog {
 public:
  static constexpr int kTemplateId = 133;
  static constexpr int kIdTabs = 1001;
  static constexpr int kIdPreview = 1002;
  static constexpr int kIdSaveDefault = 1038;
  static constexpr int kIdAlsoSaveDefault = 1148;
  // filter page
  static constexpr int kIdHideIdleSof = 1004;
  static constexpr int kIdAddressText = 1016;
  static constexpr int kIdEndpointText = 1001;
  static constexpr int kIdHideInNak = 1110;
  static constexpr int kIdHideOutSetupNak = 1111;
  static constexpr int kIdHidePingNak = 1113;
  static constexpr int kIdReduceNak = 1005;
  static constexpr int kIdSetupOnly = 1006;
  // exclusive pairs beside the address and endpoint texts; a check selects and focuses its text
  static constexpr int kIdAddressPair0 = 1008;
  static constexpr int kIdAddressPair1 = 1009;
  static constexpr int kIdEndpointPair0 = 1010;
  static constexpr int kIdEndpointPair1 = 1011;
  static constexpr int kIdAddrEndpDetail = 1154;
  // font page
  static constexpr int kIdFaces = 1013;
  static constexpr int kIdSizes = 1014;
  // colour page: item i, side s (0 foreground, 1 background)
  static constexpr int SwatchId(int item, int side) { return 1018 + 2 * item + side; }
  // advanced page
  static constexpr int kIdPrefetch = 1079;
  static constexpr int kIdMethod0 = 1150;

  // With a packet database the sheet shows the live preview of its first rows, drawn with the
  // view's column widths.
  CDlgFilterColor(wxWindow* parent, UsbDB::IUsbDataBase* database = nullptr, const std::array<int, 8>& widths = {});
  ~CDlgFilterColor() override;

  void SetSettings(const ViewDisplaySettings& settings);
  // The values being edited written into `settings` (filter, face and size, colours, advanced).
  void GetSettings(ViewDisplaySettings* settings) const;

  // Takes the check boxes of the filter page into the filter part.
  void ExchangeChecks();
  // Reads the pages' controls into the values; false (message 62798, focus on the address
  // edit) when the address or endpoint text does not parse.
  bool SaveExchange();
  void ShowPage(int n);
  int CurrentPage() const;
  // OK: with 1148 checked the values are checked first and then written as the defaults.
  void OnOk();
  // Button 1038: the values become the defaults, then OK.
  void OnSaveAsDefault();

  // Colour page: a drag from one swatch released on another copies the colour, with Ctrl it
  // swaps the two; released on the source it opens the colour chooser.
  void DropSwatch(int sourceId, int targetId, bool ctrl);
  ColorRef SwatchColor(int id) const;

  // Called whenever a page changed the values (re-filter for filter changes).
  using PreviewHook = std::function<void(bool refilter)>;
  void SetPreviewHook(PreviewHook hook) { preview_ = std::move(hook); }
  wxWindow* PreviewArea() const { return previewArea_; }
  CFilteringSample* Preview() const { return sample_; }

  // A click of one box of a pair: the partner is cleared; a checked box selects and focuses the
  // text it stands beside.
  void OnPairClicked(int id);
  // Ticks the box of each pair that its text's form stands for.
  void ShowPairs();
  // Button 1154: the bitmap edited cell by cell; on OK the texts are made from it anew.
  void OnAddrEndpDetail();
  wxWindow* SizeGrip() const { return grip_; }

  // Messages go here instead of a message box when set (tests).
  static void SetMessageHook(std::function<void(UINT id)> hook);
  // The colour chooser's answer for tests (none: the dialog is shown).
  static void SetColourChooser(std::function<bool(ColorRef*)> chooser);
  // The address/endpoint detail dialog's answer for tests: edits the bitmap, true for OK.
  static void SetDetailChooser(std::function<bool(AddrEndpBitmap*)> chooser);

 private:
  wxPanel* BuildFilterPage(wxNotebook* tabs);
  wxPanel* BuildFontPage(wxNotebook* tabs);
  wxPanel* BuildColorPage(wxNotebook* tabs);
  wxPanel* BuildAdvancedPage(wxNotebook* tabs);
  void LoadControls();
  void Refresh(bool refilter);
  void OnFilterChanged(bool fromEdit);
  void OnFontChanged();
  void BindFontList(wxListBox* list, bool* picked);
  void ShowMessage(UINT id);
  void BeginSwatchDrag(wxWindow* swatch, const wxPoint& at);
  void PlaceSizeGrip();

  wxNotebook* tabs_ = nullptr;
  wxWindow* previewArea_ = nullptr;
  CFilteringSample* sample_ = nullptr;
  wxCheckBox* alsoDefault_ = nullptr;
  std::array<wxCheckBox*, 6> filterChecks_{};
  wxTextCtrl* address_ = nullptr;
  wxTextCtrl* endpoint_ = nullptr;
  std::array<wxCheckBox*, 4> pairs_{};
  ::SizeGrip* grip_ = nullptr;
  wxListBox* faces_ = nullptr;
  wxListBox* sizes_ = nullptr;
  // Whether the user pressed a key or the mouse in the list since the values were loaded.
  bool facePicked_ = false;
  bool sizePicked_ = false;
  std::vector<std::string> faceNames_;
  std::array<wxWindow*, 2 * kColorItems> swatches_{};
  wxCheckBox* prefetch_ = nullptr;
  std::array<wxRadioButton*, 3> methods_{};

  ViewFilterSettings filter_;
  displaysettings::FilterTexts texts_;
  std::string face_;
  int pointSize_ = 0;
  ColorTable colors_{};
  ViewAdvancedSettings advanced_;
  bool loading_ = false;
  bool textsOk_ = true;
  PreviewHook preview_;
  int dragSource_ = 0;
  wxPoint dragStart_;
};
