// Structs, words, and the placeholders of tables and words named before their definition.
#include <atomic>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Tables.h"
#include "application/winapp/descparse/Variables.h"
#include "platform/win/report.h"

namespace DescParse {

namespace {

// Starts just above the system variable kinds 0 to 5, so a kind number identifies either a system
// variable or one struct. The first struct gets 6, the next 7.
std::atomic<int32_t> g_nextStructKind{6};
// Consulted for words only; an unknown table always gets a placeholder.
bool g_lateBindingEnabled = true;

// ---------------------------------------------------------------------------------------------
// Structs

class ParseStruct : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStruct {
 public:
  // Kept in declaration order. The position of a name is also the position of its variable in each
  // StructVariableBase made from this struct.
  std::vector<std::string> members;
  int32_t kind = 0;

  bool CreateEntity(int32_t position, IVariable** out) override;
  bool CreateReference(IVariable** out) override;
  bool GetMemberName(size_t index, std::string* out) override {
    if (index >= members.size()) return false;
    *out = members[index];
    return true;
  }
  // Gives -1 for an unknown name; ParseStructSection relies on that to detect repeated members.
  int32_t IndexOf(const char* name) override {
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i] == name) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t GetKindId() override { return kind; }
};

// Common part of struct variables and struct references.
class StructVariableBase : public ExpressionElement2, public IVariable {
 public:
  ComPtr<IStruct> structure;
  // Entry i belongs to the member name i of structure. CreateEntity and CreateReference fill it in
  // that order, and GetMember depends on it.
  std::vector<ComPtr<IVariable>> members;

  bool Evaluate(ValueStack& stack) override { return stack.Push(static_cast<IExpression*>(this)); }
  bool GetExpression(IExpression** out) override {
    *out = static_cast<IExpression*>(this);
    (*out)->AddRef();
    return true;
  }
  // A struct has no single value, so whole-struct reads and writes fail without a report; values
  // are reached through GetMember.
  bool SetValue(const Variant&) override { return false; }
  bool GetValueIn(IFramePointer*, Variant*) override { return false; }
  bool GetValue(Variant*) override { return false; }
  using ExpressionElement2::GetValue;
  bool GetMember(const char* name, IVariable** out) override {
    const int32_t i = structure->IndexOf(name);
    if (i < 0 || static_cast<size_t>(i) >= members.size()) return false;
    *out = members[i].Get();
    (*out)->AddRef();
    return true;
  }
  bool BindToFrame(IVariable** out) override {
    // Binding the struct as a whole is enough, since the bound variable also binds each member it
    // gives out to the same frame.
    ComPtr<IVariable> bound = CreateBoundVariable(this, GetCurrentFrame());
    if (!bound) return false;
    *out = bound.Detach();
    return true;
  }
  int32_t GetKind() override { return structure->GetKindId(); }
  void Describe(IDumpStackTrace* sink) override { sink->AddLine("struct"); }
};

// A struct variable with storage: each member is a local variable with its own slot in the frame.
class ParseStructEntity : public StructVariableBase {
 public:
  int32_t AssignIndex(int32_t first) override {
    // Members get consecutive slots. With first = 4 and three members they take 4, 5 and 6, and
    // the returned 3 lets the list go on at 7.
    int32_t taken = 0;
    for (auto& m : members) {
      const int32_t n = m->AssignIndex(first + taken);
      if (n < 0) return -1;
      taken += n;
    }
    return taken;
  }
  bool AllocateIn(IFramePointer* frame) override {
    for (auto& m : members)
      if (!m->AllocateIn(frame)) return false;
    return true;
  }
  bool BindReference(IVariable*) override { return false; }
  bool UnbindReference() override { return false; }
};

// Stands for a struct stored elsewhere. It takes no slots, and each of its members is a reference
// that is bound and unbound together with the others.
class ParseStructReference : public StructVariableBase {
 public:
  int32_t AssignIndex(int32_t) override { return 0; }
  bool AllocateIn(IFramePointer*) override { return true; }
  bool BindReference(IVariable* target) override {
    std::string name;
    // Members are matched by name, not by position or struct kind. A reference with x and y can be
    // bound to a struct holding y, z and x: x finds the third member and y the first.
    for (size_t i = 0; i < members.size() && structure->GetMemberName(i, &name); ++i) {
      ComPtr<IVariable> m;
      if (!target || !target->GetMember(name.c_str(), &m) || !m) return false;
      members[i]->BindReference(m.Get());
    }
    return true;
  }
  bool UnbindReference() override {
    // Each member drops only its latest target, so nested bindings are undone one level at a time.
    for (auto& m : members) m->UnbindReference();
    return true;
  }
};

bool ParseStruct::CreateEntity(int32_t position, IVariable** out) {
  ParseStructEntity* e = nullptr;
  if (!RCObject2<ParseStructEntity>::Create(&e)) return false;
  // Holds the new object's reference, so the early returns below release it together with the
  // members made so far.
  ComPtr<IVariable> keep = ComPtr<IVariable>::Attach(static_cast<IVariable*>(e));
  // The entity keeps a reference to its struct, because GetMember and GetKind use it for as long
  // as the variable lives.
  e->structure = this;
  e->set_position(position);
  for (const auto& name : members) {
    ComPtr<IVariable> m = CreateLocalVariable(name, position);
    if (!m) return false;
    e->members.push_back(m);
  }
  *out = keep.Detach();
  return true;
}

bool ParseStruct::CreateReference(IVariable** out) {
  ParseStructReference* r = nullptr;
  if (!RCObject2<ParseStructReference>::Create(&r)) return false;
  ComPtr<IVariable> keep = ComPtr<IVariable>::Attach(static_cast<IVariable*>(r));
  r->structure = this;
  for (const auto& name : members) {
    // These members stay unbound until BindReference gives them targets, so reading one before
    // that reports 2112.
    ComPtr<IVariable> m = CreateStructMemberReference(name);
    if (!m) return false;
    r->members.push_back(m);
  }
  *out = keep.Detach();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Placeholders

// Keeps a placeholder bound; when the keeper goes (with its collection), the placeholder
// drops its target.
template <class Placeholder>
class BindKeeper : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUnknown {
 public:
  ComPtr<Placeholder> placeholder;
  // A table that calls itself through a placeholder is held by that placeholder, and the two would
  // keep each other alive forever. Dropping the target here breaks the circle.
  ~BindKeeper() {
    if (placeholder) placeholder->Drop();
  }
};

// Takes the place of a table in compiled code and passes calls on to the real one. Before Bind and
// after Drop there is no target, and the calls answer false.
class LateBindingTable : public RCObjectRootEx<RCObjectMultiThreadModel>, public IParseTable {
 public:
  void Bind(IParseTable* target) { target_ = target; }
  void Drop() { target_ = nullptr; }

  bool Run(IArguments* arguments, RunContext& context, RunState& state) override {
    if (!target_) return false;
    // A second reference for the length of the run, so that a Drop during it cannot destroy the
    // table while it is executing.
    ComPtr<IParseTable> keep = target_;
    return keep->Run(arguments, context, state);
  }
  bool MatchArguments(IArguments* arguments) override { return target_ && target_->MatchArguments(arguments); }
  bool NeedsParent() override { return target_ && target_->NeedsParent(); }
  bool ProducesParentTitle() override {
    if (cache_ < 0) {
      // Set before the target is asked: if the question comes back to this placeholder through a
      // table that refers to itself, it gets false instead of recursing without end. An answer
      // given without a target is kept too, so ask only after Bind.
      cache_ = 0;
      if (target_) cache_ = target_->ProducesParentTitle() ? 1 : 0;
    }
    return cache_ == 1;
  }
  bool AddLine(IParseLine*) override {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }

 private:
  ComPtr<IParseTable> target_;
  int cache_ = -1;
};

class LateBindingWord : public ExpressionElement2 {
 public:
  void Bind(IExpression* target) { target_ = target; }
  void Drop() { target_ = nullptr; }

  bool EvaluateValue(ValueStack& stack) override { return target_ && target_->EvaluateValue(stack); }
  bool Evaluate(ValueStack& stack) override { return target_ && target_->Evaluate(stack); }
  bool GetStaticValue(Variant* out) override { return target_ && target_->GetStaticValue(out); }
  bool GetValue(ValueStack& stack, Variant* out) override { return target_ && target_->GetValue(stack, out); }
  bool Let(const Variant& value, IExpression** out) override { return target_ && target_->Let(value, out); }
  void Describe(IDumpStackTrace* sink) override {
    if (target_) target_->Describe(sink);
  }

 private:
  ComPtr<IExpression> target_;
};

template <class Placeholder>
bool KeepBound(Placeholder* placeholder, IUnknown** keeperOut) {
  BindKeeper<Placeholder>* k = nullptr;
  if (!RCObject2<BindKeeper<Placeholder>>::Create(&k)) return false;
  // The keeper shares ownership of the placeholder, and the caller receives the keeper's only
  // reference. Releasing that reference unbinds the placeholder.
  k->placeholder = placeholder;
  *keeperOut = static_cast<IUnknown*>(k);
  return true;
}

class LateBinderForTable : public RCObjectRootEx<RCObjectMultiThreadModel>, public ILateBinder {
 public:
  std::string name;
  ComPtr<LateBindingTable> placeholder;
  int32_t start = 0, end = 0;
  // Repeats the lookup that failed when the reference was compiled. The name's range was stored
  // then so that the message can still point at the place of use. The caller must hold result for
  // as long as the table is to stay bound.
  bool Bind(IParseCollection* collection, IUnknown** result) override {
    ComPtr<IParseTable> target;
    if (!collection->FindTable(name.c_str(), &target) || !target) {
      ScopedParsePosition at(start, end);
      ReportParseError(2112, "Table '%s' is not defined.", name.c_str());
      return false;
    }
    placeholder->Bind(target.Get());
    return KeepBound(placeholder.Get(), result);
  }
};

class LateBinderForWord : public RCObjectRootEx<RCObjectMultiThreadModel>, public ILateBinder {
 public:
  std::string name;
  ComPtr<LateBindingWord> placeholder;
  int32_t start = 0, end = 0;
  // Works like the table binder, but looks among the words of the collection.
  bool Bind(IParseCollection* collection, IUnknown** result) override {
    ComPtr<IExpression> target;
    if (!collection->FindWord(name.c_str(), &target) || !target) {
      ScopedParsePosition at(start, end);
      ReportParseError(2112, "Word '%s' is not defined.", name.c_str());
      return false;
    }
    placeholder->Bind(target.Get());
    return KeepBound(placeholder.Get(), result);
  }
};

}  // namespace

void SetLateBindingEnabled(bool enabled) { g_lateBindingEnabled = enabled; }

// For a target that is already known: binds at once, without a late binder, and leaves the keeper
// with the collection. The placeholder thus loses its target when the collection releases the
// keeper.
bool MakeBoundPlaceholder(IParseTable* target, IParseCollection* collection, ComPtr<IParseTable>& out) {
  LateBindingTable* p = nullptr;
  if (!target || !RCObject2<LateBindingTable>::Create(&p)) return false;
  ComPtr<LateBindingTable> keep = ComPtr<LateBindingTable>::Attach(p);
  p->Bind(target);
  ComPtr<IUnknown> keeper;
  // If the collection does not take the keeper, it is released on return and drops the target
  // again.
  if (!KeepBound(p, &keeper) || !collection->AddKeeper(keeper.Get())) return false;
  out = keep.Get();
  return true;
}

bool BindTableReference(const std::string& name, int32_t start, int32_t end, IParseCollection* collection,
                        ComPtr<IParseTable>& out) {
  ComPtr<IParseTable> found;
  // A table that is already defined is used directly, with no placeholder in between.
  if (collection->FindTable(name.c_str(), &found) && found) {
    out = found;
    return true;
  }
  LateBindingTable* p = nullptr;
  LateBinderForTable* b = nullptr;
  if (!RCObject2<LateBindingTable>::Create(&p)) return false;
  ComPtr<IParseTable> keep = ComPtr<IParseTable>::Attach(p);
  if (!RCObject2<LateBinderForTable>::Create(&b)) return false;
  ComPtr<ILateBinder> binder = ComPtr<ILateBinder>::Attach(b);
  b->name = name;
  // The binder and the compiled code share one placeholder, so binding it later takes effect
  // wherever out was stored.
  b->placeholder = p;
  b->start = start;
  b->end = end;
  // out is set only after the collection has accepted the binder; otherwise the caller would hold
  // a placeholder that nothing binds.
  if (!collection->AddLateBinder(binder.Get())) return false;
  out = keep;
  return true;
}

bool BindWordReference(const std::string& name, const CompileContext& context, int32_t position,
                       ComPtr<IExpression>& out) {
  ComPtr<IExpression> found;
  if (context.collection->FindWord(name.c_str(), &found) && found) {
    out = found;
    return true;
  }
  // With late binding off, an unknown word fails here without a message of its own.
  if (!g_lateBindingEnabled) return false;
  LateBindingWord* p = nullptr;
  LateBinderForWord* b = nullptr;
  if (!RCObject2<LateBindingWord>::Create(&p)) return false;
  ComPtr<IExpression> keep = ComPtr<IExpression>::Attach(p);
  p->set_position(position);
  if (!RCObject2<LateBinderForWord>::Create(&b)) return false;
  ComPtr<ILateBinder> binder = ComPtr<ILateBinder>::Attach(b);
  b->name = name;
  b->placeholder = p;
  b->start = position;
  // The range is one longer than the name: position 10 and a name of three characters give 10 to
  // 14.
  b->end = position + 1 + static_cast<int32_t>(name.size());
  if (!context.collection->AddLateBinder(binder.Get())) return false;
  out = keep;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sections

bool ParseStructSection(NetlistCursor& c, IParseCollection* collection) {
  c.SkipSeparators();
  const NetlistNode* at = c.Current();
  // At the end of the input there is no node, and the range falls back to 0, 0.
  ScopedParsePosition position(at ? at->start : 0, at ? at->end : 0);
  std::string name;
  if (!c.ReadIdentifier(&name)) return false;
  NetlistCursor body;
  uint8_t bracket;
  if (!c.EnterBlock(&bracket, &body)) return false;
  ParseStruct* s = nullptr;
  if (!RCObject2<ParseStruct>::Create(&s)) return false;
  ComPtr<IStruct> keep = ComPtr<IStruct>::Attach(s);
  while (true) {
    body.SkipSeparators();
    // Reaching the end right away is accepted, so a struct may have no members.
    if (body.AtEnd()) break;
    std::string member;
    if (!body.ReadIdentifier(&member)) return false;
    // A repeated name is refused, since lookup by name would only ever reach the first of the two.
    if (s->IndexOf(member.c_str()) >= 0) return false;
    s->members.push_back(member);
  }
  // Drawn only after the whole body has been read, so a struct that fails to parse uses up no kind
  // number.
  s->kind = g_nextStructKind++;
  return collection->AddStruct(name.c_str(), s);
}

bool ParseWordSection(NetlistCursor& c, IParseCollection* collection) {
  ComPtr<IVariableList> variables = CreateVariableList();
  if (!variables) return false;
  NetlistCursor nameBlock;
  uint8_t bracket;
  std::string name;
  // The name stands in a block of its own, and the body has to be the next block after it.
  if (!c.EnterBlock(&bracket, &nameBlock) || !nameBlock.ReadIdentifier(&name)) return false;
  c.SkipSeparators();
  const NetlistNode* body = c.Current();
  if (!body || body->kind != NetlistNodeKind::Block) return false;
  // Moves past the body before compiling it, so the cursor stands behind the section even if
  // compilation fails.
  c.Advance();
  ScopedParsePosition at(body->start, body->end);
  CompileContext context{collection, variables.Get(), 0, nullptr};
  ComPtr<IExpression> element;
  if (!CompileExpressionElements(NetlistCursor(body->children), context, name, nullptr, element) || !element)
    return false;
  // The word is added only after its body has compiled, so a lookup of its own name during
  // compilation does not find this definition yet.
  return collection->AddWord(name.c_str(), element.Get());
}

}  // namespace DescParse
