// Tables and their statements, and the records every table run works on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/descparse/RunData.h"

namespace DescParse {

// Bounds that end hostile runs: passes of one loop or repeat, and nesting of calls and chains.
inline constexpr uint32_t kMaxLoopPasses = 65536;
inline constexpr int kMaxRunDepth = 64;
// Bytes the simple lines of one table run may take unless its limit option says otherwise.
inline constexpr uint32_t kDefaultRunBudget = 8192;
// Caption of the hex rows of bytes a chained table's caller left in its segment.
inline constexpr const char* kLeftoverBytesCaption = "Remaining data";

// Shared by every table a run reaches.
struct RunState {
  DataSegments segments;
  DataCursorPtr segmentCursor;
  bool stop = false;
  bool noTree = false;
  int depth = 0;
  // The held cursor, or the next segment's when none is held (null when exhausted).
  DataCursorPtr GetCursor();
};

struct OptionalText {
  bool set = false;
  std::string text;
  void Set(std::string t) {
    set = true;
    text = std::move(t);
  }
};

// One per table run, call, switch call, chained table and chunk block.
struct RunContext {
  RunContext(DataCursorPtr c, ContentsNodePtr node, bool closeAtEnd)
      : cursor(std::move(c)), closeNodesAtEnd(closeAtEnd) {
    nodeStack.push_back(std::move(node));
  }
  DataCursorPtr cursor;
  std::vector<ContentsNodePtr> nodeStack;
  uint32_t consumed = 0;
  uint32_t dataLimit = 0xFFFFFFFF;
  uint32_t repeatIndex = 0;
  uint32_t repeatCount = 1;
  bool skipToEndwhile = false;
  std::vector<size_t> loopStack;
  bool closeNodesAtEnd = false;
  ComPtr<IFramePointer> frame;
  int failureCode = 5;
  OptionalText title;
  OptionalText parentTitle;

  ContentsNode* CurrentNode() const { return nodeStack.back().get(); }
  bool OpenSubnode(bool collapsed);
  bool CloseSubnode();
};

// One per IParseTable::Run.
struct TableRunState {
  uint32_t budget = kDefaultRunBudget;
  uint32_t lastValue = 0;
  DataBytesPtr lastBytes;
  OptionalText title;
  OptionalText parentTitle;
  // The bytes the run was given, and the length a size_is line read (a descriptor's bLength):
  // data that stop before it cut the table short.
  uint32_t available = 0;
  bool lengthRead = false;
  uint32_t length = 0;
  bool Cut() const { return lengthRead && available < length; }
};

// Codes of IParseLine::Execute.
enum LineCode : int { kLineDone = 0, kLineDataEnd = 1, kLineExprFailed = 2, kLineDataFailed = 3, kLineFailed = 5 };

struct IParseLine : IUnknown {
  static constexpr IID iid = MakeGuid("1B0F0D1E-73C4-4C7E-A3B3-5B5F21E6E2A1");
  virtual bool BeginRepeat(RunContext& context) = 0;
  virtual bool NextRepeat(RunContext& context) = 0;
  virtual int Execute(TableRunState& table, RunContext& context, RunState& state) = 0;
  virtual bool Enter(bool* opensLoop, RunContext& context) = 0;
  virtual bool StepLoop() = 0;
  // 0 go on, 1 loop again, 2 leave the loop, -1 unpaired endwhile.
  virtual int AfterLine(RunContext& context) = 0;
  virtual int32_t GetPosition() = 0;
  virtual bool ProducesParentTitle() = 0;

 protected:
  ~IParseLine() = default;
};

// Parameter lists of sub tables and argument lists of calls.
struct IArguments : IUnknown {
  static constexpr IID iid = MakeGuid("6F3C1C55-2E0A-4B9D-8A7E-91D2C35B7F02");
  virtual bool GetAt(size_t index, IVariable** out) = 0;
  virtual bool Matches(IArguments* other) = 0;
  virtual size_t Count() = 0;

 protected:
  ~IArguments() = default;
};

struct IArgumentsBuilder : IArguments {
  virtual bool Add(IVariable* variable) = 0;
  virtual bool BindToFrame(IArgumentsBuilder** out) = 0;

 protected:
  ~IArgumentsBuilder() = default;
};

ComPtr<IArgumentsBuilder> CreateArguments();
void BindParameters(IArguments* parameters, IArguments* arguments);
void UnbindParameters(IArguments* parameters, IArguments* arguments);

// Punctuation reads that pass over the separators a blank between two marks leaves.
inline bool ReadPunctSkip(NetlistCursor& c, uint8_t* byte) {
  c.SkipSeparators();
  return c.ReadPunct(byte);
}
inline bool PeekPunctSkip(NetlistCursor& c, uint8_t* byte) {
  c.SkipSeparators();
  return c.PeekPunct(byte);
}

// Root sections.
bool ParseTableSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseSubSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseStructSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseWordSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseClassSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseVendorSection(NetlistCursor& cursor, IParseCollection* collection);

// Late binding (Words.cpp).
bool BindTableReference(const std::string& name, int32_t start, int32_t end, IParseCollection* collection,
                        ComPtr<IParseTable>& out);
bool BindWordReference(const std::string& name, const CompileContext& context, int32_t position,
                       ComPtr<IExpression>& out);
// A placeholder bound to the table now, whose keeper the collection holds.
bool MakeBoundPlaceholder(IParseTable* target, IParseCollection* collection, ComPtr<IParseTable>& out);
// Expression texts compiled at run time must not add binders to the loaded collection.
void SetLateBindingEnabled(bool enabled);

// Installs the macro creators (Macros.cpp).
void InstallMacroCreators();

// The data slots of the macros that read the current line data.
void SetTargetsData(DataBytesPtr bytes, uint32_t length);
void SetFetchData(DataCursorPtr cursor);
void ClearMacroRunData();
void SetStringListContext(StringSource* strings);

// Runs a called table (call statements and switch call entries).
int RunCalledTable(IParseTable* table, IArgumentsBuilder* arguments, TableRunState& tableState, RunContext& context,
                   RunState& state);

// Evaluation helpers of runs.
bool EvaluateWithNumber(IExpression* expression, uint32_t number, uint32_t* out);
bool EvaluateWithNumberToText(IExpression* expression, uint32_t number, std::string* out);

// The data cursor whose remaining bytes "_LEN" gives.
class ScopedDataCursor {
 public:
  explicit ScopedDataCursor(DataCursor* cursor);
  ~ScopedDataCursor();
  ScopedDataCursor(const ScopedDataCursor&) = delete;
  ScopedDataCursor& operator=(const ScopedDataCursor&) = delete;
};

// The object viewer registered under a class identifier text (36 characters, no braces).
bool FindObjectViewerByText(const std::string& text, ComPtr<IUnknown>* out);

// Adds the bytes left in the cursor as rows of up to eight bytes under the caption.
void AddHexDumpRows(const char* caption, DataCursor& cursor, ContentsNode& node);

}  // namespace DescParse
