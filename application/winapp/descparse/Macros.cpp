// The built-in macros written @name inside expressions.
#include <cstdio>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/ExpressionElements.h"
#include "application/winapp/descparse/Lists.h"
#include "application/winapp/descparse/Tables.h"
#include "application/winapp/descparse/Variables.h"
#include "platform/win/report.h"

namespace DescParse {

namespace {

// Run data of the macros that read the current line (guarded by the decoding lock).
struct MacroRunData {
  // Read by @targets and @unicode_string; null means that there is no target data at present.
  DataBytesPtr targets;
  // Handed over separately by the caller and not derived from the bytes, so @target_len need not
  // equal the number of values @targets pushes.
  uint32_t targetLength = 0;
  DataCursorPtr fetchCursor;
  // Counts the bytes already taken by @fetch, relative to the cursor, which itself is only peeked
  // at.
  uint32_t fetchOffset = 0;
  StringSource* strings = nullptr;
};
MacroRunData g_run;

// Base of the macros with a deferred value: evaluation pushes the element itself, and GetValue
// runs when the entry is asked for its value. An operand is therefore popped at that time and not
// when the macro is met.
class ElementMacro : public ExpressionElement2 {
 public:
  bool Evaluate(ValueStack& stack) override { return stack.Push(this); }
};

// Serves @list, @list_map and @bitmap. In the first two the popped number selects the text; in
// bitmap mode it is a set of flags, and the repeat count says which flag is looked at.
class ElementMacroStringList : public ElementMacro {
 public:
  ComPtr<IListBlock> list;
  std::string name;
  bool bitmap = false;
  bool GetValue(ValueStack& stack, Variant* out) override {
    ScopedElementPosition at(position());
    uint32_t v;
    if (bitmap) {
      if (!stack.PopNumber(&v)) return false;
      // The repeat count starts at 1 and bits at 0. With the value 5 and a count of 3, n is 2, bit
      // 2 is set and text 2 is given; with a count of 2, bit 1 is clear and there is no value.
      const uint32_t n = GetSystemNumber(kSysRepeatCnt) - 1;
      // Returning false for a clear bit means no value, so nothing is given for that repetition.
      if (!((v >> (n % 32)) & 1)) return false;
      std::string text;
      list->GetText(&text, n);
      *out = Variant(text);
      return true;
    }
    if (!stack.PopNumber(&v)) {
      ReportParseError(2112, "No stacks or can't evaluate as number.\n");
      return false;
    }
    std::string text;
    list->GetText(&text, v);
    *out = Variant(text);
    return true;
  }
  void Describe(IDumpStackTrace* sink) override {
    const std::string line = std::string("@") + (bitmap ? "bitmap" : "list") + "(" +
                             (name.empty() ? std::string("unnamed") : name) + ")";
    sink->AddLine(line.c_str());
  }
};

// Shows the current value as a string index, for example "3(Keyboard)". It gives the bare number
// when the index is 0, no string source is set or the source has no such string.
class ElementMacroStringIndex : public ElementMacro {
 public:
  bool GetValue(ValueStack&, Variant* out) override {
    const uint32_t v = GetSystemNumber(kSysCur);
    std::string text;
    char buffer[500];
    if (v != 0 && g_run.strings && g_run.strings->GetString(v, &text)) {
      // snprintf cuts a long text to fit the buffer, so at most 499 characters come out.
      std::snprintf(buffer, sizeof buffer, "%lu(%s)", static_cast<unsigned long>(v), text.c_str());
    } else {
      std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(v));
    }
    *out = Variant(std::string(buffer));
    return true;
  }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@string_index"); }
};

// Pushes one number per target byte in data order, which leaves the last byte on top. Without
// target data it pushes nothing and still succeeds.
class ElementMacroTargets : public ExpressionElement2 {
 public:
  bool Evaluate(ValueStack& stack) override {
    if (!g_run.targets) return true;
    for (uint8_t b : g_run.targets->bytes) stack.PushValue(Variant(static_cast<uint32_t>(b)));
    return true;
  }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@targets"); }
};

class ElementMacroTargetLen : public ExpressionElement2 {
 public:
  bool Evaluate(ValueStack& stack) override { return stack.PushValue(Variant(g_run.targetLength)); }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@target_len"); }
};

// Takes the next byte at each evaluation. It pushes a plain value instead of itself, because a
// deferred read would depend on how many other fetches happened in between.
class ElementMacroFetch : public ExpressionElement2 {
 public:
  bool Evaluate(ValueStack& stack) override {
    if (!g_run.fetchCursor) {
      QueueDescriptionMessage(kParseErrorBase + 2112, -1, -1, "@fetch macro cannot be evaluated here");
      return false;
    }
    uint8_t b;
    // Past the end of the data an empty Variant is pushed and the offset stays put, so the
    // expression goes on and further fetches give the same result.
    if (!g_run.fetchCursor->PeekAt(g_run.fetchOffset, &b)) return stack.PushValue(Variant());
    ++g_run.fetchOffset;
    return stack.PushValue(Variant(static_cast<uint32_t>(b)));
  }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@fetch"); }
};

// Exchanges the two top entries as elements, without computing their values.
class ElementMacroSwap : public ExpressionElement2 {
 public:
  bool Evaluate(ValueStack& stack) override {
    ComPtr<IExpression> a, b;
    if (!stack.PopElement(a) || !stack.PopElement(b)) return false;
    // a was on top. Pushing it first puts it below b, so 1, 2 with 2 on top becomes 2, 1 with 1 on
    // top.
    stack.Push(a.Get());
    stack.Push(b.Get());
    return true;
  }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@swap"); }
};

// Extracts a bit field: @bit(4,3) on 0xB6 shifts to 0xB and masks with 7, giving 3.
class ElementMacroBitExtract : public ElementMacro {
 public:
  int16_t shift = 0, width = 0;
  bool GetValue(ValueStack& stack, Variant* out) override {
    uint32_t v;
    if (!stack.PopNumber(&v)) return false;
    // The modulo keeps both shifts below 32, as shifting a 32-bit value by 32 or more is
    // undefined. A width of 32 becomes 0, and its mask then clears every bit.
    const uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(shift)) % 32;
    const uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(width)) % 32;
    *out = Variant((v >> s) & ((1u << w) - 1u));
    return true;
  }
  void Describe(IDumpStackTrace* sink) override {
    char line[64];
    std::snprintf(line, sizeof line, "@bit(%u,%u)", static_cast<unsigned>(static_cast<int32_t>(shift)),
                  static_cast<unsigned>(static_cast<int32_t>(width)));
    sink->AddLine(line);
  }
};

// UTF-16LE code units to UTF-8; the text ends at the first code unit 0.
bool Utf16ToUtf8(const std::vector<uint8_t>& bytes, std::string* out) {
  out->clear();
  // An odd byte at the end is ignored.
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      // A high surrogate needs the unit after it. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, which is written as F0 9F 98 80.
      const uint32_t d = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        // Passes over the low surrogate just used; when the pair is broken the next unit is not
        // skipped but decoded on its own.
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Reached by a low surrogate without a partner and by a high one in the last unit; both
      // become the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// Evaluate decodes the target bytes at once and pushes a constant, so the entry keeps its text
// even if the target data changes later. Unlike @targets, it fails when there is no target data.
class ElementMacroUnicodeString : public ExpressionElement2 {
 public:
  bool Evaluate(ValueStack& stack) override {
    Variant v;
    if (!Text(&v)) return false;
    return stack.Push(MakeVariantConstant(v).Get());
  }
  bool GetValue(ValueStack&, Variant* out) override { return Text(out); }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@unicode_string"); }

 private:
  static bool Text(Variant* out) {
    if (!g_run.targets) return false;
    std::string text;
    if (!Utf16ToUtf8(g_run.targets->bytes, &text)) return false;
    *out = Variant(text);
    return true;
  }
};

// Looks among the children of the current frame's parent for one whose variable idName equals the
// expression's number, and gives the value of its member variable. It always succeeds: with no
// parent, no match or no readable member the value is 0.
class ElementMacroFindNode : public ElementMacro {
 public:
  std::string idName;
  ComPtr<IExpression> expression;
  std::string member;
  bool GetValue(ValueStack&, Variant* out) override {
    *out = Variant(0u);
    IFramePointer* parent = GetParentFrameOfCurrent();
    if (!parent) return true;
    std::vector<ComPtr<IFramePointer>> children;
    if (!parent->EnumChildren(&children)) return true;
    for (const auto& child : children) {
      ComPtr<IVariableList> list;
      ComPtr<IVariable> id;
      Variant idValue;
      // A child that lacks the identifying variable, or cannot give its value, is passed over and
      // does not end the search.
      if (!child->GetVariableList(&list) || !list || !list->FindVariable(idName.c_str(), &id) || !id ||
          !id->GetValueIn(child.Get(), &idValue))
        continue;
      uint32_t wanted;
      if (!EvaluateNumber(expression.Get(), &wanted)) continue;
      if (!idValue.IsNumber() || idValue.number() != wanted) continue;
      ComPtr<IVariable> m;
      if (list->FindVariable(member.c_str(), &m) && m) {
        Variant value;
        if (m->GetValueIn(child.Get(), &value)) *out = value;
      }
      // The first child with the wanted number ends the search, even when its member could not be
      // read.
      return true;
    }
    return true;
  }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("@find_node(...)"); }
};

class ElementMacroTrace : public ExpressionElement2 {
 public:
  ComPtr<IExpression> label;
  bool Evaluate(ValueStack& stack) override {
    std::string text;
    // A label that cannot be evaluated is replaced by an empty text, so tracing does not make the
    // expression fail.
    if (label && !EvaluateText(label.Get(), &text)) text.clear();
    stack.Dump(text.c_str());
    return true;
  }
};

// Creates an element and returns its owner. The typed pointer in out is only borrowed, for filling
// in the fields, and is valid as long as the returned pointer or a copy of it lives. A null result
// means creation failed and leaves out unset.
template <class T>
ComPtr<IExpression> Make(T** out, int32_t position) {
  T* e = nullptr;
  if (!RCObject2<T>::Create(&e)) return nullptr;
  e->set_position(position);
  *out = e;
  return ComPtr<IExpression>::Attach(e);
}

// Enters the argument block that follows the macro name; pushes the span of its first node.
class MacroArguments {
 public:
  // The outer cursor is moved past the block, so a creator can go on reading behind the arguments.
  // Without a block the cursor stays where it is, ok stays false and no position is pushed.
  explicit MacroArguments(NetlistCursor& c) {
    const NetlistNode* n = c.Current();
    if (!n || n->kind != NetlistNodeKind::Block) return;
    c.Advance();
    inner = NetlistCursor(n->children);
    ok = true;
    inner.SkipSeparators();
    const NetlistNode* first = inner.Current();
    // An empty block has no first node, so its own span is used for error positions.
    PushParsePosition(first ? first->start : n->start, first ? first->end : n->end);
    pushed = true;
  }
  ~MacroArguments() {
    // Pops only what the constructor pushed, which keeps the position stack balanced on each
    // return path of a creator.
    if (pushed) PopParsePosition();
  }
  NetlistCursor inner;
  bool ok = false;
  bool pushed = false;
};

// Accepts either the name of a list already in the collection or an inline list beginning with a
// string or '$'. The name stays empty for an inline list, and Describe then shows "unnamed".
bool ReadListArgument(MacroArguments& a, const CompileContext& context, ComPtr<IListBlock>& list, std::string* name,
                      bool bitmap) {
  const NetlistNode* n = a.inner.Current();
  if (n && n->kind == NetlistNodeKind::Identifier) {
    *name = n->text;
    if (!context.collection->FindList(n->text.c_str(), &list) || !list) {
      if (bitmap)
        ReportParseError(2097, "A list '%s' is undefined.", n->text.c_str());
      else
        ReportParseError(2097);
      return false;
    }
    return true;
  }
  if (n && (n->kind == NetlistNodeKind::String || (n->kind == NetlistNodeKind::Punct && n->byte == '$')))
    return ReadListBody(a.inner, context.collection, list) && list;
  ReportParseError(bitmap ? 2098 : 2097);
  return false;
}

bool ListCreator(NetlistCursor& c, const CompileContext& context, int32_t position, void*, ComPtr<IExpression>& out) {
  MacroArguments a(c);
  if (!a.ok) return false;
  ComPtr<IListBlock> list;
  std::string name;
  if (!ReadListArgument(a, context, list, &name, false)) return false;
  ElementMacroStringList* e = nullptr;
  out = Make(&e, position);
  if (!out) return false;
  e->list = list;
  e->name = name;
  return true;
}

bool ListMapCreator(NetlistCursor& c, const CompileContext& context, int32_t position, void*,
                    ComPtr<IExpression>& out) {
  MacroArguments a(c);
  if (!a.ok) return false;
  const NetlistNode* n = a.inner.Current();
  if (!n || n->kind != NetlistNodeKind::Identifier) {
    ReportParseError(2097);
    return false;
  }
  ComPtr<IListBlock> list;
  std::string name;
  int32_t number;
  // Tried on a copy, because the body reader needs the cursor still in front of the first key. A
  // first argument that reads as a number means an inline map; otherwise it is the name of a list.
  NetlistCursor probe = a.inner;
  if (probe.ReadNumber(&number)) {
    if (!ReadListMapBody(a.inner, context.collection, list) || !list) return false;
  } else {
    name = n->text;
    if (!context.collection->FindList(n->text.c_str(), &list) || !list) {
      ReportParseError(2097);
      return false;
    }
  }
  ElementMacroStringList* e = nullptr;
  out = Make(&e, position);
  if (!out) return false;
  e->list = list;
  e->name = name;
  return true;
}

bool BitmapCreator(NetlistCursor& c, const CompileContext& context, int32_t position, void* slot,
                   ComPtr<IExpression>& out) {
  MacroArguments a(c);
  if (!a.ok) return false;
  ComPtr<IListBlock> list;
  std::string name;
  if (!ReadListArgument(a, context, list, &name, true)) return false;
  const uint32_t count = list->GetCount();
  // An empty list would have no bits to show, so it is refused at compile time.
  if (count == 0) return false;
  // The slot, when given, receives the number of entries as the repeat count. GetValue then tests
  // one bit for each repetition, so a list of 8 texts covers bits 0 to 7.
  if (slot) *static_cast<RepeatSlot*>(slot) = MakeNumberConstant(count, position);
  ElementMacroStringList* e = nullptr;
  out = Make(&e, position);
  if (!out) return false;
  e->list = list;
  e->name = name;
  e->bitmap = true;
  return true;
}

// For macros without arguments; the cursor is left alone.
template <class T>
bool SimpleCreator(NetlistCursor&, const CompileContext&, int32_t position, void*, ComPtr<IExpression>& out) {
  T* e = nullptr;
  out = Make(&e, position);
  return out != nullptr;
}

// Creates no element of its own but gives out the expression registered for the word, so uses of a
// word share it. The word must be in the collection when the macro is compiled.
bool WordCreator(NetlistCursor& c, const CompileContext& context, int32_t, void*, ComPtr<IExpression>& out) {
  MacroArguments a(c);
  if (!a.ok) return false;
  std::string name;
  if (!a.inner.ReadIdentifier(&name) || !context.collection->FindWord(name.c_str(), &out) || !out) {
    ReportParseError(2112, "Invalid word name specified.");
    return false;
  }
  return true;
}

bool BitCreator(NetlistCursor& c, const CompileContext&, int32_t position, void*, ComPtr<IExpression>& out) {
  MacroArguments a(c);
  if (!a.ok) return false;
  int32_t shift, width;
  uint8_t punct;
  // The separator may be any punctuation, as its value is not checked.
  if (!a.inner.ReadNumber(&shift) || !ReadPunctSkip(a.inner, &punct) || !a.inner.ReadNumber(&width)) {
    ReportParseError(2112, "BitExtract macro needs two integer parameters.");
    return false;
  }
  ElementMacroBitExtract* e = nullptr;
  out = Make(&e, position);
  if (!out) return false;
  e->shift = static_cast<int16_t>(shift);
  e->width = static_cast<int16_t>(width);
  return true;
}

bool FindNodeCreator(NetlistCursor& c, const CompileContext& context, int32_t position, void*,
                     ComPtr<IExpression>& out) {
  MacroArguments a(c);
  if (!a.ok) return false;
  std::string first, id;
  uint8_t punct;
  ComPtr<IExpression> expression;
  if (!a.inner.ReadIdentifier(&first) || !ReadPunctSkip(a.inner, &punct) || !a.inner.ReadIdentifier(&id) ||
      !ReadPunctSkip(a.inner, &punct) || !CompileExpression(a.inner, context, expression)) {
    ReportParseError(2112, "FindNode macro needs 3 parameters.");
    return false;
  }
  // Checked after the arguments are read, so a wrong count is reported before a wrong first word.
  if (first != "parent") {
    ReportParseError(2112, "The first argument of @find_node macro must be 'parent'.");
    return false;
  }
  std::string member;
  uint8_t dot;
  // The constructor of a has moved c behind the block, so the ".member" part is read from the
  // outer cursor. The comma expression steps over the dot before reading the identifier.
  if (!PeekPunctSkip(c, &dot) || dot != '.' || (c.Advance(), !c.ReadIdentifier(&member))) {
    ReportParseError(2112, "FindNode macro requires a member id in a descendant node.");
    return false;
  }
  ElementMacroFindNode* e = nullptr;
  out = Make(&e, position);
  if (!out) return false;
  e->idName = id;
  e->expression = expression;
  e->member = member;
  // Tells the compiler's caller that this expression looks at the parent frame; contexts without
  // interest in it pass null.
  if (context.needsParent) *context.needsParent = true;
  return true;
}

bool TraceCreator(NetlistCursor& c, const CompileContext& context, int32_t position, void*,
                  ComPtr<IExpression>& out) {
  ComPtr<IExpression> label;
  // The label is optional: without a block, label stays null and the dump gets an empty text.
  const NetlistNode* n = c.Current();
  if (n && n->kind == NetlistNodeKind::Block) {
    MacroArguments a(c);
    if (!CompileExpression(a.inner, context, label)) return false;
  }
  ElementMacroTrace* e = nullptr;
  out = Make(&e, position);
  if (!out) return false;
  e->label = label;
  return true;
}

}  // namespace

void SetTargetsData(DataBytesPtr bytes, uint32_t length) {
  g_run.targets = std::move(bytes);
  g_run.targetLength = length;
}

// Resets the offset along with the cursor, so the first @fetch afterwards reads the byte at offset
// 0.
void SetFetchData(DataCursorPtr cursor) {
  g_run.fetchCursor = std::move(cursor);
  g_run.fetchOffset = 0;
}

void ClearMacroRunData() {
  g_run.targets = nullptr;
  g_run.targetLength = 0;
  g_run.fetchCursor = nullptr;
  g_run.fetchOffset = 0;
}

// The pointer is only borrowed: the source must stay alive while @string_index can be evaluated,
// or be replaced by null first.
void SetStringListContext(StringSource* strings) { g_run.strings = strings; }

// Must run before expressions using these macros are compiled; the names are the ones written
// after '@'.
void InstallMacroCreators() {
  SetMacroCreator("list", &ListCreator);
  SetMacroCreator("list_map", &ListMapCreator);
  SetMacroCreator("bitmap", &BitmapCreator);
  SetMacroCreator("string_index", &SimpleCreator<ElementMacroStringIndex>);
  SetMacroCreator("word", &WordCreator);
  SetMacroCreator("targets", &SimpleCreator<ElementMacroTargets>);
  SetMacroCreator("target_len", &SimpleCreator<ElementMacroTargetLen>);
  SetMacroCreator("fetch", &SimpleCreator<ElementMacroFetch>);
  SetMacroCreator("swap", &SimpleCreator<ElementMacroSwap>);
  SetMacroCreator("bit", &BitCreator);
  SetMacroCreator("unicode_string", &SimpleCreator<ElementMacroUnicodeString>);
  SetMacroCreator("find_node", &FindNodeCreator);
  SetMacroCreator("trace", &TraceCreator);
}

}  // namespace DescParse
