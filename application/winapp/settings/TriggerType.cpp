/*
 * Keeps eight line values in memory in front of a CommonSetting node. Setup picks the first leaf
 * of a group and Load reads the eight from there; afterwards Get answers from memory while Set
 * updates both sides.
 */
#include "application/winapp/settings/TriggerType.h"

#include <cstdint>

namespace {

using CommonSetting = TotalSetting::Trigger::CommonSetting;

class TriggerTypeBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITriggerType {
 public:
  // Reads the cache only, so a change made directly on the node after Load is not seen here.
  bool Get(int line) override { return values_[line] != 0; }
  bool Set(int line, bool value) override {
    values_[line] = value ? 1 : 0;
    node_->SetInt(first_ + static_cast<std::size_t>(line), static_cast<int>(values_[line]));
    return true;
  }

 protected:
  ~TriggerTypeBase() = default;
  // Without a node creation fails. Otherwise node_ holds a reference, so the node lives as long as
  // the control.
  bool Load(CommonSetting* node, std::size_t first) {
    if (!node) return false;
    node_ = node;
    first_ = first;
    for (int n = 0; n < 8; ++n) values_[n] = static_cast<std::uint32_t>(node_->GetInt(first_ + n));
    return true;
  }

 private:
  std::uint32_t values_[8] = {};
  ComPtr<CommonSetting> node_;
  std::size_t first_ = 0;
};

class TriggerInTypeCtrl : public TriggerTypeBase {
 public:
  bool Setup(CommonSetting* node) { return Load(node, CommonSetting::TriggerInEdge1); }

 protected:
  ~TriggerInTypeCtrl() = default;
};

class TriggerOutTypeCtrl : public TriggerTypeBase {
 public:
  bool Setup(CommonSetting* node) { return Load(node, CommonSetting::TriggerOutPulse1); }

 protected:
  ~TriggerOutTypeCtrl() = default;
};

template <class T>
bool Create(ITriggerType** out, CommonSetting* node) {
  ITriggerType* made = nullptr;
  // A null out is caught before anything is created.
  if (!out || !RCObject2<T, CommonSetting*>::Create(&made, node)) return false;
  *out = made;
  return true;
}

}  // namespace

bool CreateTriggerInTypeCtrl(ITriggerType** out, CommonSetting* node) { return Create<TriggerInTypeCtrl>(out, node); }
bool CreateTriggerOutTypeCtrl(ITriggerType** out, CommonSetting* node) { return Create<TriggerOutTypeCtrl>(out, node); }
