// The VBUS log document ("PelmorVBus", template 134) and its list view: a thin wx document over
// VbusStore (samples, ".vbl" files, CSV) and VbusCapture (the capture run's controller), and a
// view that shows one row per sample with time, volts, milliamperes and watts.
#pragma once

#include <wx/docmdi.h>
#include <wx/docview.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/vbus/VbusCapture.h"
#include "application/winapp/vbus/VbusStore.h"

class CReportListView;
class CVbusGraphView;
class wxMenuBar;
class wxSplitterWindow;

// Commands of the VBUS document and view.
inline constexpr int kCmdVbusComment = 32788;
inline constexpr int kCmdVbusExportCsv = 32848;
inline constexpr int kCmdVbusRelativeTime = 32874;
inline constexpr int kCmdVbusAbsoluteTime = 32875;

// Update hints of the VBUS document.
inline constexpr int kVbusHintFollow = 1;
inline constexpr int kVbusHintRefresh = 2;
inline constexpr int kVbusHintFreeze = 3;
inline constexpr int kVbusHintThaw = 4;

// What a hint asks of a view besides its follow and freeze flags, which it sets: 1 turns
// following on, 3 freezes, 4 thaws; 2 and 0 (a file was opened) ask for a refresh.
enum class VbusHintAction { kNone, kFollow, kRefresh, kFreeze, kThaw };
VbusHintAction ApplyVbusHint(int hint, bool* follow, bool* frozen);

// What the document needs of the application; installed once (tests install their own).
struct VbusDocHooks {
  // A new document's title.
  std::function<void(wxDocument* doc)> newDocument;
  // Offered the controller of every new document: true when it was taken for a capture.
  std::function<bool(IUnknown* controller)> handOver;
  // Stops the running capture.
  std::function<void()> stopCapture;
  // Lets the application show the stopped state (one idle pass).
  std::function<void()> runIdle;
  // The VBUS period (seconds) and time limit (seconds, 0 none) of the capture settings.
  std::function<void(double* periodSeconds, std::uint64_t* limitSeconds)> captureSettings;
  // The folder for work files.
  std::function<std::string()> tempFolder;
  // The frame's menu bar of template 134.
  std::function<wxMenuBar*(unsigned id)> menuBar;
  // Runs a call later on the UI thread.
  std::function<void(std::function<void()> call, unsigned delayMs)> schedule;
};

// The part of a comment that a VBUS log's title shows: its first 40 characters (never part of a
// character), control characters as blanks.
inline constexpr int kVbusTitleCommentCharacters = 40;
std::string VbusTitleComment(const std::string& comment);

class CVbusLogDoc : public wxDocument {
 public:
  CVbusLogDoc();
  ~CVbusLogDoc() override;

  static void SetHooks(VbusDocHooks hooks);

  // A refused new or open shows its messages once its windows are gone.
  bool OnNewDocument() override;
  bool OnOpenDocument(const wxString& file) override;
  bool DoOpenDocument(const wxString& file) override;
  bool DoSaveDocument(const wxString& file) override;
  bool OnSaveModified() override;
  bool OnSaveDocument(const wxString& file) override;

  bool IsEmpty() const { return store_.SampleCount() == 0; }
  bool IsFileBacked() const { return store_.FileBacked(); }
  bool IsCapturing() const { return capture_ && capture_->Capturing(); }
  bool GetDocController(IDocControllerFromLC** out);
  // What a new capture at the sampling period of the capture settings may do with this log.
  VbusCaptureAddition NewCaptureAddition() const;
  // Whether the new capture adds its samples to this log: asks the user for a log that holds
  // samples not saved (No: the capture goes into a new log), and tells them when the periods
  // differ that the capture goes into a new log.
  bool ConfirmNewCapture(VbusCaptureAddition addition);
  VbusStore& Store() { return store_; }
  VbusCapture* Capture() { return capture_.get(); }

  // The comment follows the title (the number of a new log or the file name) in the tab and the
  // main window's title.
  wxString GetUserReadableName() const override;
  void SetComment(const std::string& text);
  bool SaveAs() override;
  bool CanExportCsv() const { return !IsCapturing() && !IsEmpty(); }
  // Writes the CSV file; 0, a Win32 error code (the file is not written: an existing one keeps
  // its bytes) or 1223 (cancelled: what was written replaces the file). A file that cannot be
  // created gives 2.
  std::uint32_t ExportCsvTo(const std::string& path, wxWindow* progressOwner);

 private:
  bool MakeNew();
  bool ConfirmStopCapture();
  void OnEditComment(wxCommandEvent& event);
  void OnExportCsv(wxCommandEvent& event);
  void OnUpdateExportCsv(wxUpdateUIEvent& event);
  void ShowError(const std::string& text, bool warning);

  VbusStore store_;
  std::unique_ptr<VbusCapture> capture_;

  wxDECLARE_DYNAMIC_CLASS(CVbusLogDoc);
};

// The frame of a VBUS log: split in two rows, the graph view above the sample list.
class CVbusChildFrame : public CTabbedChildFrame {
 public:
  CVbusChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, const wxString& title);
  // Makes the two rows; false (nothing shown) when the graph view cannot be made.
  bool CreateClient(CVbusLogDoc* doc, CReportListView* list);
  wxSplitterWindow* Splitter() const { return splitter_; }
  CVbusGraphView* GraphView() const { return graph_; }
  // The help texts of the frame's menu items go to the main window's message pane (the frame
  // has no status bar of its own).
  void DoGiveHelp(const wxString& text, bool show) override;

 private:
  wxSplitterWindow* splitter_ = nullptr;
  CVbusGraphView* graph_ = nullptr;
};

class CVbusLogView : public wxView {
 public:
  bool OnCreate(wxDocument* doc, long flags) override;
  void OnDraw(wxDC* dc) override;
  void OnUpdate(wxView* sender, wxObject* hint) override;
  bool OnClose(bool deleteWindow) override;

  CReportListView* List() const { return list_; }
  CVbusGraphView* GraphView() const { return graph_; }
  bool Following() const { return follow_; }
  bool Frozen() const { return frozen_; }
  // The text of a cell as the list shows it.
  std::string CellText(std::uint64_t row, int column);

 private:
  void Refresh();
  CVbusLogDoc* Doc() const;

  CReportListView* list_ = nullptr;
  CVbusGraphView* graph_ = nullptr;
  bool follow_ = false;
  bool frozen_ = false;
  bool absoluteTime_ = false;
  // Whether the multi-document parent had a child marked as just inserted before this frame.
  bool insertedBefore_ = false;

  wxDECLARE_DYNAMIC_CLASS(CVbusLogView);
};

// The wall-clock text of a FILETIME (UTC): "2026/12/13 16:45:31.1234".
std::string VbusAbsoluteTimeText(std::uint64_t fileTime);
