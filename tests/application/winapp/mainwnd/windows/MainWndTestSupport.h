// Window tests of the main window's parts: wx running, and the host's texts with the images
// read from the source tree (the test program has no "res" folder beside it).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace mainwnd_test {

class SourceTreeResources final : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    return GetHostModule()->resources->FindString(id, language);
  }
  std::vector<std::uint8_t> FindImage(UINT id) const override {
    if (!withImages) return {};
    std::ifstream in(std::string(PELMOR_SOURCE_DIR) + "/host/res/images/" + std::to_string(id) + ".png",
                     std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool withImages = true;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    previous_ = pelmor::ui::SetResourceModule(&resources_);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  }
  void TearDown() override { pelmor::ui::SetResourceModule(previous_); }

  SourceTreeResources resources_;
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

}  // namespace mainwnd_test
