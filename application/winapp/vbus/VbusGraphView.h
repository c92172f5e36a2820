// The graph half of a VBUS log's frame: voltage (red), current (green) and power (blue) over time
// on a black plot with their axes and a time ruler, the properties panel at the top-left corner
// and a horizontal scroll bar over the whole capture. It follows the newest samples during a
// capture, zooms over twelve levels and switches the current and power axes between six ranges.
#pragma once

#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>

#include "application/winapp/vbus/VbusGraphData.h"
#include "application/winapp/vbus/graph/GraphKit.h"

class CVbusLogDoc;
class DlgVbusProps;
class KtGraphWndBody;
class wxScrollBar;
class wxScrollEvent;

class CVbusGraphView : public wxWindow {
 public:
  // Gap between the panel and the graph; the graph's margins.
  static constexpr int kPanelGap = 5;

  // What makes the panel and the graph window of every new view; an empty member stands for
  // the real one. Tests put in one that fails to see how a view without its parts ends.
  struct PartMakers {
    std::function<DlgVbusProps*(wxWindow* parent)> panel;
    std::function<KtGraphWnd*(wxWindow* parent)> graph;
  };
  static void SetPartMakers(PartMakers makers);

  CVbusGraphView(wxWindow* parent, CVbusLogDoc* doc);
  // False when the panel or the graph window could not be made.
  bool IsOk() const { return props_ && graph_; }
  // The height the view wants: the panel's plus the scroll bar's.
  int WantedHeight() const;

  void OnInitialUpdate();
  // The document's update hints (1 follow, 2 refresh, 3 freeze, 4 thaw; 0 after opening).
  void OnUpdate(int hint);
  // A scroll request (VbusScrollCode) with the thumb's track position.
  void OnHScroll(int code, int trackPos);
  // A notice of the properties panel.
  void OnPropChanged(int code, long lParam);
  // Hands the traces of the X scale's range to the sequences (points, or column envelopes when
  // there are more than four samples per pixel column).
  void RefreshSeries();

  // The tip's time text of t seconds (string 261).
  static std::string FormatTime(double t);

  // State, for the frame and tests.
  KtScale* XScale() const { return xScale_; }
  KtScale* CurrentScale() const { return series_[1].scale; }
  KtScale* PowerScale() const { return series_[2].scale; }
  KtGraphWndBody* Graph() const;
  DlgVbusProps* Props() const { return props_; }
  wxScrollBar* ScrollBar() const { return bar_; }
  bool Following() const { return follow_; }
  bool Frozen() const { return frozen_; }
  int ZoomLevel() const { return zoomLevel_; }
  double Duration() const { return duration_; }
  bool Shown(int series) const { return series_[series].shown; }
  // Whether the traces hold column envelopes (else points).
  bool DrawsEnvelope() const { return envelope_; }
  wxRect GraphRect() const;

 private:
  struct SeriesGroup {
    bool shown = true;
    KtGraphSequence* sequence = nullptr;
    KtGraphRule* rule = nullptr;
    KtGraphLabel* label = nullptr;
    KtScale* scale = nullptr;
  };

  bool CreateGraph();
  void OnDataChanged();
  void UpdateScrollBar();
  void KeepZoomCentre();
  void PlaceChildren();
  void OnSize(wxSizeEvent& event);
  void OnScroll(wxScrollEvent& event);
  void SetXRange(double t0, double t1);

  CVbusLogDoc* doc_;
  int zoomLevel_ = 0;
  double zoomCentre_ = 0;
  double baseSpan_ = 0;
  double duration_ = 0;
  bool follow_ = false;
  DlgVbusProps* props_ = nullptr;
  KtGraphWnd* graph_ = nullptr;
  wxScrollBar* bar_ = nullptr;
  double cachedStart_ = 0;
  double cachedEnd_ = 0;
  bool envelope_ = false;
  struct EnvelopeKey {
    double t0 = 0, t1 = 0;
    int p0 = 0, p1 = 0;
    std::uint64_t count = 0;
    bool operator==(const EnvelopeKey&) const = default;
  } envelopeKey_;
  // The samples behind the column envelopes while there are at most this many per column.
  static constexpr std::uint64_t kWindowSamplesPerColumn = 512;
  VbusSampleWindow window_;
  KtScale* xScale_ = nullptr;
  SeriesGroup series_[3];
  bool frozen_ = false;
};
