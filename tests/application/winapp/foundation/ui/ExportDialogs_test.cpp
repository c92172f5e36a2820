#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/button.h>
#include <wx/radiobox.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

class TextExportOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    frame = new wxFrame(nullptr, wxID_ANY, "export", wxPoint(0, 0), wxSize(700, 300));
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pelmor::test::PumpFor(20);
  }
  static wxRadioBox* Range(TextExportOptions* o) {
    return static_cast<wxRadioBox*>(o->FindWindow(TextExportOptions::kRangeId));
  }
  static wxRadioBox* Detail(TextExportOptions* o) {
    return static_cast<wxRadioBox*>(o->FindWindow(TextExportOptions::kDetailId));
  }
  // A choice as a click makes it: the box's selection and its event.
  static void Choose(wxRadioBox* box, int n) {
    box->SetSelection(n);
    wxCommandEvent e(wxEVT_RADIOBOX, box->GetId());
    e.SetInt(n);
    e.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(e);
  }
  wxFrame* frame = nullptr;
};

// With rows selected the selection is preset; the range and the layout of request details are
// chosen apart from each other, so the selection goes out with any of the three layouts.
TEST_F(TextExportOptionsTest, RangeAndDetailsAreTwoGroupsAndTheSelectionIsPreset) {
  auto* options = new TextExportOptions(frame, true, false, 0);
  frame->Show();
  pelmor::test::PumpFor(50);
  ASSERT_TRUE(Range(options) && Detail(options));
  EXPECT_FALSE(options->WholeLog());
  EXPECT_TRUE(Range(options)->IsItemEnabled(1));
  EXPECT_TRUE(Detail(options)->IsEnabled());
  for (int style : {1, 2, 0}) {
    Choose(Detail(options), style);
    EXPECT_FALSE(options->WholeLog()) << style;
    EXPECT_EQ(options->DetailStyle(), style);
  }
  Choose(Detail(options), 1);
  Choose(Range(options), 0);
  EXPECT_TRUE(options->WholeLog());
  EXPECT_EQ(options->DetailStyle(), 1);
  Choose(Range(options), 1);
  EXPECT_FALSE(options->WholeLog());
  EXPECT_EQ(options->DetailStyle(), 1);
}

// Without a selection the whole log is forced and the selection choice is disabled; CSV has no
// request details, so their layout is disabled and the answer is 2 whatever it showed.
TEST_F(TextExportOptionsTest, NoSelectionForcesTheWholeLogAndCsvFixesTheLayout) {
  const struct {
    bool selection, csv;
    int style;
    bool whole;
    bool selectionEnabled, detailEnabled;
    int answer;
  } cases[] = {
      {false, false, 1, true, false, true, 1},
      {false, true, 0, true, false, false, 2},
      {true, true, 1, false, true, false, 2},
  };
  for (const auto& c : cases) {
    auto* options = new TextExportOptions(frame, c.selection, c.csv, c.style);
    SCOPED_TRACE(testing::Message() << "selection " << c.selection << " csv " << c.csv);
    EXPECT_EQ(options->WholeLog(), c.whole);
    EXPECT_EQ(Range(options)->IsItemEnabled(1), c.selectionEnabled);
    EXPECT_EQ(Detail(options)->IsEnabled(), c.detailEnabled);
    EXPECT_EQ(options->DetailStyle(), c.answer);
    options->Destroy();
  }
}

// The binary export's range as the text export's: the selection preset when there is one, and
// disabled without one; the typed values are read back, one out of range keeps the dialog's
// answer from being taken.
TEST_F(TextExportOptionsTest, BinaryOptionsPresetTheSelectionAndReadTheTypedValues) {
  ExportDialogAnswer preset;
  preset.wholeLog = false;
  preset.address = 5, preset.endpoint = 2, preset.skip = 4, preset.holdBack = 1, preset.append = true;
  auto* options = new BinaryExportOptions(frame, true, preset);
  auto* range = static_cast<wxRadioBox*>(options->FindWindow(BinaryExportOptions::kRangeId));
  ASSERT_TRUE(range);
  EXPECT_TRUE(range->IsItemEnabled(1));
  EXPECT_FALSE(options->WholeLog());
  ExportDialogAnswer read;
  std::string message;
  ASSERT_TRUE(options->Read(&read, &message)) << message;
  EXPECT_EQ(read.address, 5u);
  EXPECT_EQ(read.endpoint, 2u);
  EXPECT_EQ(read.skip, 4u);
  EXPECT_EQ(read.holdBack, 1u);
  EXPECT_TRUE(read.append);
  options->Destroy();

  preset.skip = 600;  // kept from an earlier run: out of range
  options = new BinaryExportOptions(frame, false, preset);
  range = static_cast<wxRadioBox*>(options->FindWindow(BinaryExportOptions::kRangeId));
  EXPECT_FALSE(range->IsItemEnabled(1));
  EXPECT_TRUE(options->WholeLog());
  EXPECT_FALSE(options->Read(&read, &message));
  options->Destroy();
}

// The file written for the name chosen: the binary export adds its default extension to a name
// without one; the text export adds its own to any name not ending in the text or CSV one. Dots
// in folder names do not count as an extension.
// The print options as the user closes them: the button pressed, and the detail layout and range
// chosen before; what the log view then reads.
struct PrintCase {
  const char* name;
  int button;        // wxID_OK (Print...), 1130 (Preview) or wxID_CANCEL
  int detailChosen;  // the request-details option chosen
  int rangeChosen;   // 0 whole log, 1 selected rows
  int result;
  bool preview;
  int detailStored;  // the caller's option afterwards (it held 0)
  bool selection;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintOptionsTest : public TextExportOptionsTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintOptionsTest, ButtonsCloseWithTheChosenOptions) {
  const PrintCase& c = GetParam();
  int detail = 0;
  CPrintDialog2 dialog(frame, &detail, true);
  frame->Show();
  dialog.CallAfter([&dialog, c] {
    std::vector<wxRadioBox*> boxes;
    for (wxWindow* child : dialog.GetChildren())
      if (auto* box = dynamic_cast<wxRadioBox*>(child)) boxes.push_back(box);
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(c.button));
    if (boxes.size() != 2 || !button) {
      ADD_FAILURE() << boxes.size() << " option groups, button " << c.button << (button ? " found" : " missing");
      dialog.EndModal(wxID_ABORT);
      return;
    }
    Choose(boxes[0], c.detailChosen);
    Choose(boxes[1], c.rangeChosen);
    wxCommandEvent press(wxEVT_BUTTON, c.button);
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
  });
  EXPECT_EQ(dialog.ShowModal(), c.result);
  EXPECT_EQ(dialog.SecondButton(), c.preview);
  EXPECT_EQ(detail, c.detailStored);
  EXPECT_EQ(dialog.PrintSelection(), c.selection);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PrintOptionsTest,
                         ::testing::Values(PrintCase{"Preview", 1130, 2, 1, wxID_OK, true, 2, true},
                                           PrintCase{"Print", wxID_OK, 1, 0, wxID_OK, false, 1, false},
                                           PrintCase{"Cancel", wxID_CANCEL, 2, 0, wxID_CANCEL, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExportFileNames, DefaultExtensionIsAddedToTheChosenName) {
  CFileDialogForBinary binary(nullptr, "filter");
  CFileDialogForText text(nullptr, nullptr, "txt", "filter");
  const struct {
    const char* chosen;
    const char* binary;
    const char* text;
  } cases[] = {
      {"/tmp/out1", "/tmp/out1.bin", "/tmp/out1.txt"},
      {"/tmp/out1.bin", "/tmp/out1.bin", "/tmp/out1.bin.txt"},
      {"/tmp/out1.dat", "/tmp/out1.dat", "/tmp/out1.dat.txt"},
      {"/tmp/out1.csv", "/tmp/out1.csv", "/tmp/out1.csv"},
      {"/tmp/a.b/out1", "/tmp/a.b/out1.bin", "/tmp/a.b/out1.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binary.FinalPath(c.chosen), c.binary) << c.chosen;
    EXPECT_EQ(text.FinalPath(c.chosen), c.text) << c.chosen;
  }
}

// A scripted answer goes through the same naming as a chosen file.
TEST(ExportFileNames, ScriptedAnswerGetsTheDefaultExtension) {
  SetExportDialogHook([](ExportDialogKind, ExportDialogAnswer* a) {
    a->ok = true;
    a->path = "/tmp/out1";
    return true;
  });
  CFileDialogForBinary binary(nullptr, "filter");
  EXPECT_EQ(binary.ShowModal(), wxID_OK);
  EXPECT_EQ(binary.Path(), "/tmp/out1.bin");
  SetExportDialogHook(nullptr);
}

}  // namespace
