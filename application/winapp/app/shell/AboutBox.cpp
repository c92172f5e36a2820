#include "application/winapp/app/shell/AboutBox.h"

#include <dlfcn.h>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/settings.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>

#include "application/winapp/foundation/ui/FileVersionInfo.h"
#include "application/winapp/foundation/ui/ImageButtons.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/mainwnd/SmallDialogs.h"
#include "platform/com/comptr.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/resources.h"

namespace {
wxBitmap LoadResourceBitmap(UINT id) {
  const pelmor::ui::ResourceModule* module = pelmor::ui::GetResourceModule();
  if (!module) return wxNullBitmap;
  const std::vector<std::uint8_t> bytes = module->FindImage(id);
  if (bytes.empty()) return wxNullBitmap;
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxLogNull quiet;
  wxImage image(in, wxBITMAP_TYPE_PNG);
  return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

std::string CoreModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&AboutVersionText), &info) && info.dli_fname) return info.dli_fname;
  return {};
}
}  // namespace

std::string AboutVersionText(int edition) {
  std::string text = FormatResourceString(res::IDS_VERSION, GetAppVersionString(edition).c_str());
  ComPtr<IFileVersionInfo> info;
  const std::string core = CoreModulePath();
  if (!core.empty() && CreateFileVersionInfo(core.c_str(), &info)) {
    const char* privateBuild = info->GetString("PrivateBuild");
    if (privateBuild && *privateBuild) text += std::string("\n        [") + privateBuild + "]";
  }
  return text;
}

bool AppendFileToTextCtrl(const std::string& path, wxTextCtrl* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(65536);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    text->SetInsertionPointEnd();
    text->WriteText(wxString::FromUTF8(block.data(), static_cast<std::size_t>(n)));
  }
  text->ShowPosition(text->GetLastPosition());
  return true;
}

CAboutDlg::CAboutDlg(wxWindow* parent, int edition, const std::string& programFolder)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_ABOUT_TITLE))) {
  SetBackgroundColour(*wxWHITE);
  // A frame in the button-shadow colour runs along the edge of the white client area.
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(wxPoint(0, 0), GetClientSize());
  });
  if (edition != 1) picture_ = LoadResourceBitmap(res::IDB_ABOUT);
  auto* column = new wxBoxSizer(wxVERTICAL);
  if (picture_.IsOk()) column->Add(new wxStaticBitmap(this, wxID_ANY, picture_), 0, wxALL, 1);
  if (edition == 2) {
    SetSizerAndFit(column);
    if (picture_.IsOk()) SetClientSize(picture_.GetWidth() - 1, picture_.GetHeight() - 1);
    return;
  }
  auto* version = new wxStaticText(this, IDC_ABOUT_VERSION, wxString::FromUTF8(AboutVersionText(edition)));
  version->Wrap(460);
  column->Add(version, 0, wxALL, 10);
  // The history wraps its long lines at the box's width.
  auto* history = new wxTextCtrl(this, IDC_ABOUT_HISTORY, wxEmptyString, wxDefaultPosition, wxSize(460, 180),
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  history->SetFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE));
  AppendFileToTextCtrl(programFolder + "data/verhis.txt", history);
  column->Add(history, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  const wxString link = wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_ABOUT_LINK));
  if (!link.empty()) {
    auto* button = new CHttpLinkBtn(this, IDC_ABOUT_LINK);
    button->SetLink(link.utf8_string());
    column->Add(button, 0, wxALL, 10);
  }
  column->Add(new wxStaticLine(this, IDC_ABOUT_FRAME), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* plugins = new wxButton(this, IDC_ABOUT_PLUGINS,
                               wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_ABOUT_PLUGINS)));
  plugins->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPlugins(); });
  buttons->Add(plugins, 0, wxRIGHT, 10);
  buttons->AddStretchSpacer();
  auto* ok = new wxButton(this, wxID_OK);
  buttons->Add(ok, 0);
  column->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(column);
  // Enter closes the box: OK is its default button and has the focus when it opens, and Enter in
  // the history (a read-only text that takes no line breaks) is OK's too.
  ok->SetDefault();
  ok->SetFocus();
  history->Bind(wxEVT_CHAR_HOOK, [ok](wxKeyEvent& e) {
    if (e.GetKeyCode() != WXK_RETURN && e.GetKeyCode() != WXK_NUMPAD_ENTER) {
      e.Skip();
      return;
    }
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->ProcessWindowEvent(click);
  });
}

void CAboutDlg::OnPlugins() { ShowPluginVersionDialog(this); }
