/*
 * Thin wrappers over the structured storage calls that pass results through unchanged and fix the
 * access modes for elements inside a compound file.
 */
#include "application/winapp/foundation/streams/StorageUtil.h"

#include "platform/storage/storage.h"

HRESULT OpenStorageFile(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                        IStorage** out) {
  return StgOpenStorage(name, priority, mode, exclude, reserved, out);
}

HRESULT CreateStorageFile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** out) {
  return StgCreateDocfile(name, mode, reserved, out);
}

HRESULT CreateOrOpenSubStorage(IStorage* parent, const OLECHAR* name, IStorage** out, bool create) {
  if (!parent) return E_POINTER;
  // STGM_CREATE in this mode replaces an existing element of the same name, so its old content is
  // lost; pass create as false to keep it.
  if (create) return parent->CreateStorage(name, kStorageCreateMode, 0, 0, out);
  return parent->OpenStorage(name, nullptr, kStorageOpenMode, nullptr, 0, out);
}

HRESULT CreateOrOpenStream(IStorage* parent, const OLECHAR* name, IStream** out, bool create) {
  if (!parent) return E_POINTER;
  if (create) return parent->CreateStream(name, kStorageCreateMode, 0, 0, out);
  return parent->OpenStream(name, nullptr, kStorageOpenMode, 0, out);
}
