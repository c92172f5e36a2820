/*
 * Shows the voltage, current and power traces of a VBUS log next to its properties panel and
 * scroll bar, and turns panel notices, scroll requests and document hints into changes of one
 * shared X range. CreateGraph builds the scales, axes and sequences once, as soon as the sampling
 * interval and the graph's size are known, and until then the handlers leave the time range alone.
 * After that, a change of range goes through SetXRange, then RefreshSeries reads the matching
 * samples from the document's store and UpdateScrollBar mirrors the range. While the view is
 * frozen no samples are read, so the traces last handed over stay.
 */
#include "application/winapp/vbus/VbusGraphView.h"

#include <wx/scrolbar.h>

#include <algorithm>
#include <cstdio>

#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "application/winapp/vbus/graph/GraphWnd.h"
#include "platform/ui/resources.h"

namespace {

constexpr unsigned kIdsTimeText = 261;
constexpr unsigned kIdsVoltageText = 262;
constexpr unsigned kIdsCurrentText = 263;
constexpr unsigned kIdsPowerText = 264;

// A string-table format, or the fallback while the table has none.
std::string FormatValue(unsigned id, const char* fallback, double value) {
  std::string text = FormatResourceString(id, value);
  if (!text.empty()) return text;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, fallback, value);
  return buffer;
}

// Maps a value to its pixel through a scale held by pointer. A rule given one of these keeps using
// that very scale, so it needs a new one when its scale is replaced.
struct Src2Dst {
  KtScale* scale;
  int operator()(double value) const { return scale->ToPixel(value); }
};

// A pixel position that does not depend on the value, for the coordinate of a rule that stays
// fixed along its axis.
struct Const {
  int value;
  int operator()(double) const { return value; }
};

// Shared by all views and read only in the constructor, so makers set later do not affect a view
// that already exists.
CVbusGraphView::PartMakers g_partMakers;

}  // namespace

void CVbusGraphView::SetPartMakers(PartMakers makers) { g_partMakers = std::move(makers); }

std::string CVbusGraphView::FormatTime(double t) {
  const VbusTimeParts p = SplitVbusTime(t);
  std::string text = FormatResourceString(kIdsTimeText, static_cast<unsigned long long>(p.hours), p.minutes, p.seconds,
                                          p.milliseconds, p.tenths);
  if (!text.empty()) return text;
  char buffer[96];
  // For example, 3725.5 seconds give "1h 02m 05s 500ms 0"; the last figure is tenths of a
  // millisecond.
  std::snprintf(buffer, sizeof buffer, "%lluh %02um %02us %03ums %u", static_cast<unsigned long long>(p.hours), p.minutes,
                p.seconds, p.milliseconds, p.tenths);
  return buffer;
}

CVbusGraphView::CVbusGraphView(wxWindow* parent, CVbusLogDoc* doc)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE), doc_(doc) {
  SetBackgroundColour(*wxWHITE);
  props_ = g_partMakers.panel ? g_partMakers.panel(this) : new DlgVbusProps(this);
  graph_ = g_partMakers.graph ? g_partMakers.graph(this) : CreateGraphWnd(this);
  bar_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
  // Nothing is bound yet at this point, so a half-made view gets no size or scroll events through
  // this class.
  if (!IsOk()) return;  // the frame gives up this view (and closes)
  props_->SetNotify([this](int code, long lParam) { OnPropChanged(code, lParam); });
  // The bottom margin holds the ticks (rows 2 to 7 below the plot area) and a line of time
  // labels under them.
  graph_->SetMargins(95, 3, 3, std::max(15, 7 + graph_->LabelHeight()));
  graph_->SetFont(props_->GetFont());
  Bind(wxEVT_SIZE, &CVbusGraphView::OnSize, this);
  bar_->Bind(wxEVT_SCROLL_TOP, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_BOTTOM, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_LINEUP, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_LINEDOWN, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_PAGEUP, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_PAGEDOWN, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_THUMBTRACK, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_THUMBRELEASE, &CVbusGraphView::OnScroll, this);
  bar_->Bind(wxEVT_SCROLL_CHANGED, &CVbusGraphView::OnScroll, this);
  UpdateScrollBar();
}

KtGraphWndBody* CVbusGraphView::Graph() const { return graph_ ? static_cast<KtGraphWndBody*>(graph_) : nullptr; }

int CVbusGraphView::WantedHeight() const {
  return (props_ ? props_->GetSize().y : 0) + bar_->GetBestSize().y;
}

wxRect CVbusGraphView::GraphRect() const {
  const wxSize client = GetClientSize();
  const int left = (props_ ? props_->GetSize().x : 0) + kPanelGap;
  const int bottom = client.y - bar_->GetBestSize().y;
  // An empty rectangle means there is no room beside the panel or above the bar; PlaceChildren and
  // CreateGraph both test for it before using the size.
  if (left >= client.x || bottom <= 0) return wxRect();
  return wxRect(left, 0, client.x - left, bottom);
}

void CVbusGraphView::PlaceChildren() {
  const wxSize client = GetClientSize();
  const wxSize bar = bar_->GetBestSize();
  // A bar narrower or lower than its buttons cannot be laid out by the toolkit: it waits hidden
  // until the view has room for it.
  const bool barFits = client.x >= bar.x && client.y >= bar.y;
  if (barFits) bar_->SetSize(0, client.y - bar.y, client.x, bar.y);
  bar_->Show(barFits);
  if (client.x > 0 && client.y > 0) {
    props_->SetPosition(wxPoint(0, 0));
    props_->Show();
    const wxRect r = GraphRect();
    if (graph_ && !r.IsEmpty()) graph_->Move(r.x, r.y, r.width, r.height, true);
  } else {
    props_->Hide();
    if (graph_) graph_->Show(kGraphHide);
  }
}

void CVbusGraphView::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (!IsOk()) return;
  // The children must be placed first: CreateGraph compares the graph window's actual width with
  // GraphRect and refuses to start while they differ.
  PlaceChildren();
  // The first usable size creates the graph and loads it. Later sizes only refresh the traces,
  // because the number of pixel columns decides between points and envelopes. If creation is still
  // not possible, RefreshSeries returns at once for want of an X scale.
  if (!xScale_ && CreateGraph()) OnDataChanged();
  else RefreshSeries();
  UpdateScrollBar();
}

void CVbusGraphView::OnInitialUpdate() {
  zoomLevel_ = 0;
  if (props_) props_->SetZoomPos(0);
  if (CreateGraph()) OnDataChanged();
}

void CVbusGraphView::OnUpdate(int hint) {
  // A thaw does not refresh by itself: the next data change does.
  switch (ApplyVbusHint(hint, &follow_, &frozen_)) {
    case VbusHintAction::kFollow:
      // Following takes effect in OnDataChanged, so this hint only prepares the graph; the range
      // moves with the next refresh.
      CreateGraph();
      break;
    case VbusHintAction::kRefresh:
      CreateGraph();
      if (xScale_) OnDataChanged();
      break;
    default:
      break;
  }
}

// Returns true at once when the graph exists, and false without side effects while something it
// needs is absent. That lets the size, initial and update handlers all call it until it succeeds.
bool CVbusGraphView::CreateGraph() {
  if (xScale_) return true;
  if (!graph_ || !doc_) return false;
  VbusStore& store = doc_->Store();
  const SamplingInterval interval = store.Interval();
  if (interval.mantissa == 0 && interval.exponent == 0) return false;
  // The first range follows from the graph's width: wait until the view has its size.
  const wxRect rect = GraphRect();
  if (rect.width <= 0 || rect.height <= 0 || graph_->Window()->GetClientSize().x != rect.width) return false;
  duration_ = interval.MulPeriod(double(store.SampleCount()));
  // The first range gives each sample eight pixels of the graph's width: 800 pixels show 100
  // sampling periods.
  const double range[2] = {0, interval.MulPeriod(GraphRect().width / 8.0)};
  xScale_ = graph_->CreateXScale(range);
  xScale_->SetAuto(true);
  // Centre and span at zoom level 0, from which VbusZoomRange computes the other levels.
  zoomCentre_ = (range[0] + range[1]) / 2;
  baseSpan_ = range[1] - range[0];

  KtGraphRule* time = graph_->CreateRule(3, false);
  time->SetDiscrete(xScale_->GetDiscrete(0))->SetXFunction(Src2Dst{xScale_})->SetYFunction(Const{-2})->SetTickLength(5);
  time->CreateLabel()->SetDiscrete(xScale_->GetDiscrete(8))->SetUnit("s");

  const VbusAxisRange ranges[3] = {kVoltageScaleRange, kCurrentScaleRanges[0], kPowerScaleRanges[0]};
  // Pixel offsets that set the three value axes side by side, 30 pixels apart, within the left
  // margin of 95.
  const int offsets[3] = {-5, -35, -65};
  const char* const units[3] = {"V", "A", "W"};
  const GraphColour colours[3] = {props_->VoltageColour(), props_->CurrentColour(), props_->PowerColour()};
  const GraphTextFunction texts[3] = {
      [](double v) { return FormatValue(kIdsVoltageText, "%.3f V", v); },
      [](double a) { return FormatValue(kIdsCurrentText, "%.1f mA", a * 1000); },
      [](double w) { return FormatValue(kIdsPowerText, "%.3f W", w); }};
  // Index 0 is voltage, 1 current and 2 power. The ranges, colours, traces and NearestVbusPoint
  // use the same order.
  for (int s = 0; s < 3; ++s) {
    SeriesGroup& g = series_[s];
    const double r[2] = {ranges[s].min, ranges[s].max};
    g.scale = graph_->CreateYScale(r);
    g.rule = graph_->CreateRule(0, true);
    g.rule->SetDiscrete(g.scale->GetDiscrete(0))
        ->SetYFunction(Src2Dst{g.scale})
        ->SetXFunction(Const{offsets[s]})
        ->SetXEndFunction(Const{0})
        ->SetColour(colours[s]);
    g.label = g.rule->CreateLabel();
    g.label->SetDiscrete(g.scale->GetDiscrete(0))->SetUnit(units[s]);
    g.sequence = graph_->CreateSequence();
    // The panel can switch a trace off before the graph exists; the flag kept in shown is applied
    // here.
    g.sequence->SetXScale(xScale_)->SetYScale(g.scale)->SetColour(colours[s])->SetVisible(g.shown);
    g.sequence->SetXFormatter(&CVbusGraphView::FormatTime)->SetYFormatter(texts[s]);
  }
  return true;
}

void CVbusGraphView::SetXRange(double t0, double t1) {
  const double r[2] = {t0, t1};
  xScale_->SetRange(r);
}

void CVbusGraphView::OnDataChanged() {
  if (frozen_ || !xScale_) return;
  duration_ = doc_->Store().Interval().MulPeriod(double(doc_->Store().SampleCount()));
  if (follow_) {
    double t0, t1;
    xScale_->GetRange(&t0, &t1);
    const double s = t1 - t0;
    // Puts the end of the capture at the right edge and keeps the span. With a span of 4 s, a
    // capture of 10 s shows 6 to 10 s, while one of 3 s shows 0 to 4 s because the start is held
    // at 0.
    const double start = std::max(0.0, duration_ - s);
    SetXRange(start, start + s);
  }
  RefreshSeries();
  UpdateScrollBar();
  graph_->Invalidate();
}

void CVbusGraphView::RefreshSeries() {
  if (!xScale_ || frozen_) return;
  VbusStore& store = doc_->Store();
  const SamplingInterval interval = store.Interval();
  xScale_->ToPixel(0);  // an auto-mode scale settles its range for the current plot width first
  double t0, t1;
  xScale_->GetRange(&t0, &t1);
  const std::uint64_t count = store.SampleCount();
  // Converts times to sample numbers, with b as the exclusive end. If t0 and t1 lie at 12.7 and
  // 20.3 periods, first is 12 and last is 21, so samples 12 to 20 are read, including the one just
  // before the left edge.
  const double a = interval.DivPeriod(t0), b = interval.DivPeriod(t1) + 1;
  // Converting a negative double, or one beyond 64 bits, to an unsigned integer is undefined in
  // C++, so both ends are clamped before the cast.
  const std::uint64_t first = a > 0 ? (a < 1.8e19 ? std::uint64_t(a) : UINT64_MAX) : 0;
  std::uint64_t last = b > 0 ? (b < 1.8e19 ? std::uint64_t(b) : UINT64_MAX) : 0;
  last = std::min(last, count);
  int p0, p1;
  xScale_->GetPixelRange(&p0, &p1);
  VbusTraces traces;
  // Both end pixels count and the pixel range may run either way, hence the absolute difference
  // plus one. With 800 columns, envelopes start above 3200 samples.
  if (VbusUseEnvelope(first, last, std::abs(p1 - p0) + 1)) {
    // Denser than four samples per column: one envelope per column, never every sample.
    const EnvelopeKey key{t0, t1, p0, p1, count};
    // Columns fit only the exact range, pixel span and sample count they were built for, so any
    // difference rebuilds them; points are reused more freely below.
    if (envelope_ && key == envelopeKey_) return;
    // With 800 columns the limit is 409600 samples. Beyond it the window's memory is released and
    // the columns are read from the store instead.
    if (last - first <= kWindowSamplesPerColumn * std::uint64_t(std::abs(p1 - p0) + 1)) {
      // Up to a few hundred samples per column (every zoom level): kept in memory, so that a
      // followed capture reads only its new samples.
      window_.Update(store, first, last);
      ReadVbusWindowColumns(window_, interval, first, last, *xScale_, &traces);
    } else {
      window_.Clear();
      ReadVbusColumns(store, first, last, *xScale_, &traces);
    }
    for (int s = 0; s < 3; ++s) {
      // Columns hold no single samples, so the nearest one is looked up in the store on request.
      // The sample range is captured by value and stays that of these columns, but the view itself
      // must outlive the callback.
      series_[s].sequence->SetColumns(std::move(traces.envelope[s]), [this, first, last, s](double t, GraphPoint* p) {
        return NearestVbusPoint(doc_->Store(), first, last, t, s, p);
      });
    }
    envelope_ = true;
    envelopeKey_ = key;
    return;
  }
  // Points already loaded serve any range inside theirs, so zooming in reads nothing. After
  // envelopes they must be read again, since the sequences then hold columns.
  if (!envelope_ && cachedStart_ <= t0 && cachedEnd_ >= t1) return;
  window_.Clear();
  ReadVbusPoints(store, first, last, &traces);
  for (int s = 0; s < 3; ++s) {
    const auto& points = traces.points[s];
    series_[s].sequence->SetData(points.data(), points.data() + points.size());
  }
  envelope_ = false;
  cachedStart_ = t0;
  // The end comes from the samples read, not from t1. If t1 lies at 20.3 periods but only 15
  // samples exist, the cache ends at 15 periods, fails the test above and is read again on the
  // next call, which picks up new samples.
  cachedEnd_ = interval.MulPeriod(double(last));
}

void CVbusGraphView::UpdateScrollBar() {
  double t0 = 0, t1 = 0;
  if (xScale_) xScale_->GetRange(&t0, &t1);
  const VbusScrollInfo info = MakeVbusScrollInfo(xScale_ != nullptr, duration_, t0, t1);
  // A page larger than the maximum is how MakeVbusScrollInfo says that no bar is needed; the bar
  // is then disabled with a thumb that fills it.
  const bool usable = info.page <= info.max;
  bar_->Enable(usable && info.max > 0);
  if (usable) bar_->SetScrollbar(info.pos, std::max(info.page, 1), info.max, std::max(info.page, 1));
  else bar_->SetScrollbar(0, 1, 1, 1);
}

void CVbusGraphView::KeepZoomCentre() {
  double t0, t1;
  xScale_->GetRange(&t0, &t1);
  zoomCentre_ = (t0 + t1) / 2;
  // Divides the shown span by 2^zoomLevel_, the inverse of VbusZoomRange: 8 s at level 3 give a
  // base span of 1 s. The next zoom step then starts from the range scrolled to.
  baseSpan_ = std::ldexp(t1 - t0, -zoomLevel_);
}

void CVbusGraphView::OnScroll(wxScrollEvent& event) {
  const wxEventType type = event.GetEventType();
  // wxEVT_SCROLL_CHANGED matches none of the tests below and is passed on as the end of scrolling.
  int code = kVbusEndScroll;
  if (type == wxEVT_SCROLL_LINEUP) code = kVbusLineLeft;
  else if (type == wxEVT_SCROLL_LINEDOWN) code = kVbusLineRight;
  else if (type == wxEVT_SCROLL_PAGEUP) code = kVbusPageLeft;
  else if (type == wxEVT_SCROLL_PAGEDOWN) code = kVbusPageRight;
  else if (type == wxEVT_SCROLL_THUMBTRACK) code = kVbusThumbTrack;
  else if (type == wxEVT_SCROLL_THUMBRELEASE) code = kVbusThumbPosition;
  else if (type == wxEVT_SCROLL_TOP) code = kVbusLeft;
  else if (type == wxEVT_SCROLL_BOTTOM) code = kVbusRight;
  OnHScroll(code, event.GetPosition());
}

void CVbusGraphView::OnHScroll(int code, int trackPos) {
  if (!xScale_) return;  // no graph yet: the bar is not in use
  double t0, t1;
  xScale_->GetRange(&t0, &t1);
  // Besides returning the shift, this updates follow_, which decides whether the next data change
  // moves the range to the newest samples.
  const double d = VbusScrollShift(code, trackPos, bar_->GetRange(), t0, t1, duration_, &follow_);
  if (d != 0) {
    SetXRange(t0 + d, t1 + d);
    graph_->Invalidate();
    UpdateScrollBar();
    RefreshSeries();
    KeepZoomCentre();
  } else if (code != kVbusThumbTrack) {
    UpdateScrollBar();  // the bar may have moved its thumb itself
  }
}

void CVbusGraphView::OnPropChanged(int code, long lParam) {
  if (!graph_) return;
  switch (code) {
    case 1: {
      // The bits are not in series order: a value of 5 shows current and power and hides voltage.
      const bool bits[3] = {(lParam & 2) != 0, (lParam & 4) != 0, (lParam & 1) != 0};  // voltage, current, power
      bool changed = false;
      for (int s = 0; s < 3; ++s) {
        if (bits[s] == series_[s].shown) continue;
        series_[s].shown = bits[s];
        if (series_[s].sequence) series_[s].sequence->SetVisible(bits[s]);
        changed = true;
      }
      if (changed) graph_->Invalidate();
      break;
    }
    case 2: {
      const int position = props_->GetZoomPos();
      // Without an X scale the level is not stored either, so zoomLevel_ keeps matching the range
      // shown.
      if (position == zoomLevel_ || !xScale_) break;
      zoomLevel_ = position;
      // With a centre of 10 s and a base span of 2 s, level 2 spans 8 s and shows 6 to 14 s.
      const VbusAxisRange r = VbusZoomRange(zoomCentre_, baseSpan_, zoomLevel_);
      SetXRange(r.min, r.max);
      RefreshSeries();
      UpdateScrollBar();
      graph_->Invalidate();
      break;
    }
    case 3: {
      const GraphColour colours[3] = {props_->VoltageColour(), props_->CurrentColour(), props_->PowerColour()};
      for (int s = 0; s < 3; ++s) {
        // Before the graph exists these pointers are null; CreateGraph reads the panel's colours
        // itself.
        if (series_[s].sequence) series_[s].sequence->SetColour(colours[s]);
        if (series_[s].rule) series_[s].rule->SetColour(colours[s]);
      }
      graph_->Invalidate();
      break;
    }
    case 4: {
      const int i = props_->GetScaleIndex();
      if (i < 0 || i >= 6 || !xScale_) break;
      const VbusAxisRange ranges[2] = {kCurrentScaleRanges[std::size_t(i)], kPowerScaleRanges[std::size_t(i)]};
      for (int k = 0; k < 2; ++k) {
        // Index 0 is skipped because voltage keeps its one fixed range.
        SeriesGroup& g = series_[k + 1];
        const double r[2] = {ranges[k].min, ranges[k].max};
        // This replaces the scale instead of changing its range. The rule's ticks and position
        // function, the sequence and the label all refer to the old scale, so each is pointed at
        // the new one; one left out would no longer agree with the trace.
        g.scale = graph_->CreateYScale(r);
        g.rule->SetDiscrete(g.scale->GetDiscrete(0))->SetYFunction(Src2Dst{g.scale});
        g.sequence->SetYScale(g.scale);
        g.label->SetDiscrete(g.scale->GetDiscrete(0));
      }
      graph_->Invalidate();
      break;
    }
    default:
      break;
  }
}
