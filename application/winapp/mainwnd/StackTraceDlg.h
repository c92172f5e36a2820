// The stack-trace list: where the description language shows a dump of its value stack when a
// description asks for one (`@trace`, backquotes). The process-wide sink collects the lines of a
// dump and shows them in a dialog; a dump confirmed with OK stays on the screen beside the
// earlier ones, Cancel closes it.
//
// On the UI thread `Show` runs the dialog's own modal loop; on any other thread it hands a copy
// of the lines to the UI thread and returns at once, so a worker never waits for a window while
// it holds the decoding lock. A dump made while the UI thread paints (a row decoded as it is
// drawn) is handed over the same way: its dialog comes up after the paint. Dumps handed over
// come up one after another, and table runs of the UI thread are refused while one shows. Each
// thread collects its own lines. While a question (any modal dialog but a dump) is up, dumps
// wait until it has been answered; while the program's exit is up, they are dropped.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/mainwnd/DialogLayout.h"

class wxListBox;

inline constexpr char kBottomOfStackLine[] = "--- Bottom of Stack ---";

// The process-wide sink, made on first use; false when it cannot be made. Its dump mode is
// 0x8000 (no dump) while the Control key is held, else 1.
bool GetStackTraceDumpCtrl(::IDumpStackTrace** out);
// Test hook: whether the Control key is held (null: the keyboard's state).
void SetStackDumpControlKeySource(std::function<bool()> source);

// UI thread: while one lives (the program's exit is up, with its question whether to save the
// logs), no dump comes up; those waiting and those made meanwhile are dropped.
class StackDumpsDropped {
 public:
  StackDumpsDropped();
  ~StackDumpsDropped();
  StackDumpsDropped(const StackDumpsDropped&) = delete;
  StackDumpsDropped& operator=(const StackDumpsDropped&) = delete;
};

class StackTraceDlg : public wxDialog {
 public:
  enum : int { kTemplateId = 353, kListId = 352, kMaxOpen = 16 };

  StackTraceDlg(wxWindow* parent, const std::string& title, std::vector<std::string> lines);

  // Shows the dialog in its own modal loop: OK leaves it on the screen without a loop, Cancel
  // destroys it. The loop's answer (wxID_OK or wxID_CANCEL).
  int Run();
  // Opens a dialog for the lines and runs it (UI thread).
  static int ShowDump(wxWindow* parent, const std::string& title, std::vector<std::string> lines);

  // Where the screen's work area lies (tests give their own); null restores the display's.
  static void SetWorkAreaSource(std::function<wxRect()> source);
  // Forgets where the last dialog stood (as at start).
  static void ResetPlacement();
  // The dialogs left open, oldest first.
  static std::vector<StackTraceDlg*> OpenDialogs();
  // Test hook: called with each dialog once its loop runs (it ends the loop with EndModal).
  static void SetLoopHook(std::function<void(StackTraceDlg*)> hook);

  std::vector<std::string> Lines() const;

 private:
  void Place();
  // The parent is being destroyed while the loop runs: the loop ends as Cancel would.
  void OnParentGone();

  wxListBox* list_ = nullptr;
  DialogLayout layout_;
};

// ---- Window looks ----

// No maker library is ever loaded: the dialogs and scroll bars keep their normal look.
void* LoadSkinLibrary();
void ApplySkinTexture(wxWindow* window);
void* QuerySkinScrollBarDrawer(wxWindow* window);

// Flags of SetLayeredAttributes.
inline constexpr unsigned kLayeredColorKey = 1, kLayeredAlpha = 2;
// Makes the window translucent (alpha flag with an alpha below 255) or opaque again. A colour
// key is not offered here: false. False when the window system cannot make the window translucent.
bool SetLayeredAttributes(wxWindow* window, unsigned long colorKey, unsigned char alpha, unsigned flags);
bool IsLayeringAvailable();
