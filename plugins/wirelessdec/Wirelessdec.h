// The Bluetooth analysers: HCI events on the interrupt endpoint, and L2CAP frames reassembled from
// the ACL data of a bulk endpoint with the signalling response found on the opposite one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace wirelessdec {

inline constexpr GUID kHciEventGuid = MakeGuid("B7FB9E21-B522-45E5-92C5-FD726BAD5646");
inline constexpr GUID kAclGuid = MakeGuid("9B34B965-203F-41D3-82BE-0252F2E48526");

// Limits of what one structure may span; a structure that would pass one is refused.
inline constexpr std::size_t kMaxEventTransactions = 255;
inline constexpr std::size_t kMaxContinuationHeaders = 16;
inline constexpr std::size_t kMaxL2capPieces = 32;
inline constexpr std::size_t kMaxAclPieces = 64;
// How many frames on the opposite endpoint are looked at for a response.
inline constexpr int kResponseTries = 10;

// The pieces of one protocol layer, filled unit by unit: Begin opens a unit at the end of the
// list, Add appends to the open unit, Commit keeps it, Rollback drops its pieces. An Add without
// an open unit or beyond the capacity is refused and marks the layer overflowed.
template <std::size_t N>
class Session {
 public:
  void Begin() { open_ = size_; }
  bool Add(const UsbDB::DataChunkInfo& piece) {
    if (open_ == kNone || size_ == N) {
      overflowed_ = true;
      return false;
    }
    pieces_[size_++] = piece;
    return true;
  }
  void Commit() {
    if (open_ == kNone) return;
    unitStart_ = open_;
    open_ = kNone;
  }
  void Rollback() {
    if (open_ == kNone) return;
    size_ = open_;
    open_ = kNone;
  }
  std::size_t Size() const { return size_; }
  bool Overflowed() const { return overflowed_; }
  UsbDB::DataChunkInfo* Pieces() { return pieces_.data(); }
  // Where the last committed unit starts.
  std::size_t UnitStart() const { return unitStart_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::array<UsbDB::DataChunkInfo, N> pieces_{};
  std::size_t size_ = 0;
  std::size_t open_ = kNone;
  std::size_t unitStart_ = 0;
  bool overflowed_ = false;
};

// One ACL packet header: connection handle with its flags, and the data length.
struct AclHeader {
  std::uint16_t handleAndFlags = 0;
  std::uint16_t length = 0;
};

// What the reassembly of one L2CAP frame keeps: the ACL headers of its fragments and the first
// 8 bytes of the frame (length, channel id and, for signalling, code, identifier and length).
struct FrameRecord {
  AclHeader first;
  std::array<AclHeader, kMaxContinuationHeaders> continuations{};
  std::size_t continuationCount = 0;
  std::array<std::uint8_t, 8> head{};
  std::size_t headLength = 0;
};

// The reassembly state of one frame: the L2CAP layer (the frame's byte pieces), the ACL layer
// (the first transaction of each ACL packet) and the frame record.
struct DataChunkSession {
  Session<kMaxL2capPieces> l2cap;
  Session<kMaxAclPieces> acl;
  FrameRecord frame;
  // A limit was passed: the frame is refused.
  bool overflowed = false;
};

// HCI event: code, parameter length and parameters, spread over as many interrupt transactions
// as it takes; handed back as one chunk. Takes any endpoint entries.
class wirelessdec : public pelmor::analyser::AnalyzerBase {
 public:
  bool Setup(const Param& p) { return SetupBase(p); }
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  wirelessdec() = default;
  ~wirelessdec() = default;
};

// L2CAP frame in the ACL data of the bulk endpoint of the entry's direction. Chunk 1 is the frame
// from its first ACL header on (continuation headers left out); chunk 2, when the frame is a
// signalling request answered within 10 frames on the opposite bulk endpoint, is the response
// from its L2CAP header on. Made only for exactly one bulk endpoint entry.
class wirelessdec_ACL : public pelmor::analyser::AnalyzerBase {
 public:
  bool Setup(const Param& p);
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  wirelessdec_ACL() = default;
  ~wirelessdec_ACL() = default;

 private:
  bool out_ = false;  // the entry's direction
};

bool CreateHciEvent(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                    ICmdStructAnalyzer** out);
bool CreateAcl(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
               ICmdStructAnalyzer** out);

}  // namespace wirelessdec
