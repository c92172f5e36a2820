// The log document as the framework sees it: a thin wxDocument over CPelmorDocCore. It shows the
// core's messages and the saving progress, and handles the comment (32788) and undo (57643)
// commands.
#pragma once

#include <wx/docview.h>
#include <wx/filename.h>

#include <functional>
#include <memory>
#include <optional>

#include "application/winapp/logdoc/LogDocument.h"

class CDlgSavingProgress;

// The object of the update hints that carry data: 10 and 11 (the views' part of an undo point)
// and 12 (a view may refuse the clearing). The other hints travel as their number.
class CViewHint : public wxObject {
 public:
  CViewHint(int number, ViewUndoPart* undoPart) : hint(number), part(undoPart) {}
  int hint;
  ViewUndoPart* part;
  bool refused = false;
};

// The number of an update hint, whichever form it came in (-1 for an object of another kind).
int ViewHintNumber(wxObject* hint);

// What the document asks of its views beyond the update hints.
class IDocView {
 public:
  // The view's status text; false when it has none (the document then shows its own).
  virtual bool OnGetStatusText(std::string* text) = 0;

 protected:
  ~IDocView() = default;
};

inline constexpr unsigned kCmdEditComment = 32788;
inline constexpr unsigned kCmdEditUndo = 57643;
inline constexpr UINT kIdsIdleMessage = 57345;  // the status bar's text when nothing else is shown
inline constexpr UINT kIdsSaveAsTitle = 64406;  // the title of the Save As dialog

class CPelmorDoc : public wxDocument, public DocUi {
 public:
  CPelmorDoc();
  ~CPelmorDoc() override;

  // Messages of the new and of the open (Ok and OkError ones) are held until the outcome is
  // known: shown at once when it succeeded, else kept for ShowHeldMessages, so that a half-made
  // document's windows (a tab with the toolkit's own name) never come up inside a message's loop.
  bool OnNewDocument() override;
  bool OnOpenDocument(const wxString& file) override;
  bool DoOpenDocument(const wxString& file) override;
  bool DoSaveDocument(const wxString& file) override;
  bool OnCloseDocument() override;
  bool DeleteContents() override;
  bool IsModified() const override;
  void Modify(bool modified) override;
  // A converted document is saved as a log file of the derived name (asking before it replaces
  // one), Save As offers that name; saving and closing it first ask whether to save it as a log
  // (No and Cancel leave it unsaved).
  bool Save() override;
  bool SaveAs() override;
  bool OnSaveModified() override;

  CPelmorDocCore& Core() { return core_; }
  // The database's job runs urgently while a view of the document is active.
  HRESULT SetActiveJob(bool active);
  // Sets the comment (at most 1024 characters), marks the document changed and shows it in the title.
  void SetCommentText(const std::string& text);
  // The title: the file or default name, then " : (" and the start of the comment.
  void RefreshTitle();

  // DocUi
  DocAnswer Ask(UINT id, const std::string& text, DocQuestion question) override;
  void UpdateAllViews(int hint) override;
  void TitleChanged() override { RefreshTitle(); }
  void ShowStatusText(const std::string& text) override;
  void UpdateViewsUndo(int hint, ViewUndoPart* part) override;
  bool ViewsAgreeToClear() override;
  bool ViewStatusText(std::string* text) override;
  // Shows the document's status text in the main window's status bar, or the idle text when
  // it has none.
  void RefreshStatusText();
  void BeginSaveProgress() override;
  bool SaveProgress(std::uint64_t copied, std::uint64_t total) override;
  void EndSaveProgress() override;
  void PostNotification(int code) override;
  void RunOnUiThread(std::function<void()> work) override;
  void ShowFrames(bool restore) override;
  bool StopCapture() override;
  void FirstData() override;
  std::uint32_t CaptureSizeLimitMB() override;

  // Hooks of the application and its tests: messages answered elsewhere (nullopt: shown), and
  // the saving-progress window once it is on screen.
  using AskHook = std::function<std::optional<DocAnswer>(UINT id, const std::string& text, DocQuestion question)>;
  static void SetAskHook(AskHook hook);
  static void SetSaveProgressHook(std::function<void(wxWindow*)> hook);
  // Called by a new document once it can take captures (the capture-document hand-over).
  static void SetNewDocumentHook(std::function<void(CPelmorDoc*)> hook);
  // The capture-document hand-over: a new document offers its capture controller; the hook
  // answers true when a capture is waiting for it and took a reference.
  static void SetCaptureHandOverHook(std::function<bool(IUnknown* controller)> hook);
  // The application's capture part: `stop` stops the running capture (true when one was
  // running), `sizeLimitMB` gives the capture size limit in force, `firstData` runs when a
  // capture's first data arrived (the window waiting for the start trigger closes).
  static void SetCaptureHooks(std::function<bool()> stop, std::function<std::uint32_t()> sizeLimitMB,
                              std::function<void()> firstData);
  // Answers Save As with a path instead of the file dialog (empty: cancelled).
  static void SetSaveAsPathHook(std::function<wxString(CPelmorDoc*)> hook);
  // Shows the messages of failed news and opens, once the failed document and its windows are gone.
  static void ShowHeldMessages();
  // Runs `make` (the new or the open of `doc`, a document of any kind) with the document's
  // messages held; its outcome. Held messages are shown at once when it succeeded, else kept for
  // ShowHeldMessages.
  static bool MakeHoldingMessages(const wxDocument* doc, const std::function<bool()>& make);
  // While `doc` is being made, keeps `show` (a message with OK alone) for later: true. False
  // otherwise (the caller shows it now).
  static bool HoldWhileMaking(const wxDocument* doc, std::function<void()> show);

 private:
  static DocAnswer ShowNow(UINT id, const std::string& text, DocQuestion question);
  // Asks whether a converted document is to be saved as a log; true for Yes.
  bool ConfirmConvertedSave();
  // Writes a converted document to the log of its derived name, asking before it replaces one.
  bool SaveConvertedAsLog();
  void OnEditComment(wxCommandEvent&);
  void OnUndo(wxCommandEvent&);
  void OnUpdateUndo(wxUpdateUIEvent&);
  // Brings the receiving log's tab forward once more at the frame's next idle time.
  void OnReceivingFrameIdle(wxIdleEvent& e);

  CPelmorDocCore core_{this};
  std::unique_ptr<CDlgSavingProgress> progress_;
  unsigned progressShift_ = 0;
  bool progressHookCalled_ = false;
  bool closeAnswered_ = false;  // the save question of the close in progress was answered No
  bool closed_ = false;         // closed: its contents are gone, nothing is left to save
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  wxDECLARE_DYNAMIC_CLASS(CPelmorDoc);
};

// The name Save As offers a document without a file: its title up to the first ':', '/' or '\'
// (the comment part and anything no file name may hold are cut off, as are blanks before the
// cut) with the extension of the template's filter ("*.plg;*.x" gives ".plg").
std::string DefaultSaveName(const std::string& title, const std::string& filter);

// Asks where to save a document of `tpl`: the toolkit's Save As dialog with the template's filter,
// proposing `suggested` with all of its name selected. A name typed without an extension gets the
// template's default extension. Empty when the user cancelled.
wxString AskSaveAsPath(wxWindow* parent, const wxDocTemplate* tpl, const wxFileName& suggested);

// A document read from a foreign capture file through the converter plug-in whose full path the
// converter's template gives it.
class CPelmorDocEx : public CPelmorDoc {
 public:
  void SetPluginPath(const std::string& path) { pluginPath_ = path; }
  bool DoOpenDocument(const wxString& file) override;

 private:
  std::string pluginPath_;
  wxDECLARE_DYNAMIC_CLASS(CPelmorDocEx);
};
