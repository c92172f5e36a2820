// Interfaces of the description language. Every object behind them is reference counted
// (RCObject2); none answers QueryInterface for another interface: parts are reached through
// getters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/descparse/RunData.h"
#include "application/winapp/descparse/Variant.h"
#include "platform/com/comptr.h"
#include "platform/com/unknown.h"
#include "plugins/shared/sdk/CmdStructAnalyzer.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "plugins/shared/sdk/DescriptorLearning.h"

// Sink of value-stack dumps (the application's stack-trace list; a silent default otherwise).
struct IDumpStackTrace : IUnknown {
  static constexpr IID iid = MakeGuid("CE4412C2-BF89-4E22-AB37-BC714E21090C");
  // The dump goes ahead only when the low 8 bits are not all 0.
  virtual uint32_t GetDumpMode() = 0;
  virtual void Clear() = 0;
  // A null text counts as an empty one.
  virtual void AddLine(const char* text) = 0;
  // Presents the collected lines under the label; may run a modal user interface.
  virtual void Show(const char* label) = 0;

 protected:
  ~IDumpStackTrace() = default;
};

namespace DescParse {

class ValueStack;
struct IParseCollection;
struct IVariableList;
struct IFramePointer;

// One element of a compiled expression.
struct IExpression : IUnknown {
  static constexpr IID iid = MakeGuid("E634F12F-1B19-4167-BC8D-B12446466E9A");
  // Pushes a constant holding the element's present value.
  virtual bool EvaluateValue(ValueStack& stack) = 0;
  // Runs the element on the stack.
  virtual bool Evaluate(ValueStack& stack) = 0;
  // The value of an element that needs no stack.
  virtual bool GetStaticValue(Variant* out) = 0;
  // The element's present value (operands below it may be taken from the stack).
  virtual bool GetValue(ValueStack& stack, Variant* out) = 0;
  // Assigns the value to the place the element stands for; gives the element to push.
  virtual bool Let(const Variant& value, IExpression** out) = 0;
  // Adds one line describing the element to the sink.
  virtual void Describe(IDumpStackTrace* sink) = 0;

 protected:
  ~IExpression() = default;
};

// A named storage place; variable elements are expressions too.
struct IVariable : IUnknown {
  static constexpr IID iid = MakeGuid("343341D5-4E96-4462-B1FB-B24CF2863102");
  // Takes frame slots from `first` on; answers the number taken (-1 on failure).
  virtual int32_t AssignIndex(int32_t first) = 0;
  virtual bool AllocateIn(IFramePointer* frame) = 0;
  // A variable bound to the frame current now.
  virtual bool BindToFrame(IVariable** out) = 0;
  virtual bool GetExpression(IExpression** out) = 0;
  virtual bool SetValue(const Variant& value) = 0;
  virtual bool GetValueIn(IFramePointer* frame, Variant* out) = 0;
  virtual bool GetValue(Variant* out) = 0;
  virtual bool GetMember(const char* name, IVariable** out) = 0;
  virtual bool BindReference(IVariable* target) = 0;
  virtual bool UnbindReference() = 0;
  virtual int32_t GetKind() = 0;

 protected:
  ~IVariable() = default;
};

// The names in scope of a table or word and the layout of its frame.
struct IVariableList : IUnknown {
  static constexpr IID iid = MakeGuid("3605B674-3C4C-4629-AB18-088A9C9E875A");
  virtual bool AddVariable(const char* name, IVariable* variable) = 0;
  virtual bool AssignIndices() = 0;
  virtual bool AllocateFrame(IFramePointer* frame) = 0;
  virtual int32_t GetCount() = 0;
  virtual bool FindExpression(const char* name, IExpression** out) = 0;
  virtual bool FindVariable(const char* name, IVariable** out) = 0;

 protected:
  ~IVariableList() = default;
};

// The frame of one table run: its value slots and its place in the tree of related runs.
struct IFramePointer : IUnknown {
  static constexpr IID iid = MakeGuid("DD1DC3A1-A7D1-4329-AFD7-9D09E043F771");
  virtual bool AddChild(IFramePointer* child) = 0;
  // A snapshot of the children in order of addition.
  virtual bool EnumChildren(std::vector<ComPtr<IFramePointer>>* out) = 0;
  virtual bool AllocateSlot(int32_t index) = 0;
  virtual bool SetSlot(int32_t index, const Variant& value) = 0;
  virtual bool GetSlot(int32_t index, Variant* out) = 0;
  virtual bool GetVariableList(IVariableList** out) = 0;
  // Tree links: the parent (none for a root) and the root of the tree.
  virtual bool GetParent(IFramePointer** out) = 0;
  virtual bool GetRoot(IFramePointer** out) = 0;

 protected:
  ~IFramePointer() = default;
};

// One text of a strings set.
struct IStringItem : IUnknown {
  static constexpr IID iid = MakeGuid("E28E16F4-889B-4B5F-BFED-CCBF142EED74");
  virtual const char* GetText() = 0;

 protected:
  ~IStringItem() = default;
};

class NetlistCursor;

// A set of string items by identifier.
struct IStrings : IUnknown {
  static constexpr IID iid = MakeGuid("92F0F039-4ADF-41BE-8D1D-9A051EA0C0F7");
  virtual bool ParseStringsSection(NetlistCursor& cursor, std::string* sectionName) = 0;
  virtual bool ParseUnnamedString(NetlistCursor& cursor, IStringItem** out) = 0;
  virtual bool FindStringItem(const char* id, IStringItem** out) = 0;

 protected:
  ~IStrings() = default;
};

// A list or list map: a number turned into a text.
struct IListBlock : IUnknown {
  static constexpr IID iid = MakeGuid("DA1C8D64-D2E9-4FD2-AECD-BF975A8F021D");
  virtual uint32_t GetCount() = 0;
  virtual void GetText(std::string* out, uint32_t value) = 0;

 protected:
  ~IListBlock() = default;
};

struct RunContext;
struct RunState;
struct IParseLine;
struct IArguments;
struct IArgumentsBuilder;

// A table of the description (also the placeholder of a table named before its definition).
struct IParseTable : IUnknown {
  static constexpr IID iid = MakeGuid("80764D05-BAC0-434D-A4E0-48A2623E6E5C");
  virtual bool Run(IArguments* arguments, RunContext& context, RunState& state) = 0;
  virtual bool MatchArguments(IArguments* arguments) = 0;
  virtual bool NeedsParent() = 0;
  virtual bool ProducesParentTitle() = 0;
  virtual bool AddLine(IParseLine* line) = 0;

 protected:
  ~IParseTable() = default;
};
using IParseTableEx = IParseTable;

// A struct section: a named list of members.
struct IStruct : IUnknown {
  static constexpr IID iid = MakeGuid("7E2034E5-DF25-47B3-BA98-8A55222AB12F");
  virtual bool CreateEntity(int32_t position, IVariable** out) = 0;
  virtual bool CreateReference(IVariable** out) = 0;
  virtual bool GetMemberName(size_t index, std::string* out) = 0;
  virtual int32_t IndexOf(const char* name) = 0;
  virtual int32_t GetKindId() = 0;

 protected:
  ~IStruct() = default;
};

// IParseResult, the result of one table run, is declared with the plug-in interfaces
// (plugins/shared/sdk/DescriptorLearning.h): class decoders read it.

// Runs the table of a request or descriptor entry.
struct IRequestParserHolder : IUnknown {
  static constexpr IID iid = MakeGuid("0B7C80A5-9C43-4BB5-9E6F-2C7D8A1E5B31");
  virtual bool Run(const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree,
                   IParseResult** result) = 0;
  virtual bool RunWithParent(const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree,
                             IParseResult* parent, IParseResult** result) = 0;

 protected:
  ~IRequestParserHolder() = default;
};

// The key record of a definition: the class key (0xFF for any) and the vendor key (0xFFFF
// for any); a class definition has 0xFFFF in the vendor fields, a vendor one 0xFF in the
// class fields.
struct SpecKey {
  uint8_t classCode = 0xFF;
  uint8_t subClass = 0xFF;
  uint8_t protocol = 0xFF;
  uint16_t vendorId = 0xFFFF;
  uint16_t productId = 0xFFFF;
  uint16_t deviceRelease = 0xFFFF;
};

// bmRequestType in the low byte, bRequest in the high byte: the first two setup bytes read as a
// little-endian word.
using RequestKey = uint16_t;
inline constexpr RequestKey MakeRequestKey(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request) {
  return static_cast<RequestKey>(((direction * 128 + type * 32 + recipient) & 0xFF) | (request << 8));
}

// A class or vendor definition.
struct IClassVendorSpecific : IUnknown {
  static constexpr IID iid = MakeGuid("B520955D-D29B-42F6-8BAA-302C555283AB");
  virtual bool GetSpecKey(SpecKey* out) = 0;
  virtual const char* GetName() = 0;
  virtual bool GetRequestReader(const RequestKey* key, pelmor::sdk::IRequestReaderEx** out) = 0;
  virtual bool GetRequestParser(const RequestKey* key, IRequestParserHolder** out) = 0;
  // `descriptor` stands at the descriptor's type byte (its position is not moved).
  virtual bool FindDescriptorParser(const DataCursor& descriptor, IRequestParserHolder** out) = 0;
  virtual bool AnalyzeCommand(CmdStructAnalyzeContext* context, StringSource* strings, ContentsNodePtr* tree,
                              IParseResult** result) = 0;
  virtual bool EnumEndpointTypes(std::vector<ComPtr<IEndpointType>>* out) = 0;
  virtual bool FindEndpointType(const char* tag, IEndpointType** out) = 0;

 protected:
  ~IClassVendorSpecific() = default;
};

// Resolves a reference that could only be bound after every section was read.
struct ILateBinder : IUnknown {
  static constexpr IID iid = MakeGuid("6A519519-8874-4C7C-8717-1EFE6A5B0EE0");
  virtual bool Bind(IParseCollection* collection, IUnknown** result) = 0;

 protected:
  ~ILateBinder() = default;
};

// A call statement waiting to be bound to its sub table once every section was read.
struct ICallStatement : IUnknown {
  static constexpr IID iid = MakeGuid("8372D1C3-ADFE-4CB6-86BF-70BFAA72D7F9");
  virtual bool BindCall(IParseCollection* collection) = 0;

 protected:
  ~ICallStatement() = default;
};

struct IEnumSupportedClasses : IUnknown {
  static constexpr IID iid = MakeGuid("04D69E8D-E0FC-4047-98D9-19E997C68144");
  virtual HRESULT Next(ULONG count, IClassVendorSpecific** array, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Clone(IEnumSupportedClasses** out) = 0;

 protected:
  ~IEnumSupportedClasses() = default;
};

// The loaded description.
struct IParseCollection : IUnknown {
  static constexpr IID iid = MakeGuid("24C4B579-5B6E-4888-993F-F25199575767");
  virtual bool AddStrings(const char* name, IStrings* strings) = 0;
  virtual bool AddStruct(const char* name, IStruct* s) = 0;
  virtual bool AddList(const char* name, IListBlock* list) = 0;
  virtual bool AddTable(const char* name, IParseTable* table) = 0;
  // Keys 0-255 or -1 for any.
  virtual bool AddClassSpec(int32_t cls, int32_t subclass, int32_t protocol, IClassVendorSpecific* definition) = 0;
  // Keys 16-bit, 0xFFFF for any.
  virtual bool AddVendorSpec(uint16_t vendor, uint16_t product, uint16_t release, IClassVendorSpecific* definition) = 0;
  virtual bool AddWord(const char* name, IExpression* word) = 0;
  virtual bool FindList(const char* name, IListBlock** out) = 0;
  virtual bool FindTable(const char* name, IParseTable** out) = 0;
  virtual bool GetStrings(IStrings** out) = 0;
  virtual bool FindWord(const char* name, IExpression** out) = 0;
  virtual bool FindStruct(const char* name, IStruct** out) = 0;
  virtual bool FindStrings(const char* name, IStrings** out) = 0;
  virtual bool FindClassSpecific(const uint8_t* key, IClassVendorSpecific** out) = 0;
  virtual bool FindVendorSpecific(const uint16_t* key, IClassVendorSpecific** out) = 0;
  virtual bool EnumSupportedClasses(IEnumSupportedClasses** out) = 0;
  virtual bool AddLateBinder(ILateBinder* binder) = 0;
  virtual bool RunLateBinders() = 0;
  // Keeps an object for as long as the collection lives (the keeper parts of bound
  // placeholders: releasing them lets the placeholders drop their targets).
  virtual bool AddKeeper(IUnknown* keeper) = 0;
  // A number no other collection of this process has; cached tables are checked against it.
  virtual uint64_t GetGeneration() = 0;

 protected:
  ~IParseCollection() = default;
};

}  // namespace DescParse
