// Variables, frames and references. Values live in frames: each table run gets one frame of
// Variant slots, and each local variable of the table owns one slot index in it. The frame in
// use is the top of the process-wide current-frame chain.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/descparse/Expression.h"

namespace DescParse {

// System variables by number.
enum SystemVariableKind : int32_t {
  kSysNil = 0,
  kSysRaw = 1,        // "_1"
  kSysCur = 2,        // "_CUR"
  kSysLen = 3,        // "_LEN"
  kSysRepeatCnt = 4,  // "_REPEAT_CNT"
  kSysSpeed = 5,      // "_speed"
};
inline constexpr const char* kSystemVariableNames[] = {"_nil", "_1", "_CUR", "_LEN", "_REPEAT_CNT", "_speed"};

// The process-wide instance of a system variable (a new reference), made on first use.
ComPtr<IVariable> GetSystemVariable(int kind);
// The system variable of a name, or none.
ComPtr<IVariable> FindSystemVariable(const char* name);
// Reads or sets the number slot of a system variable directly.
uint32_t GetSystemNumber(int kind);
void SetSystemNumber(int kind, uint32_t value);
// "_LEN" asks the innermost running table for its remaining bytes; without a provider (no
// table running) it answers 0.
using RemainingBytesProvider = uint32_t (*)();
void SetRemainingBytesProvider(RemainingBytesProvider provider);

// Creators; each gives one reference.
ComPtr<IVariable> CreateLocalVariable(const std::string& name, int32_t position);
ComPtr<IVariable> CreateBoundVariable(IVariable* target, IFramePointer* frame);
ComPtr<IVariable> CreateSubTableParameter(const std::string& name, int32_t position);
ComPtr<IVariable> CreateStructMemberReference(const std::string& name);
ComPtr<IFramePointer> CreateFrame(IVariableList* list);
ComPtr<IVariableList> CreateVariableList();

// The current-frame chain. A link lives for one operation and is removed on every path out.
IFramePointer* GetCurrentFrame();
// The frame of the link just below the top of the chain (the frame of the run that started
// the current one, or the parent result's root frame), or none.
IFramePointer* GetParentFrameOfCurrent();
class ScopedFrameLink {
 public:
  explicit ScopedFrameLink(IFramePointer* frame);
  ~ScopedFrameLink();
  ScopedFrameLink(const ScopedFrameLink&) = delete;
  ScopedFrameLink& operator=(const ScopedFrameLink&) = delete;

 private:
  ComPtr<IFramePointer> frame_;
  ScopedFrameLink* previous_;
  friend IFramePointer* GetCurrentFrame();
  friend IFramePointer* GetParentFrameOfCurrent();
// The frame of the link just below the top of the chain (the frame of the run that started
// the current one, or the parent result's root frame), or none.
IFramePointer* GetParentFrameOfCurrent();
};

}  // namespace DescParse
