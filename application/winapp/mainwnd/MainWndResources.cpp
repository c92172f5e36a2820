#include "application/winapp/mainwnd/MainWndResources.h"

#include <wx/mstream.h>

#include <utility>
#include <vector>

#include "platform/ui/resources.h"

wxImage LoadResourceImage(UINT id) {
  const pelmor::ui::ResourceModule* module = pelmor::ui::GetResourceModule();
  if (!module) return wxImage();
  const std::vector<std::uint8_t> bytes = module->FindImage(id);
  if (bytes.empty()) return wxImage();
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) return wxImage();
  return image;
}

namespace {
CommandIdMapper& Mapper() {
  static CommandIdMapper mapper;
  return mapper;
}
}  // namespace

CommandIdMapper SetCommandIdMapper(CommandIdMapper mapper) { return std::exchange(Mapper(), std::move(mapper)); }

int MapCommandId(UINT command) { return Mapper() ? Mapper()(command) : static_cast<int>(command); }
