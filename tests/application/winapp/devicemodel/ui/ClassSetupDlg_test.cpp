#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/combo.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/winapp/devicemodel/ClassSettingFile.h"
#include "application/winapp/foundation/ui/InPlaceEdit.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "tests/application/winapp/devicemodel/ClassInfoFakes.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/ToolkitJapanese.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using pelmor::test::StockLabelWidth;
using pelmor::test::ToolkitJapanese;

using namespace UsbDB;
using classinfotest::MakeSpec;
using classinfotest::MakeType;
using DescParse::IClassVendorSpecific;
using Texts = std::vector<std::string>;

class RecordingApply : public RCObjectRootEx<RCObjectSingleThreadModel>, public IClassInfoApply {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<RecordingApply, IClassInfoApply, IUnknown>::Find(this, iid); }
  bool NotifyClassInfo(BYTE address, IUsbDevice* device) override {
    notices.emplace_back(address, device != nullptr);
    return true;
  }
  int32_t QueryDeviceSpeed(BYTE) override { return -1; }
  bool LogDevices(std::bitset<128>* present) override {
    present->reset();
    return true;
  }
  std::vector<std::pair<int, bool>> notices;

 protected:
  ~RecordingApply() = default;
};

ComPtr<RecordingApply> MakeApply() {
  RecordingApply* a = nullptr;
  RCObject2<RecordingApply>::Create(&a);
  return ComPtr<RecordingApply>::Attach(a);
}

ComPtr<IClassInfo_Total> MakeSetting(std::vector<BYTE> addresses) {
  ComPtr<IClassInfo_Total> t;
  EXPECT_TRUE(CreateClassInfoTotal(&t));
  for (BYTE a : addresses) {
    ComPtr<IClassInfo_Device> d;
    EXPECT_TRUE(t->GetDevice(a, &d));
  }
  return t;
}

Texts ListTexts(wxWindow* window) {
  Texts out;
  auto* list = static_cast<wxListBox*>(window);
  for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
  return out;
}

// The shipped description is loaded (the setting makes its devices over its generic
// definition); the dialog lists three stand-in definitions.
class ClassSetupDlgTest : public devmodeltest::DescribedTest {
 protected:
  void SetUp() override {
    devmodeltest::DescribedTest::SetUp();
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    dialog = new ClassSetupDlg(nullptr, [this](std::vector<ComPtr<IClassVendorSpecific>>* out) {
      *out = {none, storage, hid};
      return true;
    });
  }
  void TearDown() override {
    SetEndpointSetupRunner(nullptr);
    SetClassSettingFileChooser(nullptr);
    SetDialogMessageHook(nullptr);
    if (dialog) dialog->Destroy();
    pelmor::test::PumpFor(10);
  }
  wxListBox* List(int id) { return static_cast<wxListBox*>(dialog->FindWindow(id)); }
  // Selects an entry as the user does: the list's selection, then its notification.
  void Pick(int id, const std::string& text) {
    const int i = List(id)->FindString(wxString::FromUTF8(text), true);
    ASSERT_NE(i, wxNOT_FOUND) << text;
    List(id)->SetSelection(i);
    dialog->OnListSelected(id);
  }
  // "Add..." of the endpoint list: the chooser runs once the click is handled.
  void PickEndpointAdd() {
    Pick(ClassSetupDlg::kEndpointId, "Add...");
    static_cast<wxEvtHandler*>(dialog)->ProcessPendingEvents();
  }
  bool Enabled(int id) { return dialog->FindWindow(id)->IsEnabled(); }
  void ShowSetting(IClassInfo_Total* setting) {
    dialog->Show();
    dialog->Attach(setting, apply.Get());
    ASSERT_TRUE(dialog->LoadTimerRunning());
    dialog->OnLoadTimer();
  }

  ComPtr<IEndpointType> bulkIn = MakeType("Bulk-In"), report = MakeType("Report");
  ComPtr<IClassVendorSpecific> none = MakeSpec("Generic", 0, 0, 0);
  ComPtr<IClassVendorSpecific> storage = MakeSpec("Storage", 8, 6, 80, {bulkIn});
  ComPtr<IClassVendorSpecific> hid = MakeSpec("Human interface", 3, 0, 0, {report});
  ComPtr<RecordingApply> apply = MakeApply();
  ClassSetupDlg* dialog = nullptr;
};

TEST_F(ClassSetupDlgTest, ListsGrowAndMoveByTheirShareOfTheSizeChange) {
  const wxSize initial = dialog->GetClientSize();
  EXPECT_EQ(dialog->GetMinSize(), dialog->GetSize());
  auto rect = [&](int id) { return dialog->FindWindow(id)->GetRect(); };
  const wxRect classes = rect(ClassSetupDlg::kDeviceClassId), types = rect(ClassSetupDlg::kTypeId),
               iface = rect(ClassSetupDlg::kInterfaceId), ok = rect(wxID_OK), exportButton = rect(ClassSetupDlg::kExportId);
  dialog->Show();
  dialog->SetClientSize(initial.x + 90, initial.y + 40);
  pelmor::test::PumpUntil([&] { return dialog->GetClientSize().x == initial.x + 90 && rect(wxID_OK).y != ok.y; });
  ASSERT_EQ(dialog->GetClientSize(), wxSize(initial.x + 90, initial.y + 40));
  EXPECT_EQ(rect(ClassSetupDlg::kDeviceClassId).width, classes.width + 30);
  EXPECT_EQ(rect(ClassSetupDlg::kDeviceClassId).height, classes.height + 40);
  EXPECT_EQ(rect(ClassSetupDlg::kInterfaceId).x, iface.x + 30);
  EXPECT_EQ(rect(ClassSetupDlg::kInterfaceId).width, iface.width);
  EXPECT_EQ(rect(ClassSetupDlg::kTypeId).x, types.x + 60);
  EXPECT_EQ(rect(ClassSetupDlg::kTypeId).width, types.width + 30);
  EXPECT_EQ(rect(wxID_OK).x, ok.x + 45);
  EXPECT_EQ(rect(wxID_OK).y, ok.y + 40);
  EXPECT_EQ(rect(ClassSetupDlg::kExportId).x, exportButton.x + 90);
}

// The interface class list names the same specifications as the device class list and is as
// wide: a name such as "Audio streaming 2.0" shows whole in both.
TEST_F(ClassSetupDlgTest, BothClassListsShowTheNamesWhole) {
  wxListBox* devices = List(ClassSetupDlg::kDeviceClassId);
  wxListBox* interfaces = List(ClassSetupDlg::kInterfaceClassId);
  EXPECT_EQ(interfaces->GetSize(), devices->GetSize());
  const int name = interfaces->GetTextExtent("Audio streaming 2.0").x;
  EXPECT_GT(interfaces->GetClientSize().x, name + 12);
}


// The Japanese texts (the dialog's own and the toolkit's stock button labels) are wider than the
// layout's English ones: every column label stays within its column (the next one starts after
// it), every button holds its text, and OK and Cancel stay apart and centred. In the endpoint
// chooser OK and Cancel hold their labels too, apart, within the dialog.
TEST_F(ClassSetupDlgTest, TextsShowWholeInEveryLanguage) {
  struct Restore {
    ~Restore() { pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English); }
  } restore;
  for (const auto language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
    pelmor::ui::SetUiLanguage(language);
    std::optional<ToolkitJapanese> toolkit;
    if (language == pelmor::ui::UiLanguage::Japanese) {
      toolkit.emplace();
      ASSERT_TRUE(toolkit->Ok()) << "no Japanese locale or toolkit catalogue";
    }
    auto* d = new ClassSetupDlg(nullptr, [](std::vector<ComPtr<IClassVendorSpecific>>*) { return true; });
    const char* name = language == pelmor::ui::UiLanguage::English ? "English" : "Japanese";
    std::vector<wxRect> columns;
    for (const int id : {ClassSetupDlg::kDeviceClassId, ClassSetupDlg::kInterfaceId, ClassSetupDlg::kInterfaceClassId,
                         ClassSetupDlg::kEndpointId, ClassSetupDlg::kTypeId})
      columns.push_back(d->FindWindow(id)->GetRect());
    int labels = 0;
    for (wxWindow* child : d->GetChildren()) {
      auto* label = dynamic_cast<wxStaticText*>(child);
      if (!label || label->GetPosition().y != 58) continue;
      ++labels;
      const int extent = label->GetTextExtent(label->GetLabel()).x;
      const auto column = std::find_if(columns.begin(), columns.end(),
                                       [&](const wxRect& r) { return r.x == label->GetPosition().x; });
      ASSERT_NE(column, columns.end()) << name << ": " << label->GetLabel().utf8_string();
      EXPECT_LE(extent, column->width) << name << ": " << label->GetLabel().utf8_string();
      if (column + 1 != columns.end()) {
        EXPECT_LT(column->GetRight(), (column + 1)->x) << name;
      }
    }
    EXPECT_EQ(labels, 5) << name;
    for (const int id : {int(ClassSetupDlg::kExportId), int(ClassSetupDlg::kImportId), int(wxID_OK), int(wxID_CANCEL)}) {
      wxWindow* b = d->FindWindow(id);
      EXPECT_GE(b->GetSize().x, b->GetBestSize().x) << name << ": " << b->GetLabel().utf8_string();
      EXPECT_LE(b->GetRect().GetRight(), d->GetClientSize().x) << name;
    }
    EXPECT_LT(d->FindWindow(ClassSetupDlg::kExportId)->GetRect().GetRight(),
              d->FindWindow(ClassSetupDlg::kImportId)->GetPosition().x) << name;
    const wxRect ok = d->FindWindow(wxID_OK)->GetRect(), cancel = d->FindWindow(wxID_CANCEL)->GetRect();
    EXPECT_LT(ok.GetRight(), cancel.x) << name;
    EXPECT_NEAR(ok.x + cancel.GetRight(), d->GetClientSize().x, 2) << name;
    d->Destroy();
    auto* endpoint = new EndpointSetupDlg(nullptr);
    for (const int id : {int(wxID_OK), int(wxID_CANCEL)}) {
      wxWindow* b = endpoint->FindWindow(id);
      EXPECT_GE(b->GetSize().x, StockLabelWidth(endpoint, id)) << name << ": " << b->GetLabel().utf8_string();
      EXPECT_LE(b->GetRect().GetRight() + 30, endpoint->GetClientSize().x) << name;
    }
    EXPECT_EQ(endpoint->FindWindow(wxID_OK)->GetRect().GetRight() + 11, endpoint->FindWindow(wxID_CANCEL)->GetPosition().x)
        << name;
    endpoint->Destroy();
  }
}

TEST_F(ClassSetupDlgTest, AttachLoadsOnTheTimerOnlyWhileVisible) {
  auto first = MakeSetting({3}), second = MakeSetting({7, 9});
  dialog->Attach(first.Get(), apply.Get());
  EXPECT_FALSE(dialog->LoadTimerRunning());  // hidden: waits for the showing
  dialog->Show();
  EXPECT_EQ(dialog->Model().Setting(), first.Get());  // showing loads the pending setting
  dialog->Attach(second.Get(), apply.Get());
  EXPECT_TRUE(dialog->LoadTimerRunning());
  dialog->OnLoadTimer();
  EXPECT_FALSE(dialog->LoadTimerRunning());
  auto* combo = static_cast<wxOwnerDrawnComboBox*>(dialog->FindWindow(ClassSetupDlg::kAddressId));
  EXPECT_EQ(combo->GetCount(), 2u);
  EXPECT_EQ(combo->GetValue(), "7");
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kDeviceClassId)), (Texts{"None(00h)", "Storage", "Human interface"}));
  EXPECT_TRUE(Enabled(ClassSetupDlg::kExportId));
  EXPECT_FALSE(Enabled(wxID_OK));
  // Attaching the shown setting again starts nothing.
  dialog->Attach(second.Get(), apply.Get());
  EXPECT_FALSE(dialog->LoadTimerRunning());
}

TEST_F(ClassSetupDlgTest, EditAndApplyThroughTheControls) {
  auto setting = MakeSetting({4, 6});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "Storage");
  EXPECT_TRUE(Enabled(wxID_OK));
  EXPECT_FALSE(Enabled(ClassSetupDlg::kInterfaceId));
  SetEndpointSetupRunner([](wxWindow*) { return std::optional<BYTE>(0x81); });
  PickEndpointAdd();
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kEndpointId)), (Texts{"IN 1", "Add..."}));
  EXPECT_EQ(List(ClassSetupDlg::kEndpointId)->GetSelection(), 0);
  Pick(ClassSetupDlg::kTypeId, "Bulk-In");
  // A composite device shows its interfaces; a typed interface number joins the list.
  auto* combo = static_cast<wxOwnerDrawnComboBox*>(dialog->FindWindow(ClassSetupDlg::kAddressId));
  combo->SetValue("6");
  dialog->OnAddressTyped();
  Pick(ClassSetupDlg::kDeviceClassId, "None(00h)");
  EXPECT_TRUE(Enabled(ClassSetupDlg::kInterfaceId));
  dialog->OnInPlaceEditEnd("2", false);
  dialog->OnInPlaceEditEnd("9", true);  // cancelled
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kInterfaceId)), (Texts{"2", "Add..."}));
  Pick(ClassSetupDlg::kInterfaceClassId, "Human interface");
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kTypeId)), (Texts{"Report"}));
  // Delete through the list's message: the interface goes from list and device.
  dialog->OnDeleteItem(List(ClassSetupDlg::kInterfaceId), 0);
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kInterfaceId)), (Texts{"Add..."}));
  // Delete address 6 from the drop-down; OK tells the view about both addresses.
  dialog->OnPressDelete(1);
  EXPECT_FALSE(Enabled(ClassSetupDlg::kExportId));
  EXPECT_FALSE(Enabled(ClassSetupDlg::kDeviceClassId));
  ASSERT_TRUE(Enabled(wxID_OK));
  dialog->OnOk();
  EXPECT_EQ(apply->notices, (std::vector<std::pair<int, bool>>{{4, true}, {6, false}}));
  EXPECT_FALSE(Enabled(wxID_OK));
  EXPECT_TRUE(dialog->IsShown());  // the dialog stays open
}

TEST_F(ClassSetupDlgTest, AddIsNeverShownSelectedSoEachClickOnItIsReported) {
  // A list reports a click only when it changes the selection: a composite device's lone
  // "Add..." (selected by the program) and an "Add..." whose edit was cancelled must still
  // answer the next click.
  auto setting = MakeSetting({4});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "None(00h)");
  ASSERT_EQ(ListTexts(List(ClassSetupDlg::kInterfaceId)), (Texts{"Add..."}));
  EXPECT_EQ(dialog->Model().Interfaces().selected, 0);
  EXPECT_EQ(List(ClassSetupDlg::kInterfaceId)->GetSelection(), wxNOT_FOUND);
  // The edit opens once the click is handled (the list takes the focus while it handles it).
  auto editing = [] { return pelmor::test::PumpUntil([] { return CInPlaceEdit::Instance().Editing(); }); };
  Pick(ClassSetupDlg::kInterfaceId, "Add...");
  EXPECT_FALSE(CInPlaceEdit::Instance().Editing());
  EXPECT_TRUE(editing());
  EXPECT_EQ(List(ClassSetupDlg::kInterfaceId)->GetSelection(), wxNOT_FOUND);
  CInPlaceEdit::Instance().OnEndKey(true);
  Pick(ClassSetupDlg::kInterfaceId, "Add...");
  EXPECT_TRUE(editing());
  CInPlaceEdit::Instance().OnEndKey(true);

  // The endpoint list: a cancelled chooser leaves "Add..." unselected; an added endpoint shows
  // selected.
  dialog->OnInPlaceEditEnd("0", false);
  EXPECT_EQ(List(ClassSetupDlg::kInterfaceId)->GetSelection(), 0);  // "0"
  Pick(ClassSetupDlg::kInterfaceClassId, "Storage");
  std::optional<BYTE> answer;
  SetEndpointSetupRunner([&](wxWindow*) { return answer; });
  PickEndpointAdd();
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kEndpointId)), (Texts{"Add..."}));
  EXPECT_EQ(List(ClassSetupDlg::kEndpointId)->GetSelection(), wxNOT_FOUND);
  answer = 0x01;
  PickEndpointAdd();
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kEndpointId)), (Texts{"OUT 1", "Add..."}));
  EXPECT_EQ(List(ClassSetupDlg::kEndpointId)->GetSelection(), 0);
}

TEST_F(ClassSetupDlgTest, ARowClickPreSelectsOnTheSelectionTimer) {
  auto setting = MakeSetting({5});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "Storage");
  // A transaction record IN to address 5, endpoint 3.
  ComPtr<IUsbTransaction> transaction;
  ASSERT_TRUE(RCObject2<UsbTransaction>::Create(&transaction));
  TransactionRecord record{};
  record.flags = TRF_TOKEN;
  record.tokenPid = 0x69;
  record.address = 5;
  record.endpoint = 3;
  ASSERT_EQ(transaction->SetRecord(&record), S_OK);
  dialog->Select(transaction.Get());
  EXPECT_TRUE(dialog->SelectTimerRunning());
  dialog->OnSelectTimer();
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kEndpointId)), (Texts{"IN 3", "Add..."}));
  EXPECT_EQ(List(ClassSetupDlg::kEndpointId)->GetSelection(), 0);
  dialog->Hide();
  dialog->Select(transaction.Get());
  EXPECT_FALSE(dialog->SelectTimerRunning());  // hidden: ignored
}

TEST_F(ClassSetupDlgTest, ExportAndImportFromTheButtons) {
  testutil::ScratchFolder folder;
  auto setting = MakeSetting({4, 5});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "Storage");
  std::string chosen = (folder / "four.ucs").string();
  SetClassSettingFileChooser([&](wxWindow*, bool) { return chosen; });
  dialog->OnExport();
  ASSERT_TRUE(std::filesystem::exists(chosen));
  auto* combo = static_cast<wxOwnerDrawnComboBox*>(dialog->FindWindow(ClassSetupDlg::kAddressId));
  combo->SetSelection(1);
  dialog->OnAddressSelected();
  EXPECT_EQ(List(ClassSetupDlg::kDeviceClassId)->GetSelection(), wxNOT_FOUND);
  dialog->OnImport();
  EXPECT_EQ(List(ClassSetupDlg::kDeviceClassId)->GetStringSelection().utf8_string(), "Storage");
  // A folder that cannot be written: reported, no file left behind.
  static int reported = 0;
  reported = 0;
  SetDialogMessageHook([](const std::string&, long) {
    ++reported;
    return wxOK;
  });
  const auto locked = folder / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  chosen = (locked / "five.ucs").string();
  dialog->OnExport();
  ::chmod(locked.c_str(), 0755);
  if (::geteuid() != 0) {
    EXPECT_EQ(reported, 1);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
  }
}

// Right clicks with the real pointer: the toolkit's list selects the entry under a right press,
// which would choose a class or run "Add..." (the endpoint chooser); only a right click on an
// entry of the interface or endpoint list other than "Add..." opens the menu.
TEST_F(ClassSetupDlgTest, ARightClickChoosesNothingAndOpensTheMenuOnlyOnAnEntry) {
  auto setting = MakeSetting({4});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "Storage");
  int chooserRuns = 0;
  SetEndpointSetupRunner([&](wxWindow*) {
    ++chooserRuns;
    return std::optional<BYTE>(0x81);
  });
  PickEndpointAdd();
  ASSERT_EQ(ListTexts(List(ClassSetupDlg::kEndpointId)), (Texts{"IN 1", "Add..."}));
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog->IsShownOnScreen(); }));
  dialog->Raise();
  std::vector<wxString> menus;
  dialog->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    e.Skip();
    if (!e.GetMenu()) return;
    menus.push_back(e.GetMenu()->GetMenuItems().empty() ? wxString() : e.GetMenu()->GetMenuItems()[0]->GetItemLabelText());
    dialog->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
  });
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  // A right click in the middle of entry n of a list; the events are all handled after it.
  auto rightClick = [&](int id, int n) {
    wxListBox* list = List(id);
    int y = 1;
    while (y < list->GetClientSize().y && list->HitTest(wxPoint(10, y)) != n) ++y;
    ASSERT_EQ(list->HitTest(wxPoint(10, y)), n);
    const wxPoint at = list->ClientToScreen(wxPoint(10, y + 6));
    sim.MouseMove(at);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == at; }));
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    pelmor::test::PumpFor(300);
  };
  rightClick(ClassSetupDlg::kEndpointId, 1);  // "Add..."
  EXPECT_EQ(chooserRuns, 1);
  EXPECT_TRUE(menus.empty());
  EXPECT_EQ(List(ClassSetupDlg::kEndpointId)->GetSelection(), 0);
  rightClick(ClassSetupDlg::kDeviceClassId, 2);  // "Human interface"
  EXPECT_EQ(List(ClassSetupDlg::kDeviceClassId)->GetStringSelection().utf8_string(), "Storage");
  EXPECT_TRUE(menus.empty());
  rightClick(ClassSetupDlg::kEndpointId, 0);  // "IN 1": the menu, and the entry stays
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !menus.empty(); }));
  EXPECT_EQ(menus, (std::vector<wxString>{"Delete"}));
  EXPECT_EQ(ListTexts(List(ClassSetupDlg::kEndpointId)), (Texts{"IN 1", "Add..."}));
  EXPECT_EQ(chooserRuns, 1);
}

// The endpoint chooser, a modal dialog, runs after the click on "Add..." was handled: run within
// it, it took the release of that press from the list, which then took the user's next click on
// it for the end of the old one and left the keys with the list clicked before.
TEST_F(ClassSetupDlgTest, AfterTheEndpointChooserAClickOnTheListTakesTheKeys) {
  auto setting = MakeSetting({4});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "Storage");
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog->IsShownOnScreen(); }));
  dialog->Raise();
  SetEndpointSetupRunner([](wxWindow* parent) {
    // The chooser shown modally: IN 1 chosen, then a click on its OK button.
    EndpointSetupDlg chooser(parent);
    static_cast<wxRadioButton*>(chooser.FindWindow(EndpointSetupDlg::kInId))->SetValue(true);
    static_cast<wxListBox*>(chooser.FindWindow(EndpointSetupDlg::kNumberId))->SetSelection(0);
    chooser.UpdateOk();
    wxTimer press;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      wxWindow* ok = chooser.FindWindow(wxID_OK);
      wxUIActionSimulator().MouseMove(ok->GetScreenRect().GetPosition() + wxPoint(10, 10));
      wxUIActionSimulator().MouseClick();
    });
    press.StartOnce(500);
    return chooser.ShowModal() == wxID_OK ? chooser.Address() : std::nullopt;
  });
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  auto click = [&](int id, int n) {
    wxListBox* list = List(id);
    int y = 1;
    while (y < list->GetClientSize().y && list->HitTest(wxPoint(10, y)) != n) ++y;
    ASSERT_EQ(list->HitTest(wxPoint(10, y)), n);
    const wxPoint at = list->ClientToScreen(wxPoint(10, y + 6));
    sim.MouseMove(at);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == at; }));
    sim.MouseClick();
    pelmor::test::PumpFor(400);
  };
  click(ClassSetupDlg::kEndpointId, 0);  // "Add...": the chooser answers IN 1
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return List(ClassSetupDlg::kEndpointId)->GetCount() == 2; }));
  click(ClassSetupDlg::kDeviceClassId, 1);  // "Storage", chosen already
  click(ClassSetupDlg::kEndpointId, 0);     // "IN 1", chosen already: the keys go to its list
  sim.Char(WXK_DELETE);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return ListTexts(List(ClassSetupDlg::kEndpointId)) == Texts{"Add..."}; }));
  EXPECT_EQ(List(ClassSetupDlg::kDeviceClassId)->GetStringSelection().utf8_string(), "Storage");
}

// Enter or Escape ends the interface edit and gives the keys back to the interface list: the
// dialog's own focus went to its first control, the address box, where the next key typed
// replaced the address.
TEST_F(ClassSetupDlgTest, EnterOrEscapeInTheInterfaceEditGivesTheKeysBackToTheList) {
  auto setting = MakeSetting({4});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "None(00h)");
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog->IsShownOnScreen(); }));
  dialog->Raise();
  wxListBox* interfaces = List(ClassSetupDlg::kInterfaceId);
  ASSERT_EQ(ListTexts(interfaces), (Texts{"Add..."}));
  auto* address = static_cast<ComboBoxExEx*>(dialog->FindWindow(ClassSetupDlg::kAddressId));
  ASSERT_EQ(address->GetValue(), "4");
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  // The user's click on "Add..." (the list's own first entry): on a display without a window
  // manager the keys go to the window under the pointer, which goes back where it was for the
  // tests after this one.
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  int y = 1;
  while (y < interfaces->GetClientSize().y && interfaces->HitTest(wxPoint(10, y)) != 0) ++y;
  ASSERT_EQ(interfaces->HitTest(wxPoint(10, y)), 0);
  // Each click somewhere else on the entry: two clicks on one spot are a double click.
  int x = 0;
  auto clickAdd = [&] {
    x += 12;
    const wxPoint at = interfaces->ClientToScreen(wxPoint(x, y + 6));
    sim.MouseMove(at);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == at; }));
    sim.MouseClick();
  };

  const struct {
    const char* name;
    int key;
    Texts interfacesAfter;
  } ends[] = {
      {"Escape", WXK_ESCAPE, {"Add..."}},
      {"Enter", WXK_RETURN, {"7", "Add..."}},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    clickAdd();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.Editing() && wxWindow::FindFocus() == &edit; }));
    sim.Char('7');
    sim.Char(end.key);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] {
      wxWindow* focus = wxWindow::FindFocus();
      return !edit.Editing() && focus && focus != &edit;
    }));
    EXPECT_EQ(wxWindow::FindFocus(), interfaces);
    EXPECT_EQ(ListTexts(interfaces), end.interfacesAfter);
  }
  // The next key reaches the list: Delete removes the added interface, and the address stays.
  sim.Char(WXK_DELETE);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return ListTexts(interfaces) == Texts{"Add..."}; }));
  EXPECT_EQ(address->GetValue(), "4");
}

// An interface number typed into the edit over "Add..." is taken when a button of the dialog is
// clicked next: before OK applies the setting, and before Export or Import act.
TEST_F(ClassSetupDlgTest, AnInterfaceTypedIsTakenBeforeTheClickedButtonActs) {
  SetClassSettingFileChooser([](wxWindow*, bool) { return std::string(); });  // chooser cancelled
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  std::vector<Texts> atClick;  // the interfaces each button found
  dialog->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    atClick.push_back(ListTexts(List(ClassSetupDlg::kInterfaceId)));
    e.Skip();
  });
  for (const int button : {int(wxID_OK), int(ClassSetupDlg::kExportId), int(ClassSetupDlg::kImportId)}) {
    SCOPED_TRACE(button);
    atClick.clear();
    auto setting = MakeSetting({4});
    ShowSetting(setting.Get());
    Pick(ClassSetupDlg::kDeviceClassId, "None(00h)");
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog->IsShownOnScreen(); }));
    dialog->Raise();
    wxListBox* interfaces = List(ClassSetupDlg::kInterfaceId);
    ASSERT_EQ(ListTexts(interfaces), (Texts{"Add..."}));
    // The list's rows are laid out a moment after it shows.
    int y = 1;
    ASSERT_TRUE(pelmor::test::PumpUntil([&] {
      for (y = 1; y < interfaces->GetClientSize().y; ++y)
        if (interfaces->HitTest(wxPoint(10, y)) == 0) return true;
      return false;
    }));
    const wxPoint add = interfaces->ClientToScreen(wxPoint(12, y + 6));
    sim.MouseMove(add);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == add; }));
    sim.MouseClick();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.Editing() && wxWindow::FindFocus() == &edit; }));
    sim.Text("7");
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.GetValue() == "7"; }));
    wxWindow* target = dialog->FindWindow(button);
    const wxPoint middle = target->GetScreenRect().GetPosition() + target->GetSize() / 2;
    sim.MouseMove(middle);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == middle; }));
    sim.MouseClick();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !atClick.empty(); })) << "the click reached no button";
    EXPECT_FALSE(edit.Editing());
    EXPECT_EQ(atClick.front(), (Texts{"7", "Add..."}));
    if (button == wxID_OK) {
      EXPECT_FALSE(Enabled(wxID_OK));  // applied, nothing left to apply
    }
  }
}

// A failed export or import names the file the user chose, in front of the reason.
TEST_F(ClassSetupDlgTest, AFailedExportOrImportNamesItsFile) {
  testutil::ScratchFolder folder;
  auto setting = MakeSetting({4});
  ShowSetting(setting.Get());
  Pick(ClassSetupDlg::kDeviceClassId, "Storage");
  static std::vector<std::string> messages;
  messages.clear();
  SetDialogMessageHook([](const std::string& text, long) {
    messages.push_back(text);
    return wxOK;
  });
  std::string chosen;
  SetClassSettingFileChooser([&](wxWindow*, bool) { return chosen; });
  const std::string missing = (folder / "missing.ucs").string(), broken = (folder / "broken.ucs").string(),
                    unwritable = (folder / "no such folder" / "four.ucs").string();
  testutil::WriteText(broken, "<QRX-ClassSetting><Device>");
  for (const std::string& path : {missing, broken}) {
    chosen = path;
    dialog->OnImport();
  }
  chosen = unwritable;
  dialog->OnExport();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "The class setting could not be imported from " + missing + ":\nthe file cannot be opened");
  EXPECT_TRUE(messages[1].starts_with("The class setting could not be imported from " + broken + ":\nnot an XML document"))
      << messages[1];
  EXPECT_EQ(messages[2], "The class setting could not be exported to " + unwritable +
                             ":\nno file can be made in its folder");
  EXPECT_EQ(List(ClassSetupDlg::kDeviceClassId)->GetStringSelection().utf8_string(), "Storage");  // the model is untouched
}

// The address box shows no menu, whether asked by a right click or by the menu keys: the keys
// typed after it go into the box (a menu would take them while it is open).
TEST_F(ClassSetupDlgTest, TheAddressBoxShowsNoMenu) {
  auto setting = MakeSetting({4});
  ShowSetting(setting.Get());
  wxTextCtrl* edit = dialog->FindWindow(ClassSetupDlg::kAddressId) ?
                         static_cast<wxComboCtrl*>(dialog->FindWindow(ClassSetupDlg::kAddressId))->GetTextCtrl() : nullptr;
  ASSERT_NE(edit, nullptr);
  pelmor::test::PointerGoesBack pointerBack;
  wxUIActionSimulator sim;
  dialog->Raise();
  const wxPoint inside = edit->GetScreenRect().GetPosition() + wxPoint(8, edit->GetSize().y / 2);
  sim.MouseMove(inside);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog->IsActive(); })) << "the dialog never became active";
  struct Case {
    const char* what;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"right click", [&] { sim.MouseClick(wxMOUSE_BTN_RIGHT); }},
      {"menu key", [&] { sim.Char(WXK_MENU); }},
      {"Shift+F10", [&] { sim.Char(WXK_F10, wxMOD_SHIFT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edit->SetFocus();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] {
      return wxWindow::FindFocus() == edit || wxWindow::FindFocus() == edit->GetParent();
    })) << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetClassInfo()->GetClassName() : L"nothing");
    edit->ChangeValue("");
    c.ask();
    sim.Char('7');
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return edit->GetValue() == "7"; })) << edit->GetValue();
    if (edit->GetValue() != "7") sim.Char(WXK_ESCAPE);  // the menu closes
  }
}

TEST(EndpointSetupDlgTest, OkNeedsADirectionAndANumber) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* dialog = new EndpointSetupDlg(nullptr);
  auto* numbers = static_cast<wxListBox*>(dialog->FindWindow(EndpointSetupDlg::kNumberId));
  // Numbers 1 to 14: no 0 (the control endpoint) and no 15.
  ASSERT_EQ(numbers->GetCount(), 14u);
  EXPECT_EQ(numbers->GetString(0), "1");
  EXPECT_EQ(numbers->GetString(13), "14");
  EXPECT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled());
  numbers->SetSelection(13);
  dialog->UpdateOk();
  EXPECT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled());
  static_cast<wxRadioButton*>(dialog->FindWindow(EndpointSetupDlg::kInId))->SetValue(true);
  dialog->UpdateOk();
  EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
  EXPECT_EQ(dialog->Address(), std::optional<BYTE>(0x8E));
  static_cast<wxRadioButton*>(dialog->FindWindow(EndpointSetupDlg::kOutId))->SetValue(true);
  EXPECT_EQ(dialog->Address(), std::optional<BYTE>(0x0E));
  dialog->Destroy();
}

// IN and number 1 chosen, Enter in the list of numbers takes the endpoint: OK is the default button.
TEST(EndpointSetupDlgTest, EnterInTheNumbersTakesTheChosenEndpoint) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  pelmor::test::PointerGoesBack pointerBack;
  EndpointSetupDlg dialog(nullptr);
  auto* numbers = static_cast<wxListBox*>(dialog.FindWindow(EndpointSetupDlg::kNumberId));
  static_cast<wxRadioButton*>(dialog.FindWindow(EndpointSetupDlg::kInId))->SetValue(true);
  numbers->SetSelection(0);
  dialog.UpdateOk();
  wxUIActionSimulator sim;
  wxTimer keys, giveUp;
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!dialog.IsActive()) {
      sim.MouseMove(dialog.GetScreenRect().GetPosition() + wxPoint(20, 20));
      return;
    }
    keys.Stop();
    numbers->SetFocus();
    pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == numbers; });
    sim.Char(WXK_RETURN);
  });
  keys.Start(100);
  // Should Enter do nothing, the dialog is cancelled instead of waiting for ever.
  giveUp.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(wxID_CANCEL); });
  giveUp.StartOnce(10000);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(dialog.Address(), std::optional<BYTE>(0x81));
}

TEST(RightClickDetectorTest, DownAndUpOnOneWindowCloseInTimeAndPlace) {
  int a = 0, b = 0;
  struct Case {
    const void* upOn;
    wxPoint up;
    int64_t upAt;
    bool click;
  };
  const Case cases[] = {
      {&a, {14, 24}, 1199, true}, {&a, {15, 20}, 1100, false}, {&a, {10, 16}, 1100, true},
      {&a, {10, 20}, 1200, false}, {&b, {10, 20}, 1050, false},
  };
  for (const auto& c : cases) {
    RightClickDetector d;
    d.Down(&a, {10, 20}, 1000);
    EXPECT_EQ(d.Up(c.upOn, c.up, c.upAt), c.click) << c.up.x << "," << c.up.y << " at " << c.upAt;
    EXPECT_FALSE(d.Up(&a, {10, 20}, 1001));  // an up without a down
  }
}

TEST(ClassSetupBridgeTest, AClosedViewAnswersFalseAndMinusOne) {
  auto* view = new wxEvtHandler;
  int notified = 0;
  ClassSetupViewCalls calls{[&](BYTE, IUsbDevice*) { return ++notified, true; }, [](BYTE a) { return a == 3 ? 1 : -1; },
                            [] { return std::bitset<128>().set(3); }};
  ComPtr<IClassSetupDlgBridge> bridge;
  ASSERT_TRUE(CreateClassSetupDlgBridge(view, calls, &bridge));
  ComPtr<IClassInfoApply> apply;
  ASSERT_EQ(bridge->QueryInterface(IClassInfoApply::iid, apply.PutVoid()), S_OK);
  EXPECT_EQ(apply->QueryDeviceSpeed(3), 1);
  std::bitset<128> present;
  EXPECT_TRUE(apply->LogDevices(&present));
  EXPECT_EQ(present, std::bitset<128>().set(3));
  EXPECT_TRUE(apply->NotifyClassInfo(3, nullptr));
  delete view;
  EXPECT_EQ(apply->QueryDeviceSpeed(3), -1);
  EXPECT_FALSE(apply->LogDevices(&present));
  EXPECT_TRUE(present.none());
  EXPECT_FALSE(apply->NotifyClassInfo(3, nullptr));
  EXPECT_EQ(notified, 1);
  // Without the dialog both forward calls answer false; with it they reach it.
  ReleaseClassSetupDlg();
  EXPECT_FALSE(bridge->Activate());
  EXPECT_FALSE(bridge->Select(nullptr));
  if (!pelmor::test::EnsureWxApp()) return;
  ASSERT_TRUE(ShowClassSetupDlg(false));
  EXPECT_FALSE(IsClassSetupDlgVisible());
  EXPECT_TRUE(bridge->Activate());
  ReleaseClassSetupDlg();
}

}  // namespace

namespace {
// An address deleted from the open drop-down stays deleted when Escape then closes the list:
// closing it put the text the list was opened with back into the box, and the box losing the
// focus typed that address in again.
TEST_F(ClassSetupDlgTest, AnAddressDeletedFromTheOpenListStaysDeletedWhenEscapeClosesIt) {
  auto setting = MakeSetting({4, 6});
  ShowSetting(setting.Get());
  auto* combo = static_cast<ComboBoxExEx*>(dialog->FindWindow(ClassSetupDlg::kAddressId));
  combo->SetSelection(1);
  dialog->OnAddressSelected();
  ASSERT_EQ(combo->GetValue(), "6");
  combo->Popup();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return combo->IsPopupShown(); }));
  dialog->OnPressDelete(1);
  combo->Dismiss();  // what Escape does with the list open
  pelmor::test::PumpFor(100);
  EXPECT_EQ(combo->GetValue(), "");
  dialog->OnAddressTyped();  // the box loses the focus
  EXPECT_EQ(combo->GetStrings(), wxArrayString(1, wxString("4")));
  EXPECT_EQ(combo->GetValue(), "");
}
}  // namespace
