#include "application/winapp/foundation/ui/PaintScope.h"

namespace {
thread_local int t_depth = 0;
}

PaintScope::PaintScope() { ++t_depth; }
PaintScope::~PaintScope() { --t_depth; }

bool IsPainting() { return t_depth > 0; }
