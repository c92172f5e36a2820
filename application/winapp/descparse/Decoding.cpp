// Table runs started from outside, their results, and the lookups forwarded to the loaded
// description.
#include "application/winapp/descparse/DescRun.h"

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Tables.h"
#include "application/winapp/descparse/Variables.h"

namespace DescParse {

// Runs description tables over data segments, evaluates single expressions and passes lookups on
// to the loaded description. The entry points that take a table name look it up in the current
// collection and end in RunTable, which runs it under the lock returned here, delivers queued
// messages after releasing that lock, and wraps the frame, title and consumed length in a
// ParseResult. Reading a value or linking a child frame later takes the same lock, so neither
// overlaps a run on another thread. The memory cursors and the node dump at the end do not use the
// lock.
pelmor::win::CriticalSection& DecodingLock() {
  static pelmor::win::CriticalSection lock;
  return lock;
}

namespace {

// Null until SetCommandDataReader is called, and GetCommandDataReader returns that null as it is.
CommandDataReader g_commandDataReader = nullptr;

// Holds the frame of a finished run so that values can be read by name afterwards. RunTable fills
// the fields after creation; without a frame, value reads and linking fail, while text and
// consumed length still answer.
class ParseResult : public RCObjectRootEx<RCObjectMultiThreadModel>, public IParseResult {
 public:
  uint32_t consumed = 0;
  ComPtr<IFramePointer> frame;
  std::string text;
  bool needsParent = false;

  void* FindInterface(REFIID iid) {
    if (iid == IParseResult::iid || iid == IID_IUnknown) return static_cast<IParseResult*>(this);
    return nullptr;
  }

  bool GetValue(const char* name, uint32_t* out) override {
    pelmor::win::CriticalSectionLock lock(DecodingLock());
    if (!frame || !name) return false;
    // The link must outlive the evaluation below, which reads the element in the context of this
    // run's frame.
    ScopedFrameLink link(frame.Get());
    ComPtr<IVariableList> list;
    ComPtr<IExpression> element;
    if (!frame->GetVariableList(&list) || !list || !list->FindExpression(name, &element) || !element) return false;
    return EvaluateNumber(element.Get(), out);
  }
  const char* GetText() override { return text.c_str(); }
  uint32_t GetConsumedLength() override { return consumed; }
  bool GetTableFlag() override { return needsParent; }
  bool GetRootFrame(IFramePointer** out) override {
    if (!frame) return false;
    *out = frame.Get();
    (*out)->AddRef();
    return true;
  }
  // The receiver is the parent: the child's root frame is added under this object's frame. It
  // fails if either side has no frame.
  bool AttachToParent(IParseResult* child) override {
    ComPtr<IFramePointer> childFrame;
    if (!frame || !child || !child->GetRootFrame(&childFrame) || !childFrame) return false;
    pelmor::win::CriticalSectionLock lock(DecodingLock());
    return frame->AddChild(childFrame.Get());
  }
};

}  // namespace

bool RunTable(IParseTable* table, const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree,
              IParseResult* parent, IParseResult** result) {
  // Showing a stack dump may run a modal user interface, so a run requested meanwhile is refused
  // before any shared state is touched.
  if (IsStackDumpShowing() || !table) return false;
  ComPtr<IFramePointer> parentFrame;
  if (parent) parent->GetRootFrame(&parentFrame);

  bool ok = false;
  uint32_t consumed = 0;
  ComPtr<IFramePointer> frame;
  OptionalText title;
  ContentsNodePtr root;
  {
    // The lock covers the string context, the run and the macro data. It ends with this block, so
    // message callbacks run without it and AttachToParent can take it afresh.
    pelmor::win::CriticalSectionLock lock(DecodingLock());
    // The source belongs to the caller, so both ways out of this block set the context back to
    // null.
    SetStringListContext(strings);
    // Without a requested tree, root stays null and state.noTree tells the run so.
    if (tree) root = std::make_shared<ContentsNode>(false);
    RunState state;
    state.segments = segments.Clone();
    state.noTree = tree == nullptr;
    ScopedFrameLink parentLink(parentFrame.Get());
    DataCursorPtr cursor = state.GetCursor();
    if (!cursor) {
      SetStringListContext(nullptr);
      return false;
    }
    {
      RunContext context(cursor, root, true);
      ok = table->Run(nullptr, context, state);
      // The results are copied out here because context is destroyed at the end of the inner
      // block.
      if (ok) {
        consumed = context.consumed;
        frame = context.frame;
        title = context.title;
      }
    }
    SetStringListContext(nullptr);
    ClearMacroRunData();
  }
  // Comes before the check of ok, so messages queued by a failed run are delivered too.
  FlushDescriptionMessages();
  if (!ok) return false;

  ParseResult* r = nullptr;
  if (!RCObject2<ParseResult>::Create(&r)) return false;
  ComPtr<IParseResult> made = ComPtr<IParseResult>::Attach(r);
  r->consumed = consumed;
  r->frame = frame;
  r->text = title.set ? title.text : std::string();
  r->needsParent = table->NeedsParent();
  // Needs r->frame already set, since the parent asks the child for it. A failed link does not
  // fail the run.
  if (parent) parent->AttachToParent(r);
  // The caller's tree is replaced only on success; after a failed run it keeps its old value.
  if (tree) {
    root->SetText(r->text);
    *tree = root;
  }
  if (result) *result = made.Detach();
  return true;
}

bool RunTableByName(const char* name, const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree,
                    IParseResult** result) {
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  ComPtr<IParseTable> table;
  if (!collection || !name || !collection->FindTable(name, &table) || !table) return false;
  return RunTable(table.Get(), segments, strings, tree, nullptr, result);
}

bool RunTableByCachedName(const char* name, CachedTable* cache, const DataSegments& segments, StringSource* strings,
                          ContentsNodePtr* tree, IParseResult** result) {
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  if (!collection || !cache || !name) return false;
  // Generation numbers are unique per collection, so a table cached from generation 3 is looked up
  // again once generation 4 is loaded.
  if (!cache->table || cache->generation != collection->GetGeneration()) {
    // Dropped before the lookup, so a failed lookup leaves the cache empty and the next call tries
    // again.
    cache->table = nullptr;
    ComPtr<IParseTable> table;
    if (!collection->FindTable(name, &table) || !table) return false;
    cache->table = table;
    cache->generation = collection->GetGeneration();
  }
  return RunTable(cache->table.Get(), segments, strings, tree, nullptr, result);
}

namespace {

// Both callers hold DecodingLock and have pushed the arguments. The result is the string popped
// after evaluation; on failure the output stays empty.
bool EvaluateExpressionText(std::string* out, const char* text, ValueStack& stack) {
  out->clear();
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  if (!collection || !text) return false;
  ComPtr<IVariableList> variables = CreateVariableList();
  if (!variables) return false;
  CompileContext context{collection.Get(), variables.Get(), 0, nullptr};
  ComPtr<IExpression> expression;
  SetLateBindingEnabled(false);
  const bool compiled = CompileExpressionText(text, context, expression) && expression;
  // Late binding is switched back on before the result is tested, so a failed compile cannot leave
  // it off.
  SetLateBindingEnabled(true);
  if (!compiled) return false;
  std::string s;
  if (!expression->Evaluate(stack) || !stack.PopString(&s)) return false;
  *out = s;
  return true;
}

}  // namespace

bool EvaluateExpressionWithArg(std::string* out, const char* expression, uint32_t number) {
  pelmor::win::CriticalSectionLock lock(DecodingLock());
  ValueStack stack;
  stack.PushValue(Variant(number));
  return EvaluateExpressionText(out, expression, stack);
}

bool EvaluateExpressionWithArgs(std::string* out, const char* expression, uint32_t first, uint32_t second) {
  pelmor::win::CriticalSectionLock lock(DecodingLock());
  ValueStack stack;
  // Pushed in order, so the second argument is on top when the expression starts.
  stack.PushValue(Variant(first));
  stack.PushValue(Variant(second));
  return EvaluateExpressionText(out, expression, stack);
}

bool FindClassSpecific(const uint8_t* key, IClassVendorSpecific** out) {
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  // A local pointer receives the result, so the caller's pointer is written only on success, and
  // Detach hands over the reference.
  ComPtr<IClassVendorSpecific> found;
  if (!collection || !collection->FindClassSpecific(key, &found)) return false;
  *out = found.Detach();
  return true;
}

bool FindVendorSpecific(const uint16_t* key, IClassVendorSpecific** out) {
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  ComPtr<IClassVendorSpecific> found;
  if (!collection || !collection->FindVendorSpecific(key, &found)) return false;
  *out = found.Detach();
  return true;
}

bool GetSupportedClasses(IEnumSupportedClasses** out) {
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  ComPtr<IEnumSupportedClasses> e;
  if (!collection || !collection->EnumSupportedClasses(&e)) return false;
  *out = e.Detach();
  return true;
}

uint8_t GetResultByte(IParseResult* result, const char* name, uint8_t defaultValue) {
  uint32_t v;
  // v is read only after GetValue succeeds. Larger values keep their low byte: 0x1234 gives 0x34.
  return result && result->GetValue(name, &v) ? static_cast<uint8_t>(v) : defaultValue;
}

uint16_t GetResultWord(IParseResult* result, const char* name, uint16_t defaultValue) {
  uint32_t v;
  return result && result->GetValue(name, &v) ? static_cast<uint16_t>(v) : defaultValue;
}

void SetCommandDataReader(CommandDataReader reader) { g_commandDataReader = reader; }
CommandDataReader GetCommandDataReader() { return g_commandDataReader; }

// ---------------------------------------------------------------------------------------------
// Data cursors in memory

int MemoryCursor::Take(uint32_t count, DataBytesPtr* out) {
  // Returns 0 for a full read and 1 for a short or empty one. With 10 bytes at position 8, asking
  // for 4 yields 2 bytes, moves to 10 and returns 1; the next call returns 1 without setting the
  // output.
  const size_t left = bytes_.size() - position_;
  if (left == 0) return 1;
  const size_t n = count < left ? count : left;
  auto b = std::make_shared<DataBytes>();
  b->bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
  position_ += n;
  *out = std::move(b);
  return n == count ? 0 : 1;
}

bool MemoryCursor::PeekAt(uint32_t offset, uint8_t* out) const {
  // Compares with the bytes left instead of adding offset to the position, so a huge offset cannot
  // wrap around.
  if (offset >= bytes_.size() - position_) return false;
  *out = bytes_[position_ + offset];
  return true;
}

DataCursorPtr MakeMemoryCursor(std::vector<uint8_t> bytes) { return std::make_shared<MemoryCursor>(std::move(bytes)); }

DataSegments MakeSegments(std::vector<std::vector<uint8_t>> segments) {
  DataSegments s;
  for (auto& bytes : segments) s.Add(MakeMemoryCursor(std::move(bytes)));
  return s;
}

// Child nodes print their title in brackets and then their own items one level deeper, two spaces
// per level.
std::string ContentsNode::Dump(int indent) const {
  std::string out;
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  for (const Item& item : items_) {
    if (item.node) {
      out += pad + "[" + item.node->text() + "]\n";
      out += item.node->Dump(indent + 1);
    } else {
      out += pad + item.label + ": " + item.text + "\n";
    }
  }
  return out;
}

}  // namespace DescParse
