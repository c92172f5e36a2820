#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/ResourceImage.h"
#include "platform/ui/resources.h"

namespace {

// Pictures by number, as the host's module would hand them out.
class PictureTable : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT, pelmor::ui::UiLanguage) const override { return std::nullopt; }
  std::vector<std::uint8_t> FindImage(UINT id) const override {
    const auto it = images.find(id);
    return it == images.end() ? std::vector<std::uint8_t>() : it->second;
  }
  std::map<UINT, std::vector<std::uint8_t>> images;
};

// Counts the messages the toolkit would show or print.
class MessageCounter : public wxLog {
 public:
  int count = 0;

 protected:
  void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++count; }
};

// A strip of two 16-pixel cells, red then blue, and 8 pixels left over, as PNG bytes.
std::vector<std::uint8_t> StripPng() {
  wxImage image(40, 8);
  image.SetRGB(wxRect(0, 0, 16, 8), 255, 0, 0);
  image.SetRGB(wxRect(16, 0, 16, 8), 0, 0, 255);
  image.SetRGB(wxRect(32, 0, 8, 8), 0, 255, 0);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
  std::vector<std::uint8_t> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

class ResourceImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLog_ = wxLog::SetActiveTarget(&messages_);
    previousModule_ = pelmor::ui::SetResourceModule(&table_);
  }
  void TearDown() override {
    pelmor::ui::SetResourceModule(previousModule_);
    wxLog::SetActiveTarget(previousLog_);
  }
  PictureTable table_;
  MessageCounter messages_;
  wxLog* previousLog_ = nullptr;
  const pelmor::ui::ResourceModule* previousModule_ = nullptr;
};

// A picture that is there loads; a missing or damaged one gives an empty image and no message
// of the toolkit's own (the callers draw without it).
TEST_F(ResourceImageTest, PicturesLoadOrGiveAnEmptyImageQuietly) {
  const std::vector<std::uint8_t> png = StripPng();
  std::vector<std::uint8_t> damaged(png.begin(), png.begin() + 40);  // the head, then cut off
  table_.images = {{185, png}, {186, damaged}, {187, {'P', 'N', 'G'}}};
  const wxImage strip = LoadResourcePng(185);
  ASSERT_TRUE(strip.IsOk());
  EXPECT_EQ(strip.GetSize(), wxSize(40, 8));
  EXPECT_EQ(strip.GetBlue(20, 4), 255);
  for (UINT id : {186u, 187u, 188u}) EXPECT_FALSE(LoadResourcePng(id).IsOk()) << id;
  EXPECT_EQ(messages_.count, 0);
  pelmor::ui::SetResourceModule(nullptr);
  EXPECT_FALSE(LoadResourcePng(185).IsOk());
}

// A strip splits into whole cells from the left; a cell that does not fit is left out.
TEST_F(ResourceImageTest, StripsSplitIntoWholeCells) {
  table_.images = {{185, StripPng()}};
  const std::vector<wxImage> cells = SplitImageStrip(LoadResourcePng(185), 16);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].GetSize(), wxSize(16, 8));
  EXPECT_EQ(cells[0].GetRed(15, 7), 255);
  EXPECT_EQ(cells[1].GetBlue(0, 0), 255);
  EXPECT_TRUE(SplitImageStrip(wxImage(), 16).empty());
  EXPECT_TRUE(SplitImageStrip(LoadResourcePng(185), 0).empty());
}

}  // namespace
