#include "platform/ui/toolkit_clipboard.h"

#include <dlfcn.h>

#include <limits>
#include <memory>

namespace pelmor::ui {
namespace {

// The few toolkit calls needed, looked up in the toolkit the program already runs on.
struct ToolkitClipboardApi {
  struct TargetEntry {
    const char* target;
    unsigned flags;
    unsigned info;
  };
  using GetFunc = void (*)(void* clipboard, void* selectionData, unsigned info, void* owner);
  using ClearFunc = void (*)(void* clipboard, void* owner);
  void* (*internAtom)(const char*, int) = nullptr;
  void* (*clipboardGet)(void*) = nullptr;
  int (*setWithData)(void*, const TargetEntry*, unsigned, GetFunc, ClearFunc, void*) = nullptr;
  void (*setCanStore)(void*, const TargetEntry*, int) = nullptr;
  void (*store)(void*) = nullptr;
  void (*selectionDataSet)(void*, void*, int, const unsigned char*, int) = nullptr;

  static const ToolkitClipboardApi* Get() {
    static const ToolkitClipboardApi api = [] {
      ToolkitClipboardApi a;
      void* gtk = ::dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
      void* gdk = ::dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
      if (gtk && gdk) {
        a.internAtom = reinterpret_cast<decltype(a.internAtom)>(::dlsym(gdk, "gdk_atom_intern"));
        a.clipboardGet = reinterpret_cast<decltype(a.clipboardGet)>(::dlsym(gtk, "gtk_clipboard_get"));
        a.setWithData = reinterpret_cast<decltype(a.setWithData)>(::dlsym(gtk, "gtk_clipboard_set_with_data"));
        a.setCanStore = reinterpret_cast<decltype(a.setCanStore)>(::dlsym(gtk, "gtk_clipboard_set_can_store"));
        a.store = reinterpret_cast<decltype(a.store)>(::dlsym(gtk, "gtk_clipboard_store"));
        a.selectionDataSet =
            reinterpret_cast<decltype(a.selectionDataSet)>(::dlsym(gtk, "gtk_selection_data_set"));
      }
      return a;
    }();
    const bool complete =
        api.internAtom && api.clipboardGet && api.setWithData && api.setCanStore && api.store && api.selectionDataSet;
    return complete ? &api : nullptr;
  }
};

void Serve(void*, void* selectionData, unsigned info, void* owner) {
  const ToolkitClipboardApi* api = ToolkitClipboardApi::Get();
  auto* formats = static_cast<std::vector<ClipboardFormatBytes>*>(owner);
  if (!api || info >= formats->size()) return;
  const ClipboardFormatBytes& format = (*formats)[info];
  if (format.bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  api->selectionDataSet(selectionData, api->internAtom(format.target.c_str(), 0), 8,
                        reinterpret_cast<const unsigned char*>(format.bytes.data()),
                        static_cast<int>(format.bytes.size()));
}

void Release(void*, void* owner) { delete static_cast<std::vector<ClipboardFormatBytes>*>(owner); }

}  // namespace

bool StoreOnToolkitClipboard(std::vector<ClipboardFormatBytes> formats) {
  const ToolkitClipboardApi* api = ToolkitClipboardApi::Get();
  if (!api) return false;
  auto owned = std::make_unique<std::vector<ClipboardFormatBytes>>(std::move(formats));
  std::vector<ToolkitClipboardApi::TargetEntry> entries;
  for (unsigned i = 0; i < owned->size(); ++i) entries.push_back({(*owned)[i].target.c_str(), 0, i});
  void* clipboard = api->clipboardGet(api->internAtom("CLIPBOARD", 0));
  if (!clipboard) return false;
  // Taking the selection releases what the wx clipboard offered at once.
  if (!api->setWithData(clipboard, entries.data(), static_cast<unsigned>(entries.size()), Serve, Release,
                        owned.get()))
    return false;
  owned.release();
  api->setCanStore(clipboard, nullptr, 0);
  // The toolkit would store only when its outermost main loop returns, which the program's end
  // does not pass through: the clipboard manager is asked to keep the rows now (a manager that is
  // not there, or does not answer in time, leaves them offered by the program alone).
  api->store(clipboard);
  return true;
}

}  // namespace pelmor::ui
