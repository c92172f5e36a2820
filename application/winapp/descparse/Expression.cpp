/*
 * Evaluates compiled expressions on a stack that holds references to elements, not finished
 * values. Evaluating a constant, a string or an @word element only pushes the element itself; its
 * value is worked out later, when PopValue calls GetValue and passes it the same stack. Operators
 * pop operands either as values or as bare elements, the latter when they need a place to assign
 * to or want to leave evaluation for later. Failures travel up as false, usually with a message
 * queued where they occur. EvaluateElement is the outer entry: it starts an empty stack, runs the
 * element and pops one value.
 */
#include "application/winapp/descparse/Expression.h"

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/ExpressionElements.h"
#include "application/winapp/descparse/Keyword.h"
#include "application/winapp/descparse/SafeFormat.h"
#include "application/winapp/descparse/Variables.h"

namespace DescParse {

// ---------------------------------------------------------------------------------------------
// Base element

bool ExpressionElement2::EvaluateValue(ValueStack&) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return false;
}
bool ExpressionElement2::Evaluate(ValueStack&) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return false;
}
bool ExpressionElement2::GetStaticValue(Variant*) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return false;
}
bool ExpressionElement2::GetValue(ValueStack&, Variant*) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return false;
}
bool ExpressionElement2::Let(const Variant&, IExpression**) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return false;
}
void ExpressionElement2::Describe(IDumpStackTrace*) { PELMOR_REPORT_INTERNAL_ERROR(); }

// While the scope lives, ReportParseError finds this span on top of the position stack. Nested
// elements push theirs above it, so a message points at the innermost element being evaluated.
ScopedElementPosition::ScopedElementPosition(int32_t position) { PushParsePosition(position, position + 1); }
ScopedElementPosition::~ScopedElementPosition() { PopParsePosition(); }

// ---------------------------------------------------------------------------------------------
// Value stack

bool ValueStack::Push(IExpression* element) {
  entries_.emplace_back(element);
  return true;
}

// Hands over the element without evaluating it, which operators need when they assign to it, drop
// it or pass it on. On an empty stack out stays as it was.
bool ValueStack::PopElement(ComPtr<IExpression>& out) {
  if (entries_.empty()) {
    ReportParseError(2075, "No more stacks.\n");
    return false;
  }
  out = std::move(entries_.back());
  entries_.pop_back();
  return true;
}

bool ValueStack::PopValue(Variant* out) {
  if (entries_.empty()) {
    ReportParseError(2014, "No more stacks to evaluate.\n");
    return false;
  }
  // The entry must leave the stack before GetValue runs, because GetValue works on this same
  // stack: an ElementComplex runs its elements here and may consume entries below. The local
  // reference keeps the element alive meanwhile.
  ComPtr<IExpression> top = std::move(entries_.back());
  entries_.pop_back();
  return top->GetValue(*this, out);
}

// Fails both when no value can be popped and when the value gives no number; in the second case
// the entry is already gone.
bool ValueStack::PopNumber(uint32_t* out) {
  Variant v;
  return PopValue(&v) && v.GetNumber(out);
}

bool ValueStack::PopString(std::string* out) {
  Variant v;
  return PopValue(&v) && v.GetString(out);
}

bool ValueStack::PushValue(const Variant& value) { return Push(MakeVariantConstant(value).Get()); }

bool ValueStack::PushString(const std::string& text) { return PushValue(Variant(text)); }

namespace {
// Set while this thread shows a dump: a table run from inside the showing (its window's own
// events) is refused. Other threads keep decoding meanwhile.
thread_local bool g_stackDumpShowing = false;
}

bool IsStackDumpShowing() { return g_stackDumpShowing; }

// The old flag is kept so that a nested scope, on ending, does not clear the mark of the outer
// one.
ScopedStackDumpShowing::ScopedStackDumpShowing() : previous_(g_stackDumpShowing) { g_stackDumpShowing = true; }
ScopedStackDumpShowing::~ScopedStackDumpShowing() { g_stackDumpShowing = previous_; }

void ValueStack::Dump(const char* title) {
  ComPtr<IDumpStackTrace> sink = GetStackDumpSink();
  // Only the low byte of the mode decides: with it zero nothing is cleared, written or shown.
  if (!sink || (sink->GetDumpMode() & 0xFF) == 0) return;
  sink->Clear();
  sink->AddLine("");
  // Walks a copy with its own references, so calls made through Describe cannot invalidate the
  // iteration by changing entries_.
  const std::vector<ComPtr<IExpression>> copy = entries_;
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) (*it)->Describe(sink.Get());
  // Marked only now, since the refusal of table runs is meant for the time Show is running, not
  // for collecting the lines.
  ScopedStackDumpShowing showing;
  sink->Show(title ? title : "");
}

// ---------------------------------------------------------------------------------------------
// Constants and strings

bool ElementConstantBase::Evaluate(ValueStack& stack) { return stack.Push(this); }

bool ElementConstantBase::GetValue(ValueStack&, Variant* out) {
  *out = value_;
  return true;
}

// Assigning to a constant is a mistake in the description text, so it is queued as a parse error
// instead of the internal error the base class raises.
bool ElementConstantBase::Let(const Variant&, IExpression**) {
  ReportParseError(2112, "Invalid operation(operator 'LET').\n");
  return false;
}

// A value that is neither number nor string adds no line, so a dump can have fewer lines than the
// stack has entries.
void ElementConstantBase::Describe(IDumpStackTrace* sink) {
  if (value_.IsNumber()) {
    sink->AddLine(std::to_string(value_.number()).c_str());
  } else if (value_.IsString()) {
    sink->AddLine(("\"" + value_.text() + "\"").c_str());
  }
}

ComPtr<IExpression> MakeNumberConstant(uint32_t value, int32_t position) {
  ElementConstantNumber* e = nullptr;
  if (!RCObject2<ElementConstantNumber>::Create(&e)) return nullptr;
  e->Init(Variant(value), position);
  // Attach takes over the pointer filled in by Create without adding a reference; a plain ComPtr
  // construction here would leave one too many.
  return ComPtr<IExpression>::Attach(e);
}

ComPtr<IExpression> MakeStringConstant(const std::string& text, int32_t position) {
  ElementConstantString* e = nullptr;
  if (!RCObject2<ElementConstantString>::Create(&e)) return nullptr;
  e->Init(Variant(text), position);
  return ComPtr<IExpression>::Attach(e);
}

ComPtr<IExpression> MakeVariantConstant(const Variant& value, int32_t position) {
  ElementConstantVariant* e = nullptr;
  if (!RCObject2<ElementConstantVariant>::Create(&e)) return nullptr;
  e->Init(value, position);
  return ComPtr<IExpression>::Attach(e);
}

bool ElementString::EvaluateValue(ValueStack& stack) { return stack.Push(this); }
bool ElementString::Evaluate(ValueStack& stack) { return stack.Push(this); }
// The text is fetched from item_ at each call; the element keeps no copy of its own.
bool ElementString::GetStaticValue(Variant* out) {
  out->SetString(item_->GetText());
  return true;
}
bool ElementString::GetValue(ValueStack&, Variant* out) { return GetStaticValue(out); }
void ElementString::Describe(IDumpStackTrace* sink) {
  sink->AddLine(("\"" + std::string(item_->GetText()) + "\"").c_str());
}

ComPtr<IExpression> MakeStringElement(IStringItem* item, int32_t position) {
  ElementString* e = nullptr;
  if (!item || !RCObject2<ElementString>::Create(&e)) return nullptr;
  e->Init(item, position);
  return ComPtr<IExpression>::Attach(e);
}

// ---------------------------------------------------------------------------------------------
// Complex

bool ElementComplex::Evaluate(ValueStack& stack) { return stack.Push(this); }

// Runs the element list in order on the caller's stack, so a word can use operands pushed before
// it. Only the top entry becomes the result; whatever else the list leaves stays on the stack for
// the caller.
bool ElementComplex::GetValue(ValueStack& stack, Variant* out) {
  for (const ComPtr<IExpression>& e : elements_)
    if (!e->Evaluate(stack)) return false;
  return stack.PopValue(out);
}

void ElementComplex::Describe(IDumpStackTrace* sink) {
  const std::string line = "@word(" + (name_.empty() ? std::string("unnamed") : name_) + ")";
  sink->AddLine(line.c_str());
}

// ---------------------------------------------------------------------------------------------
// Operators

bool ElementOperatorBase::EvaluateValue(ValueStack&) { return false; }

bool ElementTwoParamOperator::Evaluate(ValueStack& stack) {
  ScopedElementPosition at(position());
  // The right operand is on top and comes off first: with 7 and then 3 pushed, b is 3, a is 7 and
  // kOpSubtract gives 4. On an empty stack PopValue queues 2014 before 2015 is added here.
  Variant b, a;
  if (!stack.PopValue(&b) || !stack.PopValue(&a)) {
    ReportParseError(2015, "No more stacks for two parameter operation.\n");
    return false;
  }
  Variant r;
  switch (code_) {
    case kOpAdd: r = VariantAdd(a, b); break;
    case kOpSubtract: r = VariantSubtract(a, b); break;
    case kOpMultiply: r = VariantMultiply(a, b); break;
    case kOpDivide: r = VariantDivide(a, b); break;
    case kOpModulo: r = VariantModulo(a, b); break;
    case kOpShiftLeft: r = VariantShiftLeft(a, b); break;
    case kOpShiftRight: r = VariantShiftRight(a, b); break;
    case kOpAnd: r = VariantAnd(a, b); break;
    case kOpOr: r = VariantOr(a, b); break;
    case kOpEqual: r = Variant(VariantEqual(a, b) ? 1u : 0u); break;
    case kOpGreater: r = Variant(VariantGreater(a, b) ? 1u : 0u); break;
    case kOpLess: r = Variant(VariantLess(a, b) ? 1u : 0u); break;
    case kOpGreaterEqual: r = Variant(VariantGreaterEqual(a, b) ? 1u : 0u); break;
    case kOpLessEqual: r = Variant(VariantLessEqual(a, b) ? 1u : 0u); break;
    default: PELMOR_REPORT_INTERNAL_ERROR(); return false;
  }
  // An invalid result fails the element with both operands already consumed and nothing pushed.
  if (!r.IsValid()) return false;
  return stack.PushValue(r);
}

namespace {

// Pops n parameters and the format text; appends the formatted text.
bool FormatStackValues(bool charOrUnderscore, uint32_t n, ValueStack& stack, std::string* out) {
  std::vector<Variant> values(n);
  bool invalid = false;
  for (uint32_t i = 0; i < n; ++i) {
    Variant v;
    if (!stack.PopValue(&v)) {
      ReportParseError(2054);
      return false;
    }
    if (!v.IsValid()) {
      ReportParseError(2054);
      invalid = true;
      break;
    }
    // Only kOpFormatS asks for this: control codes below 32 become 95, the ASCII underscore, so 10
    // prints as an underscore while 65 is left alone.
    if (charOrUnderscore && v.IsNumber() && v.number() < 32) v.SetNumber(95);
    // Values come off last parameter first, so they are stored from the back: with n = 2 and 7, 9
    // pushed, 9 goes to values[1] and 7 to values[0].
    values[n - 1 - i] = std::move(v);
  }
  std::string format;
  if (!stack.PopString(&format)) {
    ReportParseError(2054, "An format-control string is not specified or invalid.");
    return false;
  }
  // With an invalid parameter the text is added without formatting, up to its first NUL and cut by
  // kMaxFormattedText, and the operator still succeeds.
  if (invalid) {
    std::string plain(format.c_str());
    CutText(&plain, kMaxFormattedText);
    *out += plain;
    return true;
  }
  std::vector<FormatArg> args(n);
  for (uint32_t i = 0; i < n; ++i)
    args[i] = values[i].IsNumber() ? FormatArg::Number(values[i].number()) : FormatArg::Text(values[i].text());
  *out += SafeFormat(format, args.data(), args.size());
  return true;
}

}  // namespace

bool ElementOperator::Evaluate(ValueStack& stack) {
  ScopedElementPosition at(position());
  switch (code_) {
    case kOpLet: {
      Variant value;
      ComPtr<IExpression> target;
      // The value is on top and the target below it. The target is popped as an element because
      // Let needs the place itself, not its current value.
      if (!stack.PopValue(&value) || !stack.PopElement(target)) {
        ReportParseError(2015);
        return false;
      }
      ComPtr<IExpression> place;
      if (!target->Let(value, &place) || !place) return false;
      // The place that was assigned becomes the result, so a following operator can read it or
      // assign to it again.
      return stack.Push(place.Get());
    }
    case kOpSelectValue: {
      uint32_t c;
      if (!stack.PopNumber(&c)) {
        ReportParseError(2018);
        return false;
      }
      ComPtr<IExpression> y, x;
      if (!stack.PopElement(y) || !stack.PopElement(x)) {
        ReportParseError(2017);
        return false;
      }
      // Pushes the chosen element unevaluated, so the other one never runs. With 10, 20 and 0
      // pushed, y is 20 and is kept; a nonzero condition keeps 10.
      return stack.Push(c != 0 ? x.Get() : y.Get());
    }
    case kOpIncrement:
    case kOpDecrement: {
      ComPtr<IExpression> target;
      if (!stack.PopElement(target)) {
        ReportParseError(code_ == kOpIncrement ? 2081 : 2082);
        return false;
      }
      Variant value;
      // Reads the target on a stack of its own, so entries of the current stack are neither seen
      // nor consumed.
      if (!EvaluateElement(target.Get(), &value)) return false;
      // Adding 0xFFFFFFFF takes one away in 32-bit arithmetic: 5 becomes 4.
      const Variant sum = VariantAdd(value, Variant(code_ == kOpIncrement ? 1u : 0xFFFFFFFFu));
      if (!sum.IsValid()) return false;
      ComPtr<IExpression> place;
      if (!target->Let(sum, &place) || !place) return false;
      return stack.Push(place.Get());
    }
    case kOpNot:
    case kOpLogicalNot: {
      uint32_t a;
      if (!stack.PopNumber(&a)) {
        ReportParseError(2083);
        return false;
      }
      // For 5, kOpNot gives 0xFFFFFFFA and kOpLogicalNot gives 0.
      return stack.Push(MakeNumberConstant(code_ == kOpNot ? ~a : (a == 0 ? 1u : 0u)).Get());
    }
    case kOpFormat1:
    case kOpFormat2:
    case kOpFormat3:
    case kOpFormat4:
    case kOpFormat5:
    case kOpFormat6:
    case kOpFormatN:
    case kOpFormatS: {
      // Relies on kOpFormat1 to kOpFormat6 having consecutive codes: kOpFormat3 gives 3. The other
      // two take the count from the stack instead.
      uint32_t n = static_cast<uint32_t>(code_ - kOpFormat1 + 1);
      if (code_ == kOpFormatN || code_ == kOpFormatS) {
        // Bounds the count before FormatStackValues sizes its vector with it; 1023 is the largest
        // accepted, and 0 formats the text without parameters.
        if (!stack.PopNumber(&n) || n >= 1024) {
          ReportParseError(2054, code_ == kOpFormatN ? "Operator '#n' cannot handle more than 1024 parameters"
                                                     : "Operator '#s' cannot handle more than 1024 parameters");
          return false;
        }
      }
      std::string text;
      if (!FormatStackValues(code_ == kOpFormatS, n, stack, &text)) return false;
      return stack.PushString(text);
    }
    case kOpPop: {
      ComPtr<IExpression> top;
      if (!stack.PopElement(top)) {
        ReportParseError(2085);
        return false;
      }
      return true;
    }
    case kOpCopy: {
      ComPtr<IExpression> top;
      if (!stack.PopElement(top)) {
        ReportParseError(2086);
        return false;
      }
      // Both entries refer to the same element, still unevaluated, so a word copied this way runs
      // once for each entry whose value is taken.
      stack.Push(top.Get());
      return stack.Push(top.Get());
    }
    case kOpEvaluateNow: {
      Variant v;
      if (!stack.PopValue(&v)) {
        ReportParseError(2086);
        return false;
      }
      // Replaces a pending element by a constant of its present value, so later changes to the
      // variables it reads no longer affect this entry.
      return stack.PushValue(v);
    }
    case kOpDump:
      stack.Dump("");
      return true;
    default:
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
  }
}

bool ElementOperatorSelect::Evaluate(ValueStack& stack) {
  ScopedElementPosition at(position());
  uint32_t k;
  if (!stack.PopNumber(&k)) {
    ReportParseError(2087, "No more stacks.\n");
    return false;
  }
  if (count_ == 0) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  // An index past the end picks the topmost candidate: with count_ 3, an index of 7 becomes 2.
  if (k >= count_) k = count_ - 1;
  if (stack.Size() < count_) {
    ReportParseError(2087);
    return false;
  }
  // Entry k of the top n, counted from 0 at the deepest.
  const size_t base = stack.Size() - count_;
  // Holds a reference before the loop drops all count_ entries, the chosen one included. With 5
  // entries, count_ 3 and k 1, base is 2 and entry 3 is kept.
  ComPtr<IExpression> kept(stack.At(base + k));
  for (uint32_t i = 0; i < count_; ++i) {
    ComPtr<IExpression> dropped;
    stack.PopElement(dropped);
  }
  return stack.Push(kept.Get());
}

bool ElementOperatorPeek::Evaluate(ValueStack& stack) {
  ScopedElementPosition at(position());
  uint32_t n;
  // The count is evaluated on a separate stack, so it cannot use or disturb the entries being
  // peeked at. It is 1-based from the top, hence 0 is refused.
  if (!EvaluateNumber(countExpression_.Get(), &n) || n == 0) {
    ReportParseError(2088);
    return false;
  }
  if (stack.Size() < n) {
    ReportParseError(2088, "Not enough stacks to peek the %luth object.\n", static_cast<unsigned long>(n));
    return false;
  }
  // The entry stays where it is and a second reference goes on top: n = 1 repeats the top entry.
  return stack.Push(stack.At(stack.Size() - n));
}

// ---------------------------------------------------------------------------------------------
// Formatter element

bool ElementFormatter::Evaluate(ValueStack& stack) {
  // Pushing and popping at once evaluates the format expression on the caller's stack, so it may
  // take operands from there. The position scope opens only afterwards.
  stack.Push(expression_.Get());
  Variant format;
  if (!stack.PopValue(&format) || !format.IsValid()) return false;
  ScopedElementPosition at(position());
  if (!format.IsString()) {
    ReportParseError(2092);
    return false;
  }
  const FormatArg arg = FormatArg::Number(GetSystemNumber(kSysCur));
  return stack.PushString(SafeFormat(format.text(), &arg, 1));
}

bool CreateFormatterElement(NetlistCursor cursor, const CompileContext& context, void* callerSlot,
                            ComPtr<IExpression>& out) {
  // Separators are skipped first so that the position is that of the first real node, or 0 if none
  // is left. The cursor is a copy, so the caller's does not move.
  cursor.SkipSeparators();
  const int32_t position = cursor.Current() ? cursor.Current()->start : 0;
  ComPtr<IExpression> expression;
  if (!CompileExpressionElements(cursor, context, std::string(), callerSlot, expression)) return false;
  ElementFormatter* e = nullptr;
  if (!RCObject2<ElementFormatter>::Create(&e)) return false;
  e->Init(expression.Get(), position);
  out = ComPtr<IExpression>::Attach(e);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Evaluation entry points

bool EvaluateElement(IExpression* element, Variant* out) {
  if (!element) return false;
  // A fresh stack isolates the evaluation: entries left below the result are released on return.
  // An element that leaves nothing behind makes PopValue queue 2014, while a null element fails
  // without a message.
  ValueStack stack;
  if (!element->Evaluate(stack)) return false;
  return stack.PopValue(out);
}

bool EvaluateNumber(IExpression* element, uint32_t* out) {
  Variant v;
  return EvaluateElement(element, &v) && v.GetNumber(out);
}

bool EvaluateText(IExpression* element, std::string* out) {
  Variant v;
  return EvaluateElement(element, &v) && v.GetString(out);
}

}  // namespace DescParse
