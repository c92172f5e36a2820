// Helpers shared by the rendering tests.
#pragma once

#include <string>
#include <vector>

#include "platform/win/report.h"

namespace render_test {

// Collects internal-error reports while it lives.
class ReportCatcher {
 public:
  ReportCatcher() {
    previous_ = pelmor::win::SetReporter([this](pelmor::win::ReportKind, const std::string& text) {
      reports.push_back(text);
    });
  }
  ~ReportCatcher() { pelmor::win::SetReporter(previous_); }
  ReportCatcher(const ReportCatcher&) = delete;
  ReportCatcher& operator=(const ReportCatcher&) = delete;

  std::vector<std::string> reports;

 private:
  pelmor::win::Reporter previous_;
};

}  // namespace render_test
