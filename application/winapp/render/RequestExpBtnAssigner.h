// What the image builder asks of the log view's expand buttons: one button per request summary
// it lays out, placed over the summary's button cell.
#pragma once

#include "application/winapp/viewdb/ItemImage.h"
#include "platform/com/unknown.h"

// One request expand button; it follows the rectangle of the image it was placed over.
struct IRequestExpBtn : IUnknown {
  static constexpr IID iid = MakeGuid("A9B3DBB0-2BE1-490D-85E4-CE8834BC6EC8");
  // The image's current rectangle; true.
  virtual bool GetRect(ImageRect* out) = 0;

 protected:
  ~IRequestExpBtn() = default;
};

struct IRequestExpBtnAssigner2 : IUnknown {
  static constexpr IID iid = MakeGuid("990EDE06-48DD-4405-BD02-F51BA6F03DA1");
  // A new button for the row (key) over the image rectangle, handed out with a reference; false
  // when it is refused.
  virtual bool AddButton(IUnknown* key, IRect* rect, IRequestExpBtn** out) = 0;

 protected:
  ~IRequestExpBtnAssigner2() = default;
};
