// The search cursor (a view row and, for data patterns, a byte offset in the row's data) and
// the search result a view keeps (cursor and highlight set of the last hit).
#pragma once

#include <cstdint>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/search/HilightItems.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace search {

inline constexpr WORD kUnknownByteCount = 0xFFFF;

struct IFindPtr : IUnknown {
  static constexpr IID iid = MakeGuid("F353499C-7DC5-4FEB-9F37-B78F2A645ACB");
  virtual HRESULT Init(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view, ULONG row) = 0;
  // Byte-wise stepping over the data of transaction rows, from the offset given (0 when off).
  virtual void SetRepeatMode(bool on, WORD offset) = 0;
  virtual bool IsRepeatModeOff() = 0;
  virtual void SetBackward(bool backward) = 0;
  virtual bool IsForward() = 0;
  // 0 moved, 1 end of the view (the cursor stays), a failure of the database.
  virtual HRESULT Step() = 0;
  virtual HRESULT GetPosition(ULONG* row, WORD* offset) = 0;
  // Moves the byte offset inside the current row (byte-wise stepping) and tells the row's data
  // byte count (0xFFFF: no data): a data method, which has read the row, passes over bytes that
  // cannot start a hit, so that the next Step reaches the next candidate without reading the
  // row again.
  virtual void SkipTo(WORD offset, WORD byteCount) = 0;

 protected:
  ~IFindPtr() = default;
};

class FindPtr : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFindPtr {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FindPtr, IFindPtr, IUnknown>::Find(this, iid); }

  HRESULT Init(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view, ULONG row) override;
  void SetRepeatMode(bool on, WORD offset) override;
  bool IsRepeatModeOff() override { return !repeat_; }
  void SetBackward(bool backward) override;
  bool IsForward() override { return !backward_; }
  HRESULT Step() override;
  HRESULT GetPosition(ULONG* row, WORD* offset) override;
  void SkipTo(WORD offset, WORD byteCount) override {
    offset_ = offset;
    byteCount_ = byteCount;
    counted_ = true;
  }

  // The data byte count of a transaction row with data (may be 0); 0xFFFF for other rows.
  HRESULT CountBytes(ULONG row, WORD* count);

 protected:
  FindPtr() = default;
  ~FindPtr() = default;

 private:
  bool HasRowAfter();

  ComPtr<UsbDB::IUsbViewDatabase> view_;
  ComPtr<UsbDB::IUsbDataBase> database_;
  ULONG row_ = 0;
  bool backward_ = false;
  bool repeat_ = false;
  WORD offset_ = 0;
  bool counted_ = false;                // byteCount_ holds the current row's count
  WORD byteCount_ = kUnknownByteCount;  // 0xFFFF: no data
  ULONG rowCount_ = 0;  // the view's row count when last asked
  ViewRowReader rows_;
};

bool CreateFindPtr(IFindPtr** out);

// The search result of a view: the cursor and the highlight set of the last hit.
class CFindResult {
 public:
  // Empties the highlight set and, when asked, the cursor.
  void Reset(bool alsoCursor);
  void CopyFrom(const CFindResult& other);
  void Set(IFindPtr* cursor, IHilightItems* hilight);
  bool HasHilight() const { return hilight_ != nullptr; }
  bool HasCursor() const { return cursor_ != nullptr; }
  // New references (none when empty).
  IHilightItems* GetHilight() const;
  IFindPtr* GetCursor() const;

 private:
  ComPtr<IFindPtr> cursor_;
  ComPtr<IHilightItems> hilight_;
};

}  // namespace search
