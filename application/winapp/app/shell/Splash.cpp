#include "application/winapp/app/shell/Splash.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>

#include "application/winapp/foundation/ui/FileVersionInfo.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/resources.h"

namespace {
constexpr int kSplashTimerId = 5;
}

CSplashWnd::CSplashWnd(int width, int height, int minimumMs, Painter painter)
    : width_(width), height_(height), minimumMs_(minimumMs), painter_(std::move(painter)) {}

CSplashWnd::~CSplashWnd() { HideSplash(); }

bool CSplashWnd::ShowSplash(const std::string& picturePath) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxInitAllImageHandlers();
  wxImage image;
  {
    wxLogNull quiet;  // a missing picture only means there is no splash
    if (!image.LoadFile(wxString::FromUTF8(picturePath))) return false;
  }
  picture_ = wxBitmap(image);
  if (width_ <= 0 && height_ <= 0) {
    width_ = image.GetWidth();
    height_ = image.GetHeight();
  }
  window_ = new wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                        wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR | wxBORDER_SIMPLE);
  window_->SetClientSize(width_, height_);
  window_->Centre(wxBOTH);
  window_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(window_);
    if (firstPaint_) {
      firstPaint_ = false;
      timer_.StartOnce(minimumMs_);
    }
    dc.DrawBitmap(picture_, 0, 0);
    if (painter_) painter_(dc);
  });
  timer_.SetOwner(window_, kSplashTimerId);
  window_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    minimumPassed_ = true;
    if (window_) window_->Hide();
  }, kSplashTimerId);
  shownAt_ = std::chrono::steady_clock::now();
  window_->Show();
  window_->Update();
  return true;
}

bool CSplashWnd::PumpMessages() {
  if (wxTheApp) wxTheApp->Yield(true);
  // Without a paint (no compositor yet) the minimum time counts from showing.
  if (!minimumPassed_ && std::chrono::steady_clock::now() - shownAt_ >= std::chrono::milliseconds(minimumMs_))
    minimumPassed_ = true;
  return minimumPassed_;
}

void CSplashWnd::AttachToFrame(wxWindow* frame) {
  // A top-level window cannot become a child on this toolkit; it stays where it is, above the frame.
  if (window_ && frame) window_->Raise();
}

void CSplashWnd::HideSplash() {
  timer_.Stop();
  if (window_) {
    // Destroying a top-level window only queues it while no other one is shown: hidden now, it
    // never stays drawn over the main window until the queue is worked off.
    window_->Hide();
    window_->Destroy();
    window_ = nullptr;
  }
  picture_ = wxNullBitmap;
}

wxSize CSplashWnd::ClientSize() const { return window_ ? window_->GetClientSize() : wxSize(0, 0); }

void PaintSplashText(wxDC& dc, int edition) {
  if (edition != 0) return;
  const wxFont previous = dc.GetFont();
  wxFont font(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE));
  dc.SetTextForeground(*wxWHITE);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  int y = 395;
  auto line = [&](const std::string& text, const wxFont& f) {
    dc.SetFont(f);
    const wxString t = wxString::FromUTF8(text);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(t, &w, &h);
    y -= h * 3 / 2;
    dc.DrawText(t, (640 - w) / 2, y);
  };
  line(pelmor::ui::LoadResourceString(res::IDS_SPLASH_NOTICE), font);
  std::string version = GetAppVersionString(edition);
  version = version.substr(0, version.find('\0'));
  line(FormatResourceString(res::IDS_VERSION, version.c_str()), font);
  wxFont bold = font;
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  line(pelmor::ui::LoadResourceString(res::IDS_APP_TITLE), bold);
  dc.SetFont(previous);
}
