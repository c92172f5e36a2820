// A most-recently-used list of cache blocks with a capacity. The block that falls off the end
// is handed to the sink (the owner writes it back and lets it go).
#pragma once

#include <list>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

// An item of a cache manager: its first operation answers the item's key.
struct ICacheItem : IUnknown {
  virtual int GetKey() = 0;

 protected:
  ~ICacheItem() = default;
};

// The owner's sink of a cache manager.
struct ICacheSink : IUnknown {
  virtual HRESULT Added(ICacheItem* item) = 0;
  virtual HRESULT Used(ICacheItem* item) = 0;
  virtual HRESULT Evicted(ICacheItem* item) = 0;

 protected:
  ~ICacheSink() = default;
};

struct ICacheManager : IUnknown {
  static constexpr IID iid = MakeGuid("A9F4681D-F549-4FF2-AEE0-147263147F45");
  // Replaces the sink (counted; null clears it).
  virtual HRESULT SetSink(ICacheSink* sink) = 0;
  virtual HRESULT SetCapacity(int capacity) = 0;
  // Puts the item in front and takes a reference; evicts at most one item when the list is over
  // its capacity. E_OUTOFMEMORY (nothing added, no sink call) when the list cannot grow.
  virtual HRESULT Add(ICacheItem* item) = 0;
  // The first item with the key, with a new reference, moved to the front (the sink hears Used);
  // S_FALSE with *out untouched when there is none.
  virtual HRESULT Find(int key, ICacheItem** out) = 0;
  // As Find, but changes no order and tells the sink nothing.
  virtual HRESULT Peek(int key, ICacheItem** out) = 0;
  // Evicts every item, front first.
  virtual HRESULT Clear() = 0;

 protected:
  ~ICacheManager() = default;
};

// Made through CreateComponentInstance(CLSID_CacheManager, ...). Without a sink the manager
// simply tells nobody. The owner serialises calls; only the count is interlocked.
class CacheManager : public RCObjectRootEx<RCObjectMultiThreadModel>, public ICacheManager {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<CacheManager, ICacheManager, IUnknown>::Find(this, iid); }

  HRESULT SetSink(ICacheSink* sink) override;
  HRESULT SetCapacity(int capacity) override;
  HRESULT Add(ICacheItem* item) override;
  HRESULT Find(int key, ICacheItem** out) override;
  HRESULT Peek(int key, ICacheItem** out) override;
  HRESULT Clear() override;

  ~CacheManager();

 private:
  int capacity_ = 100;
  std::list<ComPtr<ICacheItem>> items_;  // most recently used first
  ComPtr<ICacheSink> sink_;
};
