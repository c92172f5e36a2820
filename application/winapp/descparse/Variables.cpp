/*
 * Provides the variables that expressions read and assign, the frames that store their values, and
 * the lists that tie both together. A list hands out slot numbers with AssignIndices, then
 * AllocateFrame creates those slots in a frame; a ScopedFrameLink has to make that frame current
 * before a local variable can be read or set without naming one. Reference variables store nothing
 * and forward to a target that BindReference stacks up. Bound variables pair a target with one
 * frame, so they still reach the right slot when another frame is current. System variables bypass
 * frames and use process-wide numbers.
 */
#include "application/winapp/descparse/Variables.h"

#include <cstring>
#include <map>

#include "application/winapp/descparse/DescMessages.h"

namespace DescParse {

// ---------------------------------------------------------------------------------------------
// Current-frame chain

namespace {
// The links are chained by raw pointer, so they must be destroyed in the reverse order of their
// creation.
ScopedFrameLink* g_frameTop = nullptr;
}

// previous_ has to take the old top before the body overwrites it. The link holds a reference to
// the frame, which therefore outlives the operation. A null frame is accepted and makes
// GetCurrentFrame answer null, even if links below it have frames.
ScopedFrameLink::ScopedFrameLink(IFramePointer* frame) : frame_(frame), previous_(g_frameTop) { g_frameTop = this; }
ScopedFrameLink::~ScopedFrameLink() { g_frameTop = previous_; }

IFramePointer* GetCurrentFrame() { return g_frameTop ? g_frameTop->frame_.Get() : nullptr; }

// Looks one link down the chain and does not ask the frame for its own parent. While a bound
// variable works, its link is on top, so this gives the frame that was current before that
// operation.
IFramePointer* GetParentFrameOfCurrent() {
  if (!g_frameTop || !g_frameTop->previous_) return nullptr;
  return g_frameTop->previous_->frame_.Get();
}

// ---------------------------------------------------------------------------------------------
// Variable element base

namespace {

// Joins the expression and the variable interface in one object; the explicit casts pick the base
// whose pointer is handed out. Storage operations a subclass leaves out report an internal error,
// while member lookup and reference binding simply answer false, because a plain variable may be
// asked for them.
class ElementVariable2 : public ExpressionElement2, public IVariable {
 public:
  void InitVariable(const std::string& name, int32_t position, int32_t kind) {
    name_ = name;
    kind_ = kind;
    set_position(position);
  }
  const std::string& name() const { return name_; }

  // IUnknown is reached through the IExpression base.
  using ExpressionElement2::GetValue;

  // Expression part.
  bool EvaluateValue(ValueStack& stack) override {
    // EvaluateValue pushes a copy of the present value, whereas Evaluate pushes the variable
    // itself, which can still be assigned through Let.
    Variant v;
    if (!GetValue(&v)) return false;
    return stack.PushValue(v);
  }
  bool Evaluate(ValueStack& stack) override { return stack.Push(static_cast<IExpression*>(this)); }
  bool GetValue(ValueStack&, Variant* out) override { return GetValue(out); }
  // The result of an assignment is the variable, with a new reference for the caller. If SetValue
  // fails, out is left untouched.
  bool Let(const Variant& value, IExpression** out) override {
    if (!SetValue(value)) return false;
    *out = static_cast<IExpression*>(this);
    (*out)->AddRef();
    return true;
  }
  void Describe(IDumpStackTrace* sink) override {
    const std::string line = "Variable '" + name_ + "'";
    sink->AddLine(line.c_str());
  }

  // Variable part: unsupported by default.
  int32_t AssignIndex(int32_t) override {
    // A negative count makes the list's AssignIndices stop and fail.
    PELMOR_REPORT_INTERNAL_ERROR();
    return -1;
  }
  bool AllocateIn(IFramePointer*) override { return Unsupported(); }
  bool BindToFrame(IVariable**) override { return Unsupported(); }
  bool GetExpression(IExpression** out) override {
    *out = static_cast<IExpression*>(this);
    (*out)->AddRef();
    return true;
  }
  bool SetValue(const Variant&) override { return Unsupported(); }
  bool GetValueIn(IFramePointer*, Variant*) override { return Unsupported(); }
  bool GetValue(Variant*) override { return Unsupported(); }
  bool GetMember(const char*, IVariable**) override { return false; }
  bool BindReference(IVariable*) override { return false; }
  bool UnbindReference() override { return false; }
  int32_t GetKind() override { return kind_; }

 protected:
  static bool Unsupported() {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  // Binds this variable to the frame current now.
  bool BindHere(IVariable** out) {
    // The frame is captured at this moment, so later changes of the current frame do not affect
    // the result. With no current frame a bound variable is still made, and reading a local
    // through it then fails.
    ComPtr<IVariable> bound = CreateBoundVariable(this, GetCurrentFrame());
    if (!bound) return false;
    *out = bound.Detach();
    return true;
  }

 private:
  std::string name_;
  // Stays -1 for local and reference variables; system variables carry 0 to 5 here and use it as
  // the index into their slots and names.
  int32_t kind_ = -1;
};

// ---------------------------------------------------------------------------------------------
// System variables

uint32_t g_systemSlots[6] = {0, 0, 0, 0, 0, 0};
RemainingBytesProvider g_remainingBytes = nullptr;

class ElementSystemVariable : public ElementVariable2 {
 public:
  // GetKind is a valid slot index because GetSystemVariable creates these objects for 0 to 5 only.
  // Writing to _nil or _LEN succeeds but does not change what GetValue gives for them.
  bool SetValue(const Variant& value) override {
    uint32_t n;
    if (!value.GetNumber(&n)) return false;
    g_systemSlots[GetKind()] = n;
    return true;
  }
  bool GetValue(Variant* out) override {
    // _nil reads as no value and _LEN is asked afresh on each read, so two reads of it can differ.
    switch (GetKind()) {
      case kSysNil: *out = Variant(); return true;
      case kSysLen: *out = Variant(g_remainingBytes ? g_remainingBytes() : 0u); return true;
      default: *out = Variant(g_systemSlots[GetKind()]); return true;
    }
  }
  using ElementVariable2::GetValue;
  bool Let(const Variant& value, IExpression** out) override {
    SetValue(value);  // a value that is not a number leaves the slot; the assignment still succeeds
    *out = static_cast<IExpression*>(this);
    (*out)->AddRef();
    return true;
  }
  void Describe(IDumpStackTrace* sink) override {
    const std::string line = std::string("System variable : '") + kSystemVariableNames[GetKind()] + "'";
    sink->AddLine(line.c_str());
  }
};

// Returns the entry by reference so that GetSystemVariable can fill it on first use. The caller
// must have checked that kind is within 0 to 5.
ComPtr<IVariable>& SystemInstance(int kind) {
  static ComPtr<IVariable> instances[6];
  return instances[kind];
}

// ---------------------------------------------------------------------------------------------
// Local variables

class ElementLocalVariableBase : public ElementVariable2 {};

// Stores only a slot number, not a value. One object therefore serves several runs of a table at
// once: each run's frame has its own value at that index, and an inner run does not overwrite the
// outer one.
class ElementLocalVariable : public ElementLocalVariableBase {
 public:
  // Takes the slot at first and returns how many slots were used, so the next variable starts at
  // first + 1.
  int32_t AssignIndex(int32_t first) override {
    index_ = first;
    return 1;
  }
  bool AllocateIn(IFramePointer* frame) override { return frame && frame->AllocateSlot(index_); }
  bool BindToFrame(IVariable** out) override { return BindHere(out); }
  bool SetValue(const Variant& value) override {
    IFramePointer* frame = GetCurrentFrame();
    // index_ is -1 until the list has assigned indices, and using the variable before that is an
    // internal error. SetSlot also fails if the frame has not been given this slot yet.
    if (!frame || index_ < 0) return Unsupported();
    return frame->SetSlot(index_, value);
  }
  bool GetValueIn(IFramePointer* frame, Variant* out) override {
    if (!frame || index_ < 0) return Unsupported();
    return frame->GetSlot(index_, out);
  }
  bool GetValue(Variant* out) override { return GetValueIn(GetCurrentFrame(), out); }
  using ElementVariable2::GetValue;
  int32_t index() const { return index_; }

 private:
  int32_t index_ = -1;
};

// A variable bound to one fixed frame: its operations run with that frame current.
class ElementGlobalVariable : public ElementVariable2 {
 public:
  void Bind(IVariable* target, IFramePointer* frame) {
    target_ = target;
    frame_ = frame;
  }
  // Gives itself instead of a second wrapper, so passing a bound variable on keeps its first
  // frame, whatever frame is current now.
  bool BindToFrame(IVariable** out) override {
    *out = this;
    (*out)->AddRef();
    return true;
  }
  bool SetValue(const Variant& value) override {
    // The target finds its frame through GetCurrentFrame, so frame_ must be on top during the
    // call. With frame A current and a local of index 2 bound to B, this writes slot 2 of B, and A
    // is current again on return.
    ScopedFrameLink link(frame_.Get());
    return target_->SetValue(value);
  }
  bool GetValue(Variant* out) override {
    ScopedFrameLink link(frame_.Get());
    return target_->GetValue(out);
  }
  using ElementVariable2::GetValue;
  bool GetValueIn(IFramePointer*, Variant* out) override { return GetValue(out); }
  bool GetMember(const char* name, IVariable** out) override {
    // The link must stay in place until BindToFrame has run: the member captures the current
    // frame, and without the link it would be tied to the caller's frame.
    ScopedFrameLink link(frame_.Get());
    ComPtr<IVariable> member;
    if (!target_->GetMember(name, &member) || !member) return false;
    return member->BindToFrame(out);
  }

 private:
  ComPtr<IVariable> target_;
  ComPtr<IFramePointer> frame_;
};

// A variable that forwards to a target variable.
class ReferenceVariableBase : public ElementLocalVariableBase {
 public:
  // Uses no slot because the value lives with the target; the following variable gets the same
  // first index.
  int32_t AssignIndex(int32_t) override { return 0; }
  // A bound reference passes on what it refers to now (so a recursive call's parameter does
  // not end up referring to itself).
  bool BindToFrame(IVariable** out) override { return target_ ? target_->BindToFrame(out) : BindHere(out); }
  bool SetValue(const Variant& value) override {
    if (!target_) return ReportUnbound();
    return target_->SetValue(value);
  }
  bool GetValue(Variant* out) override {
    if (!target_) return ReportUnbound();
    return target_->GetValue(out);
  }
  using ElementVariable2::GetValue;
  bool GetValueIn(IFramePointer*, Variant* out) override { return GetValue(out); }
  bool Let(const Variant& value, IExpression** out) override {
    if (!target_) return false;
    // Goes through the target's expression rather than SetValue so that the target's own Let rules
    // apply, such as a system variable accepting a value that is not a number.
    ComPtr<IExpression> e;
    if (!target_->GetExpression(&e) || !e) return false;
    return e->Let(value, out);
  }
  bool BindReference(IVariable* target) override {
    // Targets form a stack, which lets a nested call rebind the same parameter. Binding a and then
    // b leaves previous_ as {null, a} and b in use; one unbind brings back a, a second one the
    // unbound state.
    previous_.push_back(target_);
    target_ = target;
    return true;
  }
  bool UnbindReference() override {
    // An unbind with nothing stacked leaves the reference unbound and still succeeds.
    if (previous_.empty()) {
      target_ = nullptr;
    } else {
      target_ = std::move(previous_.back());
      previous_.pop_back();
    }
    return true;
  }

 private:
  bool ReportUnbound() {
    ScopedElementPosition at(position());
    ReportParseError(2112,
                     "A variable is not instantiated.\nThis error usually happens if an argument for a 'sub' "
                     "table is not specified at 'call' statement.");
    return false;
  }
  ComPtr<IVariable> target_;
  std::vector<ComPtr<IVariable>> previous_;
};

class ReferenceVariableForSubTableParam : public ReferenceVariableBase {
 public:
  // There is no slot to make, but the answer must be true: the inherited version reports an
  // internal error, and AllocateFrame would fail for any table with parameters.
  bool AllocateIn(IFramePointer*) override { return true; }
};

// Keeps the inherited AllocateIn that reports an error; a struct reference answers AllocateIn
// itself and does not ask these members.
class ReferenceVariable : public ReferenceVariableBase {};

// ---------------------------------------------------------------------------------------------
// Frames

class VariableFrame : public RCObjectRootEx<RCObjectMultiThreadModel>, public IFramePointer {
 public:
  static constexpr bool kUseBlockPool = true;
  void Init(IVariableList* list) { list_ = list; }
  // A child can outlive this frame through references held elsewhere, so its raw parent_ pointer
  // must be cleared before the frame is gone.
  ~VariableFrame() {
    for (auto& child : children_)
      if (auto* f = dynamic_cast<VariableFrame*>(child.Get())) f->parent_ = nullptr;
  }

  bool AddChild(IFramePointer* child) override {
    auto* c = dynamic_cast<VariableFrame*>(child);
    // The cast gives null for a null child or another implementation. A frame has at most one
    // parent, so one that is already attached is refused.
    if (!c || c == this || c->parent_) return false;
    // If C is a child of R, C.AddChild(R) walks from C up to R and is refused; otherwise GetRoot
    // would never end and the frames would keep each other alive.
    for (VariableFrame* p = this; p; p = p->parent_)
      if (p == c) return false;  // no cycles
    children_.emplace_back(child);
    c->parent_ = this;
    return true;
  }
  bool EnumChildren(std::vector<ComPtr<IFramePointer>>* out) override {
    *out = children_;
    return true;
  }
  bool AllocateSlot(int32_t index) override {
    // The highest index is 1,048,575, which bounds the memory one frame can take.
    if (index < 0 || index > 0xFFFFF) return false;
    // Only ever grows the frame. Clearing the slot also resets it to no value if a used frame is
    // allocated again.
    if (slots_.size() < static_cast<size_t>(index) + 1) slots_.resize(static_cast<size_t>(index) + 1);
    slots_[index].Clear();
    return true;
  }
  bool SetSlot(int32_t index, const Variant& value) override {
    if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return false;
    slots_[index] = value;
    return true;
  }
  bool GetSlot(int32_t index, Variant* out) override {
    if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return false;
    *out = slots_[index];
    return true;
  }
  bool GetVariableList(IVariableList** out) override {
    if (!list_) return false;
    *out = list_.Get();
    (*out)->AddRef();
    return true;
  }
  bool GetParent(IFramePointer** out) override {
    if (!parent_) return false;
    *out = parent_;
    (*out)->AddRef();
    return true;
  }
  bool GetRoot(IFramePointer** out) override {
    // A frame without a parent is its own root, so this always gives a frame.
    VariableFrame* root = this;
    while (root->parent_) root = root->parent_;
    *out = root;
    (*out)->AddRef();
    return true;
  }

 private:
  ComPtr<IVariableList> list_;
  std::vector<Variant> slots_;
  std::vector<ComPtr<IFramePointer>> children_;
  VariableFrame* parent_ = nullptr;  // the parent keeps its children alive, not the other way
};

// ---------------------------------------------------------------------------------------------
// Variable lists

class VariableList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IVariableList {
 public:
  bool AddVariable(const char* name, IVariable* variable) override {
    if (!variable) return false;
    // A name already present makes emplace fail; the first variable stays in the list.
    return variables_.emplace(name, ComPtr<IVariable>(variable)).second;
  }
  bool AssignIndices() override {
    // Hands out indices in name order. A local a, a struct b with two members and a local c get 0,
    // 1 to 2 and 3, for a total of 4. Call it after the last AddVariable and before AllocateFrame,
    // since a local still at -1 is refused by AllocateSlot.
    int32_t running = 0;
    for (auto& [name, var] : variables_) {
      const int32_t n = var->AssignIndex(running);
      if (n < 0) {
        total_ = -1;
        return false;
      }
      running += n;
    }
    total_ = running;
    return true;
  }
  bool AllocateFrame(IFramePointer* frame) override {
    // Going backwards reaches the highest indices first: with slots 0, 1 and 2, the first call
    // sizes the frame to 3 and the others only clear their slot.
    for (auto it = variables_.rbegin(); it != variables_.rend(); ++it)
      if (!it->second->AllocateIn(frame)) return false;
    return true;
  }
  int32_t GetCount() override { return static_cast<int32_t>(variables_.size()); }
  bool FindExpression(const char* name, IExpression** out) override {
    ComPtr<IVariable> v;
    return FindVariable(name, &v) && v->GetExpression(out);
  }
  bool FindVariable(const char* name, IVariable** out) override {
    // The list is searched before the system names, so a variable of the same name hides a system
    // variable.
    auto it = variables_.find(name);
    if (it != variables_.end()) {
      *out = it->second.Get();
      (*out)->AddRef();
      return true;
    }
    ComPtr<IVariable> sys = FindSystemVariable(name);
    if (!sys) return false;
    *out = sys.Detach();
    return true;
  }

 private:
  std::map<std::string, ComPtr<IVariable>> variables_;  // byte-wise ascending
  int32_t total_ = -1;
};

// Attach adopts the pointer without adding a reference, so it takes over the one that Create hands
// out.
template <class T>
ComPtr<IVariable> MakeVariable(const std::string& name, int32_t position, int32_t kind) {
  T* v = nullptr;
  if (!RCObject2<T>::Create(&v)) return nullptr;
  v->InitVariable(name, position, kind);
  return ComPtr<IVariable>::Attach(static_cast<IVariable*>(v));
}

}  // namespace

ComPtr<IVariable> GetSystemVariable(int kind) {
  if (kind < 0 || kind > 5) return nullptr;
  ComPtr<IVariable>& slot = SystemInstance(kind);
  // If creation fails, the entry stays empty, null is returned and the next call tries again.
  if (!slot) slot = MakeVariable<ElementSystemVariable>(std::string(), -1, kind);
  return slot;
}

ComPtr<IVariable> FindSystemVariable(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(kSystemVariableNames[i], name) == 0) return GetSystemVariable(i);
  return nullptr;
}

uint32_t GetSystemNumber(int kind) {
  if (kind == kSysLen) return g_remainingBytes ? g_remainingBytes() : 0u;
  // _nil has no number and answers 0 whatever was stored, as does a kind outside the range.
  return (kind > 0 && kind <= 5) ? g_systemSlots[kind] : 0u;
}

void SetSystemNumber(int kind, uint32_t value) {
  if (kind >= 0 && kind <= 5) g_systemSlots[kind] = value;
}

void SetRemainingBytesProvider(RemainingBytesProvider provider) { g_remainingBytes = provider; }

ComPtr<IVariable> CreateLocalVariable(const std::string& name, int32_t position) {
  return MakeVariable<ElementLocalVariable>(name, position, -1);
}

ComPtr<IVariable> CreateBoundVariable(IVariable* target, IFramePointer* frame) {
  ElementGlobalVariable* v = nullptr;
  // A target is required, but frame may be null.
  if (!target || !RCObject2<ElementGlobalVariable>::Create(&v)) return nullptr;
  v->InitVariable(std::string(), -1, -1);
  v->Bind(target, frame);
  return ComPtr<IVariable>::Attach(static_cast<IVariable*>(v));
}

ComPtr<IVariable> CreateSubTableParameter(const std::string& name, int32_t position) {
  return MakeVariable<ReferenceVariableForSubTableParam>(name, position, -1);
}

ComPtr<IVariable> CreateStructMemberReference(const std::string& name) {
  return MakeVariable<ReferenceVariable>(name, -1, -1);
}

ComPtr<IFramePointer> CreateFrame(IVariableList* list) {
  VariableFrame* f = nullptr;
  if (!RCObject2<VariableFrame>::Create(&f)) return nullptr;
  f->Init(list);
  return ComPtr<IFramePointer>::Attach(f);
}

ComPtr<IVariableList> CreateVariableList() {
  VariableList* l = nullptr;
  if (!RCObject2<VariableList>::Create(&l)) return nullptr;
  return ComPtr<IVariableList>::Attach(l);
}

}  // namespace DescParse
