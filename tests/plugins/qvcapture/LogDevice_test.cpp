/*
 * Runs a LogDevice against a UnitModel on an emulated bus and judges it from both ends: by what
 * its calls answer and by what the model logged. The fixture keeps the bus, the current model and
 * the devices; Plug comes first, then MakeDevice, then Open. A capture goes from SetCaptureOptions
 * through StartStopCapture, GetBufferedBytes and RequestUpload to an asynchronous read that
 * WaitReadComplete collects. Faults, levels and streams are set on the model before the step they
 * should affect, and its log is cleared where a comparison covers one step only.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>

#include "libs/speedprobe/speedprobe.h"
#include "plugins/qvcapture/LogDevice.h"
#include "plugins/qvcapture/UnitProtocol.h"
#include "tests/support/unitmodel/UnitModel.h"

namespace pelmor::qvcapture {
namespace {

using test::RegisterWrite;
using test::UnitModel;
using test::UnitModelOptions;

// The flag keeps registers and commands apart in comparisons: Reg(5, {1}) and Cmd(5, {1}) are
// different writes.
RegisterWrite Reg(std::uint16_t n, std::vector<std::uint8_t> b) { return {false, n, std::move(b)}; }
RegisterWrite Cmd(std::uint16_t n, std::vector<std::uint8_t> b) { return {true, n, std::move(b)}; }

class UnitFixture : public ::testing::Test {
 protected:
  // Replaces model_ but does not take the previous unit off the bus. A test that plugs twice must
  // call Unplug in between, because MakeDevice expects exactly one device.
  void Plug(UnitModelOptions options = {}) {
    model_ = UnitModel::Create(std::move(options));
    model_->SetFirmwareRunning(true);
    model_->Plug(*bus_, "1-4.2");
  }
  LogDevice* MakeDevice(SpeedProbe probe = [](const std::string&) -> std::uint16_t { return 0x200; }) {
    auto devices = bus_->ListDevices();
    EXPECT_EQ(devices.size(), 1u);
    LogDevice* d = nullptr;
    EXPECT_TRUE(CreateLogDevice({bus_, devices.at(0), probe}, &d));
    devices_.push_back(d);
    return d;
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the bus and the last model still exist
    // when the devices are released.
    for (auto* d : devices_) d->Release();
  }
  // An opened unit whose log starts empty.
  LogDevice* Opened(UnitModelOptions options = {}) {
    Plug(std::move(options));
    auto* d = MakeDevice();
    EXPECT_TRUE(d->Open());
    // Opening itself sends requests, such as the identity request 0xA9, which would otherwise
    // precede the writes a test compares.
    model_->ClearLog();
    return d;
  }

  std::shared_ptr<usb::EmulatedBus> bus_ = std::make_shared<usb::EmulatedBus>();
  std::shared_ptr<UnitModel> model_;
  std::vector<LogDevice*> devices_;
};

TEST_F(UnitFixture, IdentityOnThirdAttemptAndNames) {
  UnitModelOptions o;
  o.serial = "12345678";
  o.variant = 1;
  Plug(o);
  // The last argument limits the stall to two requests, so the third is answered and the log holds
  // three.
  model_->AddFault(test::ControlFault(test::FaultKind::Stall, 0xA9, 0, 2));
  auto* d = MakeDevice();
  // Until Open has read the identity, the device answers with a placeholder serial and variant -1.
  EXPECT_EQ(d->GetSerialNumber(), "99999999");
  EXPECT_EQ(d->GetVariant(), -1);
  ASSERT_TRUE(d->Open());
  EXPECT_EQ(d->GetSerialNumber(), "12345678");
  EXPECT_EQ(DisplayName(d->GetSerialNumber(), d->GetVariant()), "12345678(QV-318T2-A)");
  int identityRequests = 0;
  for (const auto& e : model_->Log()) identityRequests += e.request == 0xA9;
  EXPECT_EQ(identityRequests, 3);
  // No vendor request before the identity answered.
  for (const auto& e : model_->Log()) EXPECT_FALSE(e.request == 0xEA || e.request == 0xEC);
}

TEST_F(UnitFixture, UnitWithoutIdentityOpensButIsNeverWritten) {
  Plug();
  // Without a count the stall stays until ClearFaults. Open then gives up after 20 identity
  // requests and still succeeds.
  model_->AddFault(test::ControlFault(test::FaultKind::Stall, 0xA9));
  auto* d = MakeDevice();
  ASSERT_TRUE(d->Open());
  EXPECT_EQ(DisplayName(d->GetSerialNumber(), d->GetVariant()), "99999999(QV-318T2-4294967295)");
  int identityRequests = 0;
  for (const auto& e : model_->Log()) identityRequests += e.request == 0xA9;
  EXPECT_EQ(identityRequests, 20);
  sdk::CaptureOptions o{};
  // An unknown variant makes these calls fail before any register is written, which the empty
  // write log proves.
  EXPECT_FALSE(d->SetCaptureOptions(&o));
  EXPECT_FALSE(d->ClearTriggerConditions());
  EXPECT_TRUE(model_->RegisterWrites().empty());
  // A later open asks again.
  d->Close();
  model_->ClearFaults();
  ASSERT_TRUE(d->Open());
  EXPECT_EQ(d->GetVariant(), 0);
  EXPECT_TRUE(d->SetCaptureOptions(&o));
}

TEST_F(UnitFixture, SerialLengthOutOfRangeKeepsUnreadSerial) {
  for (std::uint8_t n : {std::uint8_t{0}, std::uint8_t{9}}) {
    UnitModelOptions o;
    o.serial = "12345678";
    // Sets the reported length apart from the serial itself. With 0 or 9 the eight good characters
    // are ignored, while the variant from the same unit is still taken.
    o.serialLengthByte = n;
    Plug(o);
    auto* d = MakeDevice();
    ASSERT_TRUE(d->Open());
    EXPECT_EQ(d->GetSerialNumber(), "99999999") << int(n);
    EXPECT_EQ(d->GetVariant(), 0);
    d->Close();
    // Leaves the bus empty for the next round, whose MakeDevice must find a single unit.
    model_->Unplug();
  }
}

TEST_F(UnitFixture, UnprintableSerialKeepsUnreadSerial) {
  UnitModelOptions o;
  // The literal is split because a hex escape takes in all hex digits that follow; "\x0145" would
  // be one character. The result is five characters with the control character 0x01 in the middle.
  o.serial = std::string("12\x01" "45", 5);
  Plug(o);
  auto* d = MakeDevice();
  ASSERT_TRUE(d->Open());
  EXPECT_EQ(d->GetSerialNumber(), "99999999");
}

TEST_F(UnitFixture, VariantNames) {
  EXPECT_EQ(VariantName(0), "QV-318T2");
  EXPECT_EQ(VariantName(1), "QV-318T2-A");
  // The number is printed as unsigned 32 bits, so -1 becomes 4294967295.
  EXPECT_EQ(VariantName(-1), "QV-318T2-4294967295");
  EXPECT_EQ(DisplayName("99999999", -1), "99999999(QV-318T2-4294967295)");
}

TEST_F(UnitFixture, OpenIsCountedAndNeedsCaptureEndpoint) {
  Plug();
  auto* d = MakeDevice();
  EXPECT_TRUE(d->Open());
  EXPECT_TRUE(d->Open());
  // Two opens need two closes: the device still answers after the first and refuses after the
  // second.
  d->Close();
  std::uint32_t n = 99;
  EXPECT_TRUE(d->GetBufferedBytes(&n));
  d->Close();
  EXPECT_FALSE(d->GetBufferedBytes(&n));
  EXPECT_EQ(d->openCount(), 0);

  UnitModelOptions o;
  o.captureEndpoint = 0x85;
  model_->Unplug();
  Plug(o);
  auto* other = MakeDevice();
  // With the capture endpoint at 0x85 the open fails, and it must leave no count behind that a
  // caller would have to close.
  EXPECT_FALSE(other->Open());
  EXPECT_EQ(other->openCount(), 0);
}

TEST_F(UnitFixture, CaptureOptionsStartAndStopUsb) {
  auto* d = Opened();
  sdk::CaptureOptions o{};
  o.overrun = o.hiresTime = o.forceHighSpeed = 1;
  o.vbusSamplingRate = 0.5;
  ASSERT_TRUE(d->SetCaptureOptions(&o));
  ASSERT_TRUE(d->StartStopCapture(1));
  ASSERT_TRUE(d->StartStopCapture(0));
  // The three options give 0x8C (bits 2, 3 and 7) in register 0. Start adds bit 0 for 0x8D; stop
  // has bit 1 in its place for 0x8E, and the option bits stay. Each write of 763 lies between 761
  // set to 2 and 761 set back to 0, so the order matters as much as the values.
  const std::vector<RegisterWrite> want = {
      Reg(0, {0x8C}),
      Reg(761, {2}), Reg(763, {2}), Reg(761, {0}),  // sampling code of 0.5 s
      Reg(761, {0}), Reg(761, {0}),                 // mode USB, written twice around a read
      Cmd(5, {0}), Reg(0, {0x8D}),
      Cmd(5, {1}), Reg(0, {0x8E}),
      Reg(761, {2}), Reg(763, {0}), Reg(761, {0}),
  };
  EXPECT_EQ(model_->RegisterWrites(), want);
}

// A stop whose transfer fails answers false, never success; a failed announcement still sends
// the stop bit (the unit stops recording), a failed stop bit leaves the unit recording; either
// way the unit keeps its mode, so that the stop asked again is a whole stop and succeeds.
TEST_F(UnitFixture, FailedStopAnswersFalseAndCanBeAskedAgain) {
  struct Case {
    const char* what;
    std::uint8_t request;
    std::uint16_t value;
    bool recordingAfterFailure;
  };
  const Case cases[] = {{"announcement", kRequestCommand, kCommandRunStop, false},
                        {"stop bit", kRequestWriteRegister, kRegControl, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* d = Opened();
    sdk::CaptureOptions o{};
    o.vbusSamplingRate = 0.5;
    ASSERT_TRUE(d->SetCaptureOptions(&o));
    ASSERT_TRUE(d->StartStopCapture(1));
    ASSERT_TRUE(model_->capturing());
    test::Fault fault = test::ControlFault(test::FaultKind::Stall, c.request, 0, 1);
    // Narrows the stall to one value. Other writes use the same request and must pass, or the
    // failure would come at a different step.
    fault.value = c.value;
    model_->AddFault(fault);
    model_->ClearLog();
    EXPECT_FALSE(d->StartStopCapture(0));
    EXPECT_EQ(model_->capturing(), c.recordingAfterFailure);
    // Drops what the failed stop wrote, so that the list below shows the repeated stop sending the
    // whole sequence, including the part that had already succeeded.
    model_->ClearLog();
    ASSERT_TRUE(d->StartStopCapture(0));
    EXPECT_FALSE(model_->capturing());
    const std::vector<RegisterWrite> want = {Cmd(5, {1}), Reg(0, {0x02}), Reg(761, {2}), Reg(763, {0}),
                                             Reg(761, {0})};
    EXPECT_EQ(model_->RegisterWrites(), want);
    model_->Unplug();
  }
}

TEST_F(UnitFixture, VbusCaptureStopSendsNoRunStopCommand) {
  auto* d = Opened();
  sdk::CaptureOptions o{};
  o.vbusSamplingRate = 1;
  ASSERT_TRUE(d->SetCaptureOptions(&o));
  // Mode 2 is the VBUS capture. Its stop begins directly with register 0, where the stop of a USB
  // capture first sends Cmd(5, {1}).
  ASSERT_TRUE(d->StartStopCapture(2));
  model_->ClearLog();
  ASSERT_TRUE(d->StartStopCapture(0));
  const std::vector<RegisterWrite> want = {Reg(0, {0x02}), Reg(761, {2}), Reg(763, {0}), Reg(761, {0})};
  EXPECT_EQ(model_->RegisterWrites(), want);
}

// A VBUS capture at 10 ms: the unit records one 6-byte sample per period that passed (time left
// over counts towards the next), with the levels of the moment, and releases none of its USB
// stream; after the stop time records nothing.
TEST_F(UnitFixture, VbusCaptureDeliversASamplePerPeriod) {
  UnitModelOptions options;
  options.vbusVoltageRaw = 640;
  options.vbusCurrentRaw = 563;
  auto* d = Opened(options);
  // These 100 bytes must stay out of the VBUS samples and still be there for the USB capture at
  // the end.
  model_->SetCaptureStream(std::vector<std::uint8_t>(100, 0xAA), 0, false);
  sdk::CaptureOptions o{};
  o.vbusSamplingRate = 0.01;
  ASSERT_TRUE(d->SetCaptureOptions(&o));
  ASSERT_TRUE(d->StartStopCapture(2));
  EXPECT_TRUE(model_->capturingVbus());
  EXPECT_EQ(model_->VbusPeriodMicroseconds(), 10000u);
  // 35 ms hold three periods of 10 ms and leave 5 ms over; the next 5 ms complete a fourth. Four
  // samples of 6 bytes make the 24 bytes waiting.
  EXPECT_EQ(model_->SampleVbus(std::chrono::milliseconds(35)), 3u);
  model_->SetVbusRaw(0x3FF, 0);
  EXPECT_EQ(model_->SampleVbus(std::chrono::milliseconds(5)), 1u);  // 40 ms in all
  std::uint32_t waiting = 0;
  ASSERT_TRUE(d->GetBufferedBytes(&waiting));
  ASSERT_EQ(waiting, 24u);
  ASSERT_TRUE(d->RequestUpload(waiting));
  std::vector<std::uint8_t> got(waiting);
  sdk::OVERLAPPED ov{};
  std::uint32_t now = 0, bytes = 0;
  d->ReadPipeAsync(got.data(), waiting, &now, &ov);
  ASSERT_TRUE(d->WaitReadComplete(&ov, sdk::kInfiniteTimeout, &bytes));
  // After the two leading bytes come voltage and current, low byte first: 640 is 0x0280, sent as
  // 80 02, and 563 is 0x0233, sent as 33 02.
  const std::vector<std::uint8_t> sample = {0x05, 0xC9, 0x80, 0x02, 0x33, 0x02};
  std::vector<std::uint8_t> want;
  for (int k = 0; k < 3; ++k) want.insert(want.end(), sample.begin(), sample.end());
  for (std::uint8_t b : {0x05, 0xC9, 0xFF, 0x03, 0x00, 0x00}) want.push_back(b);
  EXPECT_EQ(got, want);

  ASSERT_TRUE(d->StartStopCapture(0));
  EXPECT_FALSE(model_->capturingVbus());
  EXPECT_EQ(model_->SampleVbus(std::chrono::seconds(1)), 0u);
  // A USB capture after it releases the stream and records no samples.
  ASSERT_TRUE(d->StartStopCapture(1));
  EXPECT_EQ(model_->SampleVbus(std::chrono::seconds(1)), 0u);
  ASSERT_TRUE(d->GetBufferedBytes(&waiting));
  EXPECT_EQ(waiting, 100u);
}

TEST_F(UnitFixture, SamplingPeriods) {
  struct Case {
    double seconds;
    int code;  // -1: refused
  };
  // Only listed periods have a code; 0.3 is refused although it lies between accepted ones. Code 0
  // is valid (0.15 s), so a refusal must be tested as -1 and not as zero.
  const Case cases[] = {{0.5, 2}, {0.0005, 6}, {1, 3}, {0.15, 0}, {2, -1}, {0.3, -1}, {0.001, 7},
                        {0.0001, 4}, {0.05, 12}, {0.02, 11}, {0, -1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(SamplingCode(c.seconds), c.code) << c.seconds;

  auto* d = Opened();
  for (double refused : {2.0, 0.3}) {
    sdk::CaptureOptions o{};
    o.vbusSamplingRate = refused;
    // The options are accepted even with a period that has no code. The refusal comes at the
    // start, before the first register write.
    ASSERT_TRUE(d->SetCaptureOptions(&o));
    model_->ClearLog();
    EXPECT_FALSE(d->StartStopCapture(1));
    EXPECT_TRUE(model_->RegisterWrites().empty()) << refused;
  }
}

TEST_F(UnitFixture, FilterTableSelectAllWritesZeroMasksInOrder) {
  auto* d = Opened();
  sdk::CaptureFilterParams f{};
  // The masks are written inverted: with all bits set here, each register receives zero.
  for (auto& m : f.addrEndp) m = {0xFFFF, 0xFFFF};
  f.DontCaptureSOF = 1;
  f.DontCaptureOutNak = 1;
  f.DontCapturePing = 1;
  ASSERT_TRUE(d->SetFilterTable(&f));
  const auto writes = model_->RegisterWrites();
  // Two general registers, then two masks for each of 128 addresses: 2 + 2 * 128 = 258. For each
  // address the 0x600 register comes before the 0x500 one.
  ASSERT_EQ(writes.size(), 258u);
  EXPECT_EQ(writes[0], Reg(3, {1}));
  EXPECT_EQ(writes[1], Reg(4, {0xA0}));
  for (int a = 0; a < 128; ++a) {
    EXPECT_EQ(writes[2 + 2 * a], Reg(static_cast<std::uint16_t>(0x600 + 2 * a), {0, 0}));
    EXPECT_EQ(writes[3 + 2 * a], Reg(static_cast<std::uint16_t>(0x500 + 2 * a), {0, 0}));
  }
}

TEST_F(UnitFixture, FilterTableStopsAtFirstFailure) {
  auto* d = Opened();
  test::Fault f = test::ControlFault(test::FaultKind::Stall, 0xEA);
  // This is register 0x50A, the second mask of address 5. The same request for other registers
  // succeeds.
  f.value = 0x500 + 2 * 5;
  model_->AddFault(f);
  sdk::CaptureFilterParams p{};
  p.addrEndp[5] = {0x0001, 0x0003};
  EXPECT_FALSE(d->SetFilterTable(&p));
  const auto writes = model_->RegisterWrites();
  // Two general writes, ten for addresses 0 to 4 and two for address 5 make 14. The stalled write
  // is logged too, and nothing follows it.
  ASSERT_EQ(writes.size(), 2u + 2 * 5 + 2);
  // The first mask 0x0001 inverted is 0xFFFE, sent low byte first as FE FF.
  EXPECT_EQ(writes[2 + 10], Reg(0x600 + 10, {0xFE, 0xFF}));
  EXPECT_EQ(writes.back().number, 0x500 + 10);
}

TEST_F(UnitFixture, CheckConnection) {
  Plug();
  int probes = 0;
  auto* d = MakeDevice([&](const std::string&) -> std::uint16_t {
    ++probes;
    return 0x200;
  });
  ASSERT_TRUE(d->Open());
  std::int32_t flags = 0;
  EXPECT_TRUE(d->CheckConnection(&flags));
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(probes, 1);
  // A link word of 0xFFFF already decides the check: it fails with its own flag and the port speed
  // is not probed again, so the count stays at 1.
  model_->SetLinkWord(0xFFFF);
  EXPECT_FALSE(d->CheckConnection(&flags));
  EXPECT_EQ(flags, 0x200000);
  EXPECT_EQ(probes, 1);
}

TEST_F(UnitFixture, CheckConnectionRefusesFullSpeedPortFromFakeSysfs) {
  const std::filesystem::path root = std::filesystem::path(PELMOR_TEST_TMP) / "qvcapture-sysfs";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "1-4.2");
  // 12 Mbit/s is full speed. The probe reads it from this folder, so the result does not depend on
  // the machine's real ports.
  std::ofstream(root / "1-4.2" / "speed") << "12\n";
  Plug();
  auto* d = MakeDevice([root](const std::string& path) {
    return speedprobe::TestUsbSpeedIn(root.c_str(), path.c_str());
  });
  ASSERT_TRUE(d->Open());
  std::int32_t flags = 0;
  EXPECT_FALSE(d->CheckConnection(&flags));
  EXPECT_EQ(flags, 0x400000);
}

TEST_F(UnitFixture, StatusVbusAndReconnect) {
  auto* d = Opened();
  model_->SetVbusRaw(1023, 1023);
  std::int32_t mv = 0;
  std::uint32_t ma = 0;
  ASSERT_TRUE(d->ReadVbus(&mv, &ma));
  EXPECT_EQ(mv, 8000);
  EXPECT_EQ(ma, 990u);
  // The current has an offset: raw 510 still reads as 0 mA, where 1023 gives 990 mA.
  model_->SetVbusRaw(0, 510);
  ASSERT_TRUE(d->ReadVbus(&mv, &ma));
  EXPECT_EQ(ma, 0u);
  model_->ClearLog();
  EXPECT_TRUE(d->SetReconnectLine(true));
  model_->AddFault(test::ControlFault(test::FaultKind::Stall, 0xF0));
  EXPECT_TRUE(d->SetReconnectLine(false));  // answered true whatever the transfer did
  std::vector<std::pair<std::uint16_t, std::uint8_t>> lines;  // wValue, request type
  for (const auto& e : model_->Log())
    if (e.request == 0xF0) lines.emplace_back(e.value, e.requestType);
  // The line is inverted in wValue: true sends 0 and false sends 1. The second request is in the
  // log although it was stalled.
  EXPECT_EQ(lines, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 0x40}, {1, 0x40}}));
  EXPECT_FALSE(d->IsCapturing());
  EXPECT_FALSE(d->HasStopError());
}

TEST_F(UnitFixture, ReadDeliversUploadAndStopErrorShows) {
  auto* d = Opened();
  std::vector<std::uint8_t> stream(200000);
  // i * 7 alone repeats every 256 bytes. Adding the number of the 512-byte block makes
  // neighbouring blocks differ, so lost or swapped blocks show in the comparison.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  model_->SetCaptureStream(stream, 0, true);
  sdk::CaptureOptions o{};
  o.vbusSamplingRate = 0.1;
  ASSERT_TRUE(d->SetCaptureOptions(&o));
  ASSERT_TRUE(d->StartStopCapture(1));
  std::uint32_t waiting = 0;
  ASSERT_TRUE(d->GetBufferedBytes(&waiting));
  ASSERT_EQ(waiting, stream.size());
  // The capture has already ended with an error while all bytes still wait; they can be uploaded
  // and read all the same.
  EXPECT_TRUE(d->HasStopError());
  EXPECT_FALSE(d->IsCapturing());
  ASSERT_TRUE(d->RequestUpload(waiting));
  std::vector<std::uint8_t> got(waiting);
  sdk::OVERLAPPED ov{};
  std::uint32_t now = 1;
  ASSERT_EQ(d->ReadPipeAsync(got.data(), waiting, &now, &ov), sdk::kReadPending);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(d->WaitReadComplete(&ov, sdk::kInfiniteTimeout, &bytes));
  EXPECT_EQ(bytes, waiting);
  EXPECT_EQ(got, stream);
}

TEST_F(UnitFixture, AbortEndsHangingReadAndNextReadWorks) {
  auto* d = Opened();
  std::vector<std::uint8_t> buf(4096);
  sdk::OVERLAPPED ov{};
  std::uint32_t now = 0;
  // No upload was requested, so the read stays pending. The buffer and ov must live until
  // WaitReadComplete has reported its end.
  ASSERT_EQ(d->ReadPipeAsync(buf.data(), 4096, &now, &ov), sdk::kReadPending);
  // Makes sure that the read has reached the unit; otherwise the abort might come before there is
  // anything to abort.
  ASSERT_TRUE(model_->WaitForHangingRead(5000));
  std::uint32_t bytes = 7;
  EXPECT_FALSE(d->WaitReadComplete(&ov, 0, &bytes));  // still under way
  EXPECT_TRUE(d->AbortRead());
  // AbortRead only ends the transfer; this wait collects the result. The count started at 7, so
  // the 0 below was really written.
  EXPECT_FALSE(d->WaitReadComplete(&ov, sdk::kInfiniteTimeout, &bytes));
  EXPECT_EQ(ov.status, kReadAborted);
  EXPECT_EQ(bytes, 0u);

  model_->SetCaptureStream({1, 2, 3, 4, 5, 6, 7, 8}, 0, false);
  sdk::CaptureOptions o{};
  o.vbusSamplingRate = 0.1;
  ASSERT_TRUE(d->SetCaptureOptions(&o));
  ASSERT_TRUE(d->StartStopCapture(1));
  std::uint32_t waiting = 0;
  ASSERT_TRUE(d->GetBufferedBytes(&waiting));
  ASSERT_TRUE(d->RequestUpload(8));
  sdk::OVERLAPPED ov2{};
  ASSERT_EQ(d->ReadPipeAsync(buf.data(), 8, &now, &ov2), sdk::kReadPending);
  ASSERT_TRUE(d->WaitReadComplete(&ov2, sdk::kInfiniteTimeout, &bytes));
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(buf[7], 8);
}

TEST_F(UnitFixture, UnplugDuringReadKeepsBytesRead) {
  auto* d = Opened();
  std::vector<std::uint8_t> stream(65536, 0x5A);
  model_->SetCaptureStream(stream, 0, false);
  sdk::CaptureOptions o{};
  o.vbusSamplingRate = 0.1;
  ASSERT_TRUE(d->SetCaptureOptions(&o));
  ASSERT_TRUE(d->StartStopCapture(1));
  std::uint32_t waiting = 0;
  ASSERT_TRUE(d->GetBufferedBytes(&waiting));
  ASSERT_TRUE(d->RequestUpload(waiting));
  std::vector<std::uint8_t> buf(3 * 65536);
  sdk::OVERLAPPED ov{};
  std::uint32_t now = 0;
  // Asks for three blocks where only one was uploaded, so the read is still under way when the
  // unit leaves.
  ASSERT_EQ(d->ReadPipeAsync(buf.data(), static_cast<std::uint32_t>(buf.size()), &now, &ov), sdk::kReadPending);
  // Waits until the first 65536 bytes have been delivered; unplugging sooner could leave a smaller
  // count.
  ASSERT_TRUE(model_->WaitForHangingRead(5000, 65536));
  model_->Unplug();
  std::uint32_t bytes = 0;
  EXPECT_FALSE(d->WaitReadComplete(&ov, sdk::kInfiniteTimeout, &bytes));
  EXPECT_EQ(ov.status, kReadNoDevice);
  // The wait fails, yet it reports how much arrived, and those bytes stay in the buffer.
  EXPECT_EQ(bytes, 65536u);
  EXPECT_EQ(buf[65535], 0x5A);
}

}  // namespace
}  // namespace pelmor::qvcapture
