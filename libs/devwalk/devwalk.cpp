#include "libs/devwalk/devwalk.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

namespace pelmor::devwalk {

namespace {

constexpr int kMaxPorts = 31;

// The first line of a sysfs attribute, without its line end; empty when unreadable.
std::string Attribute(const std::string& dir, const char* name) {
  std::ifstream in(dir + "/" + name);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

long Number(const std::string& text, int base) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, base);
  return end && *end == '\0' ? v : 0;
}

bool IsDirectory(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

// The name of the driver bound to the device's first interface ("<node>:1.0/driver").
std::string DriverName(const std::string& root, const std::string& node) {
  char buf[4096];
  const std::string link = root + "/" + node + "/" + node + ":1.0/driver";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<std::size_t>(n));
  const auto slash = target.find_last_of('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// The class icons, 16 by 16: a rounded tile in the class's colour with a white 8-by-8 glyph in
// its middle, in the order of ImageIndexOf.
struct ClassIcon {
  std::uint8_t r, g, b;
  const char* glyph[8];
};
constexpr ClassIcon kClassIcons[] = {
    {0x50, 0x60, 0x70, {"........", "...##...", "..####..", "...##...", "...##...", ".######.", ".######.", "........"}},
    {0x20, 0x70, 0xB0, {"...##...", "...##...", "########", "#..##..#", "#..##..#", "#..##..#", "#..##..#", "........"}},
    {0x30, 0x90, 0x40, {"........", "########", "#.#.#.##", "########", "##.#.#.#", "########", "..####..", "........"}},
    {0x90, 0x60, 0x20, {".######.", "#......#", ".######.", "#......#", "#......#", ".######.", "........", "........"}},
    {0xA0, 0x30, 0x80, {"........", ".#......", ".###....", ".#####..", ".#######", ".#####..", ".###....", ".#......"}},
    {0xC0, 0x40, 0x30, {"....###.", "....#..#", "....#...", "....#...", "..###...", ".####...", "..##....", "........"}},
};

void PaintClassIcon(const ClassIcon& icon, std::uint32_t* pixels) {
  using imagelist::Rgba;
  constexpr int kSize = 16;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool corner = (x == 0 || x == kSize - 1) && (y == 0 || y == kSize - 1);
      const bool edge = x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1;
      std::uint32_t c = Rgba(icon.r, icon.g, icon.b);
      if (corner) c = 0;  // transparent
      else if (edge) c = Rgba(icon.r / 2, icon.g / 2, icon.b / 2);
      else if (x >= 4 && x < 12 && y >= 4 && y < 12 && icon.glyph[y - 4][x - 4] == '#') c = Rgba(255, 255, 255);
      pixels[y * kSize + x] = c;
    }
}

// The process's class image list: made on first use, freed when the library is unloaded.
struct ClassImageList {
  ClassImageList() {
    list = imagelist::ImageList_Create(16, 16);
    std::uint32_t pixels[16 * 16];
    for (const ClassIcon& icon : kClassIcons) {
      PaintClassIcon(icon, pixels);
      if (imagelist::ImageList_Add(list, pixels) < 0) {
        imagelist::ImageList_Destroy(list);
        list = nullptr;
        break;
      }
    }
  }
  ~ClassImageList() { imagelist::ImageList_Destroy(list); }
  HIMAGELIST list = nullptr;
};

}  // namespace

HIMAGELIST ClassImages() {
  static ClassImageList images;  // thread-safe first use
  return images.list;
}

namespace {

// Our class icons, by device class code.
int ImageIndexOf(long deviceClass) {
  switch (deviceClass) {
    case 0x09: return 1;  // hub
    case 0x03: return 2;  // human interface
    case 0x08: return 3;  // mass storage
    case 0x0E: return 4;  // video
    case 0x01: return 5;  // audio
    default: return 0;    // USB device
  }
}

class Walker {
 public:
  Walker(std::string root, CallbackUSBDeviceInfo* cb) : root_(std::move(root)), cb_(cb) {}

  void Run() {
    std::set<int> buses;
    if (DIR* d = ::opendir(root_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 3 && name.compare(0, 3, "usb") == 0 && name.find_first_not_of("0123456789", 3) == std::string::npos) {
          const long bus = Number(name.substr(3), 10);
          if (bus >= 1 && bus <= 127) buses.insert(static_cast<int>(bus));
        }
      }
      ::closedir(d);
    }
    for (int bus : buses) Controller(bus);
  }

 private:
  void Controller(int bus) {
    const std::string hub = "usb" + std::to_string(bus);
    const std::string dir = root_ + "/" + hub;
    USBDeviceInfo info;
    info.kind = kHostController;
    info.name = Attribute(dir, "product");
    if (info.name.empty()) info.name = "HCD" + std::to_string(bus - 1);
    info.detail = info.name;
    cb_->OnDevice(&info);

    USBDeviceInfo rootHub;
    rootHub.parent = &info;
    rootHub.kind = kRootHub;
    rootHub.name = rootHub.detail = "RootHub";
    rootHub.imageIndex = ImageIndexOf(0x09);
    cb_->OnDevice(&rootHub);
    Ports(rootHub, hub, std::to_string(bus) + "-");
  }

  // The ports of the hub at `node`; the node of port i is prefix + i.
  void Ports(const USBDeviceInfo& hub, const std::string& node, const std::string& prefix) {
    const long ports = Number(Attribute(root_ + "/" + node, "maxchild"), 10);
    for (long i = 1; i <= ports && i <= kMaxPorts; ++i) {
      const std::string child = prefix + std::to_string(i);
      const std::string dir = root_ + "/" + child;
      if (!IsDirectory(dir)) continue;  // nothing connected
      const int status = 1;
      const long deviceClass = Number(Attribute(dir, "bDeviceClass"), 16);
      USBDeviceInfo info;
      info.parent = &hub;
      info.address = static_cast<int>(Number(Attribute(dir, "devnum"), 10));
      info.vendorId = static_cast<unsigned short>(Number(Attribute(dir, "idVendor"), 16));
      info.productId = static_cast<unsigned short>(Number(Attribute(dir, "idProduct"), 16));
      info.imageIndex = ImageIndexOf(deviceClass);
      const std::string description = DriverName(root_, child);
      if (deviceClass == 0x09) {
        info.kind = kExternalHub;
        info.name = description;
        char head[32];
        std::snprintf(head, sizeof head, "[Port%ld] ", i);
        info.detail = std::string(head) + ConnectionStatusName(status) + " :  " + info.name;
        cb_->OnDevice(&info);
        Ports(info, child, child + ".");
        continue;
      }
      info.kind = kDevice;
      info.manufacturer = Attribute(dir, "manufacturer");
      info.product = Attribute(dir, "product");
      info.serialNumber = Attribute(dir, "serial");
      info.name = description;
      if (info.name.empty())
        info.name = info.serialNumber.empty() ? info.product : info.product + "[" + info.serialNumber + "]";
      info.detail = child;
      cb_->OnDevice(&info);
    }
  }

  std::string root_;
  CallbackUSBDeviceInfo* cb_;
};

}  // namespace

const char* ConnectionStatusName(int status) {
  static const char* const kNames[] = {"NoDeviceConnected",       "DeviceConnected",        "DeviceFailedEnumeration",
                                       "DeviceGeneralFailure",    "DeviceCausedOvercurrent", "DeviceNotEnoughPower"};
  return status >= 0 && status <= 5 ? kNames[status] : "Unknown";
}

int DevwalkDevicesIn(const char* root, CallbackUSBDeviceInfo* callback) {
  ClassImages();
  if (root && callback) Walker(root, callback).Run();
  return 1;
}

}  // namespace pelmor::devwalk

extern "C" HIMAGELIST GetDeviceClassImageList() { return pelmor::devwalk::ClassImages(); }

extern "C" int DevwalkDevices(pelmor::devwalk::CallbackUSBDeviceInfo* callback) {
  const char* root = std::getenv("PELMOR_SYSFS_ROOT");
  return pelmor::devwalk::DevwalkDevicesIn(root && *root ? root : "/sys/bus/usb/devices", callback);
}
