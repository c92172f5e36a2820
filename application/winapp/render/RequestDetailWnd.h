// Request-detail windows: floating bars that show the decoded contents of one control request of
// a log view as a name/value tree. Selecting a value row outlines the bytes behind it in the
// view; the toolbar expands or collapses the tree, copies it as text, asks the view for the
// previous or next request, and pins the window. Each view keeps one manager, which holds its
// open windows by request key (the item index of the request's row), closes old ones as the
// view's display setting says, passes the windows' requests on to the view and fades all of
// them together through one fade slider.
#pragma once

#include <wx/toolbar.h>
#include <wx/treelist.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "platform/com/comptr.h"

// A span of data bytes in the data packet of a view row.
struct DataSpan {
  std::uint32_t row;
  std::uint32_t packetField;
  std::uint16_t first;
  std::uint16_t count;
  friend bool operator==(const DataSpan&, const DataSpan&) = default;
};

// What the view does for its detail windows.
class IHilightDataPacketSink {
 public:
  // The view row of a data transaction; S_OK when it is shown.
  virtual HRESULT HilightDataPacket(ULONG transaction, ULONG* row) = 0;
  // Outlines the spans in the view (none: the highlights go).
  virtual HRESULT ShowHilightItems(const std::vector<DataSpan>& spans) = 0;
  virtual HRESULT ActivateViewFrame(bool active) = 0;
  // Opens the previous or next decodable request from the request `key`: 0 found, 1 not found.
  virtual HRESULT JumpToRequest(ULONG key, bool forward, bool force, const wxRect& screenRect) = 0;

 protected:
  ~IHilightDataPacketSink() = default;
};

// The data spans of a value's bytes: consecutive bytes of one transaction form a run starting at
// the offset of its first byte; each run whose transaction the sink finds a row for gives a span.
std::vector<DataSpan> CollectDataSpans(UsbDB::IUsbDataBytes* bytes, IHilightDataPacketSink* sink);

// The clipboard text of a contents listing: each line is the name filled with spaces to N + 1
// columns (N the columns of the longest name, a wide character taking two), "|", a space, the
// value and CR LF; half-width katakana are written full width.
std::string FormatDetailCopyText(const UsbDB::SetupContentsLines& lines);

// Commands of the detail window's toolbar and the resources it uses.
inline constexpr int kCmdDetailExpandAll = 1226;
inline constexpr int kCmdDetailCollapseAll = 1227;
inline constexpr int kCmdDetailCopy = 32796;
inline constexpr int kCmdDetailPrevious = 32830;
inline constexpr int kCmdDetailNext = 32831;
inline constexpr int kCmdDetailPin = 1229;
// The string of a command's help text in the window's menu; 0 for another command.
UINT DetailCommandHelpId(int command);
inline constexpr unsigned kDetailToolbarBitmap = 355;
inline constexpr unsigned kIdsDetailTitle = 62443;

// Close flags.
inline constexpr unsigned kCloseNow = 1;       // destroyed at once, else closed by a posted close
inline constexpr unsigned kCloseEvenPinned = 2;

class RequestDetailWndManager;

class RequestDetailWnd : public FloatBarBase {
 public:
  RequestDetailWnd(ULONG key, UsbDB::IUsbSetupContentsTree* contents, wxWindow* owner, wxSize* sizeRecord,
                   RequestDetailWndManager* manager, IFloatTrackBar* slider);
  ~RequestDetailWnd() override;

  // Shown without taking the focus (raised when toFront, still without the focus) or hidden.
  bool ShowBar(bool show, bool toFront);
  bool CloseBar(unsigned flags);
  bool IsHidden() const { return !IsShown(); }
  void SetAlphaLevel(int alpha) { SetAlpha(alpha); }
  bool IsFadeLocked() override { return fadeLocked_; }

  ULONG Key() const { return key_; }
  bool Pinned() const { return pinned_; }
  void SetPinned(bool pinned);
  wxTreeListCtrl* List() const { return list_; }
  wxToolBar* Tools() const { return tools_; }
  // The manager is gone: the window tells nobody when it closes.
  void Detach() { manager_ = nullptr; }

  // The commands and the row selection (also for tests).
  void ExpandAll();
  void CollapseAll();
  bool CopyText();
  void Jump(bool forward);
  void SelectRow(const wxTreeListItem& item);
  // The window's commands as a popup menu at a point of the window (wxDefaultPosition: the mouse).
  void ShowCommandMenu(const wxPoint& at);
  // A key pressed while the window has the keyboard: true when the window took it.
  bool OnKey(const wxKeyEvent& e);

 private:
  struct RowData {
    ComPtr<UsbDB::IUsbDataBytes> bytes;
    ComPtr<IUnknown> viewer;
  };
  void FillRows();
  void ListNode(UsbDB::IUsbSetupTreeNode* node, const wxTreeListItem& parent, int level);
  void MakeToolbar();
  // Both columns as wide as their texts, the window as large as they and the rows need.
  void FitToContent();
  int Icon(int i) const { return hasIcons_ ? i : -1; }

  ULONG key_;
  ComPtr<UsbDB::IUsbSetupContentsTree> contents_;
  wxSize* size_;
  RequestDetailWndManager* manager_;
  wxToolBar* tools_ = nullptr;
  wxTreeListCtrl* list_ = nullptr;
  std::vector<RowData> rows_;
  bool pinned_ = false;
  bool fadeLocked_ = false;
  bool hasIcons_ = false;
  wxSize fittedClient_;  // the inside taken for the content
};

// How the view's "RequestWndDisplayingMethod" sets the manager's options.
struct DetailOptions {
  bool several;
  bool closeOnDeactivation;
};
DetailOptions DetailOptionsForMethod(int method);

class RequestDetailWndManager final : public IFloatTrackBarSink {
 public:
  RequestDetailWndManager(IHilightDataPacketSink* view, wxWindow* ownerFrame);
  ~RequestDetailWndManager();

  RequestDetailWnd* FindWindow(ULONG key) const;
  bool ShowAll(bool show);
  bool SetOptions(bool several, bool closeOnDeactivation);
  // Opens a window at the placement's top-left corner (screen coordinates). Unless several
  // windows are allowed or SHIFT is held, the other windows close (pinned ones stay).
  // `sizeRecord` keeps the inside size a user last gave a detail window: the least inside of the
  // next ones.
  bool OpenDetail(ULONG key, UsbDB::IUsbSetupContentsTree* contents, const wxRect& placement, wxSize* sizeRecord);
  bool OpenDetail(ULONG key, UsbDB::IUsbSetupContentsTree* contents, const wxRect& placement, wxSize* sizeRecord,
                  bool keepOthers);
  // Closes the windows whose key is at or above the key (pinned ones stay).
  bool CloseFrom(ULONG key);
  bool ReleaseRemembered();
  bool CloseAll();
  std::size_t Count() const { return windows_.size(); }
  std::vector<ULONG> Keys() const;
  IFloatTrackBar* Slider() const { return slider_.Get(); }

  // The windows' side.
  bool OnClosed(ULONG key, RequestDetailWnd* wnd);
  bool OnActivated(ULONG key, bool active);
  IHilightDataPacketSink* ViewSink() const { return view_; }

  // IFloatTrackBarSink (not counted: the manager lives with its view).
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool OnValue(int value) override;

 private:
  IHilightDataPacketSink* view_;
  wxWindow* owner_;
  bool several_ = true;
  bool closeOnDeactivation_ = false;
  std::map<ULONG, RequestDetailWnd*> windows_;
  ComPtr<IFloatTrackBar> slider_;
};
