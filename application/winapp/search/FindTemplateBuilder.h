// Collects what the template parser reads (named texts, value alternatives, labels, units,
// patterns, groups) and builds the template list of one file. One builder lives for one parse;
// the parser's actions reach it through CurrentFindTemplateBuilder().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/search/FindTemplateInterfaces.h"
#include "platform/com/comptr.h"

namespace search {

class FindTemplateBuilder {
 public:
  explicit FindTemplateBuilder(std::uint16_t variation) : variation_(variation) {}

  void AddString(const std::string& name, const std::string& text);
  void RefString(const std::string& name);
  void AddAlternative(const std::string& text);
  // Resolves the value just read into the pending label and answers it. A value that leaves
  // nothing to resolve gives an empty label.
  std::string TakeLabel();
  // none: no endpoint; "*": every endpoint; a decimal number n: endpoint n in both directions
  // of every address. A number above 15 marks the pattern as failed (HasBadEndpoint).
  void SetEndpoints(const char* text);
  bool HasBadEndpoint() const { return badEndpoint_; }
  std::string BadEndpointMessage() const;
  void SetAnchor() { anchored_ = true; }
  void AddTextUnit(const std::string& text);
  void AddHexUnit(const std::string& text);
  void AddDecUnit(const std::string& text);
  void AddBinUnit(const std::string& text);
  int PendingBitCount();
  // Throws std::bad_alloc when the pattern cannot be made (its transaction code included).
  void EndPattern(const std::string& label, const std::string& code);
  // Forgets the units and the anchor of a pattern that failed.
  void DropPattern();
  void EndGroup(const std::string& label);
  bool BuildResult(IFindTemplateList** out);

  const AddrEndpBitmap& Endpoints() const { return endpoints_; }

 private:
  template <class Create>
  void AddUnit(Create create, const std::string& text);

  std::map<std::string, ComPtr<IString>> strings_;
  std::vector<ComPtr<IFindGroup>> groups_;
  std::vector<ComPtr<IFindPattern>> patterns_;
  std::vector<ComPtr<IFindPatternUnit>> units_;
  AddrEndpBitmap endpoints_{};
  bool anchored_ = false;
  ComPtr<IString> pendingString_;
  std::vector<std::string> alternatives_;
  std::string pendingLabel_;
  std::uint16_t variation_;
  bool badEndpoint_ = false;
  std::string badEndpointText_;
};

// The builder of the parse in progress (null outside a parse).
FindTemplateBuilder* CurrentFindTemplateBuilder();
void SetCurrentFindTemplateBuilder(FindTemplateBuilder* builder);

}  // namespace search
