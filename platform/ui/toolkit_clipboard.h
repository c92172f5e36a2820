// The X clipboard through the toolkit's own clipboard object.
//
// The wx clipboard claims the selection with a widget of its own and keeps the claim on record
// after a clipboard manager has stored the data and taken the selection over: when that widget
// is destroyed at exit, the selection is cleared under the manager and the stored data are lost.
// The toolkit's clipboard object has no such record, and when its main loop ends it asks a
// running manager to store every format marked storable.
#pragma once

#include <string>
#include <vector>

namespace pelmor::ui {

// One format offered: its X target name and its bytes.
struct ClipboardFormatBytes {
  std::string target;
  std::vector<char> bytes;
};

// Takes the clipboard with these formats, owned by the toolkit from now on, and marks them
// storable. False when the program does not run on the toolkit (nothing is loaded to find it)
// or the clipboard could not be taken; the clipboard is then left as it was.
bool StoreOnToolkitClipboard(std::vector<ClipboardFormatBytes> formats);

}  // namespace pelmor::ui
