// Packet-converter plug-ins: each one becomes one more document template of the application.
// The template itself is made by the application shell through a hook; this side collects what
// the template needs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "application/winapp/app/plugins/PlugInLoader.h"
#include "plugins/shared/sdk/PacketConverter.h"

// Resource id of the converter document's frame, menu and icon (the log document's).
inline constexpr UINT IDR_CONVERTER_DOC_TEMPLATE = 129;

// What a converter's document template is made from.
struct ConverterTemplateInfo {
  UINT resourceId = IDR_CONVERTER_DOC_TEMPLATE;
  std::string templateString;  // seven fields separated by '\n'
  std::string modulePath;      // the plug-in the document loads again to convert a file
  CLSID classId{};             // the family's class identifier
};

// Makes and adds one document template; true when it was added.
using ConverterTemplateHook = std::function<bool(const ConverterTemplateInfo& info)>;

// Offers the packet-converter family to every module; for each plug-in that answers
// ISupportedFileInfo its template string is taken in the language (17 Japanese, else 9) and
// the hook makes the template. The loader's result.
int LoadPacketConverterPlugIns(IPlugInLoader* loader, bool japanese, const ConverterTemplateHook& hook);

// Field `index` (0 title, 1 document name, 2 new-file name, 3 filter name, 4 filter extension,
// 5 file-type identifier, 6 file-type name) of a template string; empty when absent.
std::string DocTemplateField(const std::string& templateString, int index);
