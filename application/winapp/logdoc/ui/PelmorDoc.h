// The log document as the framework sees it: a thin wxDocument over CPelmorDocCore. It shows the
// core's messages and the saving progress, and handles the comment (32788) and undo (57643)
// commands.
#pragma once

#include <wx/docview.h>

#include <functional>
#include <memory>
#include <optional>

#include "application/winapp/logdoc/LogDocument.h"

class CDlgSavingProgress;

inline constexpr unsigned kCmdEditComment = 32788;
inline constexpr unsigned kCmdEditUndo = 57643;

class CPelmorDoc : public wxDocument, public DocUi {
 public:
  CPelmorDoc();
  ~CPelmorDoc() override;

  bool OnNewDocument() override;
  bool DoOpenDocument(const wxString& file) override;
  bool DoSaveDocument(const wxString& file) override;
  bool OnCloseDocument() override;
  bool DeleteContents() override;
  bool IsModified() const override;
  void Modify(bool modified) override;
  // A converted document is saved as a log file of the derived name (asking before it replaces
  // one), Save As offers that name, and closing it asks whether to save it.
  bool Save() override;
  bool SaveAs() override;
  bool OnSaveModified() override;

  CPelmorDocCore& Core() { return core_; }
  // Sets the comment (at most 1024 characters), marks the document changed and shows it in the title.
  void SetCommentText(const std::string& text);
  // The title: the file or default name, then " : (" and the start of the comment.
  void RefreshTitle();

  // DocUi
  DocAnswer Ask(UINT id, const std::string& text, DocQuestion question) override;
  void UpdateAllViews(int hint) override;
  void TitleChanged() override { RefreshTitle(); }
  void ShowStatusText(const std::string& text) override;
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

 private:
  void OnEditComment(wxCommandEvent&);
  void OnUndo(wxCommandEvent&);
  void OnUpdateUndo(wxUpdateUIEvent&);

  CPelmorDocCore core_{this};
  std::unique_ptr<CDlgSavingProgress> progress_;
  unsigned progressShift_ = 0;
  bool progressHookCalled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  wxDECLARE_DYNAMIC_CLASS(CPelmorDoc);
};

// The name Save As offers a document without a file: its title up to the first ':', '/' or '\'
// (the comment part and anything no file name may hold are cut off, as are blanks before the
// cut) with the extension of the template's filter ("*.plg;*.x" gives ".plg").
std::string DefaultSaveName(const std::string& title, const std::string& filter);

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
