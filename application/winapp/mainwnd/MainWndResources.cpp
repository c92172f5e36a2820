#include "application/winapp/mainwnd/MainWndResources.h"

#include <utility>

namespace {
CommandIdMapper& Mapper() {
  static CommandIdMapper mapper;
  return mapper;
}
}  // namespace

CommandIdMapper SetCommandIdMapper(CommandIdMapper mapper) { return std::exchange(Mapper(), std::move(mapper)); }

int MapCommandId(UINT command) { return Mapper() ? Mapper()(command) : static_cast<int>(command); }
