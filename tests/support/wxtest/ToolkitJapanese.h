// The toolkit's own texts in Japanese for a test, and the width a stock button's label needs.
#pragma once

#include <string>

class wxWindow;

namespace pelmor::test {

// The toolkit's texts in Japanese while it lives, as the program has them under a Japanese
// locale: the stock button labels of the toolkit underneath (the drawn ones) and of its catalogue.
class ToolkitJapanese {
 public:
  ToolkitJapanese();
  ~ToolkitJapanese();
  ToolkitJapanese(const ToolkitJapanese&) = delete;
  ToolkitJapanese& operator=(const ToolkitJapanese&) = delete;
  // False when the locale or the toolkit's Japanese catalogue is not installed.
  bool Ok() const;

 private:
  std::string previous_ = "C";
  bool ok_ = false;
};

// The width a stock button's label needs: the best width of a button with the same id fitted
// exactly to its label (a plain button's best width is at least the toolkit's standard one).
int StockLabelWidth(wxWindow* parent, int id);

// What is wrong with a dialog's stock button (wxID_OK, wxID_CANCEL...): missing, a label other
// than the toolkit's stock one for its id in the language in force (whose mnemonic it then may
// lack), or narrower than that label needs. Empty when nothing is.
std::string StockButtonFault(wxWindow* dialog, int id);

}  // namespace pelmor::test
