// The real-time filter page: one named filter set.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "application/winapp/devicemodel/AddrEndpCriteria.h"
#include "application/winapp/mainwnd/AddrEndpDetailDialog.h"
#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/settingsui/PageBase.h"

namespace {

// Null means that the real grid dialog runs.
bool (*g_detailRunner)(wxWindow*, AddrEndpBitmap*) = nullptr;

// Answers true only when the selection was accepted; with the real dialog, a cancel leaves
// `bitmap` as the caller passed it.
bool RunDetail(wxWindow* parent, AddrEndpBitmap* bitmap) {
  if (g_detailRunner) return g_detailRunner(parent, bitmap);
  DlgAddrEndpDetailSetting dialog(*bitmap, parent);
  if (dialog.ShowModal() != wxID_OK) return false;
  *bitmap = dialog.Bitmap();
  return true;
}

// Shows the set's address/endpoint bitmap as two texts and its other options as check boxes.
// Loading turns the bitmap into texts and saving turns them back, while the detail button edits
// the bitmap itself. A change by the user is reported at once through the notifier, but typed
// texts and ticked boxes reach the set only with a saving exchange.
class RtFilterPage : public NamedSetPage<ILogPropertyPageControl4RtFilter> {
 public:
  static constexpr int kSof = 1135, kAddress = 1137, kEndpoint = 1138, kDetail = 1154, kInNak = 1155,
                       kOutNak = 1156, kSetupNak = 1157, kPing = 1158;
  using Set = TotalSetting::RTFilter::Setting;
  // Bundles what Setup needs, because the creator passes a single setup value.
  struct Args {
    ComPtr<IGetPortDescription> port;
    ComPtr<IChangeNotify> notify;
    ComPtr<Set> set;
  };

  bool Setup(const Args& a) {
    port_ = a.port;
    notify_ = a.notify;
    set_ = a.set;
    // The set is required, since the exchange and the naming calls use it without a test. The port
    // and the notifier may be null and are tested before use.
    return set_ != nullptr;
  }

  // Answers false once the page has no window, as there are no controls to read or fill.
  bool UpdateData(bool save) override { return Panel() && Exchange(save); }

 protected:
  XmlNamedNodeBase* NamedSet() const override { return set_.Get(); }
  void Build(wxPanel* p) override {
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(new wxCheckBox(p, kSof, ResourceWxText(63135)), 0, wxALL, 8);
    auto* grid = new wxFlexGridSizer(3, 4, 6);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(p, wxID_ANY, ResourceWxText(63136)), 0, wxALIGN_CENTER_VERTICAL);
    auto* address = KeepOneLine(new wxTextCtrl(p, kAddress, "", wxDefaultPosition, wxSize(200, -1)));
    address->SetToolTip(ResourceWxText(62786));
    grid->Add(address, 1, wxEXPAND);
    grid->Add(new wxButton(p, kDetail, ResourceWxText(63138)));
    grid->Add(new wxStaticText(p, wxID_ANY, ResourceWxText(63137)), 0, wxALIGN_CENTER_VERTICAL);
    auto* endpoint = KeepOneLine(new wxTextCtrl(p, kEndpoint, "", wxDefaultPosition, wxSize(200, -1)));
    endpoint->SetToolTip(ResourceWxText(62787));
    grid->Add(endpoint, 1, wxEXPAND);
    s->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    const std::pair<int, UINT> checks[] = {{kInNak, 63139}, {kOutNak, 63140}, {kSetupNak, 63141}, {kPing, 63142}};
    for (auto [id, text] : checks) s->Add(new wxCheckBox(p, id, ResourceWxText(text)), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    p->SetSizer(s);
    // Once the user types, the texts are the selection and the next save must parse them, even if
    // loading had marked them as not valid. Loading itself doesn't come through here, because
    // SetText sends no text event.
    auto changed = [this](wxCommandEvent& e) {
      textsValid_ = true;
      Notify();
      e.Skip();  // the one-line check of the field runs too
    };
    address->Bind(wxEVT_TEXT, changed);
    endpoint->Bind(wxEVT_TEXT, changed);
    // The boxes only report: their flags are stored apart from the bitmap, so textsValid_ stays as
    // it is.
    for (int id : {kSof, kInNak, kOutNak, kSetupNak, kPing})
      p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Notify(); }, id);
    p->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDetail(); }, kDetail);
  }

  bool Exchange(bool save) override {
    wxWindow* p = Panel();
    const std::pair<int, std::size_t> flags[] = {{kInNak, Set::DontCaptureInNak},
                                                 {kOutNak, Set::DontCaptureOutNak},
                                                 {kSetupNak, Set::DontCaptureSetupNak},
                                                 {kPing, Set::DontCapturePing}};
    if (!save) {
      SetCheck(p, kSof, set_->GetInt(Set::DontCaptureSOF) != 0);
      AddrEndpBitmap bitmap;
      ReadFilterBitmap(*set_, &bitmap);
      AddrEndpCriteria criteria(bitmap);
      std::string address, endpoint;
      // When GetTexts fails, the texts don't stand for the stored bitmap. The flag then keeps a
      // later save from overwriting that bitmap with them.
      textsValid_ = criteria.GetTexts(&address, &endpoint);
      SetText(p, kAddress, address);
      SetText(p, kEndpoint, endpoint);
      for (auto [id, leaf] : flags) SetCheck(p, id, set_->GetInt(leaf) != 0);
      return true;
    }
    set_->SetInt(Set::DontCaptureSOF, GetCheck(p, kSof) ? 1 : 0);
    // Skipped while the loaded texts are not valid and nobody has typed: the bitmap in the set
    // stays, and the flags are still saved.
    if (textsValid_) {
      AddrEndpCriteria criteria;
      // Refused texts end the save before the bitmap and the four flags below are written; the
      // focus is set first, so that the user returns to the address field after the message.
      if (!criteria.SetTexts(GetText(p, kAddress), GetText(p, kEndpoint))) {
        if (wxWindow* w = Item(kAddress)) w->SetFocus();
        PageMessage(p, wxOK | wxICON_WARNING, kIdsBadText);
        return false;
      }
      AddrEndpBitmap bitmap;
      criteria.GetBitmap(&bitmap);
      WriteFilterBitmap(*set_, bitmap);
    }
    for (auto [id, leaf] : flags) set_->SetInt(leaf, GetCheck(p, id) ? 1 : 0);
    return true;
  }

  // Runs before each showing and asks for the device anew, because the selection may have changed
  // and the entry is valid only until the port page fills its list again. Without a device the
  // whole panel is disabled.
  void OnShowPage() override {
    const PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
    const int ping[] = {kPing}, sof[] = {kSof};
    // Bit 2 of the option bits decides: 6 & 4 is 4 and shows the box, 3 & 4 is 0 and hides it.
    // Exchange doesn't look at visibility, so a hidden box still carries its stored flag through a
    // save.
    ShowDlgItems(Panel(), ping, e && (e->caps.optionBits & 4), false);
    ShowDlgItems(Panel(), sof, e && e->caps.bytes7to8[0], false);
    Panel()->Enable(e && e->caps.captureFilter);
  }

 private:
  static constexpr UINT kIdsBadText = 62798;

  void Notify() {
    if (notify_) notify_->Notify();
  }

  void OnDetail() {
    // Stores the fields first, so that the grid opens on what the user has typed and not on the
    // last loaded selection. A cancel in the grid doesn't take this save back.
    Exchange(true);
    AddrEndpBitmap bitmap;
    ReadFilterBitmap(*set_, &bitmap);
    if (!RunDetail(Panel(), &bitmap)) return;
    WriteFilterBitmap(*set_, bitmap);
    // Reloads the texts from the new bitmap and decides textsValid_ again. This sends no text
    // event, hence the explicit Notify after it.
    Exchange(false);
    Notify();
  }

  ComPtr<IGetPortDescription> port_;
  ComPtr<IChangeNotify> notify_;
  ComPtr<Set> set_;
  // True while the two texts stand for the selection; false only from a load that could not
  // express the bitmap until the next typing or a load that can.
  bool textsValid_ = true;
};

}  // namespace

void SetFilterDetailRunner(bool (*runner)(wxWindow* parent, AddrEndpBitmap* bitmap)) { g_detailRunner = runner; }

bool CreateRTFilterSettingPage(ILogPropertyPageControl4RtFilter** out, wxWindow** wnd, UINT templateId,
                               wxWindow* parent, const ComPtr<IGetPortDescription>& port,
                               const ComPtr<IChangeNotify>& notify,
                               const ComPtr<TotalSetting::RTFilter::Setting>& set) {
  // The page builds its controls in code, so the id serves only as a check that the caller means
  // this page.
  if (templateId != kTemplateRtFilterPage) return false;
  wxWindow* w = nullptr;
  if (!WndImplWithRCObjectEx<RtFilterPage, RtFilterPage::Args>::Create(out, &w, parent,
                                                                       RtFilterPage::Args{port, notify, set}))
    return false;
  // The window is optional for the caller; it is handed out only after the page was made.
  if (wnd) *wnd = w;
  return true;
}
