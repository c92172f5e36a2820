// Class identifiers of the plug-in families and the interface each family is asked for.
// The core calls DllGetClassObject of every plug-in with these pairs; a plug-in answers the
// class identifiers of its own families and CLASS_E_CLASSNOTAVAILABLE for any other.
#pragma once

#include "platform/com/guid.h"

namespace pelmor::sdk {

// Command-structure analyser builders.
inline constexpr CLSID CLSID_CommandAnalyserFamily = MakeGuid("96BFBED8-B516-4E31-AD4D-A594BB01A188");
inline constexpr IID IID_CommandAnalyserFamily = MakeGuid("14E71055-D7CF-4EA4-B817-582AEE209C89");

// External class decoder managers.
inline constexpr CLSID CLSID_ClassDecoderFamily = MakeGuid("2EB89CC9-7508-4EA3-A59E-AA247334E177");
inline constexpr IID IID_ClassDecoderFamily = MakeGuid("BF8745B6-BDC6-42AC-A356-15B597304D95");

// Extended request readers; the class object answers IEnumRequestReaderEx.
inline constexpr CLSID CLSID_ExtendedRequestReaderFamily = MakeGuid("0FAB3723-71AA-43A0-B8CD-120D1F1F9D29");
inline constexpr IID IID_ExtendedRequestReaderFamily = MakeGuid("1F902774-440F-4FCA-B4C7-DBD8438973A5");

// Log devices (capture back-ends).
inline constexpr CLSID CLSID_LogDeviceFamily = MakeGuid("7038E7FB-DE45-4114-A6D4-9B52DC6C8596");
inline constexpr IID IID_LogDeviceFamily = MakeGuid("63A437CE-F800-430A-8341-97A119883394");

// Packet converters (foreign capture files); the interface is ISupportedFileInfo.
inline constexpr CLSID CLSID_PacketConverterFamily = MakeGuid("428A586D-304E-4D95-AECD-F0E1870608B3");
inline constexpr IID IID_PacketConverterFamily = MakeGuid("9809E433-03E0-41D9-9843-DCCD870DD4EE");

// Families that are registered and cleared but have no shipped member.
inline constexpr CLSID CLSID_ObjectViewerFamily = MakeGuid("4328EAB0-C695-413F-B0C8-94C98E33E749");
inline constexpr IID IID_ObjectViewerFamily = MakeGuid("075D6252-43C9-4437-A09D-13393997E01B");
inline constexpr CLSID CLSID_LowLevelUsbDriverFamily = MakeGuid("2C5621F0-FA60-471D-A293-216E4350C087");
inline constexpr IID IID_LowLevelUsbDriverFamily = MakeGuid("BDA1D27D-F9A2-4226-8BBA-096627F14606");

}  // namespace pelmor::sdk
