#include "application/winapp/mainwnd/LayoutMeter.h"

std::vector<int> LayoutMeterEdges(std::vector<int> edges, int meterWidth) {
  if (edges.size() < 2) return edges;
  const std::size_t k = edges.size() - 2;
  if (k == 0) return edges;  // the meter's pane is the first part: nothing lies before it
  const int shift = (edges[k] - (meterWidth + 2)) - edges[k - 1];
  for (std::size_t i = 0; i < k; ++i) edges[i] += shift;
  return edges;
}
