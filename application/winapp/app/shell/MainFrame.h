// The main MDI frame: the menu of resource 128, the toolbar with its capture drop-down, the
// status bar with its panes and time-span meter, the VBUS reading bar, the window placement kept
// in the profile, and the receiving side of the single-instance hand-over.
#pragma once

#include <wx/dnd.h>
#include <wx/docmdi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "application/winapp/foundation/ui/PopupMenuHelp.h"
#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/mainwnd/TimeSpanValue.h"
#include "platform/ui/menu_watch.h"

class ErrorReportDisplay;
class MainToolBar;
class CQrxStatusBar;
class CPelmorDoc;
class wxView;

// The toolbar's image set follows the capture state: the frame takes this window message with
// wParam 1 while capturing, 0 when idle.
inline constexpr unsigned kCaptureImagesMessage = 0x400 + 65;

class CMainFrame;

// Files dropped on the main window open as logs, each in its own tab (an open one comes to the
// front).
class MainFrameDropTarget : public wxFileDropTarget {
 public:
  explicit MainFrameDropTarget(CMainFrame* frame) : frame_(frame) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

 private:
  CMainFrame* frame_;
};

class CMainFrame : public wxDocMDIParentFrame, public TimeSpanIndicatorHost {
 public:
  CMainFrame();
  ~CMainFrame() override;
  // Creates the window: title string 128, menu 128, the toolbar unless "NoToolBar" is set, the
  // status bar unless "NoStatusBar" is set, then the stored placement when it fits a display.
  bool LoadFrame(wxDocManager* manager);

  // Appends the dedicated-model note to the title.
  void AppendModelNoteToTitle();
  // The state pane: string 62874 filled with 62875 (on) or 62876 (off) for each flag.
  void SetStateIndicator(bool first, bool second);
  // The time-span pane's meter shows `value`.
  void SetTimeSpanIndicator(const TimeSpanValue& value) override;
  // True when `view` is the active view of the active child frame.
  bool IsActiveView(const wxView* view) const override;

  // Hand-over from a second start: opens `path` as a document when it names a regular file;
  // true when a document was opened.
  bool OpenHandedOverFile(const std::string& path);
  // The focus at the end of the start: the active log's rows, else the frame. From here on the
  // frame activated with the focus nowhere gives it to the active log.
  void TakeStartFocus();
  // Brings the frame to the front (a second start without a file).
  void BringToFront();
  // Told when a close of the frame (File > Exit, the close box, a signal to end) begins (true),
  // and when the user refuses it at a log's question (false).
  void WatchClose(std::function<void(bool closing)> watch) { watchClose_ = std::move(watch); }

  // The VBUS monitor bar, attached by the window that shows it: `bar` is shown and hidden,
  // `show` takes a reading (millivolts and milliamperes, -1 for none).
  void AttachVbusBar(wxWindow* bar, std::function<void(int millivolts, int milliamperes)> show);
  bool IsVbusBarShown() const;
  void ShowVbusBar(bool show);
  void ShowVbusReading(int millivolts, int milliamperes);

  MainToolBar* ToolBar() const { return toolBar_; }
  CQrxStatusBar* QrxStatusBar() const { return statusBar_; }
  // From now on the error-report queue's reports are shown from this frame, one box each, in the
  // order they were queued; `show` shows one formatted report.
  void InstallErrorReports(std::function<void(const std::string& text)> show);
  // Opens the capture menu below the start/stop button (command 32819, the keyboard path).
  void ShowCaptureMenu();
  // The message pane shows the idle message (the active log's status text, else the idle text),
  // which the idle pass keeps current, until a message is written into it (a jump's text, a
  // search's result): that one stays until the next message replaces it. A message that is the
  // idle message itself (a log whose rows grew refreshes its status text) hands the pane back to
  // the idle pass. A menu item's or a toolbar button's help text is a message too: when the menu
  // closes or the pointer leaves the button, the idle message comes back.
  void SetStatusText(const wxString& text, int number = 0) override;
  void DoGiveHelp(const wxString& text, bool show) override;
  // The idle message in the message pane while it shows no other message, and the counts pane.
  // Runs on every idle pass of the frame.
  void UpdateStatusPanes();
  // The title: the program's name, followed by " - " and the active document's name while one is
  // active. Runs on every idle pass of the frame.
  void UpdateTitle();
  // The active child frame's log document; null when none is active or it holds another kind.
  CPelmorDoc* ActiveLogDocument();

 private:
  void OnIdle(wxIdleEvent& e);
  void OnClose(wxCloseEvent& e);
  std::string IdleMessage();

  wxWindow* vbusBar_ = nullptr;
  std::function<void(int, int)> showVbusReading_;
  std::function<void(bool)> watchClose_;
  MainToolBar* toolBar_ = nullptr;
  CQrxStatusBar* statusBar_ = nullptr;
  std::unique_ptr<ErrorReportDisplay> errorReports_;
  bool focusOnActivate_ = false;
  bool idleMessageShown_ = true;  // the message pane follows the idle message
  wxString appTitle_;  // the program's name (with the dedicated-model note)
  // Changes of the front log wait while the user has a menu open (see CPelmorDoc::ShowFrames).
  pelmor::ui::MenuWatch menuWatch_;
  // The help texts of every popup menu (context menus, drop-downs, dialogs' menus) in the pane.
  pelmor::ui::PopupMenuHelp popupMenuHelp_{this};
};

// Opens `file` as a document (the framework's open command without its dialog): a document
// already open for it is brought to the front; the template is chosen by the extension, else the
// log document's. Null when it cannot be opened.
wxDocument* OpenDocumentFile(wxDocManager* manager, const std::string& file);
