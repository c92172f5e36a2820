// libFuzzer target of the description reader and the expression compiler: the token passes
// over any text, the root sections of the strings and list kinds, and expressions compiled and
// evaluated, formatted with the checked formatter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/descparse/SafeFormat.h"
#include "application/winapp/descparse/Variables.h"
#include "platform/win/report.h"

using namespace DescParse;

namespace {

// Runs from both the initialiser and every input; the static flag makes each call after the first
// return at once, so the reporter is set a single time.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
}

}  // namespace

// Start-up once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size == 0) return 0;
  // The low two bits pick the mode, which leaves bit 7 free for the language in mode 1: 0x01 and
  // 0x81 both give 1, but only 0x81 selects Japanese.
  const uint8_t mode = data[0] % 4;
  // The copy supplies the terminating NUL that c_str() needs, as the fuzzer's buffer has none. An
  // embedded NUL ends the text early in modes 0 to 2; mode 3 passes the whole string.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ResetMessageBudget();

  switch (mode) {
    case 0: {
      Netlist netlist;
      if (ParseTextToNetlist(text.c_str(), netlist)) {
        NetlistCursor c(netlist);
        NetlistCursor item;
        uint8_t ending;
        while (c.ReadItem(&item, &ending, ";:")) {
          RenderNetlistText(item, NetlistCursor(netlist, item.EndPosition(), item.EndPosition()));
        }
      }
      break;
    }
    case 1: {
      // Set on every run of this mode, so the choice of an earlier input does not carry over.
      SetLanguageColumn(data[0] & 0x80 ? kLanguageJapanese : kLanguageDefault);
      ComPtr<IParseCollection> collection = CreateParseCollection();
      ParseRootSections(text.c_str(), collection.Get());
      break;
    }
    case 2: {
      ComPtr<IParseCollection> collection = CreateParseCollection();
      ComPtr<IVariableList> variables = CreateVariableList();
      ComPtr<IVariable> x = CreateLocalVariable("x", 0);
      variables->AddVariable("x", x.Get());
      variables->AssignIndices();
      ComPtr<IFramePointer> frame = CreateFrame(variables.Get());
      variables->AllocateFrame(frame.Get());
      CompileContext context{collection.Get(), variables.Get(), 0};
      ComPtr<IExpression> e;
      if (CompileExpressionText(text.c_str(), context, e)) {
        ScopedFrameLink link(frame.Get());
        ValueStack stack;
        // Gives the expression one operand to work on, even if its text pushes none itself.
        stack.PushValue(Variant(7u));
        if (e->Evaluate(stack)) {
          Variant v;
          stack.PopValue(&v);
        }
      }
      break;
    }
    case 3: {
      // The text is the format, so its conversions may disagree with these arguments in number or
      // kind; the count passed below must match this array.
      const FormatArg args[] = {FormatArg::Number(0x41), FormatArg::Text("text"), FormatArg::Number(0xFFFFFFFF)};
      SafeFormat(text, args, 3);
      break;
    }
  }
  TakeDescriptionMessages();
  return 0;
}
