#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "application/winapp/mainwnd/SmallDialogs.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"

namespace {

using mainwnd_test::WindowTest;
using pelmor::test::PumpFor;
using pelmor::test::SaveScreenshot;

bool Enabled(wxWindow* dialog, int id) { return dialog->FindWindow(id)->IsEnabled(); }

void Click(wxWindow* dialog, int id, bool value = true) {
  wxWindow* w = dialog->FindWindow(id);
  if (auto* radio = dynamic_cast<wxRadioButton*>(w)) {
    radio->SetValue(value);
    wxCommandEvent e(wxEVT_RADIOBUTTON, id);
    e.SetEventObject(radio);
    radio->GetEventHandler()->ProcessEvent(e);
  } else if (auto* check = dynamic_cast<wxCheckBox*>(w)) {
    check->SetValue(value);
    wxCommandEvent e(wxEVT_CHECKBOX, id);
    e.SetEventObject(check);
    e.SetInt(value);
    check->GetEventHandler()->ProcessEvent(e);
  }
}

// Runs `act` on the modal dialog of type D once it is shown.
template <class D>
void WhenShown(std::function<void(D*)> act) {
  wxTheApp->CallAfter([act] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
        act(d);
        return;
      }
  });
}

TEST_F(WindowTest, PluginVersionListShowsTheKeptModulesInOrder) {
  ClearPluginVersions();
  AddPluginVersion("/opt/pelmor/bin/libqvcapture.so", "2, 1, 0, 4");
  AddPluginVersion("libstilldec.so", "1, 0, 0, 1");
  DlgPluginVersion dialog(nullptr);
  wxListCtrl* list = dialog.List();
  ASSERT_EQ(list->GetItemCount(), 2);
  EXPECT_EQ(list->GetItemText(0, 0), "libqvcapture.so");
  EXPECT_EQ(list->GetItemText(0, 1), "2, 1, 0, 4");
  EXPECT_EQ(list->GetItemText(1, 0), "libstilldec.so");
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
  list->GetColumn(1, column);
  EXPECT_EQ(column.GetText(), "Version");
  EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_RIGHT);
  dialog.Show();
  PumpFor(50);
  SaveScreenshot(&dialog, "mainwnd-plugin-versions");
  dialog.Hide();
  ClearPluginVersions();
  EXPECT_TRUE(PluginVersions().empty());
}

// As many modules as a full program folder keeps: at its opening size the list shows every one
// of them whole, and its two columns fill its width (no empty column beside them), also after
// the dialog was made wider.
TEST_F(WindowTest, PluginVersionListShowsEveryModuleAtItsOpeningSize) {
  ClearPluginVersions();
  for (int i = 0; i < 12; ++i)
    AddPluginVersion(("/opt/pelmor/bin/libplugin" + std::to_string(i) + ".so").c_str(), "2, 0, 0, 0");
  DlgPluginVersion dialog(nullptr);
  dialog.Show();
  PumpFor(100);
  wxListCtrl* list = dialog.List();
  ASSERT_EQ(list->GetItemCount(), 12);
  EXPECT_GE(list->GetCountPerPage(), 12);
  wxRect last;
  ASSERT_TRUE(list->GetItemRect(11, last));
  EXPECT_LE(last.GetBottom(), list->GetClientSize().y);
  auto columnsFill = [list] {
    return list->GetColumnWidth(0) + list->GetColumnWidth(1) >= list->GetClientSize().x;
  };
  EXPECT_TRUE(columnsFill()) << list->GetColumnWidth(0) << "+" << list->GetColumnWidth(1) << " of "
                             << list->GetClientSize().x;
  SaveScreenshot(&dialog, "mainwnd-plugin-versions-full");
  dialog.SetSize(dialog.GetSize() + wxSize(120, 0));
  PumpFor(100);
  EXPECT_EQ(list->GetColumnWidth(0), 150);
  EXPECT_TRUE(columnsFill()) << list->GetColumnWidth(0) << "+" << list->GetColumnWidth(1) << " of "
                             << list->GetClientSize().x;
  dialog.Hide();
  ClearPluginVersions();
}

TEST_F(WindowTest, TransferTypePromptEnablesOnlyTheUnknownGroup) {
  // Type known (bulk), speed unknown.
  DlgPromptTransferType dialog(nullptr, 5, 2, 2, kBusSpeedUnknown);
  EXPECT_EQ(static_cast<wxTextCtrl*>(dialog.FindWindow(DlgPromptTransferType::kAddressId))->GetValue(), "5");
  EXPECT_EQ(static_cast<wxTextCtrl*>(dialog.FindWindow(DlgPromptTransferType::kEndpointId))->GetValue(), "2");
  for (int id = 1218; id <= 1221; ++id) EXPECT_FALSE(Enabled(&dialog, id)) << id;
  for (int id = 1222; id <= 1224; ++id) EXPECT_TRUE(Enabled(&dialog, id)) << id;
  EXPECT_EQ(dialog.Type(), 2);
  EXPECT_EQ(dialog.Speed(), kBusSpeedUnknown);
  EXPECT_FALSE(Enabled(&dialog, wxID_OK));
  Click(&dialog, 1224);
  EXPECT_EQ(dialog.Speed(), 2);
  EXPECT_TRUE(Enabled(&dialog, wxID_OK));
  dialog.Show();
  PumpFor(50);
  SaveScreenshot(&dialog, "mainwnd-transfer-type");
  dialog.Hide();

  // The skip box disables both groups and enables OK.
  DlgPromptTransferType both(nullptr, 1, 1, kTransferTypeUnknown, kBusSpeedUnknown);
  EXPECT_TRUE(Enabled(&both, 1218));
  EXPECT_FALSE(Enabled(&both, wxID_OK));
  Click(&both, DlgPromptTransferType::kSkipId);
  for (int id = 1218; id <= 1224; ++id) EXPECT_FALSE(Enabled(&both, id)) << id;
  EXPECT_TRUE(Enabled(&both, wxID_OK));
  Click(&both, DlgPromptTransferType::kSkipId, false);
  EXPECT_TRUE(Enabled(&both, 1220));
  EXPECT_FALSE(Enabled(&both, wxID_OK));
}

TEST_F(WindowTest, PromptTransferTypeAnswers) {
  UsbDB::TransactionRecord record{};
  record.address = 9;
  record.endpoint = 3;
  struct Case {
    std::function<void(DlgPromptTransferType*)> act;
    int answer, type, speed;
  };
  const Case cases[] = {
      {[](DlgPromptTransferType* d) {
         Click(d, 1221);  // interrupt
         Click(d, 1222);  // low speed
         d->EndModal(wxID_OK);
       },
       kPromptOk, 3, 0},
      {[](DlgPromptTransferType* d) {
         Click(d, 1219);
         Click(d, DlgPromptTransferType::kSkipId);
         d->EndModal(wxID_OK);
       },
       kPromptSkip, 1, kBusSpeedUnknown},
      {[](DlgPromptTransferType* d) {
         Click(d, 1218);
         d->EndModal(wxID_CANCEL);
       },
       kPromptCancel, kTransferTypeUnknown, kBusSpeedUnknown},
  };
  for (const Case& c : cases) {
    int type = kTransferTypeUnknown, speed = kBusSpeedUnknown;
    WhenShown<DlgPromptTransferType>(c.act);
    EXPECT_EQ(PromptTransferType(record, &type, &speed), c.answer);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(speed, c.speed);
  }
}

TEST_F(WindowTest, FullSpeedWarningNamesTheDeviceAfterFormatting) {
  EXPECT_EQ(SubstituteFirstInsert("%1 on %1, 100%", "QV"), "QV on QV, 100%");
  // A name with format characters stays as it is.
  CDlgWarnFullSpeed dialog(nullptr, "Unit %s%n %1");
  const std::string text = dialog.Text();
  EXPECT_EQ(text.rfind("Unit %s%n %1 is connected to a full-speed port", 0), 0u) << text;
  EXPECT_EQ(static_cast<wxStaticText*>(dialog.FindWindow(CDlgWarnFullSpeed::kTextId))->GetLabel().utf8_string(), text);
  EXPECT_FALSE(dialog.DontWarnAgain());
  Click(&dialog, CDlgWarnFullSpeed::kDontWarnId);
  EXPECT_TRUE(dialog.DontWarnAgain());
  dialog.Show();
  PumpFor(50);
  SaveScreenshot(&dialog, "mainwnd-full-speed-warning");
  dialog.Hide();
}

}  // namespace
