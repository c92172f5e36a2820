#include "application/winapp/devicemodel/ClassSetupDlgModel.h"

#include "application/winapp/devicemodel/ClassSettingFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/application/winapp/devicemodel/ClassInfoFakes.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/support/testutil.h"

namespace {

using namespace UsbDB;
using classinfotest::MakeApply;
using classinfotest::MakeSetting;
using classinfotest::MakeSpec;
using classinfotest::MakeType;
using DescParse::IClassVendorSpecific;
using Model = ClassSetupDlgModel;
using Texts = std::vector<std::string>;

int IndexOf(const std::vector<std::string>& texts, const std::string& text) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<int>(i);
  return -1;
}

// The shipped description is loaded (new devices and interfaces are made over its generic
// definition); the class lists show three stand-in definitions.
class ClassSetupModelTest : public devmodeltest::DescribedTest {
 protected:
  void SetUp() override {
    devmodeltest::DescribedTest::SetUp();
    specs = {none, storage, hid};
    model.RefreshSpecifications();
  }
  // Shows the setting as the dialog would: attached while visible, then the load timer.
  void Show(IClassInfo_Total* setting) {
    ASSERT_TRUE(model.Attach(setting, apply.Get(), true));
    model.LoadPending(true);
  }
  void PickDeviceClass(const std::string& name) {
    int i = IndexOf(model.DeviceClasses().Texts(), name);
    ASSERT_GE(i, 0) << name;
    model.SelectDeviceClass(i);
  }
  void PickType(const std::string& name) {
    int i = IndexOf(model.EndpointTypes().Texts(), name);
    ASSERT_GE(i, 0) << name;
    model.SelectEndpointType(i);
  }
  void AddEndpoint(BYTE address) {
    ASSERT_EQ(model.SelectEndpoint(static_cast<int>(model.Endpoints().entries.size()) - 1),
              Model::Action::RunEndpointDialog);
    model.AddEndpoint(address);
  }
  std::string Selected(const Texts& texts, int index) { return index < 0 ? "" : texts.at(index); }
  std::string SelectedDeviceClass() { return Selected(model.DeviceClasses().Texts(), model.DeviceClasses().selected); }
  std::string SelectedType() { return Selected(model.EndpointTypes().Texts(), model.EndpointTypes().selected); }

  ComPtr<IEndpointType> bulkIn = MakeType("Bulk-In"), bulkOut = MakeType("Bulk-Out"), report = MakeType("Report");
  ComPtr<IClassVendorSpecific> none = MakeSpec("Generic", 0, 0, 0);
  ComPtr<IClassVendorSpecific> storage = MakeSpec("Storage", 8, 6, 80, {bulkIn, bulkOut});
  ComPtr<IClassVendorSpecific> hid = MakeSpec("Human interface", 3, 0, 0, {report});
  std::vector<ComPtr<IClassVendorSpecific>> specs;
  Model model{[this](std::vector<ComPtr<IClassVendorSpecific>>* out) {
    *out = specs;
    return true;
  }};
  ComPtr<classinfotest::RecordingApply> apply = MakeApply();  // its log has no device
};

TEST_F(ClassSetupModelTest, ClassListsPutTheClassZeroEntryFirstAsNone) {
  EXPECT_EQ(model.DeviceClasses().Texts(), (Texts{"None(00h)", "Storage", "Human interface"}));
  EXPECT_EQ(model.InterfaceClasses().Texts(), model.DeviceClasses().Texts());
  EXPECT_EQ(model.DeviceClasses().entries[0].specific.Get(), none.Get());
  // Without a description the lists stay empty.
  Model bare{[](std::vector<ComPtr<IClassVendorSpecific>>*) { return false; }};
  EXPECT_TRUE(bare.RefreshSpecifications());
  EXPECT_TRUE(bare.DeviceClasses().entries.empty());
}

TEST_F(ClassSetupModelTest, OnlyTheLastAttachedSettingLoadsAndTheShownOneStartsNoTimer) {
  auto first = MakeSetting({3}), second = MakeSetting({7, 9});
  EXPECT_TRUE(model.Attach(first.Get(), apply.Get(), true));
  EXPECT_TRUE(model.Attach(second.Get(), apply.Get(), true));
  model.LoadPending(true);
  EXPECT_EQ(model.Setting(), second.Get());
  EXPECT_EQ(model.Addresses().Texts(), (Texts{"7", "9"}));
  EXPECT_EQ(model.Addresses().selected, 0);
  EXPECT_FALSE(model.Attach(second.Get(), apply.Get(), true));
  // Hidden: no timer, the setting waits for the next showing.
  EXPECT_FALSE(model.Attach(first.Get(), apply.Get(), false));
  model.LoadPending(false);
  EXPECT_EQ(model.Setting(), second.Get());
  model.LoadPending(true);
  EXPECT_EQ(model.Setting(), first.Get());
  // Another view activated and, before its setting was loaded, the shown view again (a log
  // refused at its opening): the shown setting stays, the other one no longer waits.
  EXPECT_TRUE(model.Attach(second.Get(), apply.Get(), true));
  EXPECT_FALSE(model.Attach(first.Get(), apply.Get(), true));
  EXPECT_FALSE(model.HasPending());
  model.LoadPending(true);
  EXPECT_EQ(model.Setting(), first.Get());
  EXPECT_EQ(model.Addresses().Texts(), (Texts{"3"}));
}

TEST_F(ClassSetupModelTest, ANewAddressMakesADeviceButOnlyAClassEnablesOk) {
  auto setting = MakeSetting();
  Show(setting.Get());
  EXPECT_FALSE(model.ExportImportEnabled());
  EXPECT_FALSE(model.DeviceClasses().enabled);
  model.TypeAddress("12");
  ASSERT_NE(model.Device(), nullptr);
  EXPECT_EQ(model.Device()->GetAddress(), 12);
  EXPECT_TRUE(model.ExportImportEnabled());
  EXPECT_TRUE(model.DeviceClasses().enabled);
  EXPECT_FALSE(model.OkEnabled());
  PickDeviceClass("Storage");
  EXPECT_TRUE(model.OkEnabled());
}

TEST_F(ClassSetupModelTest, TypedAddresses) {
  struct Case {
    std::string text;
    Texts entries;
    std::string selected;
  };
  const Case cases[] = {
      {"300", {"4", "44", "90"}, "44"},  // low 8 bits, inserted in order
      {"90abc", {"4", "90"}, "90"},      // leading digits; an existing entry is selected
      {"0", {"4", "90"}, ""},
      {"abc", {"4", "90"}, ""},
      {"256", {"4", "90"}, ""},
      {"200", {"4", "90", "200"}, "200"},  // listed, but above 127: no device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto setting = MakeSetting({4, 90});
    Model m{[this](std::vector<ComPtr<IClassVendorSpecific>>* out) {
      *out = specs;
      return true;
    }};
    m.RefreshSpecifications();
    ASSERT_TRUE(m.Attach(setting.Get(), apply.Get(), true));
    m.LoadPending(true);
    m.DeleteAddressIndex(-1);  // out of range: nothing
    int before = m.Addresses().selected;
    m.TypeAddress(c.text);
    EXPECT_EQ(m.Addresses().Texts(), c.entries);
    if (c.selected.empty()) {
      EXPECT_EQ(m.Addresses().selected, before);
    } else {
      EXPECT_EQ(m.AddressText(), c.selected);
      EXPECT_EQ(m.Device() != nullptr, c.selected != "200");
    }
  }
}

TEST_F(ClassSetupModelTest, InterfaceAddRules) {
  auto setting = MakeSetting({2});
  Show(setting.Get());
  PickDeviceClass("None(00h)");  // composite: the interface list shows
  EXPECT_TRUE(model.Interfaces().enabled);
  EXPECT_EQ(model.Interfaces().Texts(), (Texts{"Add..."}));
  EXPECT_EQ(model.SelectInterface(0), Model::Action::OpenInterfaceEdit);
  struct Case {
    std::string text;
    Model::Action action;
    Texts entries;
    std::string selected;
  };
  const Case cases[] = {
      {"1", Model::Action::None, {"1", "Add..."}, "1"},
      {"256", Model::Action::None, {"1", "Add..."}, "1"},
      {"1a", Model::Action::Beep, {"1", "Add..."}, "1"},
      {"", Model::Action::Beep, {"1", "Add..."}, "1"},
      {"0", Model::Action::None, {"1", "0", "Add..."}, "0"},
      // Leading zeros are a number's as any digit: 0001 is interface 1, listed: only selected.
      {"0001", Model::Action::None, {"1", "0", "Add..."}, "1"},
      {"0000", Model::Action::None, {"1", "0", "Add..."}, "0"},
      // Numbers of 256 or more are ignored, however many digits they have.
      {"000000000000000000000300", Model::Action::None, {"1", "0", "Add..."}, "0"},
      {"99999999999999999999999", Model::Action::None, {"1", "0", "Add..."}, "0"},
      {"1", Model::Action::None, {"1", "0", "Add..."}, "1"},  // listed: only selected
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(model.AddInterface(c.text), c.action);
    EXPECT_EQ(model.Interfaces().Texts(), c.entries);
    EXPECT_EQ(Selected(model.Interfaces().Texts(), model.Interfaces().selected), c.selected);
  }
  ComPtr<IEnumClassInfoInterfaces> e;
  ASSERT_TRUE(model.Device()->EnumInterfaces(&e));
  ULONG count = 0;
  for (IClassInfo_Interface* i = nullptr; e->Next(1, &i, nullptr) == S_OK; i->Release()) ++count;
  EXPECT_EQ(count, 2u);
  // The interface's class decides its endpoint types.
  EXPECT_TRUE(model.InterfaceClasses().enabled);
  model.SelectInterfaceClass(IndexOf(model.InterfaceClasses().Texts(), "Human interface"));
  EXPECT_EQ(model.EndpointTypes().Texts(), (Texts{"Report"}));
  AddEndpoint(0x83);
  PickType("Report");
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"IN 3", "Add..."}));
  EXPECT_TRUE(model.OkEnabled());
  // Delete the interface: list and device lose it; "Add..." cannot be deleted.
  EXPECT_FALSE(model.DeleteInterfaceIndex(2));
  EXPECT_TRUE(model.DeleteInterfaceIndex(0));
  EXPECT_EQ(model.Interfaces().Texts(), (Texts{"0", "Add..."}));
}

TEST_F(ClassSetupModelTest, EndpointsAndTheirTypes) {
  auto setting = MakeSetting({5});
  Show(setting.Get());
  PickDeviceClass("Storage");
  EXPECT_FALSE(model.Interfaces().enabled);
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"Add..."}));
  EXPECT_EQ(model.EndpointTypes().Texts(), (Texts{"Bulk-In", "Bulk-Out"}));
  AddEndpoint(0x81);
  AddEndpoint(0x0F);  // endpoint 15 can be added
  AddEndpoint(0x81);  // listed: only selected
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"IN 1", "OUT 15", "Add..."}));
  EXPECT_EQ(model.Endpoints().selected, 0);
  PickType("Bulk-In");
  EXPECT_EQ(model.SelectEndpoint(1), Model::Action::None);
  EXPECT_EQ(SelectedType(), "");
  PickType("Bulk-Out");
  EXPECT_EQ(model.SelectEndpoint(0), Model::Action::None);
  EXPECT_EQ(SelectedType(), "Bulk-In");
  // Cancelling the endpoint dialog adds nothing.
  EXPECT_EQ(model.SelectEndpoint(2), Model::Action::RunEndpointDialog);
  model.AddEndpoint(std::nullopt);
  EXPECT_EQ(model.Endpoints().entries.size(), 3u);
  // Switching the class away and back keeps the variation and its types.
  PickDeviceClass("Human interface");
  EXPECT_EQ(model.EndpointTypes().Texts(), (Texts{"Report"}));
  EXPECT_EQ(SelectedType(), "");
  PickDeviceClass("Storage");
  EXPECT_EQ(SelectedType(), "Bulk-In");
  // Delete: the entry and its type go; "Add..." stays.
  EXPECT_FALSE(model.DeleteEndpointIndex(2));
  EXPECT_TRUE(model.DeleteEndpointIndex(0));
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"OUT 15", "Add..."}));
}

TEST_F(ClassSetupModelTest, ARowClickPreSelectsAddressAndEndpoint) {
  auto setting = MakeSetting({5});
  Show(setting.Get());
  PickDeviceClass("Storage");
  model.PreSelect(9, 2, true);  // a new address without a class: no endpoint is added
  EXPECT_EQ(model.AddressText(), "9");
  EXPECT_TRUE(model.Endpoints().entries.empty());
  model.PreSelect(5, 2, true);  // a class device: the endpoint joins the list
  EXPECT_EQ(model.AddressText(), "5");
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"IN 2", "Add..."}));
  EXPECT_EQ(model.Endpoints().selected, 0);
  model.PreSelect(5, 0, false);  // endpoint 0 is never listed
  model.PreSelect(0, 1, false);  // address 0 is ignored
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"IN 2", "Add..."}));
  EXPECT_EQ(model.AddressText(), "5");
}

// The address box lists the devices of the view's log besides those of the setting, in order,
// and picks up devices the log got later without moving the selection.
TEST_F(ClassSetupModelTest, TheAddressBoxListsTheLogsDevices) {
  struct Case {
    std::vector<BYTE> setting;
    std::map<BYTE, int32_t> log;  // address -> speed the view answers
    Texts listed;
  };
  const Case cases[] = {
      {{}, {{2, 2}, {3, 1}}, {"2", "3"}},                  // a log seen through a hub, nothing set yet
      {{3, 40}, {{3, 0}, {9, 2}}, {"3", "9", "40"}},       // an address in both is listed once
      {{7}, {}, {"7"}},                                      // no device in the log
      {{}, {{0, 2}, {127, 1}}, {"127"}},                     // address 0 is never a device's own
  };
  for (const Case& c : cases) {
    auto setting = MakeSetting(c.setting);
    auto log = MakeApply();
    log->knownSpeeds = c.log;
    ASSERT_TRUE(model.Attach(setting.Get(), log.Get(), true));
    model.LoadPending(true);
    EXPECT_EQ(model.Addresses().Texts(), c.listed);
    EXPECT_EQ(model.Addresses().selected, 0);
    // Looking at a log's address makes its device without enabling OK.
    EXPECT_NE(model.Device(), nullptr);
    EXPECT_FALSE(model.OkEnabled());
  }

  auto setting = MakeSetting();
  auto log = MakeApply();
  log->knownSpeeds = {{5, 2}};
  ASSERT_TRUE(model.Attach(setting.Get(), log.Get(), true));
  model.LoadPending(true);
  EXPECT_EQ(model.AddressText(), "5");
  log->knownSpeeds[1] = 2;   // the log got devices meanwhile
  log->knownSpeeds[90] = 1;
  model.ListLogAddresses();
  EXPECT_EQ(model.Addresses().Texts(), (Texts{"1", "5", "90"}));
  EXPECT_EQ(model.AddressText(), "5");
  EXPECT_EQ(model.Addresses().selected, 1);
  EXPECT_EQ(model.Device()->GetAddress(), 5);

  // Loaded before the log's scan found anything: the first device found is selected once listed.
  auto early = MakeSetting();
  auto scanning = MakeApply();
  ASSERT_TRUE(model.Attach(early.Get(), scanning.Get(), true));
  model.LoadPending(true);
  EXPECT_TRUE(model.Addresses().entries.empty());
  scanning->knownSpeeds = {{3, 2}, {2, 2}};
  model.ListLogAddresses();
  EXPECT_EQ(model.Addresses().Texts(), (Texts{"2", "3"}));
  EXPECT_EQ(model.AddressText(), "2");
  ASSERT_NE(model.Device(), nullptr);
  EXPECT_EQ(model.Device()->GetAddress(), 2);
}

TEST_F(ClassSetupModelTest, ApplyBuildsEveryDeviceAndTellsRemovedAddresses) {
  apply->knownSpeeds[5] = 1;
  auto setting = MakeSetting({3, 5, 8});
  Show(setting.Get());
  PickDeviceClass("Storage");  // address 3
  AddEndpoint(0x81);
  PickType("Bulk-In");
  model.SelectOrTypeAddress(5);
  PickDeviceClass("Human interface");
  model.SelectOrTypeAddress(8);
  model.DeleteAddressIndex(model.Addresses().selected);
  EXPECT_FALSE(model.ExportImportEnabled());
  EXPECT_EQ(model.Addresses().Texts(), (Texts{"3", "5"}));
  ASSERT_TRUE(model.OkEnabled());
  EXPECT_EQ(model.Apply(), Model::ApplyResult::Applied);
  EXPECT_EQ(apply->notices, (std::vector<classinfotest::RecordingApply::Notice>{{3, true}, {5, true}, {8, false}}));
  EXPECT_EQ(apply->speeds, (std::vector<int32_t>{2, 1}));  // unknown speed: 2
  EXPECT_FALSE(model.OkEnabled());
  EXPECT_FALSE(setting->IsModified());
  EXPECT_EQ(model.Apply(), Model::ApplyResult::NothingToApply);
}

// A row click on a removed address before OK looks at it again: the removal must still reach the
// view (unless a class is picked for it again), else the view keeps the removed assignment while
// the dialog shows none.
TEST_F(ClassSetupModelTest, ARemovedAddressLookedAtAgainIsStillDroppedOnOk) {
  struct Case {
    const char* classAfter;  // picked after looking again; empty: none
    std::vector<classinfotest::RecordingApply::Notice> notices;
  };
  const Case cases[] = {{"", {{3, false}}}, {"Human interface", {{3, true}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classAfter);
    auto setting = MakeSetting({3});
    apply->notices.clear();
    Show(setting.Get());
    PickDeviceClass("Storage");
    ASSERT_EQ(model.Apply(), Model::ApplyResult::Applied);
    apply->notices.clear();
    model.DeleteAddressIndex(model.Addresses().selected);
    model.SelectOrTypeAddress(3);
    EXPECT_EQ(SelectedDeviceClass(), "");
    if (*c.classAfter) PickDeviceClass(c.classAfter);
    EXPECT_TRUE(model.OkEnabled());
    EXPECT_EQ(model.Apply(), Model::ApplyResult::Applied);
    EXPECT_EQ(apply->notices, c.notices);
    EXPECT_FALSE(model.OkEnabled());
  }
}

TEST_F(ClassSetupModelTest, AFailedBuildStopsAndASecondOkRetriesTheRest) {
  auto setting = MakeSetting({3, 5});
  Show(setting.Get());
  model.SelectOrTypeAddress(5);
  PickDeviceClass("Storage");
  // Address 3 gets a candidate but no selection: its build fails.
  ComPtr<IClassInfo_Device> three;
  ASSERT_TRUE(setting->GetDevice(3, &three));
  ComPtr<IClassInfo_Conjunction> c;
  ASSERT_TRUE(three->GetConjunction(&c));
  ComPtr<IClassInfo_Variation> v;
  ASSERT_TRUE(CreateClassInfoVariation(hid.Get(), &v));
  c->AddVariation(v.Get());
  EXPECT_EQ(model.Apply(), Model::ApplyResult::BuildFailed);
  EXPECT_TRUE(apply->notices.empty());
  EXPECT_TRUE(model.OkEnabled());
  c->SelectVariation(v.Get());
  EXPECT_EQ(model.Apply(), Model::ApplyResult::Applied);
  EXPECT_EQ(apply->notices, (std::vector<classinfotest::RecordingApply::Notice>{{3, true}, {5, true}}));
  // A view that refuses keeps the setting modified.
  model.SelectOrTypeAddress(3);
  PickDeviceClass("Storage");
  apply->refuse = true;
  EXPECT_EQ(model.Apply(), Model::ApplyResult::Refused);
  EXPECT_TRUE(setting->IsModified());
}

TEST_F(ClassSetupModelTest, AfterARefreshOldVariationsShowNoClassAndAreNotApplied) {
  auto setting = MakeSetting({4});
  Show(setting.Get());
  PickDeviceClass("Storage");
  auto storage2 = MakeSpec("Storage", 8, 6, 80, {bulkIn, bulkOut});
  specs = {none, storage2, hid};
  model.RefreshSpecifications();
  EXPECT_EQ(SelectedDeviceClass(), "");
  EXPECT_EQ(model.Apply(), Model::ApplyResult::Applied);
  EXPECT_TRUE(apply->notices.empty());
  EXPECT_TRUE(model.OkEnabled());  // still to be applied once a class is picked again
  PickDeviceClass("Storage");
  EXPECT_EQ(model.Apply(), Model::ApplyResult::Applied);
  EXPECT_EQ(apply->notices, (std::vector<classinfotest::RecordingApply::Notice>{{4, true}}));
}

TEST_F(ClassSetupModelTest, ExportAndImportOneDevice) {
  testutil::ScratchFolder folder;
  auto setting = MakeSetting({6, 7});
  Show(setting.Get());
  PickDeviceClass("Storage");
  AddEndpoint(0x82);
  PickType("Bulk-In");
  auto file = folder / "six.ucs";
  std::string error;
  ASSERT_TRUE(model.Export(file, &error)) << error;
  model.SelectOrTypeAddress(7);
  EXPECT_EQ(SelectedDeviceClass(), "");
  ASSERT_TRUE(model.Import(file, &error)) << error;
  EXPECT_EQ(SelectedDeviceClass(), "Storage");
  EXPECT_EQ(model.Endpoints().Texts(), (Texts{"IN 2", "Add..."}));
  EXPECT_EQ(SelectedType(), "Bulk-In");
  // Exported again, the imported device writes the same file.
  std::string first, second;
  ASSERT_TRUE(ExportClassSettingText(model.Device(), &second));
  model.SelectOrTypeAddress(6);
  ASSERT_TRUE(ExportClassSettingText(model.Device(), &first));
  EXPECT_EQ(first, second);
  // A broken file changes nothing and says why.
  const classinfotest::HostStrings strings;
  model.SelectOrTypeAddress(6);
  PickDeviceClass("Human interface");
  std::ofstream(folder / "bad.ucs") << "<Other/>";
  EXPECT_FALSE(model.Import(folder / "bad.ucs", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(SelectedDeviceClass(), "Human interface");
}

}  // namespace
