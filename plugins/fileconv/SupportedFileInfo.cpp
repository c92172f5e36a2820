/*
 * Answers the template text for the log file type and turns an open request into a converter plus
 * a fresh identifier for the log.
 */
#include "plugins/fileconv/SupportedFileInfo.h"

#include <random>

#include "plugins/fileconv/PacketConverter.h"

namespace pelmor::fileconv {

const char* SupportedFileInfo::GetDocTemplateString(short language) {
  if (language == kLanguageJapanese)
    return "\nPelmor\n\nQX-5207ログ(*.dt)\n.dt\nPelmor.Document\nPelmor Document";
  return "\nPelmor\n\nQX-5207 log file(*.dt)\n.dt\nPelmor.Document\nPelmor Document";
}

HRESULT SupportedFileInfo::OpenFile(sdk::ConvertFileRequest* request) {
  if (!request || !request->path || !request->converter) return E_ACCESSDENIED;
  sdk::IPacketConverter* converter = nullptr;
  if (OpenDtConverter(request->path, ConverterOptions{}, &converter) != S_OK) return E_ACCESSDENIED;
  // The request's outputs are touched once the converter exists, so a refused file leaves them as
  // they were; docSetup and key may be null.
  if (request->docSetup) request->docSetup->SetFormatVersion(1);
  if (request->key) *request->key = NewLogKey();
  *request->converter = converter;
  return S_OK;
}

GUID NewLogKey() {
  std::random_device rd;
  GUID g;
  g.Data1 = rd();
  const std::uint32_t b = rd();
  g.Data2 = static_cast<std::uint16_t>(b);
  // The top four bits become the version: random bits 0xABCD turn into 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>(((b >> 16) & 0x0FFF) | 0x4000);
  const std::uint32_t c = rd(), d = rd();
  for (int i = 0; i < 4; ++i) {
    g.Data4[i] = static_cast<std::uint8_t>(c >> (8 * i));
    g.Data4[4 + i] = static_cast<std::uint8_t>(d >> (8 * i));
  }
  // The top two bits become the variant 10, so 0xFF turns into 0xBF.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace pelmor::fileconv
