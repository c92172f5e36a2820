// The temporary folder as the capture uses it: checked and given its space reserve before a
// capture starts, and reported by folder when its medium fills up.
#pragma once

#include <cstdint>
#include <string>

// Room held back in the temporary folder while capturing: enough for the data in hand when the
// medium fills up to be written and indexed whole.
inline constexpr std::uint64_t kCaptureSpaceReserve = 32ull << 20;

// Makes the capture temp folder ready for a capture: it must take files, and the space reserve
// is allocated in it. False with the message to show (naming the folder and the reason).
bool PrepareCaptureTempFolder(std::string* message);

// The message for a capture stopped by a full medium of the temp folder ("The storage medium is
// full..." and the folder); empty when the medium did not fill up.
std::string MediumFullMessage();
