#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <map>
#include <vector>

#include "libs/devwalk/devwalk.h"

namespace {

namespace fs = std::filesystem;
using pelmor::devwalk::USBDeviceInfo;

struct Node {
  int kind;
  std::string parentDetail;
  int address;
  std::string name, detail;
  unsigned short vendor, product;
  std::string manufacturer, productText, serial;
  int image;
};

class Recorder : public pelmor::devwalk::CallbackUSBDeviceInfo {
 public:
  int OnDevice(const USBDeviceInfo* i) override {
    nodes.push_back({i->kind, i->parent ? i->parent->detail : "", i->address, i->name, i->detail, i->vendorId,
                     i->productId, i->manufacturer, i->product, i->serialNumber, i->imageIndex});
    return 0;
  }
  std::vector<Node> nodes;
};

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tree of each test's own: the cases run in parallel.
    root_ = fs::path(PELMOR_TEST_TMP) / ("devwalk-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void Attr(const std::string& node, const char* name, const std::string& value) {
    fs::create_directories(root_ / node);
    std::ofstream(root_ / node / name) << value << "\n";
  }
  void Driver(const std::string& node, const std::string& driver) {
    fs::create_directories(root_ / "drivers" / driver);
    fs::create_directories(root_ / node / (node + ":1.0"));
    fs::create_symlink(root_ / "drivers" / driver, root_ / node / (node + ":1.0") / "driver");
  }
  void Hub(const std::string& node, int ports, int devnum) {
    Attr(node, "maxchild", std::to_string(ports));
    Attr(node, "bDeviceClass", "09");
    Attr(node, "devnum", std::to_string(devnum));
  }
  std::vector<Node> Walk() {
    Recorder r;
    EXPECT_EQ(pelmor::devwalk::DevwalkDevicesIn(root_.c_str(), &r), 1);
    return r.nodes;
  }
  fs::path root_;
};

TEST_F(FakeTree, ControllersWithAGapHubsAndNameFallbacks) {
  // Bus 1: an external hub on port 3 with a hub behind it and a device behind that one.
  Attr("usb1", "maxchild", "4");
  Attr("usb1", "product", "xHCI Host Controller");
  Hub("1-3", 4, 5);
  Attr("1-3", "idVendor", "05e3");
  Attr("1-3", "idProduct", "0610");
  Driver("1-3", "hub");
  Hub("1-3.2", 2, 6);
  Attr("1-3.2.1", "devnum", "7");
  Attr("1-3.2.1", "idVendor", "2a61");
  Attr("1-3.2.1", "idProduct", "0318");
  Attr("1-3.2.1", "product", "Deep");
  Attr("1-3.2.1", "manufacturer", "Maker");
  Driver("1-3.2.1", "usbfs");
  // Bus 3 (no bus 2): a device with a product text only, one with a serial number, one with
  // no strings; its controller has no description.
  Attr("usb3", "maxchild", "3");
  Attr("3-1", "product", "Widget");
  Attr("3-2", "product", "Widget");
  Attr("3-2", "serial", "A1");
  Attr("3-3", "devnum", "4");

  const auto nodes = Walk();
  std::vector<std::pair<int, std::string>> shape;
  for (const auto& n : nodes) shape.push_back({n.kind, n.name + " | " + n.detail + " | " + n.parentDetail});
  const std::vector<std::pair<int, std::string>> want = {
      {0, "xHCI Host Controller | xHCI Host Controller | "},
      {1, "RootHub | RootHub | xHCI Host Controller"},
      {2, "hub | [Port3] DeviceConnected :  hub | RootHub"},
      {2, " | [Port2] DeviceConnected :   | [Port3] DeviceConnected :  hub"},
      {3, "usbfs | 1-3.2.1 | [Port2] DeviceConnected :  "},
      {0, "HCD2 | HCD2 | "},
      {1, "RootHub | RootHub | HCD2"},
      {3, "Widget | 3-1 | RootHub"},
      {3, "Widget[A1] | 3-2 | RootHub"},
      {3, " | 3-3 | RootHub"},
  };
  EXPECT_EQ(shape, want);
  ASSERT_EQ(nodes.size(), want.size());
  EXPECT_EQ(nodes[2].address, 5);
  EXPECT_EQ(nodes[2].vendor, 0x05e3);
  EXPECT_EQ(nodes[2].product, 0x0610);
  EXPECT_TRUE(nodes[2].productText.empty());  // no strings for hubs
  EXPECT_EQ(nodes[4].address, 7);
  EXPECT_EQ(nodes[4].vendor, 0x2a61);
  EXPECT_EQ(nodes[4].manufacturer, "Maker");
  EXPECT_EQ(nodes[4].productText, "Deep");
  EXPECT_EQ(nodes[0].address, 0);
  EXPECT_EQ(nodes[9].address, 4);
}

TEST_F(FakeTree, ImageIndicesPointIntoTheClassImageList) {
  Attr("usb1", "maxchild", "4");
  Hub("1-1", 2, 2);
  Attr("1-2", "bDeviceClass", "08");
  Attr("1-3", "bDeviceClass", "03");
  Attr("1-4", "bDeviceClass", "ff");
  const auto nodes = Walk();
  HIMAGELIST list = GetDeviceClassImageList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(GetDeviceClassImageList(), list);  // one list, kept
  int cx = 0, cy = 0;
  ASSERT_TRUE(pelmor::imagelist::ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  const int count = pelmor::imagelist::ImageList_GetImageCount(list);
  std::vector<int> images;
  for (const auto& n : nodes) images.push_back(n.image);
  // Controller, root hub, hub, mass storage, human interface, vendor-specific device.
  EXPECT_EQ(images, (std::vector<int>{-1, 1, 1, 3, 2, 0}));
  // Every icon is there and no two classes share one.
  ASSERT_EQ(count, 6);
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      const std::uint32_t* a = pelmor::imagelist::ImageList_GetPixels(list, i);
      const std::uint32_t* b = pelmor::imagelist::ImageList_GetPixels(list, j);
      ASSERT_TRUE(a && b);
      EXPECT_NE(std::vector<std::uint32_t>(a, a + 256), std::vector<std::uint32_t>(b, b + 256)) << i << " " << j;
    }
}

TEST_F(FakeTree, EmptyOrMissingTree) {
  EXPECT_TRUE(Walk().empty());
  fs::remove_all(root_);
  EXPECT_TRUE(Walk().empty());
}

TEST(ConnectionStatus, Names) {
  const char* want[] = {"NoDeviceConnected",       "DeviceConnected",      "DeviceFailedEnumeration",
                        "DeviceGeneralFailure",    "DeviceCausedOvercurrent", "DeviceNotEnoughPower"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(pelmor::devwalk::ConnectionStatusName(i), want[i]);
  EXPECT_STREQ(pelmor::devwalk::ConnectionStatusName(6), "Unknown");
  EXPECT_STREQ(pelmor::devwalk::ConnectionStatusName(-1), "Unknown");
}

}  // namespace
