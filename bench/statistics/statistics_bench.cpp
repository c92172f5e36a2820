// The traffic statistics engine over a view of ten million rows kept in a compound file (the
// view list the log view reads): IN polling folded into NAK rows of 41, bulk IN of 512 bytes with
// ACK, control transfers on endpoint 0, SOF run rows and bus events.
// - CountAll: rows counted per second and the time to finish; the progress the engine reports
//   every 100 ms (first and smallest step); the memory the run adds beyond the databases.
// - Release: the time from releasing a running engine (at a random row) until its worker ended.
// PELMOR_STATISTICS_DIR sets the folder for the scratch file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/mainwnd/UsbStatistics.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "application/winapp/viewdb/UsbViewList.h"
#include "bench/BenchMemory.h"
#include "platform/storage/storage.h"
#include "tests/application/winapp/mainwnd/statistics/FakeViewDatabase.h"
#include "tests/support/usbdb/FakeDataBase.h"

namespace {
using namespace UsbDB;
using statistics::IUsbStatistics;

std::string ScratchFolder() {
  const char* v = std::getenv("PELMOR_STATISTICS_DIR");
  std::filesystem::path p = v && *v ? v : std::filesystem::temp_directory_path() / "pelmor-statistics-bench";
  std::filesystem::create_directories(p);
  return p.string();
}

// The transactions, computed from their index: every 100th index block is a control transfer on
// endpoint 0 of address 1; otherwise even indexes are bulk IN 512 bytes + ACK on address 2
// endpoint 1, odd indexes polling IN + NAK on address 3 endpoint 2.
stats_test::FakeTransactionSpec TransactionAt(ULONG t) {
  using stats_test::Record;
  constexpr BYTE tdh = TRF_TOKEN | TRF_DATA | TRF_HANDSHAKE, th = TRF_TOKEN | TRF_HANDSHAKE;
  if (t % 100 < 3) {
    static const stats_test::FakeTransactionSpec control[3] = {
        {Record(tdh, statistics::kPidSetup, 1, 0, statistics::kPidAck), 8},
        {Record(tdh, statistics::kPidIn, 1, 0, statistics::kPidAck), 18},
        {Record(tdh, statistics::kPidOut, 1, 0, statistics::kPidAck), 0}};
    return control[t % 100];
  }
  if (t % 2 == 0) return {Record(tdh, statistics::kPidIn, 2, 1, statistics::kPidAck), 512};
  return {Record(th, statistics::kPidIn, 3, 2, statistics::kPidNak), 0};
}

class GeneratedDataBase : public usbdbtest::FakeDataBase {
 public:
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override {
    stats_test::FakeTransactionObject* t = nullptr;
    RCObject2<stats_test::FakeTransactionObject>::Create(&t);
    t->specific = TransactionAt(index);
    *out = t;
    return S_OK;
  }
};

// The view database as the engine sees it: rows and row count from the view list.
class ListViewDatabase : public stats_test::FakeViewDatabase {
 public:
  ComPtr<IUsbViewList> list;
  ULONG GetRowCount() override {
    ULONG n = 0;
    list->GetCount(&n);
    return n;
  }
  HRESULT GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) override {
    return list->GetItem(row, out, computeHeight);
  }
};

struct BigView {
  static constexpr ULONG kRows = 10'000'000;
  ComPtr<IStorage> root;
  ComPtr<GeneratedDataBase> db;
  ComPtr<ListViewDatabase> view;
  ULONG transactions = 0;

  BigView() {
    pelmor::storage::CreateDocfile((ScratchFolder() + "/statistics.cf").c_str(),
                                   STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root);
    GeneratedDataBase* d = nullptr;
    RCObject2<GeneratedDataBase>::Create(&d);
    db = ComPtr<GeneratedDataBase>::Attach(d);
    ListViewDatabase* v = nullptr;
    RCObject2<ListViewDatabase>::Create(&v);
    view = ComPtr<ListViewDatabase>::Attach(v);
    CreateUsbViewList(&view->list);
    view->list->Open(root.Get(), nullptr, db.Get());
    ComPtr<IUsbViewItem> row;
    CreateUsbViewItem(&row);
    ULONG item = 0, bus = 0;
    for (ULONG i = 0; i < kRows; ++i) {
      ViewRowRecord r{};
      r.itemNumber = item++;
      r.busTime = bus;
      // Every thousandth row a bus event, every fiftieth of the others an SOF run.
      if (i % 1000 == 999) {
        r.kind = kViewRowEvent;
        r.first = i / 1000;
      } else if (i % 50 == 49) {
        r.kind = kViewRowSof;
        r.SetSofFields(static_cast<std::uint16_t>(i & 0x7FF), 1, 0);
        r.sofCount = 8;
        r.first = 8;
        bus += 8;
      } else {
        r.kind = kViewRowTransaction;
        r.first = transactions;
        // A polling transaction (odd index outside the control blocks) folds 41 NAKs, so the
        // next row starts on an even index again.
        r.count = (transactions % 2 == 1 && transactions % 100 >= 3) ? 41 : 1;
        transactions += r.count;
        item += r.count - 1;
      }
      row->SetRecord(&r);
      view->list->Append(row.Get());
    }
    view->list->Flush();
  }
};

BigView& View() {
  static BigView view;
  return view;
}

void BM_CountAll(benchmark::State& state) {
  BigView& v = View();
  double seconds = 0, extraMB = 0, firstSample = 0, smallestStep = 1e18;
  std::uint64_t total = 0;
  int samples = 0;
  for (auto _ : state) {
    bench::ResetPeakResident();
    const double before = bench::PeakResidentSinceResetMB();
    const auto start = std::chrono::steady_clock::now();
    ComPtr<IUsbStatistics> engine;
    if (!statistics::CreateUsbStatistics(v.view.Get(), 0, BigView::kRows - 1, 1, &engine)) {
      state.SkipWithError("engine");
      break;
    }
    // What the dialog does on its 100 ms timer: progress, and a read of the tree under the lock.
    ULONG last = 0;
    samples = 0;
    while (!engine->IsFinished()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ULONG done = 0, all = 0;
      engine->Lock();
      engine->GetProgress(&done, &all);
      engine->SetUpdated(false);
      engine->Unlock();
      if (samples == 0) firstSample = done;
      else if (done != all) smallestStep = std::min(smallestStep, double(done - last));
      last = done;
      ++samples;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total = engine->GetTotal();
    extraMB = bench::PeakResidentSinceResetMB() - before;
  }
  state.counters["rows_per_s"] = BigView::kRows / seconds;
  state.counters["seconds"] = seconds;
  state.counters["transactions"] = double(total);
  state.counters["progress_samples"] = samples;
  state.counters["first_sample_rows"] = firstSample;
  state.counters["smallest_step_rows"] = smallestStep == 1e18 ? 0 : smallestStep;
  state.counters["extra_MB"] = extraMB;
}
BENCHMARK(BM_CountAll)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Release(benchmark::State& state) {
  BigView& v = View();
  std::mt19937 rng(7);
  double worstMs = 0, sumMs = 0;
  int n = 0;
  for (auto _ : state) {
    ComPtr<IUsbStatistics> engine;
    statistics::CreateUsbStatistics(v.view.Get(), 0, BigView::kRows - 1, 1, &engine);
    const ULONG target = rng() % (BigView::kRows / 2);
    for (;;) {
      ULONG done = 0, all = 0;
      engine->GetProgress(&done, &all);
      if (done >= target) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (n % 2) engine->Lock();  // every other run releases a paused engine
    const auto start = std::chrono::steady_clock::now();
    engine.Reset();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    sumMs += ms;
    ++n;
  }
  state.counters["release_worst_ms"] = worstMs;
  state.counters["release_mean_ms"] = n ? sumMs / n : 0;
}
BENCHMARK(BM_Release)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
