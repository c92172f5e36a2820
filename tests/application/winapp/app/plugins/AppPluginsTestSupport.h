// Shared pieces of the plug-in tests: the plug-in strings as a resource module, captured
// messages, and a fixture that loads the test plug-in folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/winapp/app/plugins/LogDevicePlugins.h"
#include "application/winapp/app/plugins/PlugInStartup.h"
#include "application/winapp/app/plugins/PluginMessages.h"
#include "application/winapp/app/plugins/PluginRegistries.h"
#include "platform/ui/resources.h"
#include "tests/application/winapp/app/plugins/modules/TestPluginControl.h"

namespace apptest {

// Gives the plug-in tests their surroundings: a string table served through a resource module,
// helpers for the test modules, and two fixtures. PluginTest installs that module and a sink that
// collects messages, empties the registries, and undoes this at the end. LogDeviceTest builds on
// it by loading the test folder, registering the families and keeping the control interface of
// each log device plug-in. A fixture that overrides SetUp or TearDown therefore has to call the
// base one.
struct StringEntry {
  UINT id;
  const char* english;
  const char* japanese;
};

inline constexpr StringEntry kPluginStrings[] = {
#include "host/res/strings_plugins.inc"
};

class PluginStrings : public pelmor::ui::ResourceModule {
 public:
  // The first entry with the id wins, and an unknown id gives nullopt, not an empty text. Any
  // language but Japanese gets the English string.
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    for (const StringEntry& e : kPluginStrings) {
      if (e.id == id) return std::string(language == pelmor::ui::UiLanguage::Japanese ? e.japanese : e.english);
    }
    return std::nullopt;
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
};

inline std::string TestFolder() { return APP_PLUGINS_TEST_FOLDER; }
inline std::string TestModule(const char* name) { return TestFolder() + "/lib" + std::string(name) + ".so"; }

// Whether the module at path is loaded in this process (without loading it).
inline bool IsLoaded(const std::string& path) {
  // A handle is given only if the module is already loaded, but it still counts as a reference. It
  // is closed again below, or the question itself would keep the module in the process.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);
  return true;
}

// Installs the strings and captures every message; empties the registries before and after.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousModule_ = pelmor::ui::SetResourceModule(&strings_);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    // The sink captures this fixture, so TearDown has to put the previous one back before the
    // fixture is gone.
    previousSink_ = pelmor::app::SetPluginMessageSink([this](const std::string& text) { messages.push_back(text); });
    ClearPlugInRegistries();
  }
  void TearDown() override {
    // Done while the sink and the strings are still installed, so a message raised by the release
    // would still be captured.
    ClearPlugInRegistries();
    pelmor::app::SetPluginMessageSink(previousSink_);
    pelmor::ui::SetResourceModule(previousModule_);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  }

  static ComPtr<IPlugInLoader> Load(const std::string& folder, std::vector<const char*> excluded = {}) {
    IPlugInLoader* raw = nullptr;
    // With nothing excluded both ends are null, which makes an empty range.
    const char* const* begin = excluded.empty() ? nullptr : excluded.data();
    const char* const* end = excluded.empty() ? nullptr : excluded.data() + excluded.size();
    EXPECT_TRUE(CreatePlugInLoader(folder.c_str(), begin, end, &raw));
    return ComPtr<IPlugInLoader>::Attach(raw);
  }

  std::vector<std::string> messages;

 private:
  PluginStrings strings_;
  const pelmor::ui::ResourceModule* previousModule_ = nullptr;
  pelmor::app::PluginMessageSink previousSink_;
};

// Registers every family of the test folder and hands out the simulated plug-ins' controls.
class LogDeviceTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ComPtr<IPlugInLoader> loader = Load(TestFolder());
    // The loader is a local and is released when SetUp ends; the plug-ins stay reachable through
    // the registry and the controls.
    RegisterPlugInFamilies(loader.Get(), false, [](const auto&) { return true; });
    for (const auto& plugin : GetLogDevicePlugins()) {
      ComPtr<testplugins::ISimLogDeviceControl> control;
      ASSERT_EQ(plugin->QueryInterface(control.ReleaseAndGetAddressOf()), S_OK);
      // A module can outlive one test, so units left in it are removed before the next one uses
      // it.
      control->RemoveAllUnits();
      controls.push_back(control);
    }
    ASSERT_EQ(controls.size(), 2u);
    // Tests pick a control by its index, so the order A, then B is made certain here.
    ASSERT_STREQ(controls[0]->ModuleName(), "A");
    ASSERT_STREQ(controls[1]->ModuleName(), "B");
  }
  void TearDown() override {
    for (const auto& c : controls) c->RemoveAllUnits();
    // The controls are references to objects inside the plug-ins, so they are dropped before the
    // base fixture clears the registries.
    controls.clear();
    PluginTest::TearDown();
  }

  std::vector<ComPtr<testplugins::ISimLogDeviceControl>> controls;  // modules A and B
};

}  // namespace apptest
