// Start-up and shut-down of the plug-in side as a whole: load the program folder, offer the
// seven families in their order, fill the version list, release the loader; and empty every
// registry at exit.
#pragma once

#include "application/winapp/app/plugins/PacketConverterPlugIns.h"

// Offers the seven families in their order (analysers, request readers, object viewers, class
// decoders, low-level drivers, log devices, packet converters) and fills the version list.
void RegisterPlugInFamilies(IPlugInLoader* loader, bool japanese, const ConverterTemplateHook& converterHook);

// Loads the plug-ins of `folder` (the program folder). False only when no loader could be made.
bool LoadPlugIns(const char* folder, bool japanese, const ConverterTemplateHook& converterHook);

// Empties the registries: object viewers, analysers, request readers, class decoders, then the
// low-level drivers and the log-device plug-ins.
void ClearPlugInRegistries();
