/*
 * Supplies the shape and the defaults of the settings tree. Each container has a leaf table, whose
 * entries are addressed by the container's Member enumerators, and a RegisterChildren that ties
 * element names to the table, to single child nodes, to lists or to a map. The free Create
 * functions at the end and CreateTotalSetting hand construction to the shared XML node templates.
 * TemporarySetting alone adds a step of its own after binding, because one of its numbers needs a
 * check on the raw text.
 */
#include "application/winapp/settings/TotalSetting.h"

#include <memory>
#include <string>

namespace xml = pelmor::xml;

using Config = TotalSetting::Config;
using LogOpSetting = TotalSetting::LogOpSetting;
using TemporarySetting = TotalSetting::TemporarySetting;
using RTFilter = TotalSetting::RTFilter;
using FilterSet = TotalSetting::RTFilter::Setting;
using FilterAddrEndp = TotalSetting::RTFilter::Setting::FilterAddrEndp;
using Trigger = TotalSetting::Trigger;
using TriggerSet = TotalSetting::Trigger::Setting;
using CommonSetting = TotalSetting::Trigger::CommonSetting;

// ---------------------------------------------------------------------------------------------
// Leaf tables (member order)

const LeafSchema Config::kLeaves[] = {
    StringLeaf("LogDevice", ""), IntLeaf("ForceHispeed", 0), UIntLeaf("IOPort", 0),
    IntLeaf("UseInterrupt", 1),  IntLeaf("UseDMA", 1),
};

// The position of an entry is its Member value: VbusSamplingRate is entry 6 here and enumerator 6
// in the class. An entry too many does not compile, but two swapped entries do, and each setting
// would then be read under the other's name. Change the table and the enumeration together.
const LeafSchema LogOpSetting::kLeaves[] = {
    IntLeaf("OpOnOverrun", 0),        IntLeaf("RecordingTarget", 1),      UIntLeaf("LimitLogSizeInMByte2", 2048),
    UIntLeaf("LimitFiles", 3),        IntLeaf("CaptureHiresoTime", 1),    IntLeaf("MixedUsbAndVbus", 0),
    DoubleLeaf("VbusSamplingRate", 0.1), UInt64Leaf("VbusLimitTime", 60),
};

// The number of the LowSpaceSize entry has a second reader: Bind writes it back when the document
// holds a negative size. Changing 200 here therefore changes both the default and that
// replacement.
const LeafSchema TemporarySetting::kLeaves[] = {
    IntLeaf("UseDefaultTempPath", 1), StringLeaf("TempPathName", ""), IntLeaf("StopOnLowSpace", 1),
    IntLeaf("WarnOnLowSpace", 0),     UIntLeaf("LowSpaceSize", 200),
};

// The per-address map is not counted in these positions, so DontCaptureInNak is entry 1 directly
// after DontCaptureSOF.
const LeafSchema FilterSet::kLeaves[] = {
    IntLeaf("DontCaptureSOF", 0),      IntLeaf("DontCaptureInNak", 0), IntLeaf("DontCaptureOutNak", 0),
    IntLeaf("DontCaptureSetupNak", 0), IntLeaf("DontCapturePing", 0),
};

const LeafSchema FilterAddrEndp::kLeaves[] = {BinaryLeaf("InEndp", 0xFF), BinaryLeaf("OutEndp", 0xFF)};

// The three groups of eight must stay unbroken and in this order, because the enumeration names
// just the first line of each and callers add the line index. TriggerInEdge1 is 2,
// TriggerOutPulse1 is 2 + 8 = 10 and TriggerOutInitLow1 is 18, so TriggerOutPulse4 is found at 10
// + 3 = 13.
const LeafSchema CommonSetting::kLeaves[] = {
    UIntLeaf("PretriggerSize", 2),     UIntLeaf("PosttriggerSize", 0),
    IntLeaf("TriggerInEdge1", 1),      IntLeaf("TriggerInEdge2", 1),      IntLeaf("TriggerInEdge3", 1),
    IntLeaf("TriggerInEdge4", 1),      IntLeaf("TriggerInEdge5", 1),      IntLeaf("TriggerInEdge6", 1),
    IntLeaf("TriggerInEdge7", 1),      IntLeaf("TriggerInEdge8", 1),      IntLeaf("TriggerOutPulse1", 1),
    IntLeaf("TriggerOutPulse2", 1),    IntLeaf("TriggerOutPulse3", 1),    IntLeaf("TriggerOutPulse4", 1),
    IntLeaf("TriggerOutPulse5", 1),    IntLeaf("TriggerOutPulse6", 1),    IntLeaf("TriggerOutPulse7", 1),
    IntLeaf("TriggerOutPulse8", 1),    IntLeaf("TriggerOutInitLow1", 1),  IntLeaf("TriggerOutInitLow2", 1),
    IntLeaf("TriggerOutInitLow3", 1),  IntLeaf("TriggerOutInitLow4", 1),  IntLeaf("TriggerOutInitLow5", 1),
    IntLeaf("TriggerOutInitLow6", 1),  IntLeaf("TriggerOutInitLow7", 1),  IntLeaf("TriggerOutInitLow8", 1),
};

// The Pos and Neg lines come as whole runs of eight, not in pairs, since the enumeration names
// only the first of each run. ExternalTriggerPos1 is entry 22 and ExternalTriggerNeg1 is 30, so
// ExternalTriggerNeg3 is entry 32. The kind of each leaf has to suit the getter
// FillTriggerConditionSlot uses for it, for example GetDouble for VoltageRangeMin.
const LeafSchema TriggerSet::kLeaves[] = {
    IntLeaf("UseErrorTrigger", 0),
    IntLeaf("BitStuffingError", 0),
    IntLeaf("CrcError", 0),
    IntLeaf("PidError", 0),
    IntLeaf("UseBusStateTrigger", 0),
    IntLeaf("BusReset", 0),
    IntLeaf("Suspend", 0),
    IntLeaf("Disconnect", 0),
    IntLeaf("UsePacketTrigger", 0),
    IntLeaf("SpecifyAddr", 0),
    UIntLeaf("SpecificAddr", 0),
    IntLeaf("SpecifyEndp", 0),
    UIntLeaf("SpecificEndp", 0),
    IntLeaf("TokenType", 0),
    IntLeaf("HsType", 0),
    IntLeaf("UseDataTrigger", 0),
    IntLeaf("DataTriggerType", 0),
    IntLeaf("DataTriggerOverPackets", 0),
    UIntLeaf("DataTriggerLength", 0),
    BinaryLeaf("DataPattern", 0x00),
    BinaryLeaf("MaskPattern", 0x00),
    IntLeaf("UseExternalTrigger", 0),
    IntLeaf("ExternalTriggerPos1", 0),
    IntLeaf("ExternalTriggerPos2", 0),
    IntLeaf("ExternalTriggerPos3", 0),
    IntLeaf("ExternalTriggerPos4", 0),
    IntLeaf("ExternalTriggerPos5", 0),
    IntLeaf("ExternalTriggerPos6", 0),
    IntLeaf("ExternalTriggerPos7", 0),
    IntLeaf("ExternalTriggerPos8", 0),
    IntLeaf("ExternalTriggerNeg1", 0),
    IntLeaf("ExternalTriggerNeg2", 0),
    IntLeaf("ExternalTriggerNeg3", 0),
    IntLeaf("ExternalTriggerNeg4", 0),
    IntLeaf("ExternalTriggerNeg5", 0),
    IntLeaf("ExternalTriggerNeg6", 0),
    IntLeaf("ExternalTriggerNeg7", 0),
    IntLeaf("ExternalTriggerNeg8", 0),
    IntLeaf("UseVBusTrigger", 0),
    IntLeaf("UseVoltageRangeMin", 0),
    DoubleLeaf("VoltageRangeMin", 0.0),
    IntLeaf("UseVoltageRangeMax", 0),
    DoubleLeaf("VoltageRangeMax", 0.0),
    IntLeaf("UseCurrentRangeMin", 0),
    DoubleLeaf("CurrentRangeMin", 0.0),
    IntLeaf("UseCurrentRangeMax", 0),
    DoubleLeaf("CurrentRangeMax", 0.0),
    IntLeaf("StartOnTrigger", 0),
    IntLeaf("StopOnTrigger", 0),
    IntLeaf("UseTriggerOut", 0),
    IntLeaf("TriggerOutPos1", 0),
    IntLeaf("TriggerOutPos2", 0),
    IntLeaf("TriggerOutPos3", 0),
    IntLeaf("TriggerOutPos4", 0),
    IntLeaf("TriggerOutPos5", 0),
    IntLeaf("TriggerOutPos6", 0),
    IntLeaf("TriggerOutPos7", 0),
    IntLeaf("TriggerOutPos8", 0),
    IntLeaf("TriggerOutNeg1", 0),
    IntLeaf("TriggerOutNeg2", 0),
    IntLeaf("TriggerOutNeg3", 0),
    IntLeaf("TriggerOutNeg4", 0),
    IntLeaf("TriggerOutNeg5", 0),
    IntLeaf("TriggerOutNeg6", 0),
    IntLeaf("TriggerOutNeg7", 0),
    IntLeaf("TriggerOutNeg8", 0),
};

// ---------------------------------------------------------------------------------------------
// Containers

TotalSetting::TotalSetting() = default;
// Spells out the reverse of the declaration order, so that the release order can be read here. A
// child that someone else still holds a reference to outlives the tree.
TotalSetting::~TotalSetting() {
  trigger_.Reset();
  rtFilter_.Reset();
  temporarySetting_.Reset();
  logOpSetting_.Reset();
  config_.Reset();
}

// The first registration that fails ends the chain, and the later children are then not
// registered. std::addressof is needed because & on a ComPtr yields the address of the raw pointer
// inside it, as BuildTriggerSetting uses it, and not that of the ComPtr.
bool TotalSetting::RegisterChildren() {
  return RegisterSingle("Config", std::addressof(config_)) && RegisterSingle("LogOpSetting", std::addressof(logOpSetting_)) &&
         RegisterSingle("TemporarySetting", std::addressof(temporarySetting_)) && RegisterSingle("RTFilter", std::addressof(rtFilter_)) &&
         RegisterSingle("Trigger", std::addressof(trigger_));
}

bool CreateTotalSetting(TotalSetting** out, const xml::Document& document) {
  return CreateXmlRoot<TotalSetting>(out, document);
}

// The settings page takes the low-space threshold only as a whole number from 0 up. A minus
// before a non-zero number comes from a hand-edited file; read as "%u" it would wrap to a
// threshold of petabytes that finds every capture low on space, so it reads as the default.
bool TemporarySetting::Bind(XmlCreateParam* param) {
  // The base must bind first: the leaf and its number are looked up below.
  if (!XmlNodeBase::Bind(param)) return false;
  const XmlLeafNode* size = Leaf(LowSpaceSize);
  if (!size) return true;
  // The raw text is needed because the sign can no longer be seen in the unsigned number.
  const std::string text = size->Element().Text();
  // Leading white space is skipped so that a minus behind blanks is found too.
  const std::size_t first = text.find_first_not_of(" \t\n\r\v\f");
  // With "-5" the first character is a minus and the number is not 0, so 200 is stored. Empty
  // text, "300" and "-0" are left as they are.
  if (first == std::string::npos || text[first] != '-' || GetUInt(LowSpaceSize) == 0) return true;
  return SetUInt(LowSpaceSize, static_cast<unsigned>(kLeaves[LowSpaceSize].number));
}

// Constructor and destructor are defined here and not in the class, because Setting is only
// declared at that point and the vector of ComPtr needs the complete type to release its elements.
RTFilter::RTFilter() = default;
RTFilter::~RTFilter() = default;
bool RTFilter::RegisterChildren() { return RegisterList("Setting", &settings_); }

FilterSet::Setting() = default;
FilterSet::~Setting() = default;
// All five flags are registered before the map; a failure among them leaves the map unregistered.
bool FilterSet::RegisterChildren() {
  return RegisterLeaves(kLeaves) && RegisterMap("FilterAddrEndp", &addrMap_);
}

Trigger::Trigger() = default;
// Releases the common setting before the sets, the reverse of their declaration. Clearing the
// vector drops one reference for each listed set.
Trigger::~Trigger() {
  commonSetting_.Reset();
  settings_.clear();
}
// The list is a plain vector, so & is enough there; the ComPtr member needs std::addressof as in
// TotalSetting::RegisterChildren.
bool Trigger::RegisterChildren() {
  return RegisterList("Setting", &settings_) && RegisterSingle("CommonSetting", std::addressof(commonSetting_));
}

bool CreateRTFilterSetting(FilterSet** out, const xml::Node& parent, XmlCreateParam* param) {
  return CreateXmlNode<FilterSet>(out, parent, param);
}

// The address travels as an extra argument behind the parameter, which the creation of the two
// kinds of set does without, since they are keyed by name.
bool CreateFilterAddrEndp(FilterAddrEndp** out, const xml::Node& parent, std::uint32_t address, XmlCreateParam* param) {
  return CreateXmlNode<FilterAddrEndp>(out, parent, param, address);
}

bool CreateTriggerSetting(TriggerSet** out, const xml::Node& parent, XmlCreateParam* param) {
  return CreateXmlNode<TriggerSet>(out, parent, param);
}
