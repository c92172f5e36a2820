// Date and time pictures as the host's strings give them: "yyyy/MM/dd", "HH:mm:ss" and the like.
// Date letters: d dd (day), ddd dddd (weekday name), M MM (month), MMM MMMM (month name), y yy
// yyyy (year), g gg (era, written as nothing). Time letters: h hh (12-hour), H HH (24-hour), m mm,
// s ss, t tt ("A"/"AM", "P"/"PM"). Text in single quotes is copied ('' is a quote); any other
// character is copied as it stands.
#pragma once

#include <string>

#include "application/winapp/capture/LogController.h"

inline constexpr const char* kDefaultDatePicture = "yyyy/MM/dd";
inline constexpr const char* kDefaultTimePicture = "HH:mm:ss";

std::string FormatDatePicture(const SYSTEMTIME& time, const std::string& picture);
std::string FormatTimePicture(const SYSTEMTIME& time, const std::string& picture);
