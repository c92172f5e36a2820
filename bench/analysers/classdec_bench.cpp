// Speed of the class decoders' request naming: GetRequestTableName on the request decoder of an
// audio-control interface with the units of a typical device, over a mix of requests (volume and
// mute to a feature unit, a processing unit, a terminal, an entity not learned, an endpoint
// request), and on a video-control interface (GET_INFO and GET_CUR to a camera terminal and a
// processing unit, entity 0). Reported as calls/s.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "plugins/motiondec/Motiondec.h"
#include "plugins/sounddec/Sounddec.h"
#include "tests/plugins/shared/ClassDecoderFakes.h"

namespace {

using classdectest::Values;

using Setup = std::array<std::uint8_t, 8>;

ComPtr<IExternalRequstDecoder> RequestDecoderWith(bool (*create)(pelmor::sdk::IUsbExternalClassDecoder**),
                                                  const std::vector<Values>& units) {
  ComPtr<pelmor::sdk::IUsbExternalClassDecoder> decoder;
  classdectest::FakeParser parser;
  ComPtr<IExternalRequstDecoder> requests;
  if (!create(&decoder)) return requests;
  for (const Values& v : units) classdectest::LearnValues(decoder.Get(), 1, v, parser);
  if (!decoder->CreateRequestDecoder(1, 0, &requests)) requests.Reset();
  return requests;
}

void Name(benchmark::State& state, IExternalRequstDecoder* requests, const std::vector<Setup>& setups) {
  if (!requests) {
    state.SkipWithError("no request decoder");
    return;
  }
  std::size_t named = 0;
  std::uint64_t calls = 0;
  for (auto _ : state) {
    for (const Setup& s : setups) named += requests->GetRequestTableName(1, s.data()) != nullptr;
    calls += setups.size();
  }
  benchmark::DoNotOptimize(named);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

void AudioControlNames(benchmark::State& state) {
  const ComPtr<IExternalRequstDecoder> requests = RequestDecoderWith(
      &sounddec::CreateAudioControlDecoder,
      {{{"m_TerminalOrUnitId", 1}, {"subtype", 2}},
       {{"m_TerminalOrUnitId", 2}, {"subtype", 6}},
       {{"m_TerminalOrUnitId", 3}, {"subtype", 4}},
       {{"m_TerminalOrUnitId", 4}, {"subtype", 7}, {"wProcessType", 3}},
       {{"m_TerminalOrUnitId", 5}, {"subtype", 6}},
       {{"m_TerminalOrUnitId", 6}, {"subtype", 3}}});
  Name(state, requests.Get(),
       {Setup{0x21, 0x01, 0, 2, 0, 5, 2, 0}, Setup{0xA1, 0x81, 0, 1, 0, 5, 1, 0}, Setup{0xA1, 0x82, 0, 2, 0, 2, 2, 0},
        Setup{0xA1, 0x81, 0, 1, 0, 4, 2, 0}, Setup{0xA1, 0x81, 0, 1, 0, 1, 1, 0}, Setup{0xA1, 0x81, 0, 2, 0, 9, 2, 0},
        Setup{0x22, 0x01, 0, 1, 0x81, 0, 3, 0}, Setup{0xA1, 0x83, 0, 2, 0, 6, 2, 0}});
}
BENCHMARK(AudioControlNames)->UseRealTime();

void VideoControlNames(benchmark::State& state) {
  const ComPtr<IExternalRequstDecoder> requests = RequestDecoderWith(
      &motiondec::CreateVideoControlDecoder,
      {{{"m_TerminalOrUnitId", 1}, {"subtype", 2}, {"type", 0x0201}},
       {{"m_TerminalOrUnitId", 2}, {"subtype", 5}},
       {{"m_TerminalOrUnitId", 3}, {"subtype", 3}, {"type", 0x0101}},
       {{"m_TerminalOrUnitId", 4}, {"subtype", 6}}});
  Name(state, requests.Get(),
       {Setup{0xA1, 0x86, 0, 4, 0, 1, 1, 0}, Setup{0xA1, 0x81, 0, 4, 0, 1, 4, 0}, Setup{0xA1, 0x81, 0, 2, 0, 2, 2, 0},
        Setup{0xA1, 0x86, 0, 2, 0, 0, 1, 0}, Setup{0x21, 0x01, 0, 1, 0, 4, 1, 0}, Setup{0xA1, 0x81, 0, 1, 0, 9, 1, 0}});
}
BENCHMARK(VideoControlNames)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
