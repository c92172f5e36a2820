// Structures an analyser recognises, decoded by the shipped description's class definition:
// the description is loaded with the program folder's analysers, and the class definition's
// command entries are run over a generated transaction.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "tests/plugins/shared/AnalyserTestSupport.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"

namespace analysertest {

// Loads the shipped description once per process; false when it does not load.
inline bool LoadShippedDescription() {
  static const bool loaded = [] {
    InstallProgramFolderAnalysers();
    DescParse::SetCommandDataReader([](CmdStructAnalyzeContext* context, DescParse::DataSegments* out) {
      return context && context->data && DescParse::AdaptDataSegments(context->data, out);
    });
    return DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                      DescParse::kRootDescriptionName);
  }();
  return loaded;
}

struct Described {
  bool decoded = false;
  std::string text;
  std::vector<std::string> tree;  // the detail tree's lines
};

inline Described Describe(const std::uint8_t classCodes[3], const capturegen::CapturedTransactions& capture,
                          std::uint32_t index, std::uint8_t device, std::uint8_t endpoint, IUsbInterfaceInfo* owner) {
  Described d;
  ComPtr<DescParse::IClassVendorSpecific> specific;
  if (!DescParse::FindClassSpecific(classCodes, &specific)) return d;
  ComPtr<UsbDB::ITransactionWalker> walker;
  if (!UsbDB::CreateTransactionListWalker(capture.Transactions(), index, device, &walker)) return d;
  CmdStructAnalyzeContext context{walker.Get(), endpoint, owner, nullptr, nullptr};
  DescParse::ContentsNodePtr node;
  ComPtr<DescParse::IParseResult> result;
  d.decoded = specific->AnalyzeCommand(&context, nullptr, &node, &result) && result;
  if (context.data) context.data->Release();
  if (!d.decoded) return d;
  d.text = result->GetText() ? result->GetText() : "";
  if (node) {
    std::istringstream lines(node->Dump());
    for (std::string line; std::getline(lines, line);) d.tree.push_back(line);
  }
  return d;
}

}  // namespace analysertest
