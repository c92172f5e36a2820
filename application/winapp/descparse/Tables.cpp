// Tables and statements: the objects that hold them and how they run over data bytes.
#include "application/winapp/descparse/Tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Variables.h"
#include "platform/win/report.h"

namespace DescParse {

// ---------------------------------------------------------------------------------------------
// Run records

DataCursorPtr RunState::GetCursor() {
  // The segment is fetched once and handed out again until ChainStep clears it; only then does the
  // next call move on to the following segment.
  if (!segmentCursor) segmentCursor = segments.Next();
  return segmentCursor;
}

// Without a tree a null entry is pushed, so that opening and closing stay paired whether or not
// contents are built.
bool RunContext::OpenSubnode(bool collapsed) {
  if (CurrentNode()) {
    nodeStack.push_back(std::make_shared<ContentsNode>(collapsed));
  } else {
    nodeStack.push_back(nullptr);
  }
  return true;
}

bool RunContext::CloseSubnode() {
  // The lowest entry is the node the context was made with, and it is not closed here. The false
  // answer also ends the closing loop in ParseTable::Run.
  if (nodeStack.size() < 2) return false;
  ContentsNodePtr top = std::move(nodeStack.back());
  nodeStack.pop_back();
  // A subnode joins its parent only now; until it is closed, the stack alone leads to it.
  if (top && nodeStack.back()) nodeStack.back()->AddChild(std::move(top));
  return true;
}

namespace {

// Innermost cursor last. The pointers own nothing, so a cursor has to outlive its
// ScopedDataCursor. An entry may be null when a table runs without data, and then 0 bytes remain.
std::vector<DataCursor*> g_dataCursors;

uint32_t RemainingOfTopCursor() {
  if (g_dataCursors.empty() || !g_dataCursors.back()) return 0;
  return g_dataCursors.back()->Remaining();
}

}  // namespace

// The provider reads the top of the stack at the time it is asked, so nested tables and chunks
// each see their own remaining count.
ScopedDataCursor::ScopedDataCursor(DataCursor* cursor) {
  g_dataCursors.push_back(cursor);
  SetRemainingBytesProvider(&RemainingOfTopCursor);
}
ScopedDataCursor::~ScopedDataCursor() { g_dataCursors.pop_back(); }

// The number is the input the expression finds on the stack, and its result is popped from there.
// Without an expression, or when the result cannot be popped as a number, the answer is false.
bool EvaluateWithNumber(IExpression* expression, uint32_t number, uint32_t* out) {
  if (!expression) return false;
  ValueStack stack;
  stack.PushValue(Variant(number));
  return expression->Evaluate(stack) && stack.PopNumber(out);
}

bool EvaluateWithNumberToText(IExpression* expression, uint32_t number, std::string* out) {
  if (!expression) return false;
  ValueStack stack;
  stack.PushValue(Variant(number));
  return expression->Evaluate(stack) && stack.PopString(out);
}

// Each byte as " XX".
static std::string HexText(const std::vector<uint8_t>& bytes) {
  // The text starts with a space: the bytes 01 AB give " 01 AB". A caller that wants none cuts the
  // first character.
  std::string text;
  char hex[8];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    text += hex;
  }
  return text;
}

// Empties the cursor in rows of eight: 20 bytes give rows of 8, 8 and 4. Each row keeps its bytes
// beside the text. It ends early when a take answers 3 or yields nothing, so a failing cursor
// cannot keep the loop going.
void AddHexDumpRows(const char* caption, DataCursor& cursor, ContentsNode& node) {
  while (cursor.Remaining() > 0) {
    DataBytesPtr bytes;
    const int r = cursor.Take(8, &bytes);
    if (r == 3 || !bytes || bytes->bytes.empty()) break;
    const bool shortRow = bytes->bytes.size() < 8;
    node.AddValue(caption, HexText(bytes->bytes), bytes, nullptr);
    if (shortRow) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments

namespace {

// Serves both as the parameter list of a sub-table and as the argument list of a call; the two are
// paired by position.
class Arguments : public RCObjectRootEx<RCObjectMultiThreadModel>, public IArgumentsBuilder {
 public:
  bool GetAt(size_t index, IVariable** out) override {
    if (index >= items_.size()) return false;
    *out = items_[index].Get();
    (*out)->AddRef();
    return true;
  }
  // Called on the parameters with the arguments of a call. Each parameter needs an argument at the
  // same index and of the same kind; names play no part.
  bool Matches(IArguments* other) override {
    for (size_t i = 0; i < items_.size(); ++i) {
      ComPtr<IVariable> arg;
      if (!other || !other->GetAt(i, &arg) || !arg) return false;
      if (arg->GetKind() != items_[i]->GetKind()) return false;
    }
    return true;
  }
  size_t Count() override { return items_.size(); }
  bool Add(IVariable* variable) override {
    if (!variable) return false;
    items_.emplace_back(variable);
    return true;
  }
  // Builds a new list and leaves this one unchanged, as it belongs to the parsed description and
  // is used again by later runs. One variable that cannot be bound fails the whole list.
  bool BindToFrame(IArgumentsBuilder** out) override {
    ComPtr<IArgumentsBuilder> bound = CreateArguments();
    if (!bound) return false;
    for (const auto& v : items_) {
      ComPtr<IVariable> b;
      if (!v->BindToFrame(&b) || !b) return false;
      bound->Add(b.Get());
    }
    *out = bound.Detach();
    return true;
  }

 private:
  std::vector<ComPtr<IVariable>> items_;
};

}  // namespace

ComPtr<IArgumentsBuilder> CreateArguments() {
  Arguments* a = nullptr;
  if (!RCObject2<Arguments>::Create(&a)) return nullptr;
  return ComPtr<IArgumentsBuilder>::Attach(a);
}

// Pairs parameter i with argument i and stops at the end of the shorter list. Pair it with
// UnbindParameters, as the parameters live in the table and outlast the run.
void BindParameters(IArguments* parameters, IArguments* arguments) {
  if (!parameters || !arguments) return;
  for (size_t i = 0;; ++i) {
    ComPtr<IVariable> p, a;
    if (!parameters->GetAt(i, &p) || !arguments->GetAt(i, &a)) break;
    p->BindReference(a.Get());
  }
}

// The arguments are only tested for null, so that nothing is unbound where BindParameters bound
// nothing. The loop itself goes over the parameters.
void UnbindParameters(IArguments* parameters, IArguments* arguments) {
  if (!parameters || !arguments) return;
  for (size_t i = 0;; ++i) {
    ComPtr<IVariable> p;
    if (!parameters->GetAt(i, &p)) break;
    p->UnbindReference();
  }
}

// ---------------------------------------------------------------------------------------------
// Lines

namespace {

// Defaults for a line that runs once and opens no loop. ParseTable::Walk drives a line in the
// order Enter, BeginRepeat, Execute, NextRepeat, AfterLine; a derived class overrides the steps it
// needs.
class LineBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public IParseLine {
 public:
  bool BeginRepeat(RunContext& context) override {
    context.repeatIndex = 0;
    context.repeatCount = 1;
    return true;
  }
  bool NextRepeat(RunContext& context) override {
    ++context.repeatIndex;
    return false;
  }
  bool Enter(bool* opensLoop, RunContext& context) override {
    *opensLoop = false;
    // While a loop whose condition failed at the start is being passed over, the lines up to its
    // endwhile do not run.
    return !context.skipToEndwhile;
  }
  bool StepLoop() override {
    // Walk asks only the line that opened the innermost loop, and such a line overrides this
    // method.
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  int AfterLine(RunContext&) override { return 0; }
  int32_t GetPosition() override { return position_; }
  bool ProducesParentTitle() override { return false; }

  void set_position(int32_t p) { position_ = p; }

 protected:
  // Runs lines once each in order; the first non-zero answer ends them.
  static int ExecuteLines(const std::vector<ComPtr<IParseLine>>& lines, TableRunState& table, RunContext& context,
                          RunState& state) {
    // Only Execute is called here. Repeat counts and while loops are handled by Walk for the top
    // lines of a table, not for lines inside a block.
    for (const auto& line : lines) {
      const int code = line->Execute(table, context, state);
      if (code != 0) return code;
    }
    return 0;
  }
  static bool AnyProducesParentTitle(const std::vector<ComPtr<IParseLine>>& lines, int& cache) {
    // The cache holds -1 for not yet known, 0 for no and 1 for yes.
    if (cache < 0) {
      cache = 0;  // a line that reaches this one again answers no meanwhile
      for (const auto& line : lines)
        if (line->ProducesParentTitle()) {
          cache = 1;
          break;
        }
    }
    return cache == 1;
  }

 private:
  int32_t position_ = 0;
};

// The three parts of a while option, used like those of a C for loop. Init and Step evaluate for
// their effect and drop the value; Test decides whether another pass follows.
class ParseWhileCommand {
 public:
  ComPtr<IExpression> init, condition, step;
  bool Init() {
    Variant v;
    return EvaluateElement(init.Get(), &v);
  }
  // A condition that cannot be evaluated is reported and counts as false, so the loop ends and the
  // table goes on.
  bool Test() {
    uint32_t n;
    if (!EvaluateNumber(condition.Get(), &n)) {
      ReportParseError(2103);
      return false;
    }
    return n != 0;
  }
  bool Step() {
    Variant v;
    return EvaluateElement(step.Get(), &v);
  }
};

// A simple line.
class ParseLine : public LineBase {
 public:
  // An expression left out in the description stays null, and Execute skips the step that belongs
  // to it.
  ComPtr<IExpression> size, name, text, value;
  bool sizeIs = false;
  ComPtr<IExpression> critical;
  ComPtr<IVariable> defineVariable;
  ComPtr<IExpression> repeat;
  ComPtr<IVariable> repeatCounter;
  std::unique_ptr<ParseWhileCommand> whileCommand;
  bool endwhile = false;
  ComPtr<IExpression> exec, title, parentTitle, subnodeCaption, subnodeCollapsed;
  bool subnode = false;
  bool endsubnode = false;
  // A field shown by a viewer is not charged to the table's byte budget.
  ComPtr<IUnknown> externViewer;

  // The count is evaluated anew whenever the walk reaches the line. A count of 0 is a success: the
  // answer is true, but Walk's loop does not run. A false answer fails the table.
  bool BeginRepeat(RunContext& context) override {
    context.repeatIndex = 0;
    if (!repeat) {
      context.repeatCount = 1;
      return true;
    }
    uint32_t n;
    if (!EvaluateNumber(repeat.Get(), &n)) {
      ScopedParsePosition at(GetPosition(), GetPosition() + 1);
      ReportParseError(2105);
      context.repeatCount = 0;
      return false;
    }
    // A count over the cap is refused as a whole and not cut down to it.
    if (n > kMaxLoopPasses) {
      ScopedParsePosition at(GetPosition(), GetPosition() + 1);
      ReportParseError(2112, "A repeat count of %lu is more than %lu.", static_cast<unsigned long>(n),
                       static_cast<unsigned long>(kMaxLoopPasses));
      context.repeatCount = 0;
      return false;
    }
    context.repeatCount = n;
    if (repeatCounter) repeatCounter->SetValue(Variant(1u));
    return true;
  }
  // The index counts from 0 and the variable from 1: with a count of 3 the index goes 0, 1, 2
  // while the variable reads 1, 2, 3.
  bool NextRepeat(RunContext& context) override {
    ++context.repeatIndex;
    if (context.repeatIndex >= context.repeatCount) return false;
    if (repeatCounter) repeatCounter->SetValue(Variant(context.repeatIndex + 1));
    return true;
  }
  // Init runs before the first test. The loop is reported as opened even when that test fails,
  // because the endwhile line will take it off the loop stack again.
  bool Enter(bool* opensLoop, RunContext& context) override {
    *opensLoop = false;
    if (context.skipToEndwhile) return false;
    if (!whileCommand) return true;
    whileCommand->Init();
    *opensLoop = true;
    if (whileCommand->Test()) return true;
    context.skipToEndwhile = true;
    return false;
  }
  // Step comes before the test, so the condition sees the values for the coming pass.
  bool StepLoop() override {
    if (!whileCommand) return false;
    whileCommand->Step();
    return whileCommand->Test();
  }
  // Answers 0 for nothing to do, -1 for an endwhile without an open loop, 2 to close the loop and
  // 3 to have its condition tested. Walk calls this for skipped lines too; otherwise the endwhile
  // could not end the skipping.
  int AfterLine(RunContext& context) override {
    if (!endwhile) return 0;
    if (context.loopStack.empty()) return -1;
    if (context.skipToEndwhile) {
      context.skipToEndwhile = false;
      return 2;
    }
    return 3;  // the walk asks the while line at the top of the loop stack
  }
  bool ProducesParentTitle() override { return parentTitle != nullptr; }

  int Execute(TableRunState& table, RunContext& context, RunState& state) override;
};

// Takes the field's bytes, works out its value, applies the options, then adds the row and the
// titles. The order counts: a variable set by define can be used by exec, and both come before the
// texts of the row.
int ParseLine::Execute(TableRunState& table, RunContext& context, RunState& state) {
  // Kept before a subnode may open. The row of a line that opens a subnode therefore stands beside
  // it in the outer node, while later lines go inside.
  ContentsNodePtr startNode = context.nodeStack.back();
  // Without a size nothing is taken, and the bytes and value of the field before stay current.
  // That lets several lines show one field in different ways.
  if (size) {
    uint32_t n = 0;
    // The cursor is offered to expressions for as long as the size is evaluated and withdrawn at
    // once, also when the evaluation fails.
    SetFetchData(context.cursor);
    const bool ok = EvaluateNumber(size.Get(), &n);
    SetFetchData(nullptr);
    if (!ok) return kLineFailed;
    if (!externViewer) {
      // Running out of budget ends the table quietly. With a limit of 8, fields of 4 and 2 bytes
      // leave 2; a further field of 4 takes nothing and sets the stop.
      if (n > table.budget) {
        table.budget = 0;
        state.stop = true;
        return kLineDone;
      }
      table.budget -= n;
    }
    if (n != 0) {
      // Added in 64 bits, since 4 + 0xFFFFFFFF would wrap to 3 in 32 bits and pass the test. With
      // a limit of 9 and 8 bytes consumed, a field of 2 ends the table before anything is taken.
      if (static_cast<uint64_t>(context.consumed) + n > context.dataLimit) {
        state.stop = true;
        return kLineDone;
      }
      if (!context.cursor) {
        state.stop = true;
        return kLineDataEnd;
      }
      DataBytesPtr bytes;
      const int r = context.cursor->Take(n, &bytes);
      if (r == 1) {
        // The data stop inside this field. In a table cut short of its length the bytes there
        // are keep the field's row, marked with how many of its bytes they are.
        std::string label;
        if (bytes && !bytes->bytes.empty() && table.Cut() && startNode && name && !externViewer &&
            EvaluateText(name.Get(), &label)) {
          // Two of four bytes make a value such as "12 34 (2 of 4 bytes)"; substr(1) drops the
          // space HexText starts with.
          const std::string count = " (" + std::to_string(bytes->bytes.size()) + " of " + std::to_string(n) + " bytes)";
          startNode->AddValue(std::move(label), HexText(bytes->bytes).substr(1) + count, bytes, nullptr);
        }
        state.stop = true;
        return kLineDataEnd;
      }
      if (r != 0 || !bytes) return kLineDataFailed;
      // Counted only after the whole field has arrived, so a field cut short does not move the
      // position that the length is compared with.
      context.consumed += n;
      uint32_t raw = 0;
      // Little-endian, from the first four bytes at most: 34 12 gives 0x1234. The bytes beyond the
      // fourth are found only in lastBytes.
      for (size_t i = 0; i < 4 && i < bytes->bytes.size(); ++i) raw |= static_cast<uint32_t>(bytes->bytes[i]) << (8 * i);
      table.lastValue = raw;
      table.lastBytes = bytes;
      SetSystemNumber(kSysRaw, raw);
      SetTargetsData(bytes, n);
    } else {
      // A size that comes out as 0 replaces the previous field with an empty one. The bytes are
      // empty but not null, so the line can still show a row.
      auto empty = std::make_shared<DataBytes>();
      table.lastBytes = empty;
      table.lastValue = 0;
      SetSystemNumber(kSysRaw, 0);
      SetTargetsData(empty, 0);
    }
  }
  // Without a value expression the raw number is the value. With one, the raw number is its input
  // and the result becomes the current value, while kSysRaw keeps what the bytes said.
  uint32_t v = table.lastValue;
  if (value && !EvaluateWithNumber(value.Get(), GetSystemNumber(kSysRaw), &v)) return kLineFailed;
  SetSystemNumber(kSysCur, v);

  if (subnode) {
    bool collapsed = false;
    if (subnodeCollapsed) {
      uint32_t c;
      if (!EvaluateNumber(subnodeCollapsed.Get(), &c)) return kLineExprFailed;
      collapsed = c != 0;
    }
    if (!context.OpenSubnode(collapsed)) return kLineDataFailed;
    // No node means that no tree is built, and then the caption is not evaluated at all.
    if (ContentsNode* node = context.CurrentNode()) {
      std::string caption;
      if (subnodeCaption && !EvaluateText(subnodeCaption.Get(), &caption)) return kLineExprFailed;
      node->SetText(caption);
    }
  }
  // The value becomes the limit for the fields that follow, compared with all bytes consumed in
  // this context, the length field included. It is also what Cut titles give as the full length.
  if (sizeIs) {
    context.dataLimit = v;
    table.lengthRead = true;
    table.length = v;
  }
  // Here the value must equal the expression. On a mismatch the line ends before a variable, row
  // or title is set, though its bytes are already taken.
  if (critical) {
    uint32_t c;
    if (!EvaluateNumber(critical.Get(), &c) || c != v) return kLineExprFailed;
  }
  if (defineVariable) defineVariable->SetValue(Variant(v));
  if (exec) {
    Variant ignored;
    if (!EvaluateElement(exec.Get(), &ignored)) return kLineExprFailed;
  }
  // A name or text that cannot be evaluated drops the row but not the line, so the titles and the
  // end of a subnode below still take effect.
  if (startNode && (name || text)) {
    std::string label, valueText;
    bool show = true;
    if (name && !EvaluateText(name.Get(), &label)) show = false;
    // The current value is read again instead of using `v`, so a change made by exec or by the
    // name expression reaches the text.
    if (show && text && !EvaluateWithNumberToText(text.Get(), GetSystemNumber(kSysCur), &valueText)) show = false;
    if (show) {
      // Null only when no line with a size has run yet in this table; there are no bytes the row
      // could refer to.
      if (!table.lastBytes) {
        ScopedParsePosition at(GetPosition(), GetPosition() + 1);
        ReportParseError(2104);
        return kLineFailed;
      }
      startNode->AddValue(std::move(label), std::move(valueText), table.lastBytes, externViewer.Get());
    }
  }
  std::string t;
  // A later line with a title replaces the one set before. A title that cannot be evaluated leaves
  // the earlier one in place.
  if (title && EvaluateText(title.Get(), &t)) table.title.Set(t);
  if (parentTitle && EvaluateText(parentTitle.Get(), &t)) table.parentTitle.Set(t);
  // Closed last, so the subnode is complete, with this line's own row in it, when it joins its
  // parent.
  if (endsubnode) context.CloseSubnode();
  return kLineDone;
}

// The first bytes of a cursor as a range of their own; rows keep the bytes as the outer
// cursor hands them out.
class WindowCursor : public DataCursor {
 public:
  // A length beyond the data is cut to what the parent has left: asked for 10 with 6 remaining,
  // the window is 6 long. The parent must not be null.
  WindowCursor(DataCursorPtr parent, uint32_t length)
      : parent_(std::move(parent)), total_(std::min(length, parent_->Remaining())), left_(total_) {}
  uint32_t Total() const override { return total_; }
  // Bounded by the parent as well, which may run out before the window does.
  uint32_t Remaining() const override { return std::min(left_, parent_->Remaining()); }
  int Take(uint32_t count, DataBytesPtr* out) override {
    if (Remaining() == 0) return 1;
    // Never asks the parent for bytes behind the window. With 3 left and 4 asked, 3 are taken and
    // the answer is 1, which ParseLine::Execute treats as the end of the data.
    const uint32_t n = std::min(count, left_);
    const int r = parent_->Take(n, out);
    if (r == 3) return 3;
    // Reduced by what really arrived, which can be less than was asked for.
    left_ -= *out ? static_cast<uint32_t>((*out)->bytes.size()) : 0;
    return n < count ? 1 : r;
  }
  // Looking ahead stops at the end of the window even if the parent has more bytes.
  bool PeekAt(uint32_t offset, uint8_t* out) const override { return offset < left_ && parent_->PeekAt(offset, out); }
  // Moves the parent past the window, so the line after the chunk starts behind it. Meant as the
  // last call, because left_ is not brought up to date. Only an answer of 3 counts as failure.
  bool Drain() {
    DataBytesPtr rest;
    return Remaining() == 0 || parent_->Take(Remaining(), &rest) != 3;
  }

 private:
  DataCursorPtr parent_;
  uint32_t total_;
  uint32_t left_;
};

// Conditional, chunk and switch case blocks.
class LineBlock : public LineBase {
 public:
  // At most one of the two is set: the condition for @[...], the length for chunk(...). A switch
  // case block has neither and simply runs its lines.
  ComPtr<IExpression> condition, chunkLength;
  std::vector<ComPtr<IParseLine>> lines;

  int Execute(TableRunState& table, RunContext& context, RunState& state) override {
    // The lines run in the context of the caller, so their bytes and limits count there. A
    // condition of 0 skips them without failing.
    if (condition) {
      uint32_t n;
      if (!EvaluateNumber(condition.Get(), &n)) return kLineFailed;
      if (n == 0) return kLineDone;
      return ExecuteLines(lines, table, context, state);
    }
    if (chunkLength) {
      uint32_t n;
      if (!EvaluateNumber(chunkLength.Get(), &n)) return kLineFailed;
      // Nothing left: the lines have no range to run over.
      if (!context.cursor || context.cursor->Remaining() == 0) return kLineDone;
      auto chunk = std::make_shared<WindowCursor>(context.cursor, n);
      // The lines get a context of their own, so a size_is inside the chunk limits the chunk and
      // not the table around it. The frame is shared, which keeps the table's variables usable,
      // and rows go to the same node.
      RunContext inner(chunk, context.nodeStack.back(), false);
      inner.frame = context.frame;
      int code;
      {
        // Makes the remaining byte count seen by expressions that of the chunk. It ends before the
        // drain, when the lines are done.
        ScopedDataCursor top(chunk.get());
        code = ExecuteLines(lines, table, inner, state);
      }
      // The whole range is taken from the outer cursor, whatever the lines took of it.
      if (!chunk->Drain()) return kLineDataFailed;
      return code;
    }
    return ExecuteLines(lines, table, context, state);
  }
  bool ProducesParentTitle() override { return AnyProducesParentTitle(lines, cache_); }

 private:
  int cache_ = -1;
};

// Runs a group of lines as often as the count says, where the repeat option of ParseLine repeats a
// single line. It sets no counter variable.
class Repeater : public LineBase {
 public:
  ComPtr<IExpression> count;
  std::vector<ComPtr<IParseLine>> lines;

  int Execute(TableRunState& table, RunContext& context, RunState& state) override {
    uint32_t n;
    if (!EvaluateNumber(count.Get(), &n)) return kLineFailed;
    // Refused before the first pass, so a count over the cap leaves the data untouched.
    if (n > kMaxLoopPasses) {
      ScopedParsePosition at(GetPosition(), GetPosition() + 1);
      ReportParseError(2112, "A repeat count of %lu is more than %lu.", static_cast<unsigned long>(n),
                       static_cast<unsigned long>(kMaxLoopPasses));
      return kLineFailed;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const int code = ExecuteLines(lines, table, context, state);
      if (code != 0) return code;
      // Checked apart from the code, since a line can stop the table without answering with a
      // failure.
      if (state.stop) break;
    }
    return kLineDone;
  }
  bool ProducesParentTitle() override { return AnyProducesParentTitle(lines, cache_); }

 private:
  int cache_ = -1;
};

// Holds either a block or a called table. The arguments belong to the table and stay null when the
// call gives none.
struct SwitchEntry {
  ComPtr<IParseTable> table;
  ComPtr<IParseLine> block;
  ComPtr<IArgumentsBuilder> arguments;
};

// Chooses one entry by the value of the condition. Constants are unique in the map, so a constant
// written twice keeps its last entry.
class ParseLineSwitch : public LineBase {
 public:
  ComPtr<IExpression> condition;
  std::map<uint32_t, SwitchEntry> cases;
  SwitchEntry defaultEntry;
  bool hasDefault = false;

  int Execute(TableRunState& table, RunContext& context, RunState& state) override {
    uint32_t n;
    // The condition may look at the data through the cursor. As in ParseLine::Execute, the cursor
    // is withdrawn before any answer is looked at.
    SetFetchData(context.cursor);
    const bool ok = EvaluateNumber(condition.Get(), &n);
    SetFetchData(nullptr);
    if (!ok) return kLineFailed;
    const SwitchEntry* entry = nullptr;
    // 0xFFFFFFFF is the key ParseSwitchStatement uses for the default entry. It does not occur in
    // the map, so such a value goes straight to the default.
    auto it = n == 0xFFFFFFFFu ? cases.end() : cases.find(n);
    if (it != cases.end())
      entry = &it->second;
    else if (hasDefault)
      entry = &defaultEntry;
    // A value with no matching entry and no default is not an error; the table goes on with the
    // next line.
    if (!entry) return kLineDone;
    if (entry->block) return entry->block->Execute(table, context, state);
    if (entry->table) return RunCalledTable(entry->table.Get(), entry->arguments.Get(), table, context, state);
    return kLineDone;
  }
  bool ProducesParentTitle() override {
    if (cache_ < 0) {
      // Set before the entries are asked, so a table that reaches this switch again through a call
      // gets an answer instead of recursing without end.
      cache_ = 0;
      auto produces = [](const SwitchEntry& e) {
        return (e.block && e.block->ProducesParentTitle()) || (e.table && e.table->ProducesParentTitle());
      };
      for (const auto& [k, e] : cases)
        if (produces(e)) cache_ = 1;
      if (hasDefault && produces(defaultEntry)) cache_ = 1;
    }
    return cache_ == 1;
  }

 private:
  int cache_ = -1;
};

// Keeps the table's name while the description is read and finds the table itself in BindCall. A
// table may thus be defined after the line that calls it, or call itself.
class ParseLineCall : public LineBase, public ICallStatement {
 public:
  std::string tableName;
  ComPtr<IExpression> condition;
  ComPtr<IArgumentsBuilder> arguments;
  ComPtr<IParseTable> table;

  bool BindCall(IParseCollection* collection) override {
    ScopedParsePosition at(GetPosition(), GetPosition() + 1);
    ComPtr<IParseTable> found;
    if (!collection->FindTable(tableName.c_str(), &found) || !found) {
      ReportParseError(2112, "Table '%s' is not defined.", tableName.c_str());
      return false;
    }
    // Checked once when the call is bound, so Execute can pair arguments and parameters without
    // testing their kinds.
    if (!found->MatchArguments(arguments.Get())) {
      ReportParseError(2112, "An argument of call statement and sub table definition doesn't match.");
      return false;
    }
    // Through a placeholder that the collection keeps bound: a table that calls itself does
    // not keep itself alive after the collection is gone.
    return MakeBoundPlaceholder(found.Get(), collection, table);
  }

  int Execute(TableRunState& tableState, RunContext& context, RunState& state) override {
    if (condition) {
      uint32_t n;
      if (!EvaluateNumber(condition.Get(), &n)) return kLineFailed;
      if (n == 0) return kLineDone;
    }
    // Still null when BindCall has not succeeded for this line.
    if (!table) return kLineFailed;
    return RunCalledTable(table.Get(), arguments.Get(), tableState, context, state);
  }
  bool ProducesParentTitle() override { return table && table->ProducesParentTitle(); }
};

}  // namespace

// Runs a sub-table on the caller's cursor and node: it goes on where the caller stands in the data
// and its rows appear among the caller's. The context is new, so limits and open loops of the two
// stay apart.
int RunCalledTable(IParseTable* table, IArgumentsBuilder* arguments, TableRunState& tableState, RunContext& context,
                   RunState& state) {
  RunContext inner(context.cursor, context.nodeStack.back(), false);
  ComPtr<IArgumentsBuilder> bound;
  // Bound before Run links the frame of the called table, so the arguments refer to the caller's
  // variables.
  if (arguments && (!arguments->BindToFrame(&bound) || !bound)) return kLineDataFailed;
  if (!table->Run(bound.Get(), inner, state)) return inner.failureCode;
  // Only titles the sub-table has set are passed up; otherwise the caller keeps its own.
  if (inner.title.set) tableState.title = inner.title;
  if (inner.parentTitle.set) tableState.parentTitle = inner.parentTitle;
  return kLineDone;
}

// ---------------------------------------------------------------------------------------------
// Tables

namespace {

// One possible successor of a table. An entry without a condition fits always.
struct ChainEntry {
  ComPtr<IExpression> condition;
  ComPtr<IParseTable> table;
};

// The parsed form of a table, unchanged by its runs except for the title cache and the parameter
// bindings, which are undone at the end. What belongs to one run lives in TableRunState,
// RunContext and the frame.
class ParseTable : public RCObjectRootEx<RCObjectMultiThreadModel>, public IParseTable {
 public:
  std::vector<ComPtr<IParseLine>> lines;
  ComPtr<IArgumentsBuilder> parameters;
  ComPtr<IVariableList> variables;
  ComPtr<IExpression> titleExpression;
  std::vector<ChainEntry> chain;
  ComPtr<IExpression> limit;
  bool needsParent = false;
  ComPtr<IExpression> collapsed;

  bool Run(IArguments* arguments, RunContext& context, RunState& state) override;
  // A missing list and an empty one mean the same. A sub-table declared with "()" has null
  // parameters, so it accepts a call without arguments and refuses one with them.
  bool MatchArguments(IArguments* arguments) override {
    if (!arguments || arguments->Count() == 0) return !parameters;
    if (!parameters) return false;
    return parameters->Matches(arguments);
  }
  bool NeedsParent() override { return needsParent; }
  bool ProducesParentTitle() override {
    if (cache_ < 0) {
      // As in the line classes, the provisional no ends the search when a table leads back to
      // itself.
      cache_ = 0;
      for (const auto& line : lines)
        if (line->ProducesParentTitle()) {
          cache_ = 1;
          break;
        }
    }
    return cache_ == 1;
  }
  bool AddLine(IParseLine* line) override {
    lines.emplace_back(line);
    return true;
  }

 private:
  bool Walk(TableRunState& ts, RunContext& context, RunState& state);
  bool ChainStep(RunContext& context, RunState& state, const ContentsNodePtr& startNode);
  int cache_ = -1;
};

// The title of a table whose bytes stop before its length says how many of them there are: after
// the title a line set, unless that title says it already (the standard descriptors word it
// themselves), or alone when there is no title or one still holding a % conversion.
std::string CutTitle(const std::string& title, const TableRunState& ts) {
  // With 5 of 9 bytes, "Name" becomes "Name (5 of 9 bytes)" and an empty title becomes "Descriptor
  // (5 of 9 bytes)".
  const std::string count = "(" + std::to_string(ts.available) + " of " + std::to_string(ts.length) + " bytes)";
  if (title.empty() || title.find('%') != std::string::npos) return "Descriptor " + count;
  // The size is tested first because the subtraction would wrap for a title shorter than seven
  // characters.
  if (title.size() >= 7 && title.compare(title.size() - 7, 7, " bytes)") == 0) return title;
  return title + " " + count;
}

// Counts the depth down again on every way out of Run.
class DepthGuard {
 public:
  explicit DepthGuard(RunState& s) : s_(s) { ++s_.depth; }
  ~DepthGuard() { --s_.depth; }

 private:
  RunState& s_;
};

// Prepares the frame and parameters, walks the lines, settles the titles and then follows the
// chain. What is set up here is undone by destructors, so an early return needs no cleaning up.
bool ParseTable::Run(IArguments* arguments, RunContext& context, RunState& state) {
  // Tested before the guard counts, so a refused run leaves the depth as it was. Chained tables
  // count too, since ChainStep runs them from inside this method.
  if (state.depth >= kMaxRunDepth) {
    ReportParseError(2112, "Tables are called or chained more than %d deep.", kMaxRunDepth);
    context.failureCode = kLineFailed;
    return false;
  }
  DepthGuard depth(state);
  // Each run has a frame of its own, so a table that calls itself does not overwrite the variables
  // of the outer run.
  ComPtr<IFramePointer> frame = CreateFrame(variables.Get());
  if (!frame || !variables->AllocateFrame(frame.Get())) return false;
  BindParameters(parameters.Get(), arguments);
  struct Unbind {
    IArguments* p;
    IArguments* a;
    ~Unbind() { UnbindParameters(p, a); }
  } unbind{parameters.Get(), arguments};
  context.frame = frame;
  ScopedFrameLink link(frame.Get());
  // A table that ended at its limit leaves the stop set. Without the reset, the table chained to
  // it would end after its first line.
  state.stop = false;
  ClearMacroRunData();
  ScopedDataCursor cursorTop(context.cursor.get());
  // Taken before the lines can open subnodes; the chain adds its leftover rows and child node
  // here.
  const ContentsNodePtr startNode = context.nodeStack.back();

  TableRunState ts;
  // Measured before the first line takes anything, to be compared later with the length the data
  // give.
  ts.available = context.cursor ? context.cursor->Remaining() : 0;
  if (limit) {
    uint32_t n;
    // If the limit cannot be evaluated, the budget keeps its starting value and the table still
    // runs.
    if (EvaluateNumber(limit.Get(), &n)) ts.budget = n;
  }
  // A failed walk leaves the titles unset and does not follow the chain.
  if (!Walk(ts, context, state)) return false;

  if (context.closeNodesAtEnd)
    while (context.CloseSubnode()) {
    }
  // A title set by a line comes first, then the mark for a cut table, and the closing title
  // expression only for a table that is not cut.
  if (ts.title.set) {
    context.title = ts.title;
  } else if (ts.Cut()) {
    // The closing title may need fields the bytes stop before (reading them would report the
    // unset variables): the cut table is titled by its byte count alone.
    context.title.Set(std::string());
  } else if (titleExpression) {
    std::string t;
    if (EvaluateText(titleExpression.Get(), &t)) context.title.Set(t);
  }
  // The empty title set above for a cut table becomes "Descriptor" with the byte count here.
  if (ts.Cut() && context.title.set) context.title.Set(CutTitle(context.title.text, ts));
  if (ts.parentTitle.set) context.parentTitle = ts.parentTitle;
  if (collapsed && context.CurrentNode()) {
    uint32_t n;
    if (EvaluateNumber(collapsed.Get(), &n)) context.CurrentNode()->SetCollapsed(n != 0);
  }
  if (!chain.empty()) return ChainStep(context, state, startNode);
  return true;
}

// Goes through the top lines, handling repeats and while loops. `passes` and the loop stack grow
// and shrink together, so their last entries always belong to the same loop. A stop ends the walk
// with success; a failing line ends it with its code in failureCode.
bool ParseTable::Walk(TableRunState& ts, RunContext& context, RunState& state) {
  std::vector<uint32_t> passes;  // per open loop
  for (size_t p = 0; p < lines.size(); ++p) {
    IParseLine* line = lines[p].Get();
    bool opensLoop = false;
    // Asked for every line, also while a loop is being skipped; the answer then keeps the line
    // from running, but AfterLine below is still called.
    const bool runs = line->Enter(&opensLoop, context);
    if (opensLoop) {
      context.loopStack.push_back(p);
      passes.push_back(0);
    }
    if (runs) {
      if (!line->BeginRepeat(context)) {
        context.failureCode = kLineFailed;
        return false;
      }
      // Not entered at all when the repeat count is 0.
      while (context.repeatIndex < context.repeatCount) {
        const int code = line->Execute(ts, context, state);
        // The walk goes on with 0 and 1; any other code fails the table.
        if (code != 0 && code != 1) {
          context.failureCode = code;
          return false;
        }
        // The stop is looked at first, so the repeat counter does not move on for a pass that will
        // not happen.
        if (state.stop || !line->NextRepeat(context)) break;
      }
      if (state.stop) break;
    }
    int after = line->AfterLine(context);
    // The while line at the top of the stack does its step and test; its answer becomes 1 for
    // another pass or 2 for the end of the loop.
    if (after == 3) after = lines[context.loopStack.back()]->StepLoop() ? 1 : 2;
    switch (after) {
      case 0:
        break;
      case 1:
        // Counted at each return to the top. The message comes when the loop has made its full
        // number of passes and its condition still asks for more, which ends a loop that never
        // would by itself.
        if (++passes.back() >= kMaxLoopPasses) {
          ScopedParsePosition at(line->GetPosition(), line->GetPosition() + 1);
          ReportParseError(2112, "A loop ran more than %lu times.", static_cast<unsigned long>(kMaxLoopPasses));
          context.failureCode = kLineFailed;
          return false;
        }
        // The loop's ++p then moves to the line after the while line. The while line itself runs
        // once, and its init part is not repeated.
        p = context.loopStack.back();
        break;
      case 2:
        context.loopStack.pop_back();
        passes.pop_back();
        break;
      case -1: {
        ScopedParsePosition at(line->GetPosition(), line->GetPosition() + 1);
        ReportParseError(2108, "No pairing while-endwhile loop\n");
        return false;
      }
      default:
        PELMOR_REPORT_INTERNAL_ERROR();
        break;
    }
  }
  return true;
}

// Shows what the table left of its segment, then runs the first fitting successor on the next one.
// Its result is a success even when the chained table fails, so the contents gathered so far are
// kept.
bool ParseTable::ChainStep(RunContext& context, RunState& state, const ContentsNodePtr& startNode) {
  // Must come before the segment is given up, as the unread bytes are lost to the tree afterwards.
  if (startNode && context.cursor) AddHexDumpRows(kLeftoverBytesCaption, *context.cursor, *startNode);
  // Makes GetCursor below fetch the next segment instead of returning the one just finished.
  state.segmentCursor = nullptr;
  const ChainEntry* chosen = nullptr;
  for (const ChainEntry& e : chain) {
    uint32_t n;
    // The first fit wins, so an entry without a condition hides those after it. A condition that
    // cannot be evaluated is passed over like one that is 0.
    if (!e.condition || (EvaluateNumber(e.condition.Get(), &n) && n != 0)) {
      chosen = &e;
      break;
    }
  }
  if (!chosen || !chosen->table) return true;
  // Without a tree the chained table can only contribute a title for this one; if it cannot do so,
  // running it is pointless.
  if (state.noTree && !chosen->table->ProducesParentTitle()) return true;
  DataCursorPtr cursor = state.GetCursor();
  // No further segment is a normal end of the chain.
  if (!cursor) return true;
  ContentsNodePtr child = startNode ? std::make_shared<ContentsNode>(false) : nullptr;
  RunContext inner(cursor, child, true);
  // The child is added only after success, so a failed table leaves no half-filled node.
  if (chosen->table->Run(nullptr, inner, state)) {
    if (child) {
      child->SetText(inner.title.set ? inner.title.text : std::string());
      startNode->AddChild(child);
    }
    // The chained table names the one before it: its parent title replaces the title set in Run.
    if (inner.parentTitle.set) context.title = inner.parentTitle;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading tables

bool ParseStatement(NetlistCursor& c, const CompileContext& context, ComPtr<IParseLine>& out);

// Takes its cursor by value, so the caller's position does not change. On failure the list may
// hold the lines read so far; callers then drop it.
bool ReadLines(NetlistCursor c, const CompileContext& context, std::vector<ComPtr<IParseLine>>* lines) {
  while (true) {
    c.SkipSeparators();
    if (c.AtEnd()) return true;
    ComPtr<IParseLine> line;
    if (!ParseStatement(c, context, line) || !line) return false;
    lines->push_back(line);
  }
}

// Accepts any kind of bracket; a caller for whom the kind matters checks it beforehand.
bool CompileBlock(const NetlistNode* block, const CompileContext& context, ComPtr<IExpression>& out) {
  if (!block || block->kind != NetlistNodeKind::Block) return false;
  return CompileExpression(NetlistCursor(block->children), context, out);
}

// The block forms: @[condition]{...}, repeat(count){...}, chunk(length){...}.
bool TryBlockForm(NetlistCursor& c, const CompileContext& context, ComPtr<IParseLine>& out) {
  // Works on a copy, and `c` moves only on success. After a false answer ParseStatement can
  // therefore read the same nodes as a simple line.
  NetlistCursor m = c;
  m.SkipSeparators();
  const NetlistNode* first = m.Current();
  if (!first) return false;
  int form = 0;
  if (first->kind == NetlistNodeKind::Punct && first->byte == '@')
    form = 1;
  else if (first->kind == NetlistNodeKind::Identifier && first->text == "repeat")
    form = 2;
  else if (first->kind == NetlistNodeKind::Identifier && first->text == "chunk")
    form = 3;
  if (!form) return false;
  m.Advance();
  m.SkipSeparators();
  const NetlistNode* head = m.Current();
  // The condition form needs '[' and the other two '('. Anything else may still be a simple line
  // whose size begins with such a word.
  if (!head || head->kind != NetlistNodeKind::Block || head->byte != (form == 1 ? '[' : '(')) return false;
  m.Advance();
  m.SkipSeparators();
  const NetlistNode* body = m.Current();
  if (!body || body->kind != NetlistNodeKind::Block || body->byte != '{') return false;
  m.Advance();
  ComPtr<IExpression> expression;
  if (!CompileBlock(head, context, expression)) return false;
  std::vector<ComPtr<IParseLine>> lines;
  if (!ReadLines(NetlistCursor(body->children), context, &lines)) return false;
  if (form == 2) {
    Repeater* r = nullptr;
    if (!RCObject2<Repeater>::Create(&r)) return false;
    // Attached straight after creation, so the object has an owner before it is filled.
    out = ComPtr<IParseLine>::Attach(r);
    r->count = expression;
    r->lines = std::move(lines);
    r->set_position(first->start);
  } else {
    LineBlock* b = nullptr;
    if (!RCObject2<LineBlock>::Create(&b)) return false;
    out = ComPtr<IParseLine>::Attach(b);
    (form == 1 ? b->condition : b->chunkLength) = expression;
    b->lines = std::move(lines);
    b->set_position(first->start);
  }
  c = m;
  return true;
}

bool ReadBlockIdentifier(NetlistCursor& c, std::string* name) {
  NetlistCursor inner;
  uint8_t bracket;
  if (!c.EnterBlock(&bracket, &inner)) return false;
  return inner.ReadIdentifier(name);
}

bool CompileNextBlock(NetlistCursor& c, const CompileContext& context, ComPtr<IExpression>& out) {
  c.SkipSeparators();
  const NetlistNode* n = c.Current();
  if (!n || n->kind != NetlistNodeKind::Block) return false;
  c.Advance();
  return CompileBlock(n, context, out);
}

// Adds the variable to the list of the table being read, where expressions compiled afterwards can
// find it. A name that the list refuses fails the option.
bool DeclareVariable(NetlistCursor& c, const CompileContext& context, ComPtr<IVariable>* out) {
  c.SkipSeparators();
  const int32_t position = c.Current() ? c.Current()->start : 0;
  std::string name;
  if (!ReadBlockIdentifier(c, &name)) return false;
  ComPtr<IVariable> v = CreateLocalVariable(name, position);
  if (!v || !context.variables->AddVariable(name.c_str(), v.Get())) return false;
  if (out) *out = v;
  return true;
}

bool ReadOption(const std::string& option, NetlistCursor& c, const CompileContext& context, ParseLine& line) {
  if (option == "value_is") return CompileNextBlock(c, context, line.value);
  // The assignment both sets the flag and gives the true answer; endwhile and endsubnode below do
  // the same.
  if (option == "size_is") return line.sizeIs = true;
  if (option == "critical") return CompileNextBlock(c, context, line.critical);
  if (option == "define") return DeclareVariable(c, context, std::addressof(line.defineVariable));
  if (option == "repeat") return CompileNextBlock(c, context, line.repeat);
  if (option == "declare") return DeclareVariable(c, context, nullptr);
  // Expects three parts split by ';' in the order init, condition, step. The command is attached
  // to the line only after all three compile.
  if (option == "while") {
    NetlistCursor inner;
    uint8_t bracket;
    if (!c.EnterBlock(&bracket, &inner)) return false;
    auto w = std::make_unique<ParseWhileCommand>();
    ComPtr<IExpression>* parts[3] = {std::addressof(w->init), std::addressof(w->condition), std::addressof(w->step)};
    for (auto* part : parts) {
      NetlistCursor item;
      uint8_t ending;
      if (!inner.ReadItem(&item, &ending, ";")) return false;
      if (!CompileExpression(item, context, *part)) return false;
    }
    line.whileCommand = std::move(w);
    return true;
  }
  if (option == "endwhile") return line.endwhile = true;
  if (option == "exec") return CompileNextBlock(c, context, line.exec);
  if (option == "subnode") {
    line.subnode = true;
    // Takes "(caption)" and "[collapsed]" in either order, both optional. Of two blocks of one
    // kind the later counts.
    while (true) {
      c.SkipSeparators();
      const NetlistNode* n = c.Current();
      if (!n || n->kind != NetlistNodeKind::Block) break;
      c.Advance();
      ComPtr<IExpression> e;
      if (!CompileBlock(n, context, e)) return false;
      if (n->byte == '(') line.subnodeCaption = e;
      if (n->byte == '[') line.subnodeCollapsed = e;
    }
    if (!line.subnodeCaption) line.subnodeCaption = MakeStringConstant(std::string());
    return true;
  }
  if (option == "endsubnode") return line.endsubnode = true;
  if (option == "title") return CompileNextBlock(c, context, line.title);
  if (option == "parent_title") return CompileNextBlock(c, context, line.parentTitle);
  if (option == "extern_viewer") {
    NetlistCursor inner;
    uint8_t bracket;
    std::string text;
    ComPtr<IUnknown> viewer;
    if (!c.EnterBlock(&bracket, &inner) || !inner.ReadString(&text) || !FindObjectViewerByText(text, std::addressof(viewer))) {
      ReportParseError(2112);
      return false;
    }
    line.externViewer = viewer;
    return true;
  }
  return false;
}

// Lets ParseSimpleLine tell an unknown option from a known one with bad contents. A new option has
// to be added both here and in ReadOption.
bool IsKnownOption(const std::string& option) {
  static const char* const kOptions[] = {"value_is", "size_is", "critical", "define",     "repeat",
                                         "declare",  "while",   "endwhile", "exec",       "subnode",
                                         "endsubnode", "title", "parent_title", "extern_viewer"};
  for (const char* o : kOptions)
    if (option == o) return true;
  return false;
}

// An item is either one name, a variable, or two names, a struct and a new variable of that type.
// With mustExist an unknown single name is an error; without it, the name is declared as a new
// local variable.
bool ReadArgumentItems(NetlistCursor inner, const CompileContext& context, bool mustExist,
                       ComPtr<IArgumentsBuilder>& out) {
  ComPtr<IArgumentsBuilder> args = CreateArguments();
  if (!args) return false;
  while (true) {
    inner.SkipSeparators();
    const NetlistNode* n = inner.Current();
    if (!n) break;
    std::string first, second;
    if (!inner.ReadIdentifier(&first)) {
      ReportParseError(10);
      return false;
    }
    // Read before the second name is taken; for an item at the end of the list the position of the
    // first name stands in.
    const int32_t secondPosition = inner.Current() ? inner.Current()->start : n->start;
    ComPtr<IVariable> v;
    if (inner.ReadIdentifier(&second)) {
      ComPtr<IStruct> s;
      if (!context.collection->FindStruct(first.c_str(), &s) || !s || !s->CreateEntity(secondPosition, &v) || !v ||
          !context.variables->AddVariable(second.c_str(), v.Get())) {
        ReportParseError(10);
        return false;
      }
    } else if (!context.variables->FindVariable(first.c_str(), &v) || !v) {
      if (mustExist) {
        ReportParseError(10);
        return false;
      }
      v = CreateLocalVariable(first, n->start);
      if (!v || !context.variables->AddVariable(first.c_str(), v.Get())) {
        ReportParseError(10);
        return false;
      }
    }
    if (!args->Add(v.Get())) return false;
    uint8_t punct;
    // The answer is not used, so a separator between two items may be missing.
    ReadPunctSkip(inner, &punct);
  }
  // With no items `out` stays null, which MatchArguments treats as a call without arguments.
  if (args->Count() > 0) out = args;
  return true;
}

// Reads an optional [condition], then the table's name with its arguments, either bare or inside a
// block of their own.
bool ParseCallStatement(NetlistCursor c, const CompileContext& context, int32_t fallbackPosition,
                        ComPtr<IParseLine>& out) {
  c.SkipSeparators();
  ComPtr<IExpression> condition;
  const NetlistNode* n = c.Current();
  if (n && n->kind == NetlistNodeKind::Block && n->byte == '[') {
    c.Advance();
    if (!CompileBlock(n, context, condition)) {
      ReportParseError(10);
      return false;
    }
    c.SkipSeparators();
    n = c.Current();
  }
  NetlistCursor inner = c;
  if (n && n->kind == NetlistNodeKind::Block) inner = NetlistCursor(n->children);
  inner.SkipSeparators();
  const int32_t position = inner.Current() ? inner.Current()->start : fallbackPosition;
  std::string name;
  if (!inner.ReadIdentifier(&name)) {
    ReportParseError(10);
    return false;
  }
  ComPtr<IArgumentsBuilder> args;
  inner.SkipSeparators();
  const NetlistNode* argBlock = inner.Current();
  // Empty brackets are passed over and give the same null list as no brackets.
  if (argBlock && argBlock->kind == NetlistNodeKind::Block && !argBlock->children.empty()) {
    if (!ReadArgumentItems(NetlistCursor(argBlock->children), context, false, args)) return false;
  }
  ParseLineCall* call = nullptr;
  if (!RCObject2<ParseLineCall>::Create(&call)) {
    ReportParseError(2107);
    return false;
  }
  ComPtr<IParseLine> keep = ComPtr<IParseLine>::Attach(call);
  call->tableName = name;
  call->condition = condition;
  call->arguments = args;
  call->set_position(position);
  // The table's name is not looked up yet; the queued line gets its table later through BindCall.
  QueueCallStatement(call);
  out = keep;
  return true;
}

// Reads "(condition)" and a block of case and default entries. The switch is handed out only if
// every entry was read, so no partly filled switch reaches the table.
bool ParseSwitchStatement(NetlistCursor c, const CompileContext& context, int32_t position, ComPtr<IParseLine>& out) {
  c.SkipSeparators();
  const NetlistNode* head = c.Current();
  if (!head || head->kind != NetlistNodeKind::Block || head->byte != '(') {
    ReportParseError(2112, "Expected expression for switch condition");
    return false;
  }
  c.Advance();
  ParseLineSwitch* sw = nullptr;
  if (!RCObject2<ParseLineSwitch>::Create(&sw)) return false;
  ComPtr<IParseLine> keep = ComPtr<IParseLine>::Attach(sw);
  sw->set_position(position);
  if (!CompileBlock(head, context, sw->condition)) return false;
  c.SkipSeparators();
  const NetlistNode* body = c.Current();
  if (!body || body->kind != NetlistNodeKind::Block || body->byte != '{') return false;
  NetlistCursor e(body->children);
  bool failed = false;
  while (true) {
    e.SkipSeparators();
    const NetlistNode* n = e.Current();
    if (!n) break;
    ScopedParsePosition at(n->start, n->end);
    std::string word;
    if (!e.ReadIdentifier(&word)) {
      ReportParseError(2112, "Undefined switch entry '%s'", RenderNodeText(*n).c_str());
      return false;
    }
    uint32_t key;
    if (word == "case") {
      int32_t value;
      if (!e.ReadNumber(&value)) {
        ReportParseError(2112, "Expected constant for 'case'");
        return false;
      }
      // The bits are kept, so a case of -2 is stored as 0xFFFFFFFE and matches a condition with
      // that unsigned value.
      key = static_cast<uint32_t>(value);
    } else if (word == "default") {
      key = 0xFFFFFFFFu;
    } else {
      ReportParseError(2112, "Undefined switch entry '%s'", word.c_str());
      return false;
    }
    uint8_t colon;
    if (!ReadPunctSkip(e, &colon) || colon != ':') {
      ReportParseError(2112, "Expected ':' after case");
      return false;
    }
    e.SkipSeparators();
    const NetlistNode* what = e.Current();
    SwitchEntry entry;
    if (what && what->kind == NetlistNodeKind::Block && what->byte == '{') {
      e.Advance();
      LineBlock* b = nullptr;
      if (!RCObject2<LineBlock>::Create(&b)) return false;
      entry.block = ComPtr<IParseLine>::Attach(b);
      if (!ReadLines(NetlistCursor(what->children), context, &b->lines)) return false;
    } else if (what && what->kind == NetlistNodeKind::Identifier && what->text == "call") {
      e.Advance();
      std::string name;
      e.SkipSeparators();
      const NetlistNode* nameNode = e.Current();
      if (!e.ReadIdentifier(&name)) {
        ReportParseError(10);
        return false;
      }
      // Positions of the name are passed along with it, and `entry.table` receives the reference
      // that Execute runs.
      if (!BindTableReference(name, nameNode->start, nameNode->end, context.collection, entry.table)) {
        ReportParseError(2112);
        return false;
      }
      e.SkipSeparators();
      const NetlistNode* args = e.Current();
      if (args && args->kind == NetlistNodeKind::Block) {
        e.Advance();
        // Unlike a call statement, a case may pass only variables that exist already or new ones
        // of a struct type.
        if (!args->children.empty() &&
            !ReadArgumentItems(NetlistCursor(args->children), context, true, entry.arguments))
          return false;
      }
      uint8_t semi;
      // A call entry must end with ';', while a block entry ends with its own bracket.
      if (!ReadPunctSkip(e, &semi) || semi != ';') {
        ReportParseError(2112, "Expected ';'");
        return false;
      }
    } else if (what && what->kind == NetlistNodeKind::Identifier) {
      ReportParseError(2112, "Unrecognized keyword '%s'", what->text.c_str());
      NetlistCursor skip;
      uint8_t ending;
      // Passes over the unknown entry up to its ';' so that problems in later entries are reported
      // in the same run. The flag makes the switch fail afterwards all the same.
      e.ReadItem(&skip, &ending, ";");
      failed = true;
      continue;
    } else {
      ReportParseError(2112);
      return false;
    }
    if (key == 0xFFFFFFFFu) {
      sw->defaultEntry = entry;
      sw->hasDefault = true;
    } else {
      sw->cases[key] = entry;
    }
  }
  if (failed) return false;
  out = keep;
  return true;
}

// A simple line has the form size[value] : name : text : options; and any field may be empty,
// though all three colons and the ';' are needed. Call and switch statements are recognized here
// by their first word and the character that ends it.
bool ParseSimpleLine(NetlistCursor& c, const CompileContext& context, ComPtr<IParseLine>& out) {
  c.SkipSeparators();
  const NetlistNode* firstNode = c.Current();
  if (!firstNode) return false;
  const int32_t position = firstNode->start;
  ScopedParsePosition at(firstNode->start, firstNode->end);

  NetlistCursor part;
  uint8_t ending = 0;
  c.ReadItem(&part, &ending, ":;");
  part.SkipSeparators();
  const NetlistNode* head = part.Current();
  // The ending is part of the test: the word followed by ':' is read as a size expression.
  if (head && head->kind == NetlistNodeKind::Identifier && head->text == "call" && ending == ';') {
    NetlistCursor rest = part;
    rest.Advance();
    return ParseCallStatement(rest, context, position, out);
  }
  if (head && head->kind == NetlistNodeKind::Identifier && head->text == "switch" && ending == '{') {
    NetlistCursor rest = part;
    rest.Advance();
    return ParseSwitchStatement(rest, context, position, out);
  }
  ParseLine* line = nullptr;
  if (!RCObject2<ParseLine>::Create(&line)) return false;
  ComPtr<IParseLine> keep = ComPtr<IParseLine>::Attach(line);
  line->set_position(position);

  // Field 1: size and [value].
  size_t end = part.EndPosition();
  // A '[' block counts as the value expression only when it is the last node of the field. It is
  // compiled first and then cut off, so that the size ends before it.
  if (end > part.Position()) {
    const NetlistNode& last = (*part.List())[end - 1];
    if (last.kind == NetlistNodeKind::Block && last.byte == '[') {
      if (!CompileBlock(&last, context, line->value)) return false;
      --end;
    }
    NetlistCursor sizePart(*part.List(), part.Position(), end);
    sizePart.SkipSeparators();
    // An empty size is allowed and leaves the pointer null; the line then works on the bytes of
    // the field before.
    if (!sizePart.AtEnd() && !CompileExpression(sizePart, context, line->size)) return false;
  }
  if (ending != ':') {
    ReportParseError(10, "Unexpected '%c'.", ending);
    return false;
  }
  RepeatSlot repeat;
  // Fields 2 and 3: name and text.
  for (ComPtr<IExpression>* field : {std::addressof(line->name), std::addressof(line->text)}) {
    c.ReadItem(&part, &ending, ":;");
    part.SkipSeparators();
    // An empty field leaves its expression null, so Execute has no label or value text for it. The
    // formatter can also fill the repeat slot, which both fields share.
    if (!part.AtEnd() && !CreateFormatterElement(part, context, std::addressof(repeat), *field)) return false;
    if (ending != ':') {
      ReportParseError(10, "Unexpected '%c'.", ending);
      return false;
    }
  }
  // Set before the options are read, so that an explicit repeat option replaces it.
  if (repeat) line->repeat = repeat;
  // Field 4: options.
  c.ReadItem(&part, &ending, ";");
  if (ending != ';') {
    ReportParseError(10, "Be Expected character ';'");
    return false;
  }
  while (true) {
    NetlistCursor option;
    uint8_t optionEnd = 0;
    if (!part.ReadItem(&option, &optionEnd, ",")) break;
    option.SkipSeparators();
    std::string optionName;
    if (!option.ReadIdentifier(&optionName)) {
      ReportParseError(10, "Invalid option statement.");
      return false;
    }
    if (!IsKnownOption(optionName)) {
      ReportParseError(10, "Unrecognized option '%s'.", optionName.c_str());
      return false;
    }
    if (!ReadOption(optionName, option, context, *line)) {
      ReportParseError(10);
      return false;
    }
  }
  // Looked up after all fields and options are compiled, since any of them may have brought the
  // variable into the list. If it is not there, the line repeats without a counter.
  if (line->repeat) {
    ComPtr<IVariable> counter;
    if (context.variables->FindVariable("_REPEAT_CNT", &counter)) line->repeatCounter = counter;
  }
  out = keep;
  return true;
}

// The block forms go first, because the simple form would take their opening word as the start of
// a size.
bool ParseStatement(NetlistCursor& c, const CompileContext& context, ComPtr<IParseLine>& out) {
  if (TryBlockForm(c, context, out)) return true;
  return ParseSimpleLine(c, context, out);
}

// Like ReadArgumentItems but for the declaring side: a single name becomes a parameter, and a
// struct name with a second name becomes a reference. Both are bound to the caller's variables at
// run time, so neither holds data of its own.
bool ReadParameterList(NetlistCursor inner, IParseCollection* collection, IVariableList* variables,
                       ComPtr<IArgumentsBuilder>& out) {
  ComPtr<IArgumentsBuilder> params = CreateArguments();
  if (!params) return false;
  while (true) {
    inner.SkipSeparators();
    const NetlistNode* n = inner.Current();
    if (!n) break;
    std::string first, second;
    if (!inner.ReadIdentifier(&first)) {
      ReportParseError(10);
      return false;
    }
    ComPtr<IVariable> v;
    if (inner.ReadIdentifier(&second)) {
      ComPtr<IStruct> s;
      if (!collection->FindStruct(first.c_str(), &s) || !s) {
        ReportParseError(2111, "Struct '%s' is undefined.", first.c_str());
        return false;
      }
      if (!s->CreateReference(&v) || !v || !variables->AddVariable(second.c_str(), v.Get())) {
        ReportParseError(10);
        return false;
      }
    } else {
      v = CreateSubTableParameter(first, n->start);
      if (!v || !variables->AddVariable(first.c_str(), v.Get())) {
        ReportParseError(10);
        return false;
      }
    }
    if (!params->Add(v.Get())) {
      ReportParseError(10);
      return false;
    }
    uint8_t punct;
    ReadPunctSkip(inner, &punct);
  }
  out = params;
  return true;
}

bool ParseTableHeader(bool isSub, NetlistCursor& c, std::string* name, IParseCollection* collection,
                      ComPtr<ParseTable>& out);

// Reads options until the block is used up; no separator marks are needed between them. They share
// the table's variables, so a title can use what the lines have defined.
bool ReadTableOptions(NetlistCursor options, const CompileContext& context, ParseTable& table) {
  while (true) {
    options.SkipSeparators();
    const NetlistNode* n = options.Current();
    if (!n) return true;
    ScopedParsePosition at(n->start, n->end);
    std::string option;
    if (!options.ReadIdentifier(&option)) {
      ReportParseError(10);
      return false;
    }
    if (option == "title") {
      if (!CompileNextBlock(options, context, table.titleExpression)) {
        ReportParseError(10, "Table title expression is incorrect.");
        return false;
      }
    } else if (option == "parameter" || option == "chain") {
      ChainEntry entry;
      options.SkipSeparators();
      const NetlistNode* cond = options.Current();
      if (cond && cond->kind == NetlistNodeKind::Block && cond->byte == '[') {
        options.Advance();
        if (!CompileBlock(cond, context, entry.condition)) {
          ReportParseError(2106);
          return false;
        }
      }
      // A parameter option writes the next table in place, with variables of its own, while the
      // condition before it was compiled with those of the outer table. This inner table is not
      // added to the collection and is reached only through the chain.
      if (option == "parameter") {
        std::string inlineName;
        ComPtr<ParseTable> inlineTable;
        if (!ParseTableHeader(false, options, &inlineName, context.collection, inlineTable)) return false;
        entry.table = inlineTable.Get();
      } else {
        options.SkipSeparators();
        const NetlistNode* block = options.Current();
        if (!block || block->kind != NetlistNodeKind::Block) {
          ReportParseError(2106);
          return false;
        }
        options.Advance();
        if (block->byte != '(') {
          ReportParseError(2112);
          return false;
        }
        NetlistCursor inner(block->children);
        inner.SkipSeparators();
        const NetlistNode* nameNode = inner.Current();
        std::string tableName;
        if (!inner.ReadIdentifier(&tableName)) {
          ReportParseError(2112, "Table name to be chained must be specified here.");
          return false;
        }
        if (!BindTableReference(tableName, nameNode->start, nameNode->end, context.collection, entry.table)) {
          ReportParseError(2112);
          return false;
        }
      }
      // The order of writing is the order of trial in ChainStep, so an entry without a condition
      // belongs at the end.
      table.chain.push_back(entry);
    } else if (option == "limit") {
      options.SkipSeparators();
      const NetlistNode* block = options.Current();
      // The comma expression moves past the block before compiling it; `block` still points at the
      // node, so moving the cursor does not matter.
      if (!block || block->kind != NetlistNodeKind::Block || block->byte != '(' ||
          (options.Advance(), !CompileBlock(block, context, table.limit))) {
        ReportParseError(2106);
        return false;
      }
    } else if (option == "collapsed") {
      if (!CompileNextBlock(options, context, table.collapsed)) {
        ReportParseError(10);
        return false;
      }
    } else {
      ReportParseError(10, "Undefined table option '%s'.", option.c_str());
      return false;
    }
  }
}

// Reads the name, for a sub-table the parameters, then the body and the options. `out` is set only
// at the end, while `name` is filled early so that the caller can use it in a message.
bool ParseTableHeader(bool isSub, NetlistCursor& c, std::string* name, IParseCollection* collection,
                      ComPtr<ParseTable>& out) {
  ComPtr<IVariableList> variables = CreateVariableList();
  if (!variables) return false;
  c.SkipSeparators();
  const NetlistNode* n = c.Current();
  bool named = false;
  if (n && n->kind == NetlistNodeKind::Block) {
    c.Advance();
    NetlistCursor inner(n->children);
    named = inner.ReadIdentifier(name);
  } else {
    named = c.ReadIdentifier(name);
  }
  if (!named) {
    ReportParseError(10);
    return false;
  }
  NetlistCursor block;
  uint8_t bracket = 0;
  if (!c.EnterBlock(&bracket, &block)) return false;
  ComPtr<IArgumentsBuilder> parameters;
  if (isSub && bracket == '(') {
    // An empty "()" leaves the parameters null, the form MatchArguments expects for a sub-table
    // that takes none.
    if (!block.AtEnd() && !ReadParameterList(block, collection, variables.Get(), parameters)) return false;
    if (!c.EnterBlock(&bracket, &block)) return false;
  }
  if (bracket != '{') return false;

  ParseTable* t = nullptr;
  if (!RCObject2<ParseTable>::Create(&t)) return false;
  ComPtr<ParseTable> table = ComPtr<ParseTable>::Attach(t);
  t->parameters = parameters;
  t->variables = variables;
  bool needsParent = false;
  // The same context serves lines and options. Compiling an expression can set needsParent through
  // its pointer, so the flag is copied to the table only after both are read.
  CompileContext context{collection, variables.Get(), 0, &needsParent};
  std::vector<ComPtr<IParseLine>> lines;
  if (!ReadLines(block, context, &lines)) return false;
  t->lines = std::move(lines);
  uint8_t punct;
  if (PeekPunctSkip(c, &punct)) {
    c.Advance();
    NetlistCursor options;
    uint8_t optionBracket;
    // Options follow a ':' and are allowed for tables only; a sub-table with anything after its
    // body is refused.
    if (isSub || punct != ':' || !c.EnterBlock(&optionBracket, &options)) {
      ReportParseError(10);
      return false;
    }
    if (!ReadTableOptions(options, context, *t)) return false;
  }
  t->needsParent = needsParent;
  // Done once all lines and options have declared their variables, and before a run can allocate a
  // frame from the list.
  if (!variables->AssignIndices()) return false;
  out = table;
  return true;
}

// Reads one table and adds it to the collection. On an error it reports the name as far as it was
// read.
bool ParseTableOrSub(bool isSub, NetlistCursor& c, IParseCollection* collection) {
  c.SkipSeparators();
  const NetlistNode* at = c.Current();
  ScopedParsePosition position(at ? at->start : 0, at ? at->end : 0);
  std::string name;
  ComPtr<ParseTable> table;
  if (!ParseTableHeader(isSub, c, &name, collection, table)) {
    ReportParseError(2112, isSub ? "Sub-table error '%s'." : "Table error '%s'.", name.c_str());
    // Pass over the rest of the section.
    while (const NetlistNode* n = c.Current()) {
      // Blocks and ':' are what can still belong to the broken section, so the cursor ends up at
      // the next one and reading can go on there.
      if (n->kind == NetlistNodeKind::Block || (n->kind == NetlistNodeKind::Punct && n->byte == ':'))
        c.Advance();
      else
        break;
    }
    return false;
  }
  ComPtr<IParseTable> existing;
  // Looked up only after the whole table is read, so the cursor is already behind it. The first
  // table of a name stays.
  if (collection->FindTable(name.c_str(), &existing)) {
    ReportParseError(2112, isSub ? "Sub-table name '%s' duplicated." : "Table name '%s' duplicated.", name.c_str());
    return false;
  }
  return collection->AddTable(name.c_str(), table.Get());
}

}  // namespace

bool ParseTableSection(NetlistCursor& cursor, IParseCollection* collection) {
  return ParseTableOrSub(false, cursor, collection);
}

bool ParseSubSection(NetlistCursor& cursor, IParseCollection* collection) {
  return ParseTableOrSub(true, cursor, collection);
}

}  // namespace DescParse
