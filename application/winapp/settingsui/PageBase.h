// What every page of the capture settings dialog shares: the counted page object with its window,
// the window's data exchange, and the hooks through which tests answer the pages' questions.
#pragma once

#include <wx/panel.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

#include "application/winapp/foundation/WndRCObject.h"
#include "application/winapp/foundation/ui/TextCheck.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/settings/XmlNode.h"
#include "application/winapp/settingsui/PropertyPages.h"
#include "platform/ui/resources.h"

class wxCheckBox;
class wxTextCtrl;
class wxStaticText;

// The window of a page: a hidden child panel whose data exchange runs the page's own.
class PageWnd : public wxPanel {
 public:
  PageWnd(wxWindow* parent, std::function<bool(bool save)> exchange);
  bool TransferDataFromWindow() override { return exchange_ ? exchange_(true) : true; }
  bool TransferDataToWindow() override { return exchange_ ? exchange_(false) : true; }

 private:
  std::function<bool(bool)> exchange_;
};

// Labels that stand in one column get the width `atLeast`, or that of the longest text where a
// text (a translation) needs more: every label shows whole and the controls beside them line up.
inline void SetLabelColumnWidth(std::initializer_list<wxWindow*> labels, int atLeast) {
  int width = atLeast;
  // The toolkit's own size of a label not shown yet can fall short of its text: the text's
  // extent in the label's font counts as well.
  for (wxWindow* label : labels)
    width = std::max({width, label->GetBestSize().x, label->GetTextExtent(label->GetLabel()).x});
  for (wxWindow* label : labels) label->SetMinSize(wxSize(width, -1));
}

// Answers of the user that tests give instead of a person.
struct SettingsUiHooks {
  std::function<bool()> ctrlDown;                                      // the Ctrl key is held
  std::function<bool(wxWindow* parent, const std::string& start, std::string* chosen)> browseFolder;
};
void SetSettingsUiHooks(SettingsUiHooks hooks);
bool IsCtrlKeyDown();
bool BrowseForFolder(wxWindow* parent, const std::string& start, std::string* chosen);

// Shows the string-table text formatted with the arguments (through the dialog message hook).
int PageMessage(wxWindow* parent, long style, UINT id, ...);

// Base of a page object with control interface I.
template <class I>
class PageObject : public WndRCObjectRoot<RCObjectMultiThreadModel>,
                   public InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, I> {
 public:
  // The last outside reference is gone: the window goes too.
  void OnFinalRelease(InterfaceImplBase*) {
    if (wxWindow* w = WndRCObjectRoot::GetWnd()) w->Destroy();
  }

  bool Show(bool show, const wxRect* place) override {
    wxWindow* w = WndRCObjectRoot::GetWnd();
    if (!w) return false;
    if (place) w->SetSize(*place);
    const bool was = w->IsShown();
    if (show) OnShowPage();
    w->Show(show);
    return was;
  }
  bool GetWindowRect(wxRect* out) override {
    wxWindow* w = WndRCObjectRoot::GetWnd();
    if (!w) return false;
    *out = w->GetScreenRect();
    return true;
  }

  wxWindow* CreateWnd(wxWindow* parent) {
    auto* wnd = new PageWnd(parent, [this](bool save) { return Exchange(save); });
    wnd_ = wnd;
    Build(wnd);
    wnd->Layout();
    wnd->Fit();
    Exchange(false);
    AfterInit();
    return wnd;
  }

 protected:
  // Makes the page's controls on the panel.
  virtual void Build(wxPanel* panel) = 0;
  // The data exchange of the page.
  virtual bool Exchange(bool save) = 0;
  // Runs once after the first loading exchange.
  virtual void AfterInit() {}
  // Runs each time the page is about to be shown.
  virtual void OnShowPage() {}

  wxWindow* Item(int id) const { return wnd_ ? wnd_->FindWindow(id) : nullptr; }
  wxPanel* Panel() const { return wnd_; }

  wxPanel* wnd_ = nullptr;
};

// Base of a page that edits one named set of the settings tree: the page's label is the set's
// name, and the set's element goes into or out of its parent with the page.
template <class I>
class NamedSetPage : public PageObject<I> {
 public:
  bool SetName(const char* name) override {
    if (!this->Panel()) return false;
    NamedSet()->SetKeyText(name ? name : "");
    this->Panel()->SetLabel(wxString::FromUTF8(name ? name : ""));
    return true;
  }
  const char* GetName() override {
    if (!this->Panel()) return nullptr;
    name_ = this->Panel()->GetLabel().utf8_string();
    return name_.c_str();
  }
  bool InsertNode() override {
    const pelmor::xml::Node& parent = NamedSet()->ParentNode();
    return parent && static_cast<bool>(parent.AppendChild(NamedSet()->Element()));
  }
  bool RemoveNode() override {
    const pelmor::xml::Node& parent = NamedSet()->ParentNode();
    return parent && parent.RemoveChild(NamedSet()->Element());
  }

 protected:
  virtual XmlNamedNodeBase* NamedSet() const = 0;

 private:
  std::string name_;
};

// Small control helpers of the pages.
bool GetCheck(wxWindow* page, int id);
void SetCheck(wxWindow* page, int id, bool on);
std::string GetText(wxWindow* page, int id);
void SetText(wxWindow* page, int id, const std::string& text);
// Reads an unsigned number; false when the text is not one.
bool ParseUnsigned(const std::string& text, std::uint64_t* out);
// The range message for [lo, hi], the field focused; always false. The page is first brought
// forward (EVT_SHOW_PAGE), so that the message stands over the field it is about.
bool RangeFailure(wxWindow* page, int id, std::uint64_t lo, std::uint64_t hi);
// Sent from a page's window up to its dialog when the page must be shown (its event object).
wxDECLARE_EVENT(EVT_SHOW_PAGE, wxCommandEvent);
