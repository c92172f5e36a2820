// Bus traffic as an analyser records it: transactions (with SPLIT and PRE prefixes), SOF
// packets at full and high speed, start-time and end-time events before every packet, bus
// events between them, and the odd empty atom, bad CRC or stray packet. Used by the packet
// database's tests and by the ingest benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/capturegen/CaptureGen.h"

namespace capturegen {

// A random capture of about `transactions` transactions: high-speed and full-speed stretches
// with their SOFs, SETUP/IN/OUT/PING transactions with data and handshakes, SPLIT and PRE
// prefixed traffic, NYETs, lone prefixes, CRC errors, irregular packets, time events that are
// cancelled by a bus event, VBUS samples (201), bus resets (192-196), time bases (224) and
// the events that break SOF runs (197, 216, 217), and empty atoms.
void GenerateBusTraffic(CaptureWriter& out, std::uint64_t seed, std::size_t transactions);

// High-speed bulk IN: each transaction is IN, DATA (512 bytes, alternating DATA0/DATA1), ACK,
// every packet with its two time events; a SOF every `transactionsPerSof` transactions (eight
// SOFs per frame number).
void GenerateBulkIn(CaptureWriter& out, std::size_t transactions, std::size_t transactionsPerSof = 13);

// High-speed IN/NAK polling with time events and a SOF every `transactionsPerSof` transactions.
void GenerateInNakPollingWithSof(CaptureWriter& out, std::size_t transactions, std::size_t transactionsPerSof = 220);

}  // namespace capturegen
