/*
 * Switches both sources of the toolkit's texts to Japanese, the C library's message locale and the
 * wx translations, and measures stock buttons against the labels then in force. A ToolkitJapanese
 * must therefore outlive the dialogs checked under it.
 */
#include "tests/support/wxtest/ToolkitJapanese.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/stockitem.h>
#include <wx/translation.h>

#include <clocale>

namespace pelmor::test {

ToolkitJapanese::ToolkitJapanese() {
  // Copied at once, since a later setlocale call may overwrite the returned string.
  if (const char* now = std::setlocale(LC_MESSAGES, nullptr)) previous_ = now;
  ok_ = std::setlocale(LC_MESSAGES, "ja_JP.UTF-8") != nullptr;
  auto* translations = new wxTranslations;
  translations->SetLanguage(wxLANGUAGE_JAPANESE);
  translations->AddStdCatalog();
  // wxTranslations::Set takes ownership, so the destructor's Set(nullptr) deletes this object.
  wxTranslations::Set(translations);
}

ToolkitJapanese::~ToolkitJapanese() {
  wxTranslations::Set(nullptr);
  std::setlocale(LC_MESSAGES, previous_.c_str());
}

bool ToolkitJapanese::Ok() const { return ok_ && wxGetStockLabel(wxID_CANCEL) != "&Cancel"; }

int StockLabelWidth(wxWindow* parent, int id) {
  // An empty label makes wx use the stock label for `id`.
  auto* twin = new wxButton(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  const int width = twin->GetBestSize().x;
  twin->Destroy();
  return width;
}

std::string StockButtonFault(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  if (!button) return "no button " + std::to_string(id);
  const wxString label = button->GetLabel();
  // Mnemonics count: "Cancel" differs from "&Cancel".
  if (label != wxGetStockLabel(id))
    return "label \"" + label.utf8_string() + "\", not \"" + wxGetStockLabel(id).utf8_string() + "\"";
  const int needed = StockLabelWidth(dialog, id);
  if (button->GetSize().x < needed)
    return label.utf8_string() + " is " + std::to_string(button->GetSize().x) + " px wide, needs " + std::to_string(needed);
  return {};
}

}  // namespace pelmor::test
