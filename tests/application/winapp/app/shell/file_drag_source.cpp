// A file manager's drag in small: a window that drags the files named on its command line to a
// point of the screen, as a user would with the mouse. The real pointer is moved and pressed
// with xdotool (the toolkit's drag follows only the pointer itself); the button is let go once
// the window under the pointer has accepted the drag, or after the pointer has hovered over the
// target for a while (three seconds, times PELMOR_STEP_SCALE as the runs' steps are: the toolkit
// here does not report the target's answer to the source, and the target answers while the
// pointer moves over it). Prints "copy" when the drop was taken, else "none", and ends with 0
// when it was taken.
//
// usage: file_drag_source X Y FILE...
#include <wx/app.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Pointer(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

std::string MoveTo(const wxPoint& p) { return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y); }

// Tells the source whether the window under the pointer takes the files.
class Source final : public wxDropSource {
 public:
  explicit Source(wxWindow* window) : wxDropSource(window) {}
  bool GiveFeedback(wxDragResult effect) override {
    if (effect == wxDragCopy || effect == wxDragMove) accepted = true;
    return false;
  }
  bool accepted = false;
};

class DragApp final : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 4) return false;
    target_ = wxPoint(wxAtoi(argv[1]), wxAtoi(argv[2]));
    for (int i = 3; i < argc; ++i) files_.AddFile(argv[i]);
    frame_ = new wxFrame(nullptr, wxID_ANY, "file drag source", wxPoint(0, 0), wxSize(160, 120));
    frame_->Bind(wxEVT_MOTION, &DragApp::OnMotion, this);
    frame_->Show();
    start_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Press(); });
    start_.StartOnce(500);
    mover_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Move(); });
    return true;
  }
  int OnExit() override {
    std::printf("%s\n", result_ == wxDragCopy ? "copy" : "none");
    std::fflush(stdout);
    return 0;
  }
  int OnRun() override {
    wxApp::OnRun();
    return result_ == wxDragCopy ? 0 : 1;
  }

 private:
  // Press on the window and move a little: the drag starts from that motion.
  void Press() {
    const wxPoint middle = frame_->ClientToScreen(wxPoint(80, 60));
    Pointer(MoveTo(middle));
    Pointer("mousedown 1");
    Pointer(MoveTo(middle + wxPoint(12, 12)));
    // The motion may come before the button on a busy machine: asked again until the drag runs.
    if (!dragging_ && ++presses_ < 20) start_.StartOnce(500);
  }

  void OnMotion(wxMouseEvent& e) {
    if (dragging_ || !e.LeftIsDown()) return;
    dragging_ = true;
    wxFileDataObject* data = new wxFileDataObject;
    for (const wxString& f : files_.GetFilenames()) data->AddFile(f);
    Source source(frame_);
    source.SetData(*data);
    source_ = &source;
    const char* scale = std::getenv("PELMOR_STEP_SCALE");
    const int factor = scale && std::atoi(scale) > 0 ? std::atoi(scale) : 1;
    until_ = std::chrono::steady_clock::now() + std::chrono::seconds(3 * factor);
    mover_.StartOnce(50);
    result_ = source.DoDragDrop(wxDrag_CopyOnly);
    source_ = nullptr;
    mover_.Stop();
    delete data;
    frame_->Close();
  }

  // Each move is timed from the end of the one before (a slow move on a loaded machine would
  // otherwise keep the toolkit from handing the motion over); a little jitter keeps the target
  // asked.
  void Move() {
    if (!source_) return;
    if (!source_->accepted && std::chrono::steady_clock::now() < until_) {
      Pointer(MoveTo(target_ + wxPoint(moves_ % 5, moves_ % 3)));
      ++moves_;
      mover_.StartOnce(50);
      return;
    }
    Pointer("mouseup 1");
  }

  wxPoint target_;
  wxFileDataObject files_;
  wxFrame* frame_ = nullptr;
  wxTimer start_, mover_;
  Source* source_ = nullptr;
  bool dragging_ = false;
  int presses_ = 0, moves_ = 0;
  std::chrono::steady_clock::time_point until_;
  wxDragResult result_ = wxDragNone;
};

}  // namespace

wxIMPLEMENT_APP(DragApp);
