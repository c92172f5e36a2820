// Small stand-ins of the description's definitions and endpoint types for the class-setting
// tests: a key, a name and a list of named endpoint types, nothing else.
#pragma once

#include <string>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace classinfotest {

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

}  // namespace classinfotest
