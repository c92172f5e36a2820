// The checks and words of the find pages that need no window: the frame number and idle length
// texts, the criteria word of the other-criteria page, the PIDs of the transaction page.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/types.h"

namespace search::ui {

// Message ids of the find pages.
inline constexpr UINT kIdsNotFound = 61456;
inline constexpr UINT kIdsSearchFailed = 62556;
// Asked when a search from the middle of the log ran to its end (its start, backward).
inline constexpr UINT kIdsWrapToStart = 62936;
inline constexpr UINT kIdsWrapToEnd = 62937;

// The labels of the find dialog and its pages.
inline constexpr UINT kLabelFind = 62910;
inline constexpr UINT kLabelTransactionPage = 62911;
inline constexpr UINT kLabelDataPage = 62912;
inline constexpr UINT kLabelOtherPage = 62913;
inline constexpr UINT kLabelToken = 62914;
inline constexpr UINT kLabelHandshake = 62915;
inline constexpr UINT kLabelAny = 62916;
inline constexpr UINT kLabelHistory = 62917;
inline constexpr UINT kLabelFrameNumber = 62918;
inline constexpr UINT kLabelLongIdle = 62919;
inline constexpr UINT kLabelErrors = 62920;
inline constexpr UINT kLabelFirstCheck = 62921;  // five: CRC, broken, bus events, toggle, shape
inline constexpr UINT kLabelFindNext = 62926;
inline constexpr UINT kLabelFindPrevious = 62927;
inline constexpr UINT kLabelClose = 62928;
inline constexpr UINT kLabelFirstForm = 62929;  // four: hexadecimal, binary, decimal, text
inline constexpr UINT kIdsBadFrameNumber = 62213;
inline constexpr UINT kIdsEmptyPattern = 62214;
inline constexpr UINT kIdsBadIdleLength = 61719;
inline constexpr UINT kIdsChooseTokenOrHandshake = 62546;
inline constexpr UINT kIdsToggleCheckForwardOnly = 62887;

inline constexpr DWORD kCriteriaFrame = 0x40000000;
inline constexpr DWORD kCriteriaIdle = 0x80000000;
inline constexpr DWORD kCriteriaErrors = 0x10000000;
inline constexpr std::uint32_t kMaxIdleFrames = 0x0FFFFFFF;

// Hexadecimal digits only, below 0x800. An empty text is refused.
bool ParseFrameNumberText(const std::string& text, WORD* out);
// An unsigned decimal number of 0 to 0x0FFFFFFF frames.
bool ParseIdleLengthText(const std::string& text, std::uint32_t* out);

// What the other-criteria page holds.
struct EtcCriteria {
  int mode = 0;  // 0 frame number, 1 long idle, 2 errors
  WORD frame = 0;
  std::uint32_t idle = 0;
  bool crc = true, broken = true, busEvents = true, toggle = true, shape = true;
};
// The criteria word; 0 for an unknown mode.
DWORD GetCriteria(const EtcCriteria& c);

// Token and handshake PIDs by radio index.
inline constexpr BYTE kTokenPids[5] = {0, 0x2D, 0x69, 0xE1, 0xB4};
inline constexpr BYTE kHandshakePids[6] = {0, 0xD2, 0x5A, 0x1E, 0x96, 0x3C};

}  // namespace search::ui
