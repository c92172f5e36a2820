// What the builder paints for each image kind, read from the recording painter.
#include <gtest/gtest.h>

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/PacketTexts.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "tests/application/winapp/render/BuilderFixture.h"
#include "tests/application/winapp/render/RenderTestSupport.h"

using namespace UsbDB;
using namespace capturegen;

namespace render_test {
namespace {

// A token packet whose address and endpoint cannot be read.
class UnreadableToken : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbPacket2 {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UnreadableToken, IUsbPacket2, IUnknown>::Find(this, iid); }
  HRESULT InitFromAtom(ULONG, ULONG, IUsbAtom*) override { return E_NOTIMPL; }
  HRESULT Init(ULONG, ULONG, ULONG, IUsbAtomList*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG*, IUsbAtom**) override { return E_NOTIMPL; }
  ULONG GetPacketIndex() override { return 0; }
  HRESULT GetClass(BYTE* c) override {
    *c = PKC_TOKEN;
    return S_OK;
  }
  HRESULT GetPid(BYTE* p) override {
    *p = 0x69;
    return S_OK;
  }
  HRESULT GetFrameNumber(WORD*) override { return E_NOTIMPL; }
  HRESULT GetAddressEndpoint(BYTE*, BYTE*) override { return E_FAIL; }
  HRESULT GetData(const BYTE**, WORD*) override { return E_NOTIMPL; }
  HRESULT HasError() override { return E_NOTIMPL; }
  HRESULT CheckCrc() override { return E_NOTIMPL; }
  HRESULT GetCrc5(WORD*) override { return E_NOTIMPL; }
  HRESULT GetCrc16(WORD*) override { return E_NOTIMPL; }
  HRESULT GetSplitFields(WORD*, BYTE*, WORD*, BYTE*, BYTE*, BYTE*) override { return E_NOTIMPL; }
  HRESULT GetTimes(ULONG*, ULONGLONG*, ULONG*, ULONGLONG*) override { return E_NOTIMPL; }
};

class Drawing : public BuilderTest {
 protected:
  // Draws the images of one kind of the row.
  void DrawKind(ULONG row, int kind, bool expand = false) {
    ComPtr<IUsbViewItem> item = capture->Row(row);
    ASSERT_TRUE(item);
    if (expand) {
      ViewRowRecord r{};
      item->GetRecord(&r);
      r.expanded = 1;
      r.shownHeight = r.height;
      item->SetRecord(&r);
    }
    ComPtr<IItemImage> image;
    ASSERT_EQ(builder->BuildItemImage(item.Get(), nullptr, &image), S_OK);
    for (auto& i : AllImages(image.Get())) {
      if (i->GetKind() == kind) {
        EXPECT_EQ(builder->Draw(&painter, i.Get()), S_OK);
      }
    }
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& t : painter.texts) out.push_back(t.rightAt ? "@" + t.text : t.text);
    return out;
  }
};

TEST_F(Drawing, ShortDataPacketFillsItsFirstLineWithEmptySlots) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, std::vector<std::uint8_t>{1, 2, 3}), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  DrawKind(0, kImagePacketFields);
  const std::string first = "DATA0 01 02 03 " + std::string(15, ' ') + "(3 bytes)";
  EXPECT_EQ(Texts(), (std::vector<std::string>{" I N ", "3", "0", first, " ACK "}));
  const auto& data = painter.texts[3];
  EXPECT_EQ(data.backColor, colors[kColorData0].background);
  EXPECT_EQ(FormatRect(data.rect), "{238,0,519,15}");  // one less: top + cy reaches the image's bottom
  EXPECT_EQ(data.format, unsigned(kTextLeft | kTextSingleLine | kTextVCenter));
  EXPECT_EQ(painter.texts[0].backColor, colors[kColorIn].background);
  EXPECT_EQ(painter.texts[4].backColor, colors[kColorAck].background);
}

TEST_F(Drawing, LongDataCarriesOffsetLabelsEverySixteenBytes) {
  CaptureWriter w;
  std::vector<std::uint8_t> forty(40);
  for (int i = 0; i < 40; ++i) forty[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, forty), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  DrawKind(0, kImagePacketFields, true);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         " I N ", "3", "0",
                         "DATA1 00 01 02 03 04 05 06 07 (40 bytes)",
                         "08 09 0A 0B 0C 0D 0E 0F ",
                         "10 11 12 13 14 15 16 17 ", "@+10h ",
                         "18 19 1A 1B 1C 1D 1E 1F ",
                         "20 21 22 23 24 25 26 27 ", "@+20h ",
                         " ACK ",
                     }));
  // Following lines start 6 cells in; the labels end there, in the small font, see-through.
  const auto& second = painter.texts[4];
  EXPECT_EQ(FormatRect(second.rect), "{286,16,478,32}");
  const auto& label = painter.texts[6];
  EXPECT_EQ(FormatRect(label.rect), "{286,32,286,32}");
  EXPECT_EQ(label.font, kFontSmall);
  EXPECT_TRUE(label.transparent);
  EXPECT_EQ(painter.texts[7].font, kFontRow);
  EXPECT_FALSE(painter.texts[7].transparent);

  painter.Clear();
  DrawKind(0, kImagePacketFields, false);  // collapsed: the first line only
  EXPECT_EQ(Texts().size(), 5u);
}

TEST_F(Drawing, UnreadableAddressShowsQuestionMarks) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  UnreadableToken* token = nullptr;
  ASSERT_TRUE(RCObject2<UnreadableToken>::Create(&token));
  ComPtr<IUsbPacket2> held = ComPtr<IUsbPacket2>::Attach(token);
  ComPtr<IItemImage> image;
  ASSERT_TRUE(CreateItemImageFor(kImagePacketFields, held.Get(), &image));
  const ImageRect r{114, 0, 219, 15};
  image->SetRect(&r);
  EXPECT_EQ(builder->Draw(&painter, image.Get()), S_OK);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" I N ", "???", "???"}));
  EXPECT_EQ(FormatRect(painter.texts[1].rect), "{160,0,189,15}");  // column 2 of the laid-out place
}

TEST_F(Drawing, SofRunLineOnlyBelowTheTopOfThePage) {
  CaptureWriter w;
  w.Sof(0x10), w.Sof(0x11);
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
  w.Sof(0x12);
  Use(w);
  ComPtr<IItemImage> image = Build(0);
  ASSERT_TRUE(image);
  ComPtr<IItemImage> text;
  for (auto& i : AllImages(image.Get()))
    if (i->GetKind() == kImageSofRunText) text = i;
  ASSERT_TRUE(text);
  EXPECT_EQ(builder->Draw(&painter, text.Get()), S_OK);
  EXPECT_EQ(painter.log, (std::vector<std::string>{"font 0", "text 'SOF=010-011' {1,0,699,14} left|vcenter|single|ellipsis 000000/FFFFFF"}));
  painter.Clear();
  text->Offset(0, 40);
  EXPECT_EQ(builder->Draw(&painter, text.Get()), S_OK);
  EXPECT_EQ(painter.log.back(), "line (1,39)-(699,39) black");
}

TEST_F(Drawing, TimeCellShowsTheTimeFromTheOrigin) {
  CaptureWriter w;
  w.SetTime(123456);
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  BOOL exact = FALSE;
  ULONGLONG time = 0;
  ULONG bus = 0;
  ASSERT_EQ(capture->Row(0)->GetTimeStamp(&exact, &time, &bus), S_OK);
  ASSERT_TRUE(exact);
  builder->SetTimeOrigin(6000, 0);
  DrawKind(0, kImageRowTime);
  ASSERT_EQ(painter.texts.size(), 1u);
  EXPECT_EQ(painter.texts[0].text, FormatTimestampNs(static_cast<std::int64_t>(time) - 6000, true));
  EXPECT_EQ(FormatRect(painter.texts[0].rect), "{580,0,693,15}");  // less one small cell on the right
  EXPECT_TRUE(painter.texts[0].transparent);
  EXPECT_EQ(painter.texts[0].font, kFontSmall);
  EXPECT_EQ(painter.texts[0].format, unsigned(kTextRight | kTextVCenter | kTextSingleLine | kTextEndEllipsis));
}

// A row of one packet of an unknown PID has that packet's time, on screen and on paper alike.
TEST_F(Drawing, ALonePacketOfAnUnknownPidShowsItsTimeFromTheOrigin) {
  for (const bool print : {false, true}) {
    SCOPED_TRACE(print ? "print" : "screen");
    CaptureWriter w;
    w.SetTime(600000);
    const std::uint8_t unknown[1] = {0xEF};
    w.Wire(unknown);
    w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
    Use(w, print);
    BOOL exact = FALSE;
    ULONGLONG first = 0, second = 0;
    ULONG bus = 0;
    ASSERT_EQ(capture->Row(0)->GetTimeStamp(&exact, &first, &bus), S_OK);
    ASSERT_TRUE(exact);
    ASSERT_EQ(capture->Row(1)->GetTimeStamp(&exact, &second, &bus), S_OK);
    builder->SetTimeOrigin(static_cast<ULONG>(second), static_cast<ULONG>(second >> 32));
    painter.Clear();
    DrawKind(0, kImageRowTime);
    ASSERT_EQ(painter.texts.size(), 1u);
    EXPECT_EQ(painter.texts[0].text, FormatTimestampNs(static_cast<std::int64_t>(first - second), true));
    EXPECT_EQ(painter.texts[0].text.front(), '-');
    painter.Clear();
    DrawKind(1, kImageRowTime);
    ASSERT_EQ(painter.texts.size(), 1u);
    EXPECT_EQ(painter.texts[0].text, "0 000ns");
  }
}

TEST_F(Drawing, UnknownKindAndTheErrorLatch) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  ComPtr<IItemImage> unknown, empty, plain;
  ASSERT_TRUE(CreateItemImageFor(24, nullptr, &unknown));
  ASSERT_TRUE(CreateItemImageFor(kImagePacketCell, nullptr, &empty));
  ASSERT_TRUE(CreateItemImageFor(kImagePlain, nullptr, &plain));
  {
    ReportCatcher reports;
    EXPECT_EQ(builder->Draw(&painter, unknown.Get()), E_FAIL);
    ASSERT_EQ(reports.reports.size(), 1u);
  }
  EXPECT_TRUE(sink.failures.empty());
  EXPECT_FALSE(base->Latched());

  EXPECT_TRUE(FAILED(builder->Draw(&painter, empty.Get())));  // a packet cell without its packet
  EXPECT_TRUE(base->Latched());
  EXPECT_EQ(sink.failures, std::vector<HRESULT>{static_cast<HRESULT>(0x80000001u)});
  EXPECT_EQ(builder->Draw(&painter, plain.Get()), E_ACCESSDENIED);
  EXPECT_EQ(builder->Draw(&painter, unknown.Get()), E_ACCESSDENIED);
  ComPtr<IItemImage> row;
  EXPECT_EQ(builder->BuildItemImage(capture->Row(0).Get(), nullptr, &row), E_ACCESSDENIED);
  EXPECT_EQ(builder->ClearError(), S_OK);
  EXPECT_EQ(builder->Draw(&painter, plain.Get()), S_OK);

  EXPECT_TRUE(FAILED(builder->Draw(&painter, empty.Get())));
  EXPECT_EQ(builder->Setup(capture->Db(), &fonts, 96, colors.data(), kColorItems), S_OK);  // Setup clears it too
  EXPECT_EQ(builder->Draw(&painter, plain.Get()), S_OK);
}

TEST_F(Drawing, SpeedLabelsAndExpandBox) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, std::vector<std::uint8_t>(20, 1)), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  DrawKind(0, kImageBusSpeedLabel);
  ASSERT_EQ(painter.texts.size(), 1u);
  EXPECT_EQ(painter.texts[0].text, "HS");
  EXPECT_EQ(painter.texts[0].font, kFontLabel);
  EXPECT_EQ(painter.texts[0].textColor, 0xFFFFFFu);
  EXPECT_EQ(painter.texts[0].backColor, 0x004040C0u);
  painter.Clear();
  DrawKind(0, kImageExpandBox);
  // Centre (225, 8): the square, the minus and, collapsed, the vertical stroke.
  EXPECT_EQ(painter.log, (std::vector<std::string>{
                             "line (221,4)-(229,4) black", "line (229,4)-(229,12) black",
                             "line (229,12)-(221,12) black", "line (221,12)-(221,4) black",
                             "line (223,8)-(228,8) black", "line (225,6)-(225,11) black"}));
}

TEST_F(Drawing, PrintBuilderSeparatesEveryRowAndDrawsNoExpandBox) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, std::vector<std::uint8_t>(20, 1)), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w, true);
  DrawKind(0, kImageRowFrame);
  EXPECT_EQ(painter.log, (std::vector<std::string>{"line (699,0)-(699,47) black"}));
  painter.Clear();
  DrawKind(0, kImageExpandBox);
  EXPECT_TRUE(painter.log.empty());
}

TEST_F(Drawing, SetupContentsBoxListsNamesThenValues) {
  CaptureWriter w;
  w.Sof(1);
  Use(w);
  ComPtr<IUsbSetupTreeNode> root, child;
  ASSERT_TRUE(CreateUsbSetupTreeNode(0, &root));
  root->SetName(u"Setup");
  root->AddValue(u"bRequest", u"GET_DESCRIPTOR", nullptr, nullptr);
  ASSERT_EQ(root->CreateNode(0, &child), S_OK);
  child->SetName(u"Data");
  child->AddValue(u"bLength", u"18", nullptr, nullptr);
  root->AppendNode(child.Get());
  ComPtr<IUsbSetupContentsTree> tree;
  ASSERT_TRUE(CreateUsbSetupContentsTree(root.Get(), u"request", &tree));
  ComPtr<IUsbFlatSetupContentsTree> flat;
  ASSERT_EQ(tree->GetFlat(&flat), S_OK);
  ComPtr<IItemImage> box;
  ASSERT_TRUE(CreateItemImageFor(kImageSetupContentsBox, flat.Get(), &box));
  // As the printout sizes it: four lines of (cell height 14 + 1), the rectangle inclusive.
  const ImageRect r{10, 20, 400, 20 + 4 * 15};
  box->SetRect(&r);
  EXPECT_EQ(builder->Draw(&painter, box.Get()), S_OK);
  // Names from left + cx2 (7), values after the widest name (" bRequest", 9 cells) and 3 cells.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Setup", " bRequest", " Data", "  bLength", "", "GET_DESCRIPTOR", "",
                                               "18"}));
  EXPECT_EQ(FormatRect(painter.texts[1].rect), "{17,36,399,50}");
  EXPECT_EQ(FormatRect(painter.texts[5].rect), "{94,36,399,50}");  // 10 + 63 + 21
  // The outline's last row is the rectangle's bottom (80): below the whole last line, whose
  // cell (14 rows from 66) ends on row 79.
  EXPECT_EQ(painter.log.front(), "rectangle {10,20,401,81} black E1FFFF");
  EXPECT_EQ(FormatRect(painter.texts[3].rect), "{17,66,399,80}");
  EXPECT_EQ(FormatRect(painter.texts[7].rect), "{94,66,399,80}");
  EXPECT_EQ(painter.log.back(), "line (87,20)-(87,80) black");
  for (const auto& t : painter.texts) EXPECT_EQ(t.font, kFontFixed);
}

TEST(BuilderSetup, ColumnsIconsLabelsAndMetrics) {
  RegisterImageBuilderClasses();
  ComPtr<IItemImageBuilder> display, print;
  ASSERT_EQ(CreateComponentInstance(CLSID_ImageBuilderForDisplay, nullptr, 1, IItemImageBuilder::iid,
                                    display.PutVoid()),
            S_OK);
  ASSERT_EQ(CreateComponentInstance(CLSID_ImageBuilderForPrint, nullptr, 1, IItemImageBuilder::iid, print.PutVoid()),
            S_OK);
  auto* d = static_cast<ImageBuilderBase*>(display.Get());
  auto* p = static_cast<ImageBuilderBase*>(print.Get());
  EXPECT_FALSE(d->IsForPrint());
  EXPECT_TRUE(p->IsForPrint());

  const int widths[2] = {10, 20};
  EXPECT_EQ(display->SetColumns(widths, 2), S_OK);
  EXPECT_EQ(FormatRect({d->Column(0).first, d->Column(0).last, d->Column(1).first, d->Column(1).last}),
            "{0,9,10,29}");
  for (int i = 2; i < 20; ++i) EXPECT_EQ(d->Column(i).first * 100 + d->Column(i).last, 3030) << i;
  int many[21] = {};
  EXPECT_EQ(display->SetColumns(many, 21), E_INVALIDARG);
  EXPECT_EQ(d->Column(1).last, 29);  // unchanged
  EXPECT_EQ(display->SetColumns(nullptr, 0), S_OK);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(d->Column(i).first + d->Column(i).last, 0);

  EXPECT_EQ(display->SetMark(0, 5), -1);
  EXPECT_EQ(display->SetMark(0, 7), 5);
  EXPECT_EQ(display->SetMark(2, 7), -1);

  FixedCellFonts fonts;
  struct Case {
    int dpi;
    int size;
    UINT strip;
  } cases[] = {{96, 14, 237}, {97, 44, 238}, {300, 44, 238}, {600, 88, 239}, {1200, 175, 240}, {2400, 350, 241},
               {2401, 700, 242}, {4800, 700, 242}, {4801, 0, 242}};
  for (const Case& c : cases) {
    EXPECT_EQ(display->Setup(nullptr, &fonts, c.dpi, nullptr, 16), S_OK);
    EXPECT_EQ(d->IconSize().width, c.size) << c.dpi;
    EXPECT_EQ(d->IconSize().height, c.size) << c.dpi;
    EXPECT_EQ(d->IconStripId(), c.strip) << c.dpi;
  }
  EXPECT_EQ(display->SetMark(0, 1), -1);  // Setup forgot the marks
  EXPECT_EQ(d->LabelUnit(), 16);           // 2 x 6 + 4
  EXPECT_EQ(d->BarBody(), 3);
  EXPECT_EQ(d->BarMargin(), 1);

  // The print builder's bar follows its row font: 40 pixels high gives q 10, margin 2, body 6.
  class TallFonts final : public IFontSet {
   public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetFont(int kind, const wxFont**, wxSize* cell) override {
      if (kind < 0 || kind > 3) return E_FAIL;
      if (cell) *cell = wxSize(20, 40);
      return S_OK;
    }
  } tall;
  EXPECT_EQ(print->Setup(nullptr, &tall, 600, nullptr, 16), S_OK);
  EXPECT_EQ(p->BarMargin(), 2);
  EXPECT_EQ(p->BarBody(), 6);

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(display->QueryInterface(IUnknown::iid, unknown.PutVoid()), S_OK);
  ReportCatcher reports;
  ComPtr<IUsbSpeed> wrong;
  EXPECT_EQ(display->QueryInterface(IUsbSpeed::iid, wrong.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(reports.reports.size(), 1u);
}

}  // namespace
}  // namespace render_test
