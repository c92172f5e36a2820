#include "application/winapp/settings/CaptureSettings.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "application/winapp/settings/SettingHelpers.h"

void InitCaptureFilter(CaptureFilterParams* filter, std::int32_t selfFiltering) {
  filter->DontCaptureSOF = 0;
  for (auto& a : filter->addrEndp) a = {0xFFFF, 0xFFFF};
  filter->DontCaptureInNak = 0;
  filter->DontCaptureOutNak = 0;
  filter->DontCaptureSetupNak = 0;
  filter->DontCapturePing = 0;
  filter->SelfFiltering = selfFiltering;
}

CurrentCaptureSettings::CurrentCaptureSettings() { InitCaptureFilter(&filter, selfFiltering); }

void BuildCaptureFilter(const TotalSetting::RTFilter& rtFilter, const std::string& activeName,
                        std::int32_t selfFiltering, CaptureFilterParams* out) {
  using Set = TotalSetting::RTFilter::Setting;
  using AddrEndp = Set::FilterAddrEndp;
  InitCaptureFilter(out, selfFiltering);
  if (activeName.empty()) return;
  Set* set = FindSettingByName(rtFilter.Settings(), activeName);
  if (!set) return;
  out->DontCaptureSOF = set->GetInt(Set::DontCaptureSOF);
  for (std::uint32_t a = 0; a < CaptureFilterParams::kAddressCount; ++a) {
    ComPtr<AddrEndp> node;
    if (FindFilterAddrEndp(set->AddrMap(), set->Element(), a, &node, false)) {
      BYTE in[2], outMask[2];
      ReadBinarySetting(node->Leaf(AddrEndp::InEndp), in, 2);
      ReadBinarySetting(node->Leaf(AddrEndp::OutEndp), outMask, 2);
      out->addrEndp[a].in = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
      out->addrEndp[a].out = static_cast<std::uint16_t>(outMask[0] | (outMask[1] << 8));
    } else {
      out->addrEndp[a] = {0xFFFF, 0xFFFF};
    }
  }
  out->DontCaptureInNak = set->GetInt(Set::DontCaptureInNak);
  out->DontCaptureOutNak = set->GetInt(Set::DontCaptureOutNak);
  out->DontCaptureSetupNak = set->GetInt(Set::DontCaptureSetupNak);
  out->DontCapturePing = set->GetInt(Set::DontCapturePing);
}

bool ApplyCaptureSettings(const TotalSetting& tree, const ActiveSettingNames& active, CurrentCaptureSettings* current) {
  using Config = TotalSetting::Config;
  using LogOp = TotalSetting::LogOpSetting;
  using Temp = TotalSetting::TemporarySetting;

  if (const Config* c = tree.GetConfig()) {
    GetStringSetting(c->Leaf(Config::LogDevice), &current->selectedDevicePath);
    GetIntSetting(c->Leaf(Config::ForceHispeed), &current->logOp.ForceHispeed);
  }
  if (const LogOp* l = tree.GetLogOpSetting()) {
    LogOpParams& p = current->logOp;
    GetIntSetting(l->Leaf(LogOp::OpOnOverrun), &p.OpOnOverrun);
    GetIntSetting(l->Leaf(LogOp::RecordingTarget), &p.RecordingTarget);
    GetIntSetting(l->Leaf(LogOp::LimitLogSizeInMByte2), &p.LimitLogSizeInMByte2);
    GetIntSetting(l->Leaf(LogOp::LimitFiles), &p.LimitFiles);
    GetIntSetting(l->Leaf(LogOp::CaptureHiresoTime), &p.CaptureHiresoTime);
    GetIntSetting(l->Leaf(LogOp::MixedUsbAndVbus), &p.MixedUsbAndVbus);
    GetDoubleSetting(l->Leaf(LogOp::VbusSamplingRate), &p.VbusSamplingRate);
    GetUInt64Setting(l->Leaf(LogOp::VbusLimitTime), &p.VbusLimitTime);
  }
  if (const Temp* t = tree.GetTemporarySetting()) {
    GetIntSetting(t->Leaf(Temp::UseDefaultTempPath), &current->UseDefaultTempPath);
    GetStringSetting(t->Leaf(Temp::TempPathName), &current->TempPathName);
    GetIntSetting(t->Leaf(Temp::StopOnLowSpace), &current->StopOnLowSpace);
    GetIntSetting(t->Leaf(Temp::WarnOnLowSpace), &current->WarnOnLowSpace);
    GetIntSetting(t->Leaf(Temp::LowSpaceSize), &current->LowSpaceSize);
  }
  if (current->TempPathName.empty()) current->TempPathName = SystemTempFolder();

  if (const auto* r = tree.GetRTFilter())
    BuildCaptureFilter(*r, active.filterSet, current->selfFiltering, &current->filter);
  else
    InitCaptureFilter(&current->filter, current->selfFiltering);

  const auto* trigger = tree.GetTrigger();
  if (!trigger) return false;
  ComPtr<ITriggerSetting> made;
  if (!BuildTriggerSetting(*trigger, active.triggerSets, &made)) return false;
  current->trigger = made;
  return true;
}

bool GetCaptureTempFolder(const CurrentCaptureSettings& current, std::string* out) {
  return CaptureTempFolderFor(current.UseDefaultTempPath != 0, current.TempPathName, out);
}

void ApplySettingsToDevice(const CurrentCaptureSettings& current, std::span<const std::uint8_t, 44> caps,
                           CaptureOptions* options, CaptureFilterParams* filter, ComPtr<ITriggerSetting>& trigger) {
  namespace C = LogDeviceCapsOffset;
  const LogOpParams& p = current.logOp;
  std::uint32_t vbusWord = 0;
  std::memcpy(&vbusWord, caps.data() + C::kVbusCaptureWord, sizeof vbusWord);

  options->overrun = p.OpOnOverrun == 0 ? 1 : 0;
  options->hiresTime = (caps[C::kHiresTime] && p.CaptureHiresoTime) ? 1 : 0;
  options->forceHighSpeed = ((caps[C::kOptionBits] & 0x04) && p.ForceHispeed) ? 1 : 0;
  options->mixedVbus = (caps[C::kMixedVbus] && vbusWord && p.MixedUsbAndVbus) ? 1 : 0;
  options->vbusSamplingRate = p.VbusSamplingRate;

  InitCaptureFilter(filter, current.selfFiltering);
  if (caps[C::kCaptureFilter]) *filter = current.filter;

  if (caps[C::kTriggers]) trigger = current.trigger;
}
