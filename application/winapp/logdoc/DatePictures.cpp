#include "application/winapp/logdoc/DatePictures.h"

#include <cstdio>

namespace {

const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

std::string Number(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, value);
  return buf;
}

// Runs of `letter` from picture[i]; moves i past them.
std::size_t RunLength(const std::string& picture, std::size_t* i) {
  const char c = picture[*i];
  std::size_t n = 0;
  while (*i < picture.size() && picture[*i] == c) ++n, ++*i;
  return n;
}

// Copies quoted text starting at the quote at picture[*i]; moves i past the closing quote.
void CopyQuoted(const std::string& picture, std::size_t* i, std::string* out) {
  ++*i;
  while (*i < picture.size()) {
    if (picture[*i] == '\'') {
      if (*i + 1 < picture.size() && picture[*i + 1] == '\'') {
        *out += '\'';
        *i += 2;
        continue;
      }
      ++*i;
      return;
    }
    *out += picture[(*i)++];
  }
}

template <class Letter>
std::string Format(const std::string& picture, Letter letter) {
  std::string out;
  for (std::size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      CopyQuoted(picture, &i, &out);
      continue;
    }
    std::size_t at = i;
    const std::size_t n = RunLength(picture, &at);
    if (letter(c, n, &out)) {
      i = at;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string FormatDatePicture(const SYSTEMTIME& t, const std::string& picture) {
  return Format(picture, [&t](char c, std::size_t n, std::string* out) {
    switch (c) {
      case 'd':
        if (n <= 2)
          *out += Number(t.wDay, static_cast<int>(n));
        else
          *out += n == 3 ? std::string(kDays[t.wDayOfWeek % 7], 3) : kDays[t.wDayOfWeek % 7];
        return true;
      case 'M':
        if (n <= 2)
          *out += Number(t.wMonth, static_cast<int>(n));
        else if (t.wMonth >= 1 && t.wMonth <= 12)
          *out += n == 3 ? std::string(kMonths[t.wMonth - 1], 3) : kMonths[t.wMonth - 1];
        return true;
      case 'y':
        if (n <= 2)
          *out += Number(t.wYear % 100u, static_cast<int>(n));
        else
          *out += Number(t.wYear, 4);
        return true;
      case 'g':
        return true;
      default:
        return false;
    }
  });
}

std::string FormatTimePicture(const SYSTEMTIME& t, const std::string& picture) {
  return Format(picture, [&t](char c, std::size_t n, std::string* out) {
    const int w = n >= 2 ? 2 : 1;
    switch (c) {
      case 'h':
        *out += Number(t.wHour % 12 == 0 ? 12u : t.wHour % 12u, w);
        return true;
      case 'H':
        *out += Number(t.wHour, w);
        return true;
      case 'm':
        *out += Number(t.wMinute, w);
        return true;
      case 's':
        *out += Number(t.wSecond, w);
        return true;
      case 't':
        *out += t.wHour < 12 ? (n >= 2 ? "AM" : "A") : (n >= 2 ? "PM" : "P");
        return true;
      default:
        return false;
    }
  });
}
