// Rows of the shared real captures drawn through the device-context painter into PNG files
// (kept under the test output folder) and compared with the checked-in pictures; the font set
// made on a device context.
//
// PELMOR_UPDATE_GOLDENS=1 writes the pictures into the source tree instead of comparing.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/render/DcPainter.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "platform/ui/resources.h"
#include "plugins/fileconv/PacketConverter.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/wxtest/WxTestApp.h"

using namespace UsbDB;

namespace render_test {
namespace {

namespace fs = std::filesystem;

// Images from the host's image folder of the source tree.
class SourceImages final : public pelmor::ui::ResourceModule {
 public:
  // No text comes from this module, in any language; it supplies pictures only.
  std::optional<std::string> FindString(UINT, pelmor::ui::UiLanguage) const override { return std::nullopt; }
  // An id becomes a file name directly, so id 12 is read from host/res/images/12.png. A file that
  // cannot be opened gives an empty vector and no test failure of its own.
  std::vector<std::uint8_t> FindImage(UINT id) const override {
    std::ifstream in(fs::path(PELMOR_SOURCE_DIR) / "host/res/images" / (std::to_string(id) + ".png"), std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Receives the converted blocks and waits for the converter's completion notice.
class Collector : public RCObjectRootEx<RCObjectMultiThreadModel>,
                        public pelmor::sdk::IPacketStreamRecipient,
                        public pelmor::sdk::IUsbEventSink {
 public:
  // The map has to list both callback bases, because the converter is given the same object once
  // as recipient and once as event sink.
  void* FindInterface(REFIID iid) {
    return InterfaceMap<Collector, pelmor::sdk::IPacketStreamRecipient, pelmor::sdk::IUsbEventSink, IUnknown>::Find(
        this, iid);
  }
  // Copies one block out of the stream and appends it to what came before, so the order of the
  // calls is the order of the bytes. A failed or short read appends nothing.
  HRESULT PutStream(IStream* stream) override {
    STATSTG st{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    if (!stream || FAILED(stream->Stat(&st, STATFLAG_NONAME))) return E_FAIL;
    // The size is that of the whole stream, so the stream must arrive positioned at its start;
    // from a later position the read comes up short and the block is refused.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    if (!b.empty() && (FAILED(stream->Read(b.data(), static_cast<ULONG>(b.size()), &got)) || got != b.size()))
      return E_FAIL;
    // Taken only after the read, so the lock is not held during stream access.
    std::lock_guard lock(m_);
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return S_OK;
  }
  // The end of the data does not release Wait(); only an event or a failure notice does.
  HRESULT EndOfStream() override { return S_OK; }
  void OnEvent(DWORD, DWORD) override { Done(); }
  // A failure also ends the wait, so a broken conversion does not hold the test for the full
  // timeout.
  void OnFailure(HRESULT) override { Done(); }
  // The predicate covers spurious wakeups and a notice that came before the wait began. Returns
  // false if 60 seconds pass without a notice.
  bool Wait() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
  }
  std::vector<std::uint8_t> Bytes() {
    std::lock_guard lock(m_);
    return bytes_;
  }

 private:
  // The flag changes under the mutex so that a waiter cannot miss it between testing the predicate
  // and going to sleep. Notifying after the unlock lets the woken thread take the mutex at once.
  void Done() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
  }
  // Guards done_ and bytes_, which the converter's callbacks write and the test reads.
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::vector<std::uint8_t> bytes_;
};

// Runs a .dt file through the converter and returns the collected bytes. Failure to open, failure
// to create the collector and a timeout all come back as an empty vector, which the caller must
// check.
std::vector<std::uint8_t> ConvertCapture(const std::string& path) {
  pelmor::sdk::IPacketConverter* raw = nullptr;
  if (pelmor::fileconv::OpenDtConverter(path.c_str(), {}, &raw) != S_OK) return {};
  auto converter = ComPtr<pelmor::sdk::IPacketConverter>::Attach(raw);
  RCObject2<Collector>* c = nullptr;
  if (!RCObject2<Collector>::Create(&c)) return {};
  ComPtr<RCObject2<Collector>> collector = ComPtr<RCObject2<Collector>>::Attach(c);
  // The recipient is set before the sink is connected, so no notice reaches the collector while
  // the converter still lacks a place for its blocks.
  converter->SetRecipient(static_cast<pelmor::sdk::IPacketStreamRecipient*>(collector.Get()));
  converter->AdviseSink(static_cast<pelmor::sdk::IUsbEventSink*>(collector.Get()), 6, true);
  const bool done = collector->Wait();
  // Undoes the connection made above with the same sink and number, after a timeout as well.
  converter->AdviseSink(static_cast<pelmor::sdk::IUsbEventSink*>(collector.Get()), 6, false);
  converter = nullptr;
  // After a timeout the blocks that did arrive are dropped, so a partial capture is never drawn.
  return done ? collector->Bytes() : std::vector<std::uint8_t>{};
}

// Widths, not positions: the columns start at 0, 96, 160, 192, 224, 664, 728 and 878.
constexpr int kColumns[8] = {96, 64, 32, 32, 440, 64, 150, 360};
// The sum of kColumns, 1238, written out again. Both lines must change together, or the bitmap no
// longer fits the rows.
constexpr int kWidth = 96 + 64 + 32 + 32 + 440 + 64 + 150 + 360;
constexpr ULONG kRows = 28;

class Pictures : public testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    // The module in place before is kept so that TearDown can put it back.
    previous_ = pelmor::ui::SetResourceModule(&images_);
  }
  // Must happen before the fixture dies, since the installed pointer refers to its member images_.
  void TearDown() override { pelmor::ui::SetResourceModule(previous_); }

  // Draws the first rows of the capture; the picture, or an empty image.
  wxImage Render(CaptureViews& capture) {
    // The font set needs a device context to measure on, and a memory context needs a bitmap
    // selected; the size does not matter, as nothing is drawn here.
    wxBitmap probe(8, 8);
    wxMemoryDC dc(probe);
    ViewDisplaySettings settings;
    settings.font.Facename = "DejaVu Sans Mono";
    settings.font.PointSize = 9;
    settings.colors = DefaultPalette(0);
    EXPECT_TRUE(settings.CreateFontSet(dc, false));
    dc.SelectObject(wxNullBitmap);
    RegisterImageBuilderClasses();
    ComPtr<IItemImageBuilder> builder;
    EXPECT_EQ(CreateComponentInstance(CLSID_ImageBuilderForDisplay, nullptr, 1, IItemImageBuilder::iid,
                                      builder.PutVoid()),
              S_OK);
    // The empty image returned here and below is caught by the IsOk assertion in Check.
    if (!builder) return {};
    builder->Setup(capture.Db(), settings.font.screen.Get(), 96, settings.colors.data(), kColorItems);
    builder->SetColumns(kColumns, 8);
    // Slot 0 marks row 2 and slot 1 marks row 5, counted from 0, so both mark icons appear in a
    // capture with at least six rows.
    builder->SetMark(0, 2);
    builder->SetMark(1, 5);
    BOOL exact = FALSE;
    ULONGLONG origin = 0;
    ULONG bus = 0;
    // Only an exact time stamp on the first row becomes the origin. The 64-bit value is passed as
    // low and high halves: 0x100000005 goes in as 5 and 1.
    if (ComPtr<IUsbViewItem> first = capture.Row(0); first && first->GetTimeStamp(&exact, &origin, &bus) == S_OK && exact)
      builder->SetTimeOrigin(static_cast<ULONG>(origin), static_cast<ULONG>(origin >> 32));

    std::vector<ComPtr<IItemImage>> rows;
    int height = 0;
    const ULONG n = std::min(kRows, capture.RowCount());
    for (ULONG i = 0; i < n; ++i) {
      ComPtr<IItemImage> image;
      EXPECT_EQ(builder->BuildItemImage(capture.Row(i).Get(), nullptr, &image), S_OK) << i;
      if (!image) return {};
      ImageRect r;
      image->GetRect(&r);
      image->Offset(0, height);
      // The edges are inclusive, hence the + 1: a row from 0 to 15 adds 16, and the next row is
      // moved down to start at 16.
      height += r.bottom - r.top + 1;
      rows.push_back(image);
    }
    // A capture without rows would give height 0, which is no valid bitmap, so at least one line
    // is made.
    wxBitmap bitmap(kWidth, std::max(height, 1), 24);
    wxMemoryDC page(bitmap);
    page.SetBackground(*wxWHITE_BRUSH);
    page.Clear();
    {
      // The inner scope ends the painter before the bitmap is taken out of its device context.
      DcPainter painter(page);
      for (auto& row : rows) EXPECT_EQ(DrawImageTree(builder.Get(), &painter, row.Get()), S_OK);
    }
    page.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
  }

  // Writes the picture under the test output and compares it with the golden one: the same size
  // and at most 3% of the pixels off by more than a small amount (font rendering differs a little
  // between machines).
  void Check(const wxImage& picture, const std::string& name) {
    ASSERT_TRUE(picture.IsOk());
    const fs::path out = fs::path(PELMOR_TEST_TMP) / "render-golden";
    fs::create_directories(out);
    // Saved before any comparison, so the drawn picture is there to look at when the check fails.
    ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8((out / (name + ".png")).string()), wxBITMAP_TYPE_PNG));
    const fs::path golden = fs::path(PELMOR_SOURCE_DIR) / "tests/application/winapp/render/golden" / (name + ".png");
    // Only the first character counts: "1" and "10" both update, while "0", an empty value or no
    // variable compares.
    if (const char* update = std::getenv("PELMOR_UPDATE_GOLDENS"); update && *update == '1') {
      fs::create_directories(golden.parent_path());
      ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(golden.string()), wxBITMAP_TYPE_PNG));
      return;
    }
    wxImage expected;
    ASSERT_TRUE(expected.LoadFile(wxString::FromUTF8(golden.string()), wxBITMAP_TYPE_PNG)) << golden;
    // Equal sizes are required before the loop, which walks both pixel buffers with one index.
    ASSERT_EQ(expected.GetWidth(), picture.GetWidth()) << name;
    ASSERT_EQ(expected.GetHeight(), picture.GetHeight()) << name;
    const unsigned char* a = expected.GetData();
    const unsigned char* b = picture.GetData();
    const long pixels = static_cast<long>(expected.GetWidth()) * expected.GetHeight();
    long off = 0;
    for (long i = 0; i < pixels; ++i) {
      int d = 0;
      // A pixel differs by its worst channel: (200, 200, 200) against (130, 210, 200) gives 70 and
      // counts as off, while a difference of exactly 64 does not.
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[3 * i + c]) - int(b[3 * i + c])));
      off += d > 64;
    }
    // The 3% limit in whole numbers: of 10000 pixels, 300 off still pass and 301 fail.
    EXPECT_LE(off * 100, pixels * 3) << name << ": " << off << " of " << pixels << " pixels differ";
  }

  SourceImages images_;
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

// Each name stands for both the capture, name.dt, and its golden picture, name.png. A capture that
// cannot be converted ends the test, whereas a differing picture lets the loop go on.
TEST_F(Pictures, SharedCaptures) {
  const std::string folder = PELMOR_CAPTURES_DIR;
  for (const char* name : {"hs-flash-drive", "ls-mouse-enumeration", "split-enumeration-through-hub", "cdc-hid-badge"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = ConvertCapture(folder + "/" + name + ".dt");
    ASSERT_FALSE(bytes.empty());
    CaptureViews capture(bytes);
    ASSERT_TRUE(capture.Ok());
    ASSERT_GT(capture.RowCount(), 0u);
    Check(Render(capture), name);
  }
}

// Bus events, a folded run and a SOF run with its time bar: what the real captures lack.
TEST_F(Pictures, GeneratedTraffic) {
  using namespace capturegen;
  CaptureWriter w;
  w.SetTime(6000);
  w.Event(192, std::vector<std::uint8_t>{0x50, 0x12});
  w.Sof(0x100), w.Sof(0x101);
  w.Token(kPidSetup, 0, 0), w.Data(kPidData0, std::vector<std::uint8_t>{0x80, 6, 0, 1, 0, 0, 0x12, 0}),
      w.Handshake(kPidAck);
  // Four equal IN and NAK pairs in a row supply the folded run.
  for (int i = 0; i < 4; ++i) w.Token(kPidIn, 0, 0), w.Handshake(kPidNak);
  w.Token(kPidIn, 0, 0), w.Data(kPidData1, std::vector<std::uint8_t>{0x12, 1, 0, 2, 0, 0, 0, 0x40, 0x34, 0x12, 0x78,
                                                                     0x56, 0, 1, 1, 2, 3, 1}),
      w.Handshake(kPidAck);
  w.Token(kPidOut, 0, 0), w.Data(kPidData1, std::vector<std::uint8_t>{}), w.Handshake(kPidAck);
  w.Event(193);
  w.Pre();
  w.TimedPacket(TokenWire(kPidIn, 2, 1), kUnitsPerByteLow);
  w.Handshake(kPidStall);
  w.Wire(TokenWire(kPidOut, 3, 2, true));
  w.Wire(std::vector<std::uint8_t>{0x00, 0x11});
  w.Sof(0x102);
  w.Event(216, std::vector<std::uint8_t>{0, 0});
  w.Event(201, std::vector<std::uint8_t>{0xFF, 0x01, 0x40, 0x02});
  w.Token(kPidIn, 1, 1), w.Handshake(kPidNak);
  w.Sof(0x103);
  CaptureViews capture(w.Bytes(), true);
  ASSERT_TRUE(capture.Ok());
  Check(Render(capture), "generated-traffic");
}

TEST_F(Pictures, FontSetOnADeviceContext) {
  wxBitmap probe(8, 8);
  wxMemoryDC dc(probe);
  ViewDisplaySettings settings;
  settings.font.Facename = "DejaVu Sans Mono";
  settings.font.PointSize = 10;
  ASSERT_TRUE(settings.CreateFontSet(dc, false));
  // The flag false fills the screen set only; the printer set stays empty until the call with true
  // below.
  ASSERT_TRUE(settings.font.screen);
  EXPECT_FALSE(settings.font.printer);
  IFontSet* fonts = settings.font.screen.Get();
  wxSize cells[4];
  for (int kind = 0; kind < 4; ++kind) {
    const wxFont* font = nullptr;
    ASSERT_EQ(fonts->GetFont(kind, &font, &cells[kind]), S_OK);
    ASSERT_TRUE(font && font->IsOk());
    EXPECT_GT(cells[kind].x, 0);
    EXPECT_GT(cells[kind].y, 0);
  }
  EXPECT_LT(cells[kFontSmall].y, cells[kFontRow].y);
  EXPECT_LT(cells[kFontLabel].y, cells[kFontRow].y);
  EXPECT_EQ(fonts->GetFont(0, nullptr, nullptr), S_OK);
  // A marker address that is only compared, never followed. It shows that a failed call leaves the
  // output untouched.
  const wxFont* untouched = reinterpret_cast<const wxFont*>(0x1);
  wxSize cell(-5, -5);
  // The valid kinds are 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(fonts->GetFont(4, &untouched, &cell), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<const wxFont*>(0x1));
  EXPECT_EQ(cell, wxSize(-5, -5));
  ComPtr<IUnknown> none;
  EXPECT_EQ(fonts->QueryInterface(IUnknown::iid, none.PutVoid()), E_NOTIMPL);

  // Holding a reference keeps the first set alive, so a replacement could not reuse its address
  // and make the pointer comparison pass by chance.
  ComPtr<IFontSet> kept = settings.font.screen;
  ASSERT_TRUE(settings.CreateFontSet(dc, true));
  EXPECT_EQ(settings.font.screen.Get(), kept.Get());  // the printer set is separate
  EXPECT_TRUE(settings.font.printer);
}

}  // namespace
}  // namespace render_test
