// Small stand-ins for the class-setting tests: the description's definitions and endpoint
// types (a key, a name and a list of named endpoint types, nothing else), a view that records
// what the dialog hands it, and a setting with devices at given addresses; and the program's
// string table for the cases that read messages.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/devicemodel/ClassInfo.h"
#include "application/winapp/devicemodel/ClassSetupDlgModel.h"
#include "application/winapp/foundation/RCObject.h"
#include "host/res/HostModule.h"
#include "platform/com/comptr.h"
#include "platform/ui/resources.h"

namespace classinfotest {

// The program's string table, which gives the reasons of a failed export or import, in the
// language given, for the life of a case.
class HostStrings {
 public:
  explicit HostStrings(pelmor::ui::UiLanguage language = pelmor::ui::UiLanguage::English)
      : module_(pelmor::ui::SetResourceModule(GetHostModule()->resources)), language_(pelmor::ui::GetUiLanguage()) {
    pelmor::ui::SetUiLanguage(language);
  }
  ~HostStrings() {
    pelmor::ui::SetUiLanguage(language_);
    pelmor::ui::SetResourceModule(module_);
  }

 private:
  const pelmor::ui::ResourceModule* module_;
  pelmor::ui::UiLanguage language_;
};

class FakeEndpointType : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEndpointType {
 public:
  struct Param {
    std::string name;
    uint8_t attributes = 2;
    bool out = false;
  };
  bool Setup(const Param& p) {
    p_ = p;
    return true;
  }
  const char* GetDisplayName() override { return p_.name.c_str(); }
  uint8_t GetAttributes() override { return p_.attributes; }
  bool IsOut() override { return p_.out; }

 protected:
  ~FakeEndpointType() = default;

 private:
  Param p_;
};

inline ComPtr<IEndpointType> MakeType(const std::string& name, uint8_t attributes = 2) {
  IEndpointType* t = nullptr;
  RCObject2<FakeEndpointType, FakeEndpointType::Param>::Create(&t, FakeEndpointType::Param{name, attributes, false});
  return ComPtr<IEndpointType>::Attach(t);
}

class FakeSpec : public RCObjectRootEx<RCObjectMultiThreadModel>, public DescParse::IClassVendorSpecific {
 public:
  struct Param {
    std::string name;
    DescParse::SpecKey key;
    std::vector<ComPtr<IEndpointType>> types;
  };
  bool Setup(const Param& p) {
    p_ = p;
    return true;
  }
  bool GetSpecKey(DescParse::SpecKey* out) override {
    *out = p_.key;
    return true;
  }
  const char* GetName() override { return p_.name.c_str(); }
  bool GetRequestReader(const DescParse::RequestKey*, pelmor::sdk::IRequestReaderEx**) override { return false; }
  bool GetRequestParser(const DescParse::RequestKey*, DescParse::IRequestParserHolder**) override { return false; }
  bool FindDescriptorParser(const DescParse::DataCursor&, DescParse::IRequestParserHolder**) override { return false; }
  bool AnalyzeCommand(CmdStructAnalyzeContext*, DescParse::StringSource*, DescParse::ContentsNodePtr*,
                      DescParse::IParseResult**) override {
    return false;
  }
  bool EnumEndpointTypes(std::vector<ComPtr<IEndpointType>>* out) override {
    *out = p_.types;
    return true;
  }
  bool FindEndpointType(const char* tag, IEndpointType** out) override {
    for (auto& t : p_.types)
      if (std::string(t->GetDisplayName()) == tag) {
        *out = ComPtr<IEndpointType>(t).Detach();
        return true;
      }
    return false;
  }

 protected:
  ~FakeSpec() = default;

 private:
  Param p_;
};

// A class definition (vendor fields 0xFFFF) or, with class 0xFF, a vendor one.
inline ComPtr<DescParse::IClassVendorSpecific> MakeSpec(const std::string& name, uint8_t cls, uint8_t sub,
                                                        uint8_t proto, std::vector<ComPtr<IEndpointType>> types = {},
                                                        uint16_t vid = 0xFFFF, uint16_t pid = 0xFFFF,
                                                        uint16_t rel = 0xFFFF) {
  DescParse::SpecKey key;
  key.classCode = cls;
  key.subClass = sub;
  key.protocol = proto;
  key.vendorId = vid;
  key.productId = pid;
  key.deviceRelease = rel;
  DescParse::IClassVendorSpecific* s = nullptr;
  RCObject2<FakeSpec, FakeSpec::Param>::Create(&s, FakeSpec::Param{name, key, std::move(types)});
  return ComPtr<DescParse::IClassVendorSpecific>::Attach(s);
}

// Records what the dialog hands the view; answers the speeds it was given (-1 elsewhere) and
// refuses the devices while `refuse` is set.
class RecordingApply : public RCObjectRootEx<RCObjectSingleThreadModel>, public UsbDB::IClassInfoApply {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<RecordingApply, UsbDB::IClassInfoApply, IUnknown>::Find(this, iid);
  }
  struct Notice {
    int address;
    bool device;
    bool operator==(const Notice&) const = default;
  };
  bool NotifyClassInfo(BYTE address, UsbDB::IUsbDevice* device) override {
    notices.push_back({address, device != nullptr});
    if (device) speeds.push_back(device->GetSpeed());
    return !refuse;
  }
  int32_t QueryDeviceSpeed(BYTE address) override {
    auto it = knownSpeeds.find(address);
    return it == knownSpeeds.end() ? -1 : it->second;
  }
  bool LogDevices(std::bitset<128>* present) override {
    present->reset();
    for (const auto& [address, speed] : knownSpeeds) present->set(address);
    return true;
  }

  std::map<BYTE, int32_t> knownSpeeds;  // the log's devices and their speeds
  std::vector<Notice> notices;
  std::vector<int32_t> speeds;
  bool refuse = false;

 protected:
  ~RecordingApply() = default;
};

inline ComPtr<RecordingApply> MakeApply() {
  RecordingApply* a = nullptr;
  RCObject2<RecordingApply>::Create(&a);
  return ComPtr<RecordingApply>::Attach(a);
}

// A class setting with a device at each address (made over the loaded description's generic
// definition, so a description must be loaded).
inline ComPtr<UsbDB::IClassInfo_Total> MakeSetting(const std::vector<BYTE>& addresses = {}) {
  ComPtr<UsbDB::IClassInfo_Total> t;
  EXPECT_TRUE(UsbDB::CreateClassInfoTotal(&t));
  for (BYTE a : addresses) {
    ComPtr<UsbDB::IClassInfo_Device> d;
    EXPECT_TRUE(t->GetDevice(a, &d));
  }
  return t;
}

}  // namespace classinfotest
