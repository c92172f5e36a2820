// The element classes of compiled expressions.
#pragma once

#include <string>
#include <vector>

#include "application/winapp/descparse/Expression.h"

namespace DescParse {

// Operator codes.
enum OperatorCode : int {
  kOpLet = 0,
  kOpAdd = 1,
  kOpSubtract = 2,
  kOpMultiply = 3,
  kOpDivide = 4,
  kOpModulo = 5,
  kOpShiftLeft = 6,
  kOpShiftRight = 7,
  kOpAnd = 8,
  kOpOr = 9,
  kOpNot = 10,
  kOpEqual = 11,
  kOpSelectValue = 12,  // "?"
  kOpFormat1 = 13,
  kOpFormat2 = 14,
  kOpFormat3 = 15,
  kOpFormat4 = 16,
  kOpFormat5 = 17,
  kOpFormat6 = 18,
  kOpFormatN = 19,
  kOpFormatS = 20,
  kOpGreater = 21,
  kOpLess = 22,
  kOpGreaterEqual = 23,
  kOpLessEqual = 24,
  kOpIncrement = 25,
  kOpDecrement = 26,
  kOpLogicalNot = 27,
  kOpPop = 28,
  kOpCopy = 29,
  kOpEvaluateNow = 30,
  kOpDump = 32,
};

// A constant: one Variant fixed at creation.
class ElementConstantBase : public ExpressionElement2 {
 public:
  void Init(const Variant& v, int32_t position) {
    value_ = v;
    set_position(position);
  }
  const Variant& value() const { return value_; }

  bool Evaluate(ValueStack& stack) override;
  bool GetValue(ValueStack& stack, Variant* out) override;
  bool Let(const Variant& value, IExpression** out) override;
  void Describe(IDumpStackTrace* sink) override;

 protected:
  ~ElementConstantBase() = default;

 private:
  Variant value_;
};

// A number literal or a number made during evaluation.
class ElementConstantNumber : public ElementConstantBase {};
// A string literal.
class ElementConstantString : public ElementConstantBase {};
// Any value an operator pushed (also an invalid one).
class ElementConstantVariant : public ElementConstantBase {};

// $name: the text of a string item.
class ElementString : public ExpressionElement2 {
 public:
  void Init(IStringItem* item, int32_t position) {
    item_ = item;
    set_position(position);
  }
  bool EvaluateValue(ValueStack& stack) override;
  bool Evaluate(ValueStack& stack) override;
  bool GetStaticValue(Variant* out) override;
  bool GetValue(ValueStack& stack, Variant* out) override;
  void Describe(IDumpStackTrace* sink) override;

 private:
  ComPtr<IStringItem> item_;
};

// A whole expression of zero or two or more elements; its value is computed when it is asked.
class ElementComplex : public ExpressionElement2 {
 public:
  void Init(std::vector<ComPtr<IExpression>> elements, std::string name, int32_t position) {
    elements_ = std::move(elements);
    name_ = std::move(name);
    set_position(position);
  }
  bool Evaluate(ValueStack& stack) override;
  bool GetValue(ValueStack& stack, Variant* out) override;
  void Describe(IDumpStackTrace* sink) override;
  const std::vector<ComPtr<IExpression>>& elements() const { return elements_; }
  const std::string& name() const { return name_; }

 private:
  std::vector<ComPtr<IExpression>> elements_;
  std::string name_;
};

// Operators support only Evaluate.
class ElementOperatorBase : public ExpressionElement2 {
 public:
  void Init(int code, int32_t position) {
    code_ = code;
    set_position(position);
  }
  int code() const { return code_; }
  bool EvaluateValue(ValueStack& stack) override;

 protected:
  int code_ = 0;
};

// Operators with their own stack behaviour.
class ElementOperator : public ElementOperatorBase {
 public:
  bool Evaluate(ValueStack& stack) override;
};

// Arithmetic and comparison: pops b then a, pushes the result.
class ElementTwoParamOperator : public ElementOperatorBase {
 public:
  bool Evaluate(ValueStack& stack) override;
};

// (n): keeps entry k of the top n.
class ElementOperatorSelect : public ElementOperatorBase {
 public:
  void InitSelect(uint32_t count, int32_t position) {
    count_ = count;
    set_position(position);
  }
  bool Evaluate(ValueStack& stack) override;

 private:
  uint32_t count_ = 1;
};

// [expression]: pushes a copy of the entry `count` places down from the top.
class ElementOperatorPeek : public ElementOperatorBase {
 public:
  void InitPeek(IExpression* count, int32_t position) {
    countExpression_ = count;
    set_position(position);
  }
  bool Evaluate(ValueStack& stack) override;

 private:
  ComPtr<IExpression> countExpression_;
};

// Formats _CUR with the format text its expression gives.
class ElementFormatter : public ExpressionElement2 {
 public:
  void Init(IExpression* expression, int32_t position) {
    expression_ = expression;
    set_position(position);
  }
  bool Evaluate(ValueStack& stack) override;

 private:
  ComPtr<IExpression> expression_;
};

}  // namespace DescParse
