// The audio decoders are shared by every log of the process: learning under one key while other
// threads learn under the same or another key and make request decoders and name requests.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugins/sounddec/Sounddec.h"
#include "tests/plugins/shared/ClassDecoderFakes.h"

using namespace classdectest;

namespace {

TEST(SharedDecoders, LearningAndNamingFromSeveralThreads) {
  ComPtr<pelmor::sdk::IUsbExternalClassDecoder> control, streaming;
  ASSERT_TRUE(sounddec::CreateAudioControlDecoder(&control));
  ASSERT_TRUE(sounddec::CreateAudioStreamingDecoder(&streaming));
  constexpr int kThreads = 4, kUnits = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FakeParser parser;  // one per thread: it keeps the values it answers
      const std::uint32_t key = static_cast<std::uint32_t>(t % 2);
      for (int i = 0; i < kUnits; ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(t * kUnits + i) % 256;
        LearnValues(control.Get(), key, {{"m_TerminalOrUnitId", id}, {"subtype", 6}}, parser);
        LearnValues(streaming.Get(), key, {{"wFormatTag", i % 2 ? 0x1001u : 0x1002u}}, parser);
        ComPtr<IExternalRequstDecoder> requests;
        if (control->CreateRequestDecoder(key, 0, &requests)) {
          const std::uint8_t setup[8] = {0xA1, 0x81, 0, 2, 0, static_cast<std::uint8_t>(id), 2, 0};
          EXPECT_NE(requests->GetRequestTableName(key, setup), nullptr);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every id any thread learned under a key names its table there.
  for (std::uint32_t key : {0u, 1u}) {
    ComPtr<IExternalRequstDecoder> requests, stream;
    ASSERT_TRUE(control->CreateRequestDecoder(key, 0, &requests));
    ASSERT_TRUE(streaming->CreateRequestDecoder(key, 0, &stream));
    for (int t = static_cast<int>(key); t < kThreads; t += 2)
      for (int i = 0; i < kUnits; ++i) {
        const std::uint8_t setup[8] = {0xA1, 0x81, 0, 2, 0, static_cast<std::uint8_t>(t * kUnits + i), 2, 0};
        EXPECT_NE(requests->GetRequestTableName(key, setup), nullptr) << t << " " << i;
      }
    const std::uint8_t setup[8] = {0xA1, 0x81, 0, 1, 1, 0, 2, 0};
    EXPECT_NE(stream->GetRequestTableName(key, setup), nullptr);
  }
}

}  // namespace
