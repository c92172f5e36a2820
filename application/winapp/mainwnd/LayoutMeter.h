// Part-edge arithmetic of the status bar's time-span pane.
#pragma once

#include <vector>

// `edges` are the right edges of the status bar's parts, left to right. The second-to-last
// part (k) becomes exactly meterWidth + 2 pixels wide: the right edges of parts 0 .. k-1 move by
// the same amount, so the parts between keep their widths and the message pane (part 0) gives or
// takes the room; parts k and k+1 keep their right edges. Fewer than 2 parts: unchanged.
std::vector<int> LayoutMeterEdges(std::vector<int> edges, int meterWidth);
