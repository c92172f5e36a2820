#include "application/winapp/foundation/ui/TextCheck.h"

#include <gtest/gtest.h>

namespace {

// A limit of six bytes of UTF-8.
bool SixBytes(const wxString& text) { return text.utf8_string().size() <= 6; }

// The change a typed or pasted text makes is cut to its longest beginning that fits, wherever it
// went in; the text around it stays, and a text that was over the limit before keeps no insertion.
TEST(FitInsertion, KeepsTheLongestBeginningOfWhatCameIn) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    long caret;  // after the insertion, as the toolkit leaves it
    const char* kept;
    long keptCaret;
    bool cut;
  } cases[] = {
      {"fits", "ab", "abcd", 4, "abcd", 4, false},
      {"pasted at the end", "ab", "abcdefgh", 8, "abcdef", 6, true},
      {"pasted in the middle", "ab", "axyzwvb", 6, "axyzwb", 5, true},
      {"two-byte characters", "a", "a\xC3\xA9\xC3\xA9\xC3\xA9", 4, "a\xC3\xA9\xC3\xA9", 3, true},
      {"a three-byte character that does not fit whole", "abcd", "abcd\xE3\x81\x82", 5, "abcd", 4, true},
      {"over a selection", "abcdef", "aXYZWVf", 6, "aXYZWf", 5, true},
      {"a text set whole", "abc", "abcdefgh", 0, "abcdef", 6, true},
      {"the same text typed again", "aaaaa", "aaaaaaa", 7, "aaaaaa", 6, true},
      {"typed before the same letters", "aaaaa", "aaaaaaa", 2, "aaaaaa", 1, true},
      {"over the limit before", "abcdefg", "abXcdefg", 3, "abcdefg", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FittedText fitted =
        FitInsertion(wxString::FromUTF8(c.before), wxString::FromUTF8(c.after), c.caret, SixBytes);
    EXPECT_EQ(fitted.text.utf8_string(), c.kept);
    EXPECT_EQ(fitted.caret, c.keptCaret);
    EXPECT_EQ(fitted.cut, c.cut);
  }
}

}  // namespace
