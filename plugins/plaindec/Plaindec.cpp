/*
 * Accepts a transaction when its endpoint is the first one of the instance's transfer type and
 * direction, then wraps its payload as a structure of one chunk. Each creator fixes type and
 * direction as template arguments, which Setup stores in kind_ for Analyze to compare with the
 * context.
 */
#include "plugins/plaindec/Plaindec.h"

namespace plaindec {

using namespace pelmor::analyser;

bool CMX_Simple::Analyze(CmdStructAnalyzeContext* context, bool) {
  if (!context || !context->walker || !context->owner) return false;
  const BYTE address = context->address;
  if ((IsIn(address) ? 1 : 0) != kind_.direction) return false;
  ComPtr<IUsbEndpointInfo> first;
  if (!context->owner->FindEndpoint(kind_.direction, static_cast<std::int32_t>(kind_.transferType), &first) || !first)
    return false;
  BYTE firstAddress = 0;
  first->GetAddress(&firstAddress);
  // Only the endpoint number is left to compare, as the direction was matched above: 0x81 and 0x01
  // both give 1.
  if ((firstAddress & 0x0F) != (address & 0x0F)) return false;
  TransactionListRef list;
  if (!list.Take(context->walker)) return false;
  ComPtr<UsbDB::IDevwalkDataByte> bytes = PayloadBytes(service_.Get(), list.Get(), context->walker->GetIndex());
  if (!bytes) return false;
  // A borrowed pointer, passed as a range of one; bytes holds the reference until the call is
  // over.
  UsbDB::IDevwalkDataByte* raw = bytes.Get();
  return MakeStructureData(service_.Get(), &raw, &raw + 1, context);
}

namespace {

template <std::uint32_t Type, BYTE Direction>
class Instance : public CMX_Simple {
 public:
  bool Setup(const Param& p) {
    kind_ = Kind{Type, Direction};
    return CMX_Simple::Setup(p);
  }

 protected:
  Instance() = default;
  ~Instance() = default;
};

}  // namespace

bool CreateBulkOut(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                   ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<Instance<2, 0>>(service, first, last, out);
}
bool CreateBulkIn(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                  ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<Instance<2, 1>>(service, first, last, out);
}
bool CreateInterruptIn(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                       ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<Instance<3, 1>>(service, first, last, out);
}

}  // namespace plaindec
