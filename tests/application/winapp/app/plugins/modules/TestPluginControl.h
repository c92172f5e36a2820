// Interfaces by which the tests steer and inspect their test plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "plugins/shared/sdk/LogDevice.h"

namespace testplugins {

inline constexpr const char* kSimUnitType = "SIM-UNIT";
inline constexpr GUID kSimInterfaceClass = MakeGuid("A1B2C3D4-0000-4000-8000-00000000C0DE");

// One simulated unit. Text pointers may be null (the record then carries null); they are
// copied by AddUnit.
struct SimUnitConfig {
  const char* deviceType = kSimUnitType;
  const char* devicePath = nullptr;
  const char* displayName = nullptr;
  const char* serialNumber = nullptr;
  pelmor::sdk::LogDeviceCaps caps{};
  bool openFails = false;
  bool capturing = false;
  bool readVbusFails = false;
  bool reconnectFails = false;
  std::int32_t vbusMillivolts = 0;
  std::uint32_t vbusMilliamperes = 0;
  std::int32_t connectionFlags = 0;  // CheckConnection: 0 fine, else the flags it reports
  const std::uint8_t* records = nullptr;  // raw records the unit uploads (copied)
  std::size_t recordBytes = 0;
};

// What happened to one unit.
struct SimUnitLog {
  int opens = 0;
  int closes = 0;
  int reconnectCalls = 0;
  bool reconnectLevels[8] = {};  // the first eight levels driven
  int lastCaptureMode = -1;
};

// Answered by the simulated log-device plug-in object. State is the module's: every plug-in
// object of one module sees the same units.
struct ISimLogDeviceControl : IUnknown {
  static constexpr IID iid = MakeGuid("DB690F2E-A508-4138-A176-9214AACD223C");
  virtual void AddUnit(const SimUnitConfig* config) = 0;
  virtual void RemoveAllUnits() = 0;
  // The device types the plug-in claims (default: kSimUnitType); at most 4.
  virtual void SetClaimedTypes(const char* const* types, int count) = 0;
  virtual bool GetUnitLog(const char* devicePath, SimUnitLog* out) = 0;
  // Announces an arrival (true) or a removal to the sink given to StartWatching.
  virtual bool Announce(const char* devicePath, bool arrived) = 0;
  virtual int WatchCalls() = 0;
  // The name this module was built with ("A" or "B").
  virtual const char* ModuleName() = 0;

 protected:
  ~ISimLogDeviceControl() = default;
};

// Answered by the objects of the decoder-family test plug-in: which build of it made them.
struct ITestVariant : IUnknown {
  static constexpr IID iid = MakeGuid("6A0E77B1-53A4-4C4D-9E62-0B2E4A1C9F10");
  virtual int Variant() = 0;

 protected:
  ~ITestVariant() = default;
};

// Keys served by the decoder-family test plug-ins (variant 1 serves G1, G2; variant 2 serves
// G2, G3).
inline constexpr GUID kAnalyserG1 = MakeGuid("11111111-1111-4111-8111-111111111111");
inline constexpr GUID kAnalyserG2 = MakeGuid("22222222-2222-4222-8222-222222222222");
inline constexpr GUID kAnalyserG3 = MakeGuid("33333333-3333-4333-8333-333333333333");
inline constexpr GUID kReaderGuid = MakeGuid("A6BB77C7-961C-4884-B5D6-63B4ACCAEFF8");
inline constexpr GUID kViewerGuid = MakeGuid("0B1E2D3C-4A5B-4C6D-8E7F-8091A2B3C4D5");

}  // namespace testplugins
