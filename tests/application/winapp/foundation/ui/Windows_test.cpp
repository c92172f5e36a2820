/*
 * Checks bitmap loading and masking, device-context selectors, the child frame with its two bars,
 * and a combo box whose open list can lose entries. Pictures are made and encoded as PNG in
 * memory, loaded back and compared by sample pixels. The window tests build real frames, pump
 * events until a condition holds, call handlers or send them made-up events, then destroy the
 * frame and pump again so that the delayed deletion runs before the next test.
 */
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/docview.h>
#include <wx/image.h>
#include <wx/mdi.h>
#include <wx/dcscreen.h>
#include <wx/mstream.h>
#include <wx/vlbox.h>

#include <filesystem>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/ui/BitmapEx.h"
#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/ComboBoxExEx.h"
#include "platform/com/comptr.h"
#include "platform/ui/messages.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {
// A white picture with a red disc in the middle, as PNG bytes.
std::vector<std::uint8_t> DiscPng(int size) {
  wxBitmap bmp(size, size, 24);
  {
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetBrush(*wxRED_BRUSH);
    dc.SetPen(*wxRED_PEN);
    // For size 40 the disc has its centre at (20, 20) and radius 10, so (1, 1) stays white and
    // (20, 20) is red, the two points the mask test reads.
    dc.DrawCircle(size / 2, size / 2, size / 4);
  }
  wxMemoryOutputStream out;
  bmp.ConvertToImage().SaveFile(out, wxBITMAP_TYPE_PNG);
  std::vector<std::uint8_t> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

wxColour PixelAt(const wxImage& img, int x, int y) { return {img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y)}; }
}  // namespace

TEST(BitmapEx, MaskReplacesOneColourAndMarksIt) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  const auto png = DiscPng(40);
  CBitmapEx bmp;
  ASSERT_TRUE(bmp.LoadMemory(png.data(), png.size()));
  EXPECT_EQ(bmp.GetWidth(), 40);

  const wxColour replacement(0, 128, 255);
  wxBitmap mask;
  // CreateMask changes the bitmap itself: white becomes the replacement colour in place, and the
  // mask records where, white for a replaced pixel and black for a kept one. The image is
  // therefore taken after the call.
  ASSERT_TRUE(bmp.CreateMask(*wxWHITE, replacement, &mask));
  const wxImage img = bmp.ConvertToImage();
  EXPECT_EQ(PixelAt(img, 1, 1), replacement);    // background
  EXPECT_EQ(PixelAt(img, 20, 20), *wxRED);       // disc
  const wxImage m = mask.ConvertToImage();
  EXPECT_EQ(mask.GetDepth(), 1);
  EXPECT_EQ(PixelAt(m, 1, 1), *wxWHITE);
  EXPECT_EQ(PixelAt(m, 20, 20), *wxBLACK);

  // A load into a bitmap that holds one fails and keeps the old one.
  const auto other = DiscPng(10);
  EXPECT_FALSE(bmp.LoadMemory(other.data(), other.size()));
  EXPECT_EQ(bmp.GetWidth(), 40);
  EXPECT_EQ(PixelAt(bmp.ConvertToImage(), 1, 1), replacement);

  CBitmapEx empty;
  EXPECT_FALSE(empty.CreateMask(*wxWHITE, *wxBLACK));
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(empty.LoadMemory(junk, sizeof junk));
  EXPECT_FALSE(empty.IsOk());
  // The failed load before this left the object empty, so this one is refused for the missing file
  // and not because a bitmap is already held.
  EXPECT_FALSE(empty.LoadFile("/nonexistent.png"));
}

TEST(BitmapEx, LoadsFromStreamsAtTheScreenResolution) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  // A 40-pixel picture that says it was made at 192 dpi is half an inch wide on screen.
  wxImage img(40, 40);
  img.SetRGB(wxRect(0, 0, 40, 40), 10, 20, 30);
  img.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, wxIMAGE_RESOLUTION_INCHES);
  img.SetOption(wxIMAGE_OPTION_RESOLUTIONX, 192);
  img.SetOption(wxIMAGE_OPTION_RESOLUTIONY, 192);
  wxMemoryOutputStream out;
  ASSERT_TRUE(img.SaveFile(out, wxBITMAP_TYPE_PNG));
  std::vector<std::uint8_t> png(out.GetSize());
  out.CopyTo(png.data(), png.size());

  IMemoryStream* raw = nullptr;
  ASSERT_TRUE(CreateMemoryStreamOnBytes(png.data(), static_cast<ULONG>(png.size()), &raw));
  auto stream = ComPtr<IMemoryStream>::Attach(raw);
  LARGE_INTEGER end{};
  // Five bytes in is still inside the eight-byte PNG signature, so a load that went on from there
  // would find no picture.
  end.QuadPart = 5;
  stream->Seek(end, STREAM_SEEK_SET, nullptr);  // the load starts from the stream's beginning
  CBitmapEx bmp;
  ASSERT_TRUE(bmp.LoadStream(stream.Get()));
  const int ppi = wxScreenDC().GetPPI().x;
  // The width is 40 * ppi / 192, rounded by adding half the divisor: at 96 ppi that is 3936 / 192,
  // cut to 20. The picture has a single colour, so scaling leaves the pixel below comparable.
  EXPECT_EQ(bmp.GetWidth(), (40 * ppi + 96) / 192);
  EXPECT_EQ(PixelAt(bmp.ConvertToImage(), 0, 0), wxColour(10, 20, 30));
  EXPECT_FALSE(bmp.LoadStream(stream.Get()));  // not empty any more
}

TEST(BitmapEx, SelectorsRestoreThePreviousObject) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto filled = [](const wxColour& c) {
    wxImage img(8, 8);
    img.SetRGB(wxRect(0, 0, 8, 8), c.Red(), c.Green(), c.Blue());
    return wxBitmap(img, 24);
  };
  wxBitmap first = filled(*wxRED), second = filled(*wxBLUE);
  wxMemoryDC dc(first);
  // Reads through the context, so the colour tells which bitmap is selected at that moment: red
  // for the first, blue for the second.
  auto pixel = [&] {
    wxColour c;
    dc.GetPixel(1, 1, &c);
    return c;
  };
  EXPECT_EQ(pixel(), *wxRED);
  {
    CBitmapSelector sel(dc, second);
    EXPECT_TRUE(sel.Selected());
    EXPECT_EQ(pixel(), *wxBLUE);
  }
  EXPECT_EQ(pixel(), *wxRED);
  {
    wxBitmap none;
    CBitmapSelector failed(dc, none);
    EXPECT_FALSE(failed.Selected());
    EXPECT_EQ(pixel(), *wxRED);
  }
  // A selector that selected nothing has nothing to undo, and its end must leave the first bitmap
  // in place.
  EXPECT_EQ(pixel(), *wxRED);
  {
    const wxFont bold = wxFont(wxFontInfo(14).Bold());
    const wxFont before = dc.GetFont();
    {
      CFontSelector font(dc, bold);
      EXPECT_EQ(dc.GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    }
    EXPECT_EQ(dc.GetFont().GetWeight(), before.GetWeight());
  }
  dc.SelectObject(wxNullBitmap);
}

TEST(ChildFrame, ShowsSideAndHeaderBarsAndForwardsCaptionClicks) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* main = new wxMDIParentFrame(nullptr, wxID_ANY, "Pelmor", wxDefaultPosition, wxSize(640, 420));
  wxTheApp->SetTopWindow(main);
  int comments = 0;
  main->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++comments; }, pelmor::ui::WxCommandId(kCommentCommandId));
  main->Show();
  auto* child = new CChildFrame(nullptr, nullptr, main, wxID_ANY, "capture.uvd");
  auto* view = new wxPanel(child);
  view->SetBackgroundColour(*wxWHITE);
  child->SetViewWindow(view);
  child->Show();
  child->Maximize();
  // Until the maximised frame has laid its bars out (no fixed wait: slow builds take longer).
  pelmor::test::PumpUntil([&] {
    // The result of this wait is dropped: if the layout does not settle in time, the comparisons
    // below fail and tell which window is out of place.
    return child->SideBar().GetRect().height > child->HeaderBar().GetRect().height &&
           view->GetRect().y >= child->HeaderBar().GetRect().GetBottom();
  });

  EXPECT_EQ(child->SideBar().GetId(), kSideBarId);
  EXPECT_EQ(child->HeaderBar().GetId(), kHeaderBarId);
  EXPECT_TRUE(child->SideBar().IsShown());
  EXPECT_TRUE(child->HeaderBar().IsShown());
  const wxRect side = child->SideBar().GetRect(), header = child->HeaderBar().GetRect(), v = view->GetRect();
  EXPECT_EQ(side.x, 0);
  EXPECT_GT(side.height, header.height);
  EXPECT_GE(header.x, side.GetRight());
  EXPECT_GE(v.y, header.GetBottom());
  EXPECT_FALSE(pelmor::test::SaveScreenshot(main, "log-child-frame").empty());

  // The border click comes first and must not produce a command. Waiting for a count of one and
  // then pumping a little longer would bring out a second command if one had been sent.
  child->OnNonClientRightDown(CChildFrame::HitTest::Border);
  child->OnNonClientRightDown(CChildFrame::HitTest::Caption);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return comments == 1; }));
  pelmor::test::PumpFor(20);
  EXPECT_EQ(comments, 1);
  main->Destroy();
  pelmor::test::PumpFor(50);
}

TEST(ComboBoxExEx, DeleteInOpenListPostsTheHighlightedEntryAndEscapeClosesOnlyTheList) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* frame = new wxFrame(nullptr, wxID_ANY, "combo");
  auto* combo = new ComboBoxExEx(frame, wxID_ANY, [] {
    wxArrayString a;
    for (const char* s : {"one", "two", "three"}) a.Add(s);
    return a;
  }());
  // A registered message gets the same number for the same name, so the test can listen for what
  // the combo posts without sharing a constant with it.
  const UINT pressDelete = pelmor::ui::RegisterWindowMessage("__KtPressDelete__");
  std::vector<std::pair<WPARAM, LPARAM>> posted;
  pelmor::ui::BindMessage(frame, pressDelete, [&](WPARAM w, LPARAM l) { posted.emplace_back(w, l); });
  // The window around the combo (a dialog would close on Escape).
  int escapesAround = 0;
  frame->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) ++escapesAround;
    e.Skip();
  });
  frame->Show();
  pelmor::test::PumpFor(50);
  const auto keyDown = [](int code) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    return key;
  };
  const auto escape = [&] {
    wxKeyEvent hook(wxEVT_CHAR_HOOK);
    hook.m_keyCode = WXK_ESCAPE;
    hook.SetEventObject(combo);
    // The event starts at the combo and climbs to the frame only if no handler on the way consumes
    // it, so the count kept by the frame tells whether Escape got out.
    combo->GetEventHandler()->ProcessEvent(hook);
  };

  wxKeyEvent del = keyDown(WXK_DELETE);
  combo->OnListKeyDown(del);  // list closed: nothing
  pelmor::test::PumpFor(20);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(combo->HighlightedEntry(), -1);

  // The combo shows "one"; the keys move the list's highlight to "three", which Delete names.
  combo->SetSelection(0);
  combo->Popup();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return combo->IsPopupShown(); }));
  wxWindow* list = combo->GetPopupControl()->GetControl();
  for (int i = 0; i < 2; ++i) {
    wxKeyEvent down = keyDown(WXK_DOWN);
    down.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(down);
  }
  // Two steps down move the highlight from 0 to 2 while the selection stays at 0, so the index
  // posted below has to come from the highlight.
  EXPECT_EQ(combo->GetSelection(), 0);
  EXPECT_EQ(combo->HighlightedEntry(), 2);
  combo->OnListKeyDown(del);
  // The notice is posted, so it arrives only when events are pumped. It carries the entry's index
  // and the combo's window handle.
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !posted.empty(); }));
  EXPECT_EQ(posted[0].first, 2u);
  EXPECT_EQ(posted[0].second, static_cast<LPARAM>(pelmor::ui::GetWindowHandle(combo)));
  EXPECT_TRUE(del.GetSkipped());  // the list still handles the key

  // Escape with the list open closes the list and goes no further; with it closed it does.
  escape();
  EXPECT_FALSE(combo->IsPopupShown());
  EXPECT_EQ(escapesAround, 0);
  escape();
  EXPECT_EQ(escapesAround, 1);
  frame->Destroy();
  pelmor::test::PumpFor(50);
}

TEST(ComboBoxExEx, AnEntryDeletedFromTheOpenListTakesItsRoomAlong) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  // A combo high on the screen drops its list down; one at the bottom opens it above itself.
  const wxRect screen = wxDisplay(0u).GetGeometry();
  for (const bool atBottom : {false, true}) {
    SCOPED_TRACE(atBottom ? "list above the combo" : "list below the combo");
    // With its top 90 pixels above the bottom edge and a height of 60, the frame leaves about 30
    // pixels below it, too few for the list, which then opens upwards. The position check further
    // down confirms that each pass gets its direction.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "combo", wxPoint(40, atBottom ? screen.GetBottom() - 90 : 40),
                              wxSize(300, 60), wxBORDER_NONE);
    wxArrayString entries;
    for (const char* s : {"HEX: 09", "HEX: 12", "HEX: 80"}) entries.Add(s);
    auto* combo = new ComboBoxExEx(frame, wxID_ANY, entries);
    frame->Show();
    pelmor::test::PumpFor(50);
    combo->Popup();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return combo->IsPopupShown(); }));
    wxWindow* list = combo->GetPopupControl()->GetControl();
    wxWindow* window = combo->GetPopupWindow();
    auto* box = dynamic_cast<wxVListBox*>(list);
    ASSERT_NE(box, nullptr);
    const int row = box->GetItemRect(0).height;
    ASSERT_GT(row, 0);
    const wxRect before = window->GetScreenRect();
    ASSERT_EQ(before.y < combo->GetScreenPosition().y, atBottom);
    const int listBefore = list->GetSize().y;

    combo->Delete(2);  // as the history's owner does on "__KtPressDelete__"
    EXPECT_TRUE(combo->IsPopupShown());
    EXPECT_EQ(list->GetSize().y, listBefore - row);
    const wxRect after = window->GetScreenRect();
    EXPECT_EQ(after.height, before.height - row);
    // The edge at the combo stays where it was: the top of a list below, the bottom of one above.
    if (atBottom)
      EXPECT_EQ(after.GetBottom(), before.GetBottom());
    else
      EXPECT_EQ(after.y, before.y);
    // The entries left fill the list: its last row ends where the list does (no blank entry).
    EXPECT_GE(box->GetItemRect(1).GetBottom() + 1 + 2, list->GetClientSize().y);

    combo->Dismiss();
    frame->Destroy();
    pelmor::test::PumpFor(50);
  }
}
