/*
 * Keeps counted references to cache items in a list ordered by recent use and reports changes to
 * an optional sink. Add and Find put an item in front, so the back holds the eviction candidate.
 */
#include "application/winapp/foundation/CacheManager.h"

#include <new>

CacheManager::~CacheManager() {
  // Must come before the sink is dropped, because Clear reports each eviction to it.
  Clear();
  sink_ = nullptr;
}

HRESULT CacheManager::SetSink(ICacheSink* sink) {
  sink_ = sink;
  return S_OK;
}

HRESULT CacheManager::SetCapacity(int capacity) {
  capacity_ = capacity;
  return S_OK;
}

HRESULT CacheManager::Add(ICacheItem* item) {
  try {
    items_.emplace_front(item);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (sink_) sink_->Added(item);
  if (static_cast<long long>(items_.size()) > capacity_) {
    // The local reference keeps the item alive through the Evicted call, after the list has let go
    // of it. With capacity 0 this is the item just added.
    ComPtr<ICacheItem> last = std::move(items_.back());
    items_.pop_back();
    if (sink_) sink_->Evicted(last.Get());
  }
  return S_OK;
}

HRESULT CacheManager::Find(int key, ICacheItem** out) {
  if (!out) return E_POINTER;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if ((*it)->GetKey() != key) continue;
    ICacheItem* item = it->Get();
    // Splicing relinks the node without allocating, so this step cannot run out of memory.
    if (it != items_.begin()) items_.splice(items_.begin(), items_, it);
    if (sink_) sink_->Used(item);
    item->AddRef();
    *out = item;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CacheManager::Peek(int key, ICacheItem** out) {
  if (!out) return E_POINTER;
  for (const auto& item : items_) {
    if (item->GetKey() != key) continue;
    item->AddRef();
    *out = item.Get();
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CacheManager::Clear() {
  while (!items_.empty()) {
    ComPtr<ICacheItem> front = std::move(items_.front());
    items_.pop_front();
    if (sink_) sink_->Evicted(front.Get());
  }
  return S_OK;
}
