// Variables, frames, bound variables, references and the frame tree.
#include <gtest/gtest.h>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Variables.h"
#include "platform/win/report.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;
using desctest::TakeCodes;

namespace {

// The report capture is a member, so it covers the whole test body and its count is a running
// total. A local variable holds no value itself: it has a slot index and reads or writes that slot
// in the current frame, which a ScopedFrameLink sets.
class DescVariablesTest : public desctest::MessageTest {
 protected:
  testutil::CapturedReports reports_;
};

// Returns 0xDEAD when the variable cannot be read, a value the tests never store, so a failed read
// does not pass for a real number.
uint32_t Number(IVariable* v) {
  Variant value;
  uint32_t n = 0xDEAD;
  if (v->GetValue(&value)) value.GetNumber(&n);
  return n;
}

// Names are added as b, a, c but slots follow the name order, so a gets 0, b gets 1 and c gets 2.
TEST_F(DescVariablesTest, FrameLayoutFollowsNameOrder) {
  auto list = CreateVariableList();
  auto b = CreateLocalVariable("b", 0), a = CreateLocalVariable("a", 0), c = CreateLocalVariable("c", 0);
  auto p = CreateSubTableParameter("p", 0);
  ASSERT_TRUE(list->AddVariable("b", b.Get()));
  ASSERT_TRUE(list->AddVariable("a", a.Get()));
  ASSERT_TRUE(list->AddVariable("c", c.Get()));
  ASSERT_TRUE(list->AddVariable("p", p.Get()));  // references take no slot
  // The name decides, not the object: c is a different variable, yet the name "a" is already
  // taken.
  EXPECT_FALSE(list->AddVariable("a", c.Get()));
  EXPECT_EQ(list->GetCount(), 4);
  // Comes after the last AddVariable, because a slot depends on the full set of names: a was added
  // second and still takes slot 0.
  ASSERT_TRUE(list->AssignIndices());

  auto frame = CreateFrame(list.Get());
  ASSERT_TRUE(list->AllocateFrame(frame.Get()));
  ScopedFrameLink link(frame.Get());
  ASSERT_TRUE(a->SetValue(Variant(10u)));
  ASSERT_TRUE(b->SetValue(Variant(11u)));
  ASSERT_TRUE(c->SetValue(Variant(12u)));
  Variant slot;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(frame->GetSlot(i, &slot));
    EXPECT_EQ(slot.number(), 10u + i);  // a, b, c take 0, 1, 2
  }
  // The list counts four variables but the frame has three slots, since the parameter p takes
  // none.
  EXPECT_FALSE(frame->GetSlot(3, &slot));

  // A second frame starts with invalid slots and does not see the first.
  auto second = CreateFrame(list.Get());
  list->AllocateFrame(second.Get());
  {
    // Inside this block a refers to the second frame, so the 99 goes there. Leaving the block
    // makes the first frame current again, where a is still 10.
    ScopedFrameLink inner(second.Get());
    Variant v;
    ASSERT_TRUE(a->GetValue(&v));
    EXPECT_FALSE(v.IsValid());
    a->SetValue(Variant(99u));
  }
  EXPECT_EQ(Number(a.Get()), 10u);
  EXPECT_EQ(GetCurrentFrame(), frame.Get());
}

// While f2 is current, x reads 2 from it, but the variable bound under f1 still reads 1 and writes
// its 5 into f1. Using it must leave f2 as the current frame.
TEST_F(DescVariablesTest, BoundVariablesKeepTheirFrame) {
  auto list = CreateVariableList();
  auto x = CreateLocalVariable("x", 0);
  list->AddVariable("x", x.Get());
  list->AssignIndices();
  auto f1 = CreateFrame(list.Get()), f2 = CreateFrame(list.Get());
  list->AllocateFrame(f1.Get());
  list->AllocateFrame(f2.Get());
  ComPtr<IVariable> bound;
  {
    ScopedFrameLink link(f1.Get());
    x->SetValue(Variant(1u));
    ASSERT_TRUE(x->BindToFrame(&bound));
  }
  ScopedFrameLink link(f2.Get());
  x->SetValue(Variant(2u));
  EXPECT_EQ(Number(bound.Get()), 1u);
  ASSERT_TRUE(bound->SetValue(Variant(5u)));
  EXPECT_EQ(Number(x.Get()), 2u);
  Variant v;
  f1->GetSlot(0, &v);
  EXPECT_EQ(v.number(), 5u);
  EXPECT_EQ(GetCurrentFrame(), f2.Get());
}

TEST_F(DescVariablesTest, ReferencesNestAndReportWhenUnbound) {
  auto list = CreateVariableList();
  auto outer = CreateLocalVariable("outer", 0), inner = CreateLocalVariable("inner", 0);
  list->AddVariable("outer", outer.Get());
  list->AddVariable("inner", inner.Get());
  list->AssignIndices();
  auto frame = CreateFrame(list.Get());
  list->AllocateFrame(frame.Get());
  ScopedFrameLink link(frame.Get());
  outer->SetValue(Variant(1u));
  inner->SetValue(Variant(2u));

  auto param = CreateSubTableParameter("p", 7);
  Variant v;
  EXPECT_FALSE(param->GetValue(&v));
  // Taking the messages also empties the queue, so the TakeCodes check further down sees only what
  // came later. The 7 given at creation comes back as the start position.
  auto m = TakeDescriptionMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 12112);
  EXPECT_EQ(m[0].start, 7);
  EXPECT_EQ(m[0].text,
            "A variable is not instantiated.\nThis error usually happens if an argument for a 'sub' table is not "
            "specified at 'call' statement.\n");

  // Recursive calls: the inner binding shows during the inner run, the outer one after it.
  ASSERT_TRUE(param->BindReference(outer.Get()));
  EXPECT_EQ(Number(param.Get()), 1u);
  ASSERT_TRUE(param->BindReference(inner.Get()));
  EXPECT_EQ(Number(param.Get()), 2u);
  ComPtr<IExpression> asExpression;
  ASSERT_TRUE(param->GetExpression(&asExpression));
  ComPtr<IExpression> place;
  // Assigning through the expression form writes to the innermost bound variable, so inner becomes
  // 20 and outer stays 1.
  ASSERT_TRUE(asExpression->Let(Variant(20u), &place));
  EXPECT_EQ(Number(inner.Get()), 20u);
  ASSERT_TRUE(param->UnbindReference());
  EXPECT_EQ(Number(param.Get()), 1u);
  ASSERT_TRUE(param->UnbindReference());
  EXPECT_FALSE(param->GetValue(&v));
  EXPECT_FALSE(asExpression->Let(Variant(1u), &place));  // unbound: fails without a message
  // The single code comes from the failed GetValue; the failed Let adds none.
  EXPECT_EQ(TakeCodes(), (std::vector<int>{12112}));
  EXPECT_EQ(reports_.Count(), 0);

  // Unsupported operations report an internal error and fail.
  EXPECT_FALSE(asExpression->GetStaticValue(&v));
  EXPECT_EQ(reports_.Count(), 1);
}

TEST_F(DescVariablesTest, FrameTree) {
  auto list = CreateVariableList();
  auto root = CreateFrame(list.Get()), child = CreateFrame(list.Get()), grandchild = CreateFrame(list.Get());
  ASSERT_TRUE(root->AddChild(child.Get()));
  ASSERT_TRUE(child->AddChild(grandchild.Get()));
  EXPECT_FALSE(grandchild->AddChild(root.Get()));  // no cycles
  EXPECT_FALSE(root->AddChild(child.Get()));       // already has a parent
  ComPtr<IFramePointer> top;
  ASSERT_TRUE(grandchild->GetRoot(&top));
  EXPECT_EQ(top.Get(), root.Get());
  std::vector<ComPtr<IFramePointer>> children;
  ASSERT_TRUE(root->EnumChildren(&children));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].Get(), child.Get());
  // The parent keeps its children alive; a child that outlives its parent has none.
  IFramePointer* raw = grandchild.Get();
  grandchild = nullptr;
  child = nullptr;
  // The vector being filled also holds the object being called. That object stays alive during the
  // call because root still holds it.
  ASSERT_TRUE(children[0]->EnumChildren(&children));
  EXPECT_EQ(children[0].Get(), raw);
  ComPtr<IFramePointer> keep = children[0];
  children.clear();
  // With the vector cleared, root held the last reference to child, so both go away here. Only
  // keep holds the grandchild, whose link to its parent must be gone and not dangling.
  root = nullptr;
  EXPECT_FALSE(keep->GetParent(&top));
}

}  // namespace
