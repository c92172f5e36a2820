// The capture settings tree: root "USB-Fluxmire" with Config, LogOpSetting, TemporarySetting,
// RTFilter and Trigger.
//
// Leaf children are reached by their place in the member order of their container; the
// enumerators below name those places (TotalSetting::Config::ForceHispeed is the second leaf
// of Config, and so on). Lists of named sets and the per-address map are members of their own.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "application/winapp/settings/XmlNode.h"

class TotalSetting : public XmlClassBase {
 public:
  class Config;
  class LogOpSetting;
  class TemporarySetting;
  class RTFilter;
  class Trigger;

  const char* GetTagName() const override { return "USB-Fluxmire"; }

  Config* GetConfig() const { return config_.Get(); }
  LogOpSetting* GetLogOpSetting() const { return logOpSetting_.Get(); }
  TemporarySetting* GetTemporarySetting() const { return temporarySetting_.Get(); }
  RTFilter* GetRTFilter() const { return rtFilter_.Get(); }
  Trigger* GetTrigger() const { return trigger_.Get(); }

 protected:
  TotalSetting();
  ~TotalSetting();
  bool RegisterChildren() override;

 private:
  // Released in reverse order (Trigger first).
  ComPtr<Config> config_;
  ComPtr<LogOpSetting> logOpSetting_;
  ComPtr<TemporarySetting> temporarySetting_;
  ComPtr<RTFilter> rtFilter_;
  ComPtr<Trigger> trigger_;
};

// Builds a tree over the document (completing the document in place). On true *out receives
// the root with one reference. False when the tree cannot be bound, for instance when the
// document's top element is not "USB-Fluxmire".
bool CreateTotalSetting(TotalSetting** out, const pelmor::xml::Document& document);

class TotalSetting::Config : public XmlNodeBase {
 public:
  enum Member : std::size_t { LogDevice, ForceHispeed, IOPort, UseInterrupt, UseDMA, kMemberCount };
  static const LeafSchema kLeaves[kMemberCount];
  const char* GetTagName() const override { return "Config"; }

 protected:
  ~Config() = default;
  bool RegisterChildren() override { return RegisterLeaves(kLeaves); }
};

class TotalSetting::LogOpSetting : public XmlNodeBase {
 public:
  enum Member : std::size_t {
    OpOnOverrun,
    RecordingTarget,
    LimitLogSizeInMByte2,
    LimitFiles,
    CaptureHiresoTime,
    MixedUsbAndVbus,
    VbusSamplingRate,
    VbusLimitTime,
    kMemberCount
  };
  static const LeafSchema kLeaves[kMemberCount];
  const char* GetTagName() const override { return "LogOpSetting"; }

 protected:
  ~LogOpSetting() = default;
  bool RegisterChildren() override { return RegisterLeaves(kLeaves); }
};

class TotalSetting::TemporarySetting : public XmlNodeBase {
 public:
  enum Member : std::size_t { UseDefaultTempPath, TempPathName, StopOnLowSpace, WarnOnLowSpace, LowSpaceSize, kMemberCount };
  static const LeafSchema kLeaves[kMemberCount];
  const char* GetTagName() const override { return "TemporarySetting"; }
  bool Bind(XmlCreateParam* param) override;

 protected:
  ~TemporarySetting() = default;
  bool RegisterChildren() override { return RegisterLeaves(kLeaves); }
};

// ---------------------------------------------------------------------------------------------
// Real-time filter sets

class TotalSetting::RTFilter : public XmlNodeBase {
 public:
  class Setting;
  const char* GetTagName() const override { return "RTFilter"; }
  // The named sets in document order (sets without a name or with a name used before are
  // left in the document and not listed).
  const std::vector<ComPtr<Setting>>& Settings() const { return settings_; }

 protected:
  RTFilter();
  ~RTFilter();
  bool RegisterChildren() override;

 private:
  std::vector<ComPtr<Setting>> settings_;
};

class TotalSetting::RTFilter::Setting : public XmlNamedNodeBase {
 public:
  class FilterAddrEndp;
  static constexpr const char* kKeyAttributeName = "name";
  // The five flags (the per-address map sits between the first and the second in the member
  // order of the element).
  enum Member : std::size_t { DontCaptureSOF, DontCaptureInNak, DontCaptureOutNak, DontCaptureSetupNak, DontCapturePing, kMemberCount };
  static const LeafSchema kLeaves[kMemberCount];

  const char* GetTagName() const override { return "Setting"; }
  const char* GetKeyAttributeName() const override { return kKeyAttributeName; }

  std::map<std::uint32_t, ComPtr<FilterAddrEndp>>& AddrMap() { return addrMap_; }
  const std::map<std::uint32_t, ComPtr<FilterAddrEndp>>& AddrMap() const { return addrMap_; }

 protected:
  Setting();
  ~Setting();
  bool RegisterChildren() override;

 private:
  std::map<std::uint32_t, ComPtr<FilterAddrEndp>> addrMap_;
};

class TotalSetting::RTFilter::Setting::FilterAddrEndp : public XmlValuedNodeBase {
 public:
  static constexpr const char* kKeyAttributeName = "Addr";
  enum Member : std::size_t { InEndp, OutEndp, kMemberCount };
  static const LeafSchema kLeaves[kMemberCount];

  const char* GetTagName() const override { return "FilterAddrEndp"; }
  const char* GetKeyAttributeName() const override { return kKeyAttributeName; }

 protected:
  ~FilterAddrEndp() = default;
  bool RegisterChildren() override { return RegisterLeaves(kLeaves); }
};

// Makes a filter set under the parent element (the RTFilter element). With no element in the
// parameter a new "Setting" element with an empty "name" is made, appended only when the
// parameter says so.
bool CreateRTFilterSetting(TotalSetting::RTFilter::Setting** out, const pelmor::xml::Node& parent, XmlCreateParam* param);
// Makes a per-address node under a set's element; a new element gets "Addr" from the address.
bool CreateFilterAddrEndp(TotalSetting::RTFilter::Setting::FilterAddrEndp** out, const pelmor::xml::Node& parent,
                          std::uint32_t address, XmlCreateParam* param);

// ---------------------------------------------------------------------------------------------
// Trigger sets and the common trigger setting

class TotalSetting::Trigger : public XmlNodeBase {
 public:
  class Setting;
  class CommonSetting;
  const char* GetTagName() const override { return "Trigger"; }
  const std::vector<ComPtr<Setting>>& Settings() const { return settings_; }
  CommonSetting* GetCommonSetting() const { return commonSetting_.Get(); }

 protected:
  Trigger();
  ~Trigger();
  bool RegisterChildren() override;

 private:
  std::vector<ComPtr<Setting>> settings_;
  ComPtr<CommonSetting> commonSetting_;
};

class TotalSetting::Trigger::CommonSetting : public XmlNodeBase {
 public:
  enum Member : std::size_t {
    PretriggerSize,
    PosttriggerSize,
    TriggerInEdge1,
    TriggerOutPulse1 = TriggerInEdge1 + 8,
    TriggerOutInitLow1 = TriggerOutPulse1 + 8,
    kMemberCount = TriggerOutInitLow1 + 8
  };
  static const LeafSchema kLeaves[kMemberCount];
  const char* GetTagName() const override { return "CommonSetting"; }

 protected:
  ~CommonSetting() = default;
  bool RegisterChildren() override { return RegisterLeaves(kLeaves); }
};

class TotalSetting::Trigger::Setting : public XmlNamedNodeBase {
 public:
  static constexpr const char* kKeyAttributeName = "name";
  // The 66 children in member order (also the field order of a trigger condition slot).
  enum Member : std::size_t {
    UseErrorTrigger,
    BitStuffingError,
    CrcError,
    PidError,
    UseBusStateTrigger,
    BusReset,
    Suspend,
    Disconnect,
    UsePacketTrigger,
    SpecifyAddr,
    SpecificAddr,
    SpecifyEndp,
    SpecificEndp,
    TokenType,
    HsType,
    UseDataTrigger,
    DataTriggerType,
    DataTriggerOverPackets,
    DataTriggerLength,
    DataPattern,
    MaskPattern,
    UseExternalTrigger,
    ExternalTriggerPos1,
    ExternalTriggerNeg1 = ExternalTriggerPos1 + 8,
    UseVBusTrigger = ExternalTriggerNeg1 + 8,
    UseVoltageRangeMin,
    VoltageRangeMin,
    UseVoltageRangeMax,
    VoltageRangeMax,
    UseCurrentRangeMin,
    CurrentRangeMin,
    UseCurrentRangeMax,
    CurrentRangeMax,
    StartOnTrigger,
    StopOnTrigger,
    UseTriggerOut,
    TriggerOutPos1,
    TriggerOutNeg1 = TriggerOutPos1 + 8,
    kMemberCount = TriggerOutNeg1 + 8
  };
  static const LeafSchema kLeaves[kMemberCount];
  static constexpr unsigned kPatternLength = 64;

  const char* GetTagName() const override { return "Setting"; }
  const char* GetKeyAttributeName() const override { return kKeyAttributeName; }

 protected:
  ~Setting() = default;
  bool RegisterChildren() override { return RegisterLeaves(kLeaves); }
};

// Makes a trigger set under the parent element (the Trigger element); see CreateRTFilterSetting.
bool CreateTriggerSetting(TotalSetting::Trigger::Setting** out, const pelmor::xml::Node& parent, XmlCreateParam* param);

static_assert(TotalSetting::Trigger::Setting::kMemberCount == 66);
static_assert(TotalSetting::Trigger::CommonSetting::kMemberCount == 26);
