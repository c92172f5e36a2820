// The main MDI frame: the menu of resource 128, the status bar, and the receiving side of the
// single-instance hand-over. The full window (tool bars, bars, timers) comes with its own part.
#pragma once

#include <wx/docmdi.h>

#include <functional>
#include <string>

class CMainFrame : public wxDocMDIParentFrame {
 public:
  CMainFrame() = default;
  // Creates the window: title string 128, menu 128, a status bar unless "NoStatusBar" is set.
  bool LoadFrame(wxDocManager* manager);

  // Appends the dedicated-model note to the title.
  void AppendModelNoteToTitle();
  // The state pane: string 62874 filled with 62875 (on) or 62876 (off) for each flag.
  void SetStateIndicator(bool first, bool second);

  // Hand-over from a second start: opens `path` as a document when it names a regular file;
  // true when a document was opened.
  bool OpenHandedOverFile(const std::string& path);
  // Brings the frame to the front (a second start without a file).
  void BringToFront();

  // The VBUS monitor bar, attached by the window that shows it: `bar` is shown and hidden,
  // `show` takes a reading (millivolts and milliamperes, -1 for none).
  void AttachVbusBar(wxWindow* bar, std::function<void(int millivolts, int milliamperes)> show);
  bool IsVbusBarShown() const;
  void ShowVbusBar(bool show);
  void ShowVbusReading(int millivolts, int milliamperes);

 private:
  wxWindow* vbusBar_ = nullptr;
  std::function<void(int, int)> showVbusReading_;
};

// Opens `file` as a document (the framework's open command without its dialog): a document
// already open for it is brought to the front; the template is chosen by the extension, else the
// log document's. Null when it cannot be opened.
wxDocument* OpenDocumentFile(wxDocManager* manager, const std::string& file);
