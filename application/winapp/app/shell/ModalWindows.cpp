#include "application/winapp/app/shell/ModalWindows.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <memory>

namespace shell {
namespace {

class ModalDialogs final : public wxModalDialogHook {
 public:
  std::vector<wxDialog*> running;

 protected:
  int Enter(wxDialog* dialog) override {
    running.push_back(dialog);
    return wxID_NONE;
  }
  // Also called for a dialog another watcher answered without showing it: it is then not listed.
  void Exit(wxDialog* dialog) override {
    if (auto it = std::find(running.rbegin(), running.rend(), dialog); it != running.rend())
      running.erase(std::next(it).base());
  }
};

std::unique_ptr<ModalDialogs> g_dialogs;

}  // namespace

void WatchModalDialogs() {
  if (g_dialogs) return;
  g_dialogs = std::make_unique<ModalDialogs>();
  g_dialogs->Register();
}

const std::vector<wxDialog*>& RunningModalDialogs() {
  static const std::vector<wxDialog*> none;
  return g_dialogs ? g_dialogs->running : none;
}

bool InsideNestedLoop() {
  const wxEventLoopBase* active = wxEventLoopBase::GetActive();
  if (!active || active->IsYielding()) return true;
  const wxEventLoopBase* main = wxTheApp ? wxTheApp->GetMainLoop() : nullptr;
  return main && active != main;
}

bool ModalWindowUp() { return !RunningModalDialogs().empty() || InsideNestedLoop(); }

}  // namespace shell
