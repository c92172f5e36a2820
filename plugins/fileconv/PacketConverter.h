// The converter of one ".dt" file: a worker thread that waits until both the recipient and the
// event sink are set, converts the file's "MDUS" chunk into atoms, hands them to the recipient in
// blocks and reports the end (OnEvent(code, 0)) or a failure (OnFailure(0x80000001)) to the sink.
// The final release stops the worker: a converting worker ends after its current portion,
// hands over what it has converted and reports nothing.
#pragma once

#include <cstdint>

#include "plugins/fileconv/BlockWriter.h"
#include "plugins/fileconv/DtFile.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace pelmor::fileconv {

struct ConverterOptions {
  std::uint32_t portionRecords = kPortionRecords;
  std::size_t blockSize = kOutputBlockSize;
};

// Makes a converter over the chunk of the file (the descriptor moves into the converter) and
// starts its waiting worker. False when the converter or its thread cannot be made; the file
// is closed then.
bool CreatePacketConverter(UniqueFd file, const DtDataChunk& chunk, const ConverterOptions& options,
                           sdk::IPacketConverter** out);

// Opens and checks the file and makes its converter: S_OK, or E_ACCESSDENIED for a file that
// cannot be opened or is refused, or when the converter cannot be made.
HRESULT OpenDtConverter(const char* path, const ConverterOptions& options, sdk::IPacketConverter** out);

}  // namespace pelmor::fileconv
