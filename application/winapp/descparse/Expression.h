// Expressions of the description language: postfix element lists compiled once at load time
// and evaluated on a value stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/descparse/NetlistParser.h"
#include "application/winapp/foundation/RCObject.h"

namespace DescParse {

// The evaluation stack: element references, top at the end.
class ValueStack {
 public:
  bool Push(IExpression* element);
  // The reference passes to the caller; 2075 on an empty stack.
  bool PopElement(ComPtr<IExpression>& out);
  // Pops the top element and answers its value on this stack; 2014 on an empty stack.
  bool PopValue(Variant* out);
  bool PopNumber(uint32_t* out);
  bool PopString(std::string* out);
  // Wraps a value in a new constant (position -1) and pushes it.
  bool PushValue(const Variant& value);
  bool PushString(const std::string& text);
  // Writes the stack, top first, to the stack-dump sink under the title.
  void Dump(const char* title);

  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  // Entry i from the bottom.
  IExpression* At(size_t i) const { return entries_[i].Get(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<ComPtr<IExpression>> entries_;
};

// What the compiler is handed besides the nodes.
struct CompileContext {
  IParseCollection* collection = nullptr;
  IVariableList* variables = nullptr;
  uintptr_t extra = 0;
  // Set by the find_node macro; the table being read keeps it as its needs-parent flag.
  bool* needsParent = nullptr;
};
// The slot in which a macro of a statement's name or text may leave a repeat-count element.
using RepeatSlot = ComPtr<IExpression>;

// Base of every element class: the reference count and the source position (offset of the
// first node of the element in the loaded description text, -1 for elements made during
// evaluation). Operations a class does not support report an internal error and fail.
class ExpressionElement2 : public RCObjectRootEx<RCObjectMultiThreadModel>, public IExpression {
 public:
  // Every run makes and frees elements: each class takes its storage from its own block pool.
  static constexpr bool kUseBlockPool = true;

  int32_t position() const { return position_; }
  void set_position(int32_t p) { position_ = p; }

  bool EvaluateValue(ValueStack& stack) override;
  bool Evaluate(ValueStack& stack) override;
  bool GetStaticValue(Variant* out) override;
  bool GetValue(ValueStack& stack, Variant* out) override;
  bool Let(const Variant& value, IExpression** out) override;
  void Describe(IDumpStackTrace* sink) override;

 protected:
  ExpressionElement2() = default;
  ~ExpressionElement2() = default;

 private:
  int32_t position_ = -1;
};

// Pushes the span (position, position + 1) of an element while it evaluates.
class ScopedElementPosition {
 public:
  explicit ScopedElementPosition(int32_t position);
  ~ScopedElementPosition();
  ScopedElementPosition(const ScopedElementPosition&) = delete;
  ScopedElementPosition& operator=(const ScopedElementPosition&) = delete;
};

// Element makers.
ComPtr<IExpression> MakeNumberConstant(uint32_t value, int32_t position = -1);
ComPtr<IExpression> MakeStringConstant(const std::string& text, int32_t position = -1);
ComPtr<IExpression> MakeVariantConstant(const Variant& value, int32_t position = -1);
ComPtr<IExpression> MakeStringElement(IStringItem* item, int32_t position);

// Compiling.
bool CompileExpressionElements(NetlistCursor cursor, const CompileContext& context, const std::string& name,
                               void* callerSlot, ComPtr<IExpression>& out);
bool CompileExpression(NetlistCursor cursor, const CompileContext& context, ComPtr<IExpression>& out);
// Runs the reader steps over an expression text and compiles it.
bool CompileExpressionText(const char* text, const CompileContext& context, ComPtr<IExpression>& out);

// Evaluating.
bool EvaluateElement(IExpression* element, Variant* out);
bool EvaluateNumber(IExpression* element, uint32_t* out);
bool EvaluateText(IExpression* element, std::string* out);

// Macros (written @name). A creator reads its own arguments from the cursor, which stands
// after the name.
using MacroCreator = bool (*)(NetlistCursor& cursor, const CompileContext& context, int32_t position,
                              void* callerSlot, ComPtr<IExpression>& out);
// The macro table in lookup order.
inline constexpr const char* kMacroNames[] = {
    "list", "list_map", "bitmap", "string_index", "pop",  "copy",          "word",     "targets",
    "target_len", "fetch", "swap", "bit",          "unicode_string", "find_node", "trace"};
inline constexpr int kMacroCount = 15;
// Installs the creator of one macro (by its full name); false for an unknown name.
bool SetMacroCreator(const char* name, MacroCreator creator);

// A name after '@' that begins no macro is a word reference; the word sections install the
// binder that resolves it (or makes a placeholder bound later).
using WordReferenceBinder = bool (*)(const std::string& name, const CompileContext& context, int32_t position,
                                     ComPtr<IExpression>& out);
void SetWordReferenceBinder(WordReferenceBinder binder);

// Formatter element of a statement field: formats _CUR with the format text the nodes give.
bool CreateFormatterElement(NetlistCursor cursor, const CompileContext& context, void* callerSlot,
                            ComPtr<IExpression>& out);

// The stack-dump sink (a silent default until the application installs one).
void SetStackDumpSink(IDumpStackTrace* sink);
ComPtr<IDumpStackTrace> GetStackDumpSink();
// True while a sink's Show runs, or while a dump handed over for later is shown on this thread;
// table runs are refused meanwhile.
bool IsStackDumpShowing();
// Marks this thread as showing a stack dump for the scope.
class ScopedStackDumpShowing {
 public:
  ScopedStackDumpShowing();
  ~ScopedStackDumpShowing();
  ScopedStackDumpShowing(const ScopedStackDumpShowing&) = delete;
  ScopedStackDumpShowing& operator=(const ScopedStackDumpShowing&) = delete;

 private:
  bool previous_;
};

}  // namespace DescParse
