// The quick filter: hiding requests collected from the log view's context menu in one small
// popup per process, `DlgModifyFilter`. The user may delete some and confirms with OK, upon
// which the log view activated last gets the registered message "__Kt_WmApplyFilter__" and
// applies the listed requests to its own filter.
//
// A request code: kind in bits 16 and up, address in bits 4 to 10, endpoint in bits 0 to 3.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/usbdb/items/ViewFilterSettings.h"
#include "platform/ui/messages.h"

class wxListBox;

namespace quickfilter {

inline constexpr std::uint32_t kKindMask = 0xFFFF0000;
inline constexpr std::uint32_t kHideAddress = 0x10000;        // both masks of the address
inline constexpr std::uint32_t kHideEndpoint = 0x20000;       // the endpoint, IN and OUT
inline constexpr std::uint32_t kHideEndpointIn = 0x30000;     // the endpoint's IN traffic
inline constexpr std::uint32_t kHideEndpointOut = 0x40000;    // the endpoint's OUT traffic
inline constexpr std::uint32_t kHideEndpointBoth = 0x50000;   // the endpoint, IN and OUT
inline constexpr std::uint32_t kHidePingNak = 0x60000;
inline constexpr std::uint32_t kHideInNak = 0x70000;
inline constexpr std::uint32_t kHideOutSetupNak = 0x80000;
inline constexpr std::uint32_t kHideIdleSof = 0x90000;

inline constexpr std::uint32_t MakeRequest(std::uint32_t kind, unsigned address, unsigned endpoint) {
  return kind | (address & 0x7F) << 4 | (endpoint & 0xF);
}
bool IsKnownKind(std::uint32_t code);
// The list text of a request (string 227 to 235 by kind); empty for an unknown kind.
std::string RequestText(std::uint32_t code);
// Applies one request to the filter; false for an unknown kind.
bool ApplyRequest(std::uint32_t code, ViewFilterSettings& filter);
// Applies the requests in order; false for an empty list and at the first unknown kind (the
// requests before it stay applied).
bool ApplyRequests(const std::vector<std::uint32_t>& codes, ViewFilterSettings& filter);

// The message the popup sends the target on OK (wParam 0, lParam 0).
UINT ApplyFilterMessage();

}  // namespace quickfilter

class DlgModifyFilter : public wxDialog {
 public:
  static constexpr int kTemplateId = 356;
  static constexpr int kIdList = 244;
  static constexpr int kIdDelete = 245;

  explicit DlgModifyFilter(wxWindow* owner);

  bool Add(std::uint32_t code);
  void ClearRequests();
  std::vector<std::uint32_t> Requests() const;
  void UpdateButtons();
  void OnOk();
  void OnDelete();
  wxListBox* List() const { return list_; }

 private:
  wxListBox* list_ = nullptr;
  wxTimer hover_;
};

// The process-wide popup, made on first use (owned by the application's top window). Each
// answers false (or does nothing) when it cannot be made.
bool ShowQuickFilter(bool show);
bool IsQuickFilterVisible();
bool AddQuickFilterRequest(std::uint32_t code);
bool ClearQuickFilterRequests();
// The window OK notifies (the log view sets its window whenever it is activated). The popup
// keeps the window's handle, which dies with the window, so a closed view is never told.
void SetQuickFilterTarget(wxWindow* window);
bool ApplyQuickFilterRequests(ViewFilterSettings& filter);
// The popup, when it was made.
DlgModifyFilter* GetQuickFilterPopup();
