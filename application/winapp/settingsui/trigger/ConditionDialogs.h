// The five condition dialogs of a trigger set, child panels shown under the tabs of the set's
// page: packet, error, bus state, external input and VBUS.
#pragma once

#include <wx/panel.h>

#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "application/winapp/search/ui/DataConverters.h"
#include "application/winapp/settings/TriggerType.h"
#include "application/winapp/settingsui/PropertyPages.h"
#include "application/winapp/settingsui/trigger/TriggerPageModels.h"

class wxCheckBox;
class wxSpinButton;
class wxTextCtrl;
class RangeCtrl;
class RangeCtrlEvent;
namespace search::ui {
class CDlgFTCriteria;
}

// The base: the set node and its change notifier, and the hook through which the page tells the
// dialog which device is selected.
class CDialogLx : public wxPanel {
 public:
  // One check box of a dialog that is a column of them, and the set's leaf it stands for.
  struct CheckLeaf {
    int id;
    UINT text;
    std::size_t leaf;
  };

  CDialogLx(wxWindow* parent, UINT captionId, const ComPtr<trigger_ui::TriggerSet>& set,
            const ComPtr<IChangeNotify>& notify);
  // Adapts the dialog to the selected device; `shown` tells whether it is the shown dialog.
  virtual bool OnPortChanged(IGetPortDescription* port, bool shown) = 0;
  // Data exchange with the set node; false when a value was refused.
  virtual bool Exchange(bool save) = 0;
  // The dialog's caption: the text of its tab.
  wxString Caption() const { return caption_; }
  // Called when the user enters a value of the condition (the page then makes the set use it).
  void SetEditHook(std::function<void()> hook) { edited_ = std::move(hook); }

 protected:
  void Notify();
  void Edited() {
    if (edited_) edited_();
  }
  void SaveAndNotify();
  // Lays the boxes out in a column; each click is a change.
  void AddCheckColumn(const CheckLeaf* boxes, std::size_t count);
  // Exchanges the boxes with their leaves (1 checked, 0 not).
  void ExchangeChecks(const CheckLeaf* boxes, std::size_t count, bool save);

  ComPtr<trigger_ui::TriggerSet> set_;
  ComPtr<IChangeNotify> notify_;
  wxString caption_;
  std::function<void()> edited_;
};

class DlgPacketTrigger : public CDialogLx {
 public:
  DlgPacketTrigger(wxWindow* parent, const ComPtr<trigger_ui::TriggerSet>& set, const ComPtr<IChangeNotify>& notify,
                   const ComPtr<IGetPortDescription>& port);
  ~DlgPacketTrigger() override;
  bool OnPortChanged(IGetPortDescription* port, bool shown) override;
  bool Exchange(bool save) override;
  trigger_ui::TriggerPattern& Pattern() { return pattern_; }

 private:
  void EnablePattern();
  ComPtr<IGetPortDescription> port_;
  trigger_ui::TriggerPattern pattern_;
  search::ui::DataPatternCriteria criteria_;
  search::ui::CDlgFTCriteria* editor_ = nullptr;
  bool loading_ = false;
};

class DlgErrorTrigger : public CDialogLx {
 public:
  DlgErrorTrigger(wxWindow* parent, const ComPtr<trigger_ui::TriggerSet>& set, const ComPtr<IChangeNotify>& notify);
  bool OnPortChanged(IGetPortDescription* port, bool shown) override;
  bool Exchange(bool save) override;
};

class DlgBusStateTrigger : public CDialogLx {
 public:
  DlgBusStateTrigger(wxWindow* parent, const ComPtr<trigger_ui::TriggerSet>& set, const ComPtr<IChangeNotify>& notify);
  bool OnPortChanged(IGetPortDescription*, bool) override { return true; }
  bool Exchange(bool save) override;
};

class DlgExternalTrigger : public CDialogLx {
 public:
  DlgExternalTrigger(wxWindow* parent, const ComPtr<trigger_ui::TriggerSet>& set, const ComPtr<IChangeNotify>& notify,
                     const ComPtr<IGetPortDescription>& port, const ComPtr<ITriggerType>& inputs);
  bool OnPortChanged(IGetPortDescription* port, bool shown) override;
  bool Exchange(bool save) override;

 private:
  void AdaptPairs();
  void OnPaint(wxPaintEvent&);
  ComPtr<IGetPortDescription> port_;
  ComPtr<ITriggerType> inputs_;
  std::array<wxWindow*, 8> rows_{};
};

class DlgVBusTrigger : public CDialogLx {
 public:
  DlgVBusTrigger(wxWindow* parent, const ComPtr<IGetPortDescription>& port,
                 const ComPtr<TotalSetting::LogOpSetting>& logOp, const ComPtr<trigger_ui::TriggerSet>& set,
                 const ComPtr<IChangeNotify>& notify);
  bool OnPortChanged(IGetPortDescription* port, bool shown) override;
  bool Exchange(bool save) override;
  const trigger_ui::VbusBoundsModel& Model() const { return model_; }
  // The user's actions, as the controls run them.
  void TypeChar(int bound, char c);
  // Leaving an edit normalises its value; a changed value is checked once the focus has moved.
  void FocusLost(int bound);
  // Runs the permission check of the changed values; false when refused.
  bool CommitTyped();
  void OnSlider(RangeCtrlEvent& event);
  // The permission check before a change (the mixed-capture question).
  bool Permission();

 private:
  void Mirror();
  ComPtr<IGetPortDescription> port_;
  ComPtr<TotalSetting::LogOpSetting> logOp_;
  trigger_ui::VbusBoundsModel model_;
  std::array<wxTextCtrl*, 4> edits_{};
  std::array<wxSpinButton*, 4> spins_{};
  std::array<RangeCtrl*, 2> sliders_{};
  wxFont labelFont_;
  bool askMixed_ = false;
  bool mirroring_ = false;
  bool asking_ = false;  // the mixed-capture question is up
  bool asked_ = false;   // it was up since the last key
  // Where the caret goes when the field of a bound has the focus again after the question.
  std::optional<std::pair<int, long>> caretBack_;
};
