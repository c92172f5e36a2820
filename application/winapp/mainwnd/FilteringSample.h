// The live preview of the display settings dialog: the first rows of the log drawn exactly as a
// log view draws them, with the filter, font and colours being edited; a log with nothing to show
// yet (or none) is previewed with a sample capture of its own. A filter change builds a
// new view database over the log's packet database (each in a fresh storage "ViewDatabase%d" of
// one private temporary file "smpl", created exclusively and removed with the preview); a font or
// colour change only sets up the row images again and repaints.
#pragma once

#include <wx/window.h>

#include <array>
#include <functional>
#include <string>

#include "application/winapp/render/DcPainter.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "application/winapp/viewdb/ViewItemMapping.h"
#include "platform/com/comptr.h"

class CFilteringSample : public wxWindow {
 public:
  // `settings` gives the values being edited whenever the preview needs them; without a database
  // or with an empty one the preview shows its sample capture.
  using SettingsSource = std::function<void(ViewDisplaySettings*)>;
  CFilteringSample(wxWindow* parent, wxWindowID id, UsbDB::IUsbDataBase* database, const std::array<int, 8>& widths,
                   SettingsSource settings);
  ~CFilteringSample() override;

  // The preview only shows: Tab passes it.
  bool AcceptsFocusFromKeyboard() const override { return false; }

  // Set up again with the edited values; with `refilter` the rows are built anew. False when
  // the preview has no content (no database, a part that could not be made).
  bool Rebuild(bool refilter);

  UsbDB::IUsbViewDatabase* ViewDatabase() const { return view_.Get(); }
  int Rebuilds() const { return counter_ - 1; }
  const std::string& TempFile() const { return path_; }
  ULONG RowsShown() const;
  // True when the preview shows its sample capture instead of the log.
  bool ShowsSample() const { return ownDatabase_; }

 private:
  bool Setup();
  void LayOutRows();
  void OnPaint();

  ComPtr<UsbDB::IUsbDataBase> database_;
  std::array<int, 8> widths_;
  SettingsSource source_;
  ViewDisplaySettings settings_;
  std::string path_;
  ComPtr<IStorage> storage_;
  ComPtr<IStorage> sampleStorage_;  // the sample capture's database, when the preview shows it
  bool ownDatabase_ = false;
  ComPtr<IItemImageBuilder> builder_;
  ComPtr<UsbDB::IDataByteFormatter> formatter_;
  ComPtr<UsbDB::IUsbViewDatabase> view_;
  ComPtr<IStorage> viewStorage_;
  ComPtr<UsbDB::IViewItemMapping> mapping_;
  DcPaintCache cache_;
  int counter_ = 1;
  bool ready_ = false;
};
