// The expression compiler: turns the nodes of one expression into elements.
#include <cstring>
#include <mutex>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/descparse/ExpressionElements.h"
#include "application/winapp/descparse/Keyword.h"
#include "application/winapp/descparse/Tables.h"
#include "application/winapp/descparse/Variables.h"

namespace DescParse {

namespace {

// Turns the nodes of one expression into a list of elements kept in source order, so that `1, 2,
// +` gives two constants and an operator. CompileExpressionElements walks the nodes once and calls
// itself for the expression inside square brackets. Macros go through a table of creator functions
// and other @ names through a binder; both are process-wide state that InstallBuiltins completes
// on the first compile. Nothing is evaluated here. Errors are reported at the position of the node
// being read.
struct OperatorEntry {
  const char* text;
  int code;
  bool twoParam;
};

// Looked up in this order by exact text.
const OperatorEntry kOperators[] = {
    {">>", kOpShiftRight, true}, {"<<", kOpShiftLeft, true},   {"&", kOpAnd, true},
    {"|", kOpOr, true},          {"~", kOpNot, false},         {"+", kOpAdd, true},
    {"-", kOpSubtract, true},    {"*", kOpMultiply, true},     {"/", kOpDivide, true},
    {"%", kOpModulo, true},      {"==", kOpEqual, true},       {"?", kOpSelectValue, false},
    {"#", kOpFormat1, false},    {"##", kOpFormat2, false},    {"#2", kOpFormat2, false},
    {"#3", kOpFormat3, false},   {"#4", kOpFormat4, false},    {"#5", kOpFormat5, false},
    {"#6", kOpFormat6, false},   {"#n", kOpFormatN, false},    {"#s", kOpFormatS, false},
    {">", kOpGreater, true},     {"<", kOpLess, true},         {">=", kOpGreaterEqual, true},
    {"<=", kOpLessEqual, true},  {"=", kOpLet, false},         {"++", kOpIncrement, false},
    {"--", kOpDecrement, false}, {"!", kOpLogicalNot, false},  {"@@", kOpEvaluateNow, false},
    {"`", kOpDump, false},
};

// Returns null when the element cannot be created. The compile loop stores that null and finds it
// in the check after the loop.
ComPtr<IExpression> MakeOperator(int code, bool twoParam, int32_t position) {
  if (twoParam) {
    ElementTwoParamOperator* e = nullptr;
    if (!RCObject2<ElementTwoParamOperator>::Create(&e)) return nullptr;
    e->Init(code, position);
    return ComPtr<IExpression>::Attach(e);
  }
  ElementOperator* e = nullptr;
  if (!RCObject2<ElementOperator>::Create(&e)) return nullptr;
  e->Init(code, position);
  return ComPtr<IExpression>::Attach(e);
}

bool PopCreator(NetlistCursor&, const CompileContext&, int32_t position, void*, ComPtr<IExpression>& out) {
  out = MakeOperator(kOpPop, false, position);
  return out != nullptr;
}
bool CopyCreator(NetlistCursor&, const CompileContext&, int32_t position, void*, ComPtr<IExpression>& out) {
  out = MakeOperator(kOpCopy, false, position);
  return out != nullptr;
}

// The index is that of kMacroNames, so both lists must keep the same order. An empty slot makes
// the macro known but not available until SetMacroCreator fills it.
MacroCreator g_macroCreators[kMacroCount] = {
    nullptr, nullptr, nullptr, nullptr, PopCreator, CopyCreator, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,    nullptr,     nullptr};

// Tried for an @ name that is not a macro.
WordReferenceBinder g_wordBinder = nullptr;

const KeywordEntry* MacroTable() {
  static KeywordEntry table[kMacroCount];
  static bool made = false;
  if (!made) {
    // Each entry carries its own index, which ties a found name to its slot in g_macroCreators.
    for (int i = 0; i < kMacroCount; ++i) table[i] = {kMacroNames[i], i};
    made = true;
  }
  return table;
}

// Looks at a lone constant and computes nothing: a count that only works out to zero at run time
// is not noticed here.
bool IsConstantZero(IExpression* e) {
  auto* c = dynamic_cast<ElementConstantBase*>(e);
  uint32_t n;
  return c && c->value().GetNumber(&n) && n == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The name must match exactly; an unknown one returns false and changes nothing.
bool SetMacroCreator(const char* name, MacroCreator creator) {
  for (int i = 0; i < kMacroCount; ++i) {
    if (std::strcmp(kMacroNames[i], name) == 0) {
      g_macroCreators[i] = creator;
      return true;
    }
  }
  return false;
}

void SetWordReferenceBinder(WordReferenceBinder binder) { g_wordBinder = binder; }

void InstallBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Runs once per process, on the first compile at the latest. A binder set earlier is kept, and
    // the default one fills only an empty place.
    InstallMacroCreators();
    if (!g_wordBinder) g_wordBinder = &BindWordReference;
  });
}

// The cursor is a copy, so the position of the caller does not move. `callerSlot` is not used here
// but passed on to macro creators and nested expressions. `out` is set only on success.
bool CompileExpressionElements(NetlistCursor c, const CompileContext& context, const std::string& name,
                               void* callerSlot, ComPtr<IExpression>& out) {
  InstallBuiltins();
  // Needed for $ names, but demanded up front: without a collection and its strings no expression
  // compiles.
  ComPtr<IStrings> strings;
  if (!context.collection || !context.collection->GetStrings(&strings) || !strings) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  std::vector<ComPtr<IExpression>> elements;
  // Set for errors after which the cursor already stands behind the bad item, so that the loop can
  // go on and report more. Errors that leave no clear place to continue return at once.
  bool failed = false;
  int32_t firstPosition = -1;
  while (true) {
    c.SkipSeparators();
    const NetlistNode* n = c.Current();
    if (!n) break;
    if (firstPosition < 0) firstPosition = n->start;
    ScopedParsePosition at(n->start, n->end);

    // 1. Number literal.
    int32_t number;
    // The bits are kept as they are, so a number read as -1 becomes the constant 0xFFFFFFFF.
    if (c.ReadNumber(&number)) {
      elements.push_back(MakeNumberConstant(static_cast<uint32_t>(number), n->start));
      continue;
    }
    switch (n->kind) {
      case NetlistNodeKind::Identifier: {
        // 2. A name: a declared variable or a system variable, with struct members after dots.
        c.Advance();
        ComPtr<IVariable> var;
        // With a variable list in the context, only that list is asked; the system variables are
        // searched directly only when there is none.
        const bool found = context.variables ? context.variables->FindVariable(n->text.c_str(), &var)
                                             : (var = FindSystemVariable(n->text.c_str())) != nullptr;
        if (!found || !var) {
          ReportParseError(2110, "Undefined variable '%s' is referred.", n->text.c_str());
          failed = true;
          continue;
        }
        std::string path = n->text;
        uint8_t dot;
        // Each round steps one member deeper, so a.b.c looks up b in a and then c in that result.
        // `path` grows along for the error message.
        while (c.PeekPunct(&dot) && dot == '.') {
          c.Advance();
          std::string member;
          if (!c.ReadIdentifier(&member)) return false;
          ComPtr<IVariable> m;
          if (!var->GetMember(member.c_str(), &m) || !m) {
            ReportParseError(2112, "Variable '%s' don't have struct member '%s'.", path.c_str(), member.c_str());
            return false;
          }
          path += "." + member;
          var = m;
        }
        ComPtr<IExpression> e;
        if (!var->GetExpression(&e) || !e) return false;
        elements.push_back(e);
        break;
      }
      case NetlistNodeKind::String:
        // 3. String literal.
        c.Advance();
        elements.push_back(MakeStringConstant(n->text, n->start));
        break;
      case NetlistNodeKind::Char:
        ReportParseError(2102);
        return false;
      case NetlistNodeKind::Block: {
        c.Advance();
        if (n->byte == '(') {
          // 8. (n): select.
          NetlistCursor inner(n->children);
          int32_t count;
          // The count must be a literal number, unlike the peek count below, which may be a whole
          // expression.
          if (!inner.ReadNumber(&count)) {
            ReportParseError(2100, "Argument must be numeric.");
            failed = true;
            continue;
          }
          if (count == 0) {
            ReportParseError(2087, "A select needs a count of 1 or more.\n");
            failed = true;
            continue;
          }
          ElementOperatorSelect* e = nullptr;
          if (!RCObject2<ElementOperatorSelect>::Create(&e)) return false;
          e->Init(kOpSelectValue, n->start);
          e->InitSelect(static_cast<uint32_t>(count), n->start);
          elements.push_back(ComPtr<IExpression>::Attach(e));
        } else if (n->byte == '[') {
          // 9. [expression]: peek.
          ComPtr<IExpression> count;
          // The inner expression follows the same rules and has reported its own error by now;
          // 2101 is added for the enclosing brackets.
          if (!CompileExpressionElements(NetlistCursor(n->children), context, std::string(), callerSlot, count)) {
            ReportParseError(2101);
            return false;
          }
          if (IsConstantZero(count.Get())) {
            ReportParseError(2088, "A peek needs a count of 1 or more.\n");
            return false;
          }
          ElementOperatorPeek* e = nullptr;
          if (!RCObject2<ElementOperatorPeek>::Create(&e)) return false;
          e->InitPeek(count.Get(), n->start);
          elements.push_back(ComPtr<IExpression>::Attach(e));
        } else {
          return false;
        }
        break;
      }
      case NetlistNodeKind::Separator:
        c.Advance();
        break;
      case NetlistNodeKind::Punct: {
        const NetlistNode* next = c.Peek(1);
        if (n->byte == ',') {
          c.Advance();
          break;
        }
        if (n->byte == '$') {
          // 4. $name: a string item.
          if (!next || next->kind != NetlistNodeKind::Identifier) {
            ReportParseError(2112);
            return false;
          }
          c.Advance();
          c.Advance();
          ComPtr<IStringItem> item;
          // The string item must already be in the collection, so its definition has to be read
          // before an expression that uses it.
          if (!strings->FindStringItem(next->text.c_str(), &item) || !item) {
            ReportParseError(2112, "Undefined string '%s' is referred.", next->text.c_str());
            return false;
          }
          elements.push_back(MakeStringElement(item.Get(), n->start));
          break;
        }
        if (n->byte == '@') {
          // Tested before the names, since a second @ is punctuation and would otherwise be
          // refused as a missing name.
          if (next && next->kind == NetlistNodeKind::Punct && next->byte == '@') {
            // 5. @@: evaluate now.
            c.Advance();
            c.Advance();
            elements.push_back(MakeOperator(kOpEvaluateNow, false, n->start));
            break;
          }
          if (!next || next->kind != NetlistNodeKind::Identifier) return false;
          // 6. @name: a macro, or a word reference.
          c.Advance();
          c.Advance();
          int32_t index = -1;
          // Macro names come first, so a word with the name of a macro cannot be reached with @.
          const int found = LookupKeyword(MacroTable(), kMacroCount, next->text.c_str(), true, &index);
          if (found >= 0) {
            MacroCreator creator = g_macroCreators[found];
            if (!creator) {
              ReportParseError(2099, "Macro '%s' is not available.", kMacroNames[found]);
              return false;
            }
            ComPtr<IExpression> e;
            // The creator gets the cursor behind the name by reference and can read the arguments
            // of the macro from there.
            if (!creator(c, context, n->start, callerSlot, e) || !e) {
              failed = true;
              continue;
            }
            elements.push_back(e);
            break;
          }
          ComPtr<IExpression> word;
          if (!g_wordBinder || !g_wordBinder(next->text, context, n->start, word) || !word) {
            ReportParseError(2099, "Macro '%s' is undefined.", next->text.c_str());
            failed = true;
            continue;
          }
          elements.push_back(word);
          break;
        }
        // 7. An operator: adjacent punctuation characters.
        std::string text;
        // Takes all punctuation up to a comma or another kind of node as one operator. So `+,-` is
        // two operators, while `+-` is one unknown text and fails.
        while (const NetlistNode* p = c.Current()) {
          if (p->kind != NetlistNodeKind::Punct || p->byte == ',') break;
          text.push_back(static_cast<char>(p->byte));
          c.Advance();
        }
        // The character after # is a separate node and is joined here: # and n become "#n". Any
        // digit is joined, so #7 reaches the table as a whole and is refused there.
        if (text.size() == 1 && text[0] == '#') {
          const NetlistNode* id = c.Current();
          if (id && id->kind == NetlistNodeKind::Identifier && id->text.size() == 1 &&
              (id->text[0] == 'n' || id->text[0] == 's' || IsDigit(id->text[0]))) {
            text += id->text;
            c.Advance();
          }
        }
        uint8_t comma;
        if (c.PeekPunct(&comma) && comma == ',') c.Advance();
        const OperatorEntry* op = nullptr;
        for (const OperatorEntry& entry : kOperators) {
          // The whole text is compared, so >> is not taken for two > signs and the order of the
          // table does not matter.
          if (text == entry.text) {
            op = &entry;
            break;
          }
        }
        if (!op) {
          QueueDescriptionMessage(8, n->start, n->start + static_cast<int32_t>(text.size()), "Invalid operator '%s'",
                                  text.c_str());
          return false;
        }
        elements.push_back(MakeOperator(op->code, op->twoParam, n->start));
        break;
      }
    }
  }
  if (failed) return false;
  for (const auto& e : elements)
    if (!e) return false;  // no storage
  // A single element is returned without a wrapper, and the given name is then not used.
  if (elements.size() == 1) {
    out = elements.front();
    return true;
  }
  ElementComplex* complex = nullptr;
  if (!RCObject2<ElementComplex>::Create(&complex)) return false;
  // An empty expression also comes here and gives a list without elements at position 0.
  complex->Init(std::move(elements), name, firstPosition < 0 ? 0 : firstPosition);
  out = ComPtr<IExpression>::Attach(complex);
  return true;
}

// For expressions without a name and outside a macro call, hence the null slot.
bool CompileExpression(NetlistCursor cursor, const CompileContext& context, ComPtr<IExpression>& out) {
  return CompileExpressionElements(cursor, context, std::string(), nullptr, out);
}

bool CompileExpressionText(const char* text, const CompileContext& context, ComPtr<IExpression>& out) {
  // The netlist ends with this call, so elements must not keep pointers to its nodes.
  Netlist netlist;
  if (!ParseTextToNetlist(text, netlist)) return false;
  return CompileExpressionElements(NetlistCursor(netlist), context, std::string(), nullptr, out);
}

}  // namespace DescParse
