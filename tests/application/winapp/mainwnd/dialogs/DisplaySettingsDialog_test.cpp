#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/FilteringSample.h"
#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/ToolkitJapanese.h"

namespace {

class DisplaySettingsDialogTest : public mainwnd_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    pelmor::win::SetProfilePath(dir_.File("profile.ini"));
    CDlgFilterColor::SetMessageHook([this](UINT id) { messages_.push_back(id); });
    CDlgFilterColor::SetColourChooser([](ColorRef* c) {
      *c = 0x00ABCDEF;
      return true;
    });
  }
  void TearDown() override {
    CDlgFilterColor::SetMessageHook(nullptr);
    CDlgFilterColor::SetColourChooser(nullptr);
    pelmor::win::SetProfilePath(std::string(PELMOR_TEST_TMP) + "/display-settings-" + std::to_string(::getpid()) + ".ini");
    WindowTest::TearDown();
  }
  void Check(CDlgFilterColor& d, int id, bool on) {
    auto* box = static_cast<wxCheckBox*>(d.FindWindow(id));
    box->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, id);
    e.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(e);
  }
  void Type(CDlgFilterColor& d, int id, const char* text) {
    static_cast<wxTextCtrl*>(FilterControl(d, id))->SetValue(text);  // sends the text event
  }
  // A control of the filter page (the endpoint edit shares its id with the sheet's tabs).
  wxWindow* FilterControl(CDlgFilterColor& d, int id) {
    return static_cast<wxNotebook*>(d.FindWindow(CDlgFilterColor::kIdTabs))->GetPage(0)->FindWindow(id);
  }

  testutil::ScratchFolder dir_{"display-settings"};
  std::vector<UINT> messages_;
};

// The sheet's texts stand as the string table has them: a '%' in a title or label is no format.
TEST_F(DisplaySettingsDialogTest, TextsWithAPercentSignStandAsTheyAre) {
  struct Texts : pelmor::ui::ResourceModule {
    const pelmor::ui::ResourceModule* previous = pelmor::ui::GetResourceModule();
    std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
      if (id == 64430) return std::string("Display 100%% sure");  // the sheet's title
      return previous ? previous->FindString(id, language) : std::nullopt;
    }
    std::vector<std::uint8_t> FindImage(UINT id) const override {
      return previous ? previous->FindImage(id) : std::vector<std::uint8_t>{};
    }
  } texts;
  pelmor::ui::SetResourceModule(&texts);
  {
    CDlgFilterColor d(nullptr);
    EXPECT_EQ(d.GetTitle().utf8_string(), "Display 100%% sure");
  }
  pelmor::ui::SetResourceModule(texts.previous);
}

TEST_F(DisplaySettingsDialogTest, PagesEditTheValuesAndOkReturnsThem) {
  CDlgFilterColor d(nullptr);
  ViewDisplaySettings s;
  s.font.Facename = "Nowhere Mono";
  s.font.PointSize = 10;
  d.SetSettings(s);
  Check(d, CDlgFilterColor::kIdHideInNak, true);
  Type(d, CDlgFilterColor::kIdAddressText, "26");
  d.DropSwatch(CDlgFilterColor::SwatchId(kColorIn, 1), CDlgFilterColor::SwatchId(kColorOut, 1), false);  // copy
  d.DropSwatch(CDlgFilterColor::SwatchId(kColorAck, 0), CDlgFilterColor::SwatchId(kColorAck, 1), true);  // swap
  d.DropSwatch(CDlgFilterColor::SwatchId(kColorSof, 1), CDlgFilterColor::SwatchId(kColorSof, 1), false);  // choose
  d.OnOk();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  ViewDisplaySettings out = s;
  d.GetSettings(&out);
  EXPECT_EQ(1u, out.filter.HideInNakTransaction);
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 26, EndpointDirection::In, 1));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 0, EndpointDirection::In, 0));
  EXPECT_EQ(s.colors[kColorIn].background, out.colors[kColorOut].background);
  EXPECT_EQ(s.colors[kColorAck].background, out.colors[kColorAck].foreground);
  EXPECT_EQ(s.colors[kColorAck].foreground, out.colors[kColorAck].background);
  EXPECT_EQ(0x00ABCDEFu, out.colors[kColorSof].background);
  EXPECT_EQ("Nowhere Mono", out.font.Facename);  // a face the list does not offer is kept
  EXPECT_EQ(displaysettings::kChangeFilter | displaysettings::kChangeColors, displaysettings::ChangeBits(s, out));
  EXPECT_TRUE(messages_.empty());
}

// OK with "also save as default" writes the defaults before it checks the texts: an address
// that does not parse leaves the last one that did in them, and the dialog stays open with its
// message.
TEST_F(DisplaySettingsDialogTest, AnUnreadableAddressKeepsTheDialogOpenAfterWritingTheDefaults) {
  CDlgFilterColor d(nullptr);
  d.SetSettings(ViewDisplaySettings());
  Check(d, CDlgFilterColor::kIdHideIdleSof, true);
  Type(d, CDlgFilterColor::kIdAddressText, "7");
  Type(d, CDlgFilterColor::kIdAddressText, "5-");
  static_cast<wxCheckBox*>(d.FindWindow(CDlgFilterColor::kIdAlsoSaveDefault))->SetValue(true);
  d.SetReturnCode(0);
  d.OnOk();
  EXPECT_EQ((std::vector<UINT>{62798}), messages_);
  EXPECT_NE(wxID_OK, d.GetReturnCode());
  {
    const ViewDisplaySettings written;
    EXPECT_EQ(1u, written.filter.HideIdleSOF);
    EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(written.filter.AddrEndp, 7, EndpointDirection::In, 0));
    EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(written.filter.AddrEndp, 6, EndpointDirection::In, 0));
  }

  Type(d, CDlgFilterColor::kIdAddressText, "5");
  d.OnOk();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  const ViewDisplaySettings defaults;
  EXPECT_EQ(1u, defaults.filter.HideIdleSOF);
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(defaults.filter.AddrEndp, 6, EndpointDirection::In, 0));
}

// The address and endpoint edits are one line: a pasted text ends at its first line break, the
// text around the insertion stays, and the filter follows the texts as cut.
TEST_F(DisplaySettingsDialogTest, PastedTextEndsAtItsFirstLineBreak) {
  using D = CDlgFilterColor;
  CDlgFilterColor d(nullptr);
  d.SetSettings(ViewDisplaySettings());
  const struct {
    int edit;
    const char* before;
    long caret;
    const char* pasted;
    const char* result;
  } pastes[] = {
      {D::kIdAddressText, "", 0, "5\r\n7", "5"},
      {D::kIdAddressText, "1,2", 1, "5\n6", "15,2"},
      {D::kIdAddressText, "3", 0, "\n9", "3"},
      {D::kIdEndpointText, "0", 1, ",IN[1]\nIN[2]", "0,IN[1]"},
  };
  for (const auto& paste : pastes) {
    auto* edit = static_cast<wxTextCtrl*>(FilterControl(d, paste.edit));
    edit->ChangeValue(paste.before);
    edit->SetInsertionPoint(paste.caret);
    edit->WriteText(wxString::FromUTF8(paste.pasted));
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit->GetValue().find_first_of("\r\n") == wxString::npos; }))
        << paste.pasted;
    EXPECT_EQ(edit->GetValue().utf8_string(), paste.result) << paste.pasted;
  }
  ViewDisplaySettings out;
  d.GetSettings(&out);
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 3, EndpointDirection::In, 1));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 3, EndpointDirection::In, 2));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 5, EndpointDirection::In, 1));
}

TEST_F(DisplaySettingsDialogTest, SaveAsDefaultRoundTripsThroughTheProfile) {
  CDlgFilterColor d(nullptr);
  ViewDisplaySettings s;
  s.colors[kColorSetup].background = 0x00102030;
  s.advanced.RequestWndDisplayingMethod = 2;
  s.filter.ShowSetupOnly = 1;
  d.SetSettings(s);
  d.OnSaveAsDefault();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  const ViewDisplaySettings loaded;
  EXPECT_EQ(0x00102030u, loaded.colors[kColorSetup].background);
  EXPECT_EQ(2, loaded.advanced.RequestWndDisplayingMethod);
  EXPECT_EQ(1u, loaded.filter.ShowSetupOnly);
}

// The Show/Hide pair beside each text makes the filter do what it says: Hide beside "0" hides
// address 0, Show brings the list back to what it selects; the pair follows a typed "~(…)"; the
// boxes stay exclusive and the list is selected for typing over. The filter kept is the bitmap,
// whose texts read back in their plain form.
TEST_F(DisplaySettingsDialogTest, PairsHideOrShowTheListBesideThem) {
  using D = CDlgFilterColor;
  CDlgFilterColor d(nullptr);
  ViewDisplaySettings s;
  d.SetSettings(s);
  auto box = [&](int id) { return static_cast<wxCheckBox*>(d.FindWindow(id)); };
  auto text = [&](int id) { return static_cast<wxTextCtrl*>(FilterControl(d, id)); };
  auto selected = [&](unsigned address, EndpointDirection dir, unsigned endpoint) {
    ViewDisplaySettings out = s;
    d.GetSettings(&out);
    return AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, address, dir, endpoint);
  };
  const auto In = EndpointDirection::In, Out = EndpointDirection::Out;
  EXPECT_FALSE(box(D::kIdAddressPair0)->GetValue() || box(D::kIdAddressPair1)->GetValue());

  Type(d, D::kIdAddressText, "0");
  EXPECT_TRUE(box(D::kIdAddressPair0)->GetValue());  // a plain list: Show
  Check(d, D::kIdAddressPair1, true);
  EXPECT_EQ("~(0)", text(D::kIdAddressText)->GetValue());
  EXPECT_FALSE(box(D::kIdAddressPair0)->GetValue());
  EXPECT_TRUE(box(D::kIdAddressPair1)->GetValue());
  long from = -1, to = -1;
  text(D::kIdAddressText)->GetSelection(&from, &to);
  EXPECT_EQ(2, from);
  EXPECT_EQ(3, to);
  EXPECT_FALSE(selected(0, In, 1));
  EXPECT_TRUE(selected(1, In, 1));
  EXPECT_TRUE(selected(127, Out, 3));
  Check(d, D::kIdAddressPair0, true);
  EXPECT_EQ("0", text(D::kIdAddressText)->GetValue());
  EXPECT_FALSE(box(D::kIdAddressPair1)->GetValue());
  EXPECT_TRUE(selected(0, In, 1));
  EXPECT_FALSE(selected(1, In, 1));

  // Endpoints: Hide beside "IN[1]" leaves IN 1 out and keeps the rest, of address 0 only.
  Type(d, D::kIdEndpointText, "IN[1]");
  Check(d, D::kIdEndpointPair1, true);
  EXPECT_EQ("~(IN[1])", text(D::kIdEndpointText)->GetValue());
  EXPECT_TRUE(box(D::kIdEndpointPair1)->GetValue());
  EXPECT_FALSE(selected(0, In, 1));
  EXPECT_TRUE(selected(0, Out, 1));
  EXPECT_TRUE(selected(0, In, 2));
  EXPECT_FALSE(selected(1, Out, 1));

  // Typing the negated form ticks Hide; clearing the text ticks neither.
  Type(d, D::kIdAddressText, "~(5-7)");
  EXPECT_TRUE(box(D::kIdAddressPair1)->GetValue());
  EXPECT_FALSE(box(D::kIdAddressPair0)->GetValue());
  EXPECT_FALSE(selected(6, Out, 2));
  EXPECT_TRUE(selected(8, Out, 2));
  Type(d, D::kIdAddressText, "");
  EXPECT_FALSE(box(D::kIdAddressPair0)->GetValue() || box(D::kIdAddressPair1)->GetValue());

  // Reopened, the kept filter shows its plain texts.
  Type(d, D::kIdAddressText, "~(0)");
  Type(d, D::kIdEndpointText, "");
  ViewDisplaySettings kept = s;
  d.GetSettings(&kept);
  CDlgFilterColor again(nullptr);
  again.SetSettings(kept);
  EXPECT_EQ("1-127", static_cast<wxTextCtrl*>(FilterControl(again, D::kIdAddressText))->GetValue());
  EXPECT_TRUE(static_cast<wxCheckBox*>(again.FindWindow(D::kIdAddressPair0))->GetValue());
}

// What a keyboard user meets on the filter page: Tab walks the controls in the order they are
// laid out (each edit, then its own Show/Hide pair), and every filter box ticks with Alt and a
// letter that no other control of the page or of the sheet around it uses.
TEST_F(DisplaySettingsDialogTest, FilterPageTabsInLayoutOrderAndEachFilterBoxHasALetterOfItsOwn) {
  using D = CDlgFilterColor;
  CDlgFilterColor d(nullptr);
  auto* tabs = static_cast<wxNotebook*>(d.FindWindow(D::kIdTabs));
  wxWindow* page = tabs->GetPage(0);
  std::vector<int> order;
  for (wxWindow* w : page->GetChildren())
    if (w->AcceptsFocusFromKeyboard()) order.push_back(w->GetId());
  const std::vector<int> layout = {D::kIdAddressText,  D::kIdAddressPair0,    D::kIdAddressPair1, D::kIdEndpointText,
                                   D::kIdEndpointPair0, D::kIdEndpointPair1,  D::kIdAddrEndpDetail, D::kIdHideIdleSof,
                                   D::kIdHideInNak,     D::kIdHideOutSetupNak, D::kIdHidePingNak,  D::kIdReduceNak,
                                   D::kIdSetupOnly};
  EXPECT_EQ(layout, order);

  // The letter after a single '&' of a control's label, 0 when it has none.
  auto letter = [](wxWindow* w) {
    const std::string label = w->GetLabel().utf8_string();
    for (std::size_t i = 0; i + 1 < label.size(); ++i) {
      if (label[i] != '&') continue;
      if (label[i + 1] != '&') return static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
      ++i;  // "&&" is a plain '&'
    }
    return '\0';
  };
  std::vector<wxWindow*> reachable(page->GetChildren().begin(), page->GetChildren().end());
  for (wxWindow* w : d.GetChildren())
    if (w != tabs) reachable.push_back(w);
  std::map<char, int> owner;
  for (wxWindow* w : reachable) {
    const char c = letter(w);
    if (c && !owner.emplace(c, w->GetId()).second)
      ADD_FAILURE() << "Alt+" << c << " belongs to " << owner[c] << " and " << w->GetId();
  }
  for (int id : {D::kIdHideIdleSof, D::kIdHideInNak, D::kIdHideOutSetupNak, D::kIdHidePingNak, D::kIdReduceNak,
                 D::kIdSetupOnly})
    EXPECT_NE('\0', letter(page->FindWindow(id))) << id;
}

TEST_F(DisplaySettingsDialogTest, DetailButtonEditsTheBitmapTheTextsGiveAndRewritesTheTexts) {
  CDlgFilterColor d(nullptr);
  d.SetSettings(ViewDisplaySettings());
  std::vector<bool> refreshes;
  d.SetPreviewHook([&](bool refilter) { refreshes.push_back(refilter); });
  Type(d, CDlgFilterColor::kIdAddressText, "26");
  AddrEndpBitmap offered{};
  bool answer = false;
  CDlgFilterColor::SetDetailChooser([&](AddrEndpBitmap* bitmap) {
    offered = *bitmap;
    AddrEndpBitmapOps::SetMask(*bitmap, 7, EndpointDirection::In, 0xFFFF);  // every endpoint of address 7
    AddrEndpBitmapOps::SetMask(*bitmap, 7, EndpointDirection::Out, 0xFFFF);
    return answer;
  });
  // Cancel changes nothing; OK takes the bitmap, the texts follow it and the preview re-filters.
  d.OnAddrEndpDetail();
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(offered, 26, EndpointDirection::In, 1));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(offered, 7, EndpointDirection::In, 1));
  ViewDisplaySettings out;
  d.GetSettings(&out);
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 7, EndpointDirection::In, 3));
  answer = true;
  refreshes.clear();
  d.OnAddrEndpDetail();
  CDlgFilterColor::SetDetailChooser(nullptr);
  d.GetSettings(&out);
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 7, EndpointDirection::In, 3));
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(out.filter.AddrEndp, 26, EndpointDirection::In, 1));
  const wxString address = static_cast<wxTextCtrl*>(FilterControl(d, CDlgFilterColor::kIdAddressText))->GetValue();
  EXPECT_NE(wxNOT_FOUND, address.Find("7"));
  EXPECT_NE(wxNOT_FOUND, address.Find("26"));
  ASSERT_FALSE(refreshes.empty());
  EXPECT_TRUE(refreshes.back());
  // The rewritten texts parse back into the same bitmap at OK.
  d.OnOk();
  EXPECT_EQ(wxID_OK, d.GetReturnCode());
  ViewDisplaySettings reread;
  d.GetSettings(&reread);
  EXPECT_TRUE(displaysettings::FilterEquals(out.filter, reread.filter));
  EXPECT_TRUE(messages_.empty());
}

// The detail dialog's OK and Cancel are the toolkit's standard buttons in either language: their
// labels are its stock ones, mnemonics included (under the Japanese catalogue a label of the
// dialog's own is no stock label and loses its mnemonic), each holds its label whole, and Cancel
// stands right of OK.
TEST_F(DisplaySettingsDialogTest, DetailDialogButtonsCarryTheStockLabelsInEveryLanguage) {
  for (const bool japanese : {false, true}) {
    SCOPED_TRACE(japanese ? "Japanese" : "English");
    std::optional<pelmor::test::ToolkitJapanese> language;
    if (japanese) {
      language.emplace();
      ASSERT_TRUE(language->Ok()) << "no Japanese locale or toolkit catalogue";
    }
    AddrEndpBitmap none{};
    DlgAddrEndpDetailSetting dialog(none, nullptr);
    for (const int id : {int(wxID_OK), int(wxID_CANCEL)}) EXPECT_EQ(pelmor::test::StockButtonFault(&dialog, id), "");
    EXPECT_LT(dialog.FindWindow(wxID_OK)->GetRect().GetRight(), dialog.FindWindow(wxID_CANCEL)->GetRect().x);
  }
}

TEST_F(DisplaySettingsDialogTest, SizeGripSitsInTheCornerAndResizesDownToTheMinimum) {
  CDlgFilterColor d(nullptr);
  d.Show();
  pelmor::test::PumpFor(50);
  wxWindow* grip = d.SizeGrip();
  ASSERT_NE(nullptr, grip);
  auto inCorner = [&] {
    return grip->GetPosition() + grip->GetSize() == wxPoint(d.GetClientSize().x, d.GetClientSize().y);
  };
  EXPECT_TRUE(inCorner());
  const wxSize start = d.GetSize(), min = d.GetMinSize();
  auto drag = [&](int dx, int dy) {
    auto send = [&](wxEventType type, int x, int y) {
      wxMouseEvent e(type);
      e.SetPosition(wxPoint(x, y));
      e.SetLeftDown(type != wxEVT_LEFT_UP);
      e.SetEventObject(grip);
      grip->GetEventHandler()->ProcessEvent(e);
    };
    send(wxEVT_LEFT_DOWN, 2, 2);
    send(wxEVT_MOTION, 2 + dx, 2 + dy);
    send(wxEVT_LEFT_UP, 2 + dx, 2 + dy);
  };
  drag(40, 30);
  EXPECT_EQ(start + wxSize(40, 30), d.GetSize());
  EXPECT_TRUE(inCorner());
  EXPECT_FALSE(grip->HasCapture());
  drag(-400, -400);
  EXPECT_EQ(min, d.GetSize());
  EXPECT_TRUE(inCorner());
}

// The sheet opens with its four page tabs named from the string table, shows each page, is sized
// down to its minimum and closes without a word from the toolkit on stderr.
TEST_F(DisplaySettingsDialogTest, PagesNamedAndShownWithNothingOnStderr) {
  std::fflush(stderr);
  const std::string errors = dir_.File("stderr.txt");
  const int file = ::open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const int saved = ::dup(2);
  ::dup2(file, 2);
  ::close(file);
  std::vector<std::string> tabs;
  {
    CDlgFilterColor d(nullptr);
    auto* book = static_cast<wxNotebook*>(d.FindWindow(CDlgFilterColor::kIdTabs));
    for (size_t i = 0; i < book->GetPageCount(); ++i) tabs.push_back(book->GetPageText(i).utf8_string());
    d.Show();
    pelmor::test::PumpFor(100);
    for (int page = 0; page < 4; ++page) {
      d.ShowPage(page);
      pelmor::test::PumpFor(50);
    }
    d.SetSize(d.GetMinSize());
    pelmor::test::PumpFor(50);
    d.Hide();
  }
  pelmor::test::PumpFor(50);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Filter", "Font", "Color", "Advanced"}));
  std::ostringstream text;
  text << std::ifstream(errors).rdbuf();
  EXPECT_EQ(text.str(), "");
}

// Ctrl+Tab wraps from the last page to the first, and the page reached gives the focus to its
// first control, not to the one that had it when the page was left.
TEST_F(DisplaySettingsDialogTest, CtrlTabMovesToTheNextPageAndWraps) {
  CDlgFilterColor d(nullptr);
  d.Show();
  d.Raise();
  wxWindow* address = FilterControl(d, CDlgFilterColor::kIdAddressText);
  wxWindow* endpoint = FilterControl(d, CDlgFilterColor::kIdEndpointText);
  endpoint->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == endpoint; }));
  wxUIActionSimulator keys;
  auto ctrlTab = [&](int page) {
    keys.Char(WXK_TAB, wxMOD_CONTROL);
    return pelmor::test::PumpUntil([&] { return d.CurrentPage() == page; });
  };
  for (int page : {1, 2, 3}) ASSERT_TRUE(ctrlTab(page)) << page;
  ASSERT_TRUE(ctrlTab(0));
  pelmor::test::PumpFor(200);  // the toolkit may still hand the focus on
  EXPECT_EQ(address, wxWindow::FindFocus());
  ASSERT_TRUE(ctrlTab(1));
  pelmor::test::PumpFor(200);
  EXPECT_EQ(d.FindWindow(CDlgFilterColor::kIdFaces), wxWindow::FindFocus());
}

// A face or a size that the font page's lists do not offer stays until the user picks another:
// the toolkit selects a list's first row when the list gets the focus with nothing selected,
// and that is no choice of the user's. A pick with the keyboard or the mouse is one.
TEST_F(DisplaySettingsDialogTest, FontListsKeepAnEntryTheyDoNotOfferUntilTheUserPicks) {
  ViewDisplaySettings s;
  s.font.Facename = "No Such Face";
  s.font.PointSize = 13;
  CDlgFilterColor d(nullptr);
  d.SetSettings(s);
  d.Show();
  d.Raise();
  d.ShowPage(1);
  auto* faces = static_cast<wxListBox*>(d.FindWindow(CDlgFilterColor::kIdFaces));
  auto* sizes = static_cast<wxListBox*>(d.FindWindow(CDlgFilterColor::kIdSizes));
  ASSERT_TRUE(faces && sizes);
  ASSERT_GT(faces->GetCount(), 1u);
  for (wxListBox* list : {faces, sizes, faces}) {
    list->SetFocus();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == list; }));
  }
  ViewDisplaySettings out;
  d.GetSettings(&out);
  EXPECT_EQ(out.font.Facename, "No Such Face");
  EXPECT_EQ(out.font.PointSize, 13);
  EXPECT_EQ(faces->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(sizes->GetSelection(), wxNOT_FOUND);

  // Tab through the lists and back: leaving a list picks nothing either.
  wxUIActionSimulator keys;
  for (wxListBox* list : {sizes, faces}) {
    keys.Char(WXK_TAB, list == faces ? wxMOD_SHIFT : wxMOD_NONE);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == list; }));
  }
  d.GetSettings(&out);
  EXPECT_EQ(out.font.Facename, "No Such Face");
  EXPECT_EQ(out.font.PointSize, 13);

  // Keys in the face list choose a face.
  keys.Char(WXK_DOWN);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return faces->GetSelection() != wxNOT_FOUND; }));
  d.GetSettings(&out);
  EXPECT_EQ(out.font.Facename, faces->GetString(faces->GetSelection()).utf8_string());
  EXPECT_EQ(out.font.PointSize, 13);
  // A click on a size row chooses that size.
  const wxRect row = sizes->GetScreenRect();
  keys.MouseMove(row.x + row.width / 2, row.y + 8);
  keys.MouseClick();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return sizes->GetSelection() != wxNOT_FOUND; }));
  d.GetSettings(&out);
  EXPECT_EQ(std::to_string(out.font.PointSize), sizes->GetString(sizes->GetSelection()).utf8_string());
}

// A list that does not parse, met by OK on another page, brings the filter page back with the
// focus in the address edit: keys typed after the message must not go to a hidden edit.
TEST_F(DisplaySettingsDialogTest, AnUnreadableListShownFromAnotherPageBringsTheFilterPageBack) {
  CDlgFilterColor d(nullptr);
  d.SetSettings(ViewDisplaySettings());
  d.Show();
  Type(d, CDlgFilterColor::kIdAddressText, "5-");
  d.ShowPage(2);
  d.OnOk();
  EXPECT_EQ((std::vector<UINT>{62798}), messages_);
  EXPECT_EQ(0, d.CurrentPage());
  wxWindow* address = FilterControl(d, CDlgFilterColor::kIdAddressText);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == address; }));
}

TEST_F(DisplaySettingsDialogTest, PreviewBuildsRowsAnewOnlyForFilterChangesAndLeavesNoFile) {
  search_test::TestCapture capture(PELMOR_TEST_TMP);
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPollingWithSof(w, 400, 20);
  ASSERT_TRUE(capture.Open(w.Bytes())) << capture.error();
  SetCaptureTempSettings(false, dir_.Path() + "/");
  std::string file;
  {
    auto* d = new CDlgFilterColor(nullptr, capture.Db(), {40, 60, 40, 40, 200, 60, 90, 100});
    ASSERT_NE(nullptr, d->Preview());
    d->SetSettings(ViewDisplaySettings());
    d->SetSize(900, 700);
    d->Show();
    pelmor::test::PumpFor(100);
    CFilteringSample* p = d->Preview();
    file = p->TempFile();
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(file).permissions() & std::filesystem::perms::all);
    EXPECT_EQ(0u, file.find(dir_.Path()));
    ASSERT_NE(nullptr, p->ViewDatabase());
    const ULONG folded = p->ViewDatabase()->GetRowCount();
    const int rebuilds = p->Rebuilds();
    EXPECT_GT(p->RowsShown(), 0u);
    pelmor::test::SaveScreenshot(d, "display-settings-filter");

    d->DropSwatch(CDlgFilterColor::SwatchId(kColorNak, 1), CDlgFilterColor::SwatchId(kColorIn, 1), false);
    EXPECT_EQ(rebuilds, p->Rebuilds());  // a colour: no new rows
    Check(*d, CDlgFilterColor::kIdReduceNak, false);
    EXPECT_EQ(rebuilds + 1, p->Rebuilds());
    EXPECT_GT(p->ViewDatabase()->GetRowCount(), folded);  // every NAK on its own row
    Check(*d, CDlgFilterColor::kIdHideInNak, true);
    EXPECT_EQ(rebuilds + 2, p->Rebuilds());
    pelmor::test::PumpFor(200);
    pelmor::test::SaveScreenshot(d, "display-settings-preview-hidden-nak");
    d->ShowPage(2);
    pelmor::test::PumpFor(50);
    pelmor::test::SaveScreenshot(d, "display-settings-colour");
    d->Destroy();
    pelmor::test::PumpFor(50);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  SetCaptureTempSettings(true, "");
}

// An empty log (and no log) is previewed with the sample capture: its rows show, and the filter
// acts on them as on a log's; the sample's database goes with the preview's file.
TEST_F(DisplaySettingsDialogTest, AnEmptyLogIsPreviewedWithTheSampleCapture) {
  search_test::TestCapture empty(PELMOR_TEST_TMP);
  ASSERT_TRUE(empty.Open(capturegen::CaptureWriter().Bytes())) << empty.error();
  SetCaptureTempSettings(false, dir_.Path() + "/");
  for (UsbDB::IUsbDataBase* database : {empty.Db(), static_cast<UsbDB::IUsbDataBase*>(nullptr)}) {
    SCOPED_TRACE(database ? "empty log" : "no log");
    std::string file;
    auto* d = new CDlgFilterColor(nullptr, database, {40, 60, 40, 40, 200, 60, 90, 100});
    CFilteringSample* p = d->Preview();
    ASSERT_NE(nullptr, p);
    d->SetSettings(ViewDisplaySettings());
    d->SetSize(900, 700);
    d->Show();
    pelmor::test::PumpFor(100);
    file = p->TempFile();
    EXPECT_TRUE(p->ShowsSample());
    ASSERT_NE(nullptr, p->ViewDatabase());
    const ULONG rows = p->ViewDatabase()->GetRowCount();
    EXPECT_GE(rows, 15u);
    EXPECT_GT(p->RowsShown(), 0u);
    if (database) pelmor::test::SaveScreenshot(d, "display-settings-sample");
    Check(*d, CDlgFilterColor::kIdHideInNak, true);
    EXPECT_LT(p->ViewDatabase()->GetRowCount(), rows);
    d->Destroy();
    pelmor::test::PumpFor(50);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  SetCaptureTempSettings(true, "");
}

}  // namespace
