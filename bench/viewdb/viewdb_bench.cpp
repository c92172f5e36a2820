// The view side of the packet database:
// - Compose: a view database composing all rows over IN/NAK polling with SOFs (NakPolling) and
//   over 64 MB of the Mixed traffic of bench/BenchTraffic.h (Mixed): rows produced per second and
//   packet-database items consumed per second, next to the rate at which the packet database
//   derived those items from the raw records (and the ratio of the two), and a digest of the
//   rows' records, which a change in how rows are made must leave as it is;
// - PageFetch: the time to fetch a page of 60 rows, with their heights, at a random position of
//   a view database composed over generated bus traffic (transactions of many devices, bus
//   events, SOF runs) of a packet database in a compound file; the view list is far larger
//   than what its block cache keeps, so most pages are read back from the file.
// - PageFetchSynthetic: the same over a view list of ten million synthetic rows.
// PELMOR_VIEWDB_DIR sets the folder for the scratch files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDatabase.h"
#include "bench/BenchTraffic.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "application/winapp/viewdb/UsbViewList.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/usbdb/FakeDataBase.h"

namespace {
using namespace UsbDB;

std::string ScratchFolder() {
  const char* v = std::getenv("PELMOR_VIEWDB_DIR");
  std::filesystem::path p = v && *v ? v : std::filesystem::temp_directory_path() / "pelmor-viewdb-bench";
  std::filesystem::create_directories(p);
  return p.string();
}

ComPtr<IStorage> NewStorage(const std::string& path) {
  ComPtr<IStorage> s;
  pelmor::storage::CreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s);
  return s;
}


using Traffic = std::vector<std::uint8_t> (*)();

// A packet database in a compound file holding generated traffic, fed in chunks of 1 MiB.
struct Capture {
  ComPtr<IStorage> root;
  ComPtr<IUsbDataBase> db;
  ULONG items = 0;
  double ingestItemsPerSecond = 0;

  Capture(const char* name, Traffic traffic) {
    const std::string folder = ScratchFolder();
    SetCaptureTempSettings(false, folder + "/");
    RegisterUsbDataBaseClass();
    const std::vector<std::uint8_t> bytes = traffic();
    root = NewStorage(folder + "/" + name + ".cf");
    CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid());
    ComPtr<IMemoryStream> records;
    CreateMemoryStream(&records);
    records->Reserve(16);
    db->Open(records.Get(), root.Get(), nullptr);
    ComPtr<IPacketStreamRecipient> recipient;
    db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += 0x100000) {
      const ULONG n = static_cast<ULONG>(std::min<std::size_t>(0x100000, bytes.size() - at));
      ComPtr<IMemoryStream> chunk;
      CreateMemoryStreamOnBytes(bytes.data() + at, n, &chunk);
      while (recipient->EndOfStream() == kReceiveBusy) std::this_thread::sleep_for(std::chrono::microseconds(200));
      recipient->PutStream(chunk.Get());
    }
    bench::WaitUntilDerived(db.Get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    db->GetItemCount(&items);
    ingestItemsPerSecond = items / seconds;
  }
};

// About 2.5 million IN/NAK polling transactions with SOFs.
std::vector<std::uint8_t> Polling() {
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPollingWithSof(w, 2'500'000, 220);
  return w.Bytes();
}
// About 1.5 million transactions of bus traffic (events, SOF runs, several devices and speeds).
std::vector<std::uint8_t> BusTraffic() {
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, std::random_device{}(), 1'500'000);
  return w.Bytes();
}
// 64 MB of the Mixed traffic, the same bytes in every run.
std::vector<std::uint8_t> Mixed() {
  std::vector<std::uint8_t> bytes;
  std::mt19937_64 rng(20260101);
  bench::GenerateMix("Mixed", rng, 64ull << 20, [&](const capturegen::CaptureWriter& w) {
    bytes.insert(bytes.end(), w.Bytes().begin(), w.Bytes().end());
  });
  return bytes;
}

// FNV-1a over the records of all rows, folded to 32 bits (a counter holds it exactly).
double RowDigest(IUsbViewDatabase* view) {
  std::uint64_t h = 14695981039346656037ull;
  const ULONG rows = view->GetRowCount();
  std::vector<IUsbViewItem*> items(4096);
  for (ULONG first = 0; first < rows;) {
    ULONG n = static_cast<ULONG>(items.size());
    if (FAILED(view->GetItems(first, &n, items.data(), FALSE)) || n == 0) return -1;
    for (ULONG i = 0; i < n; ++i) {
      ViewRowRecord r{};
      items[i]->GetRecord(&r);
      items[i]->Release();
      const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
      for (std::size_t k = 0; k < sizeof r; ++k) h = (h ^ b[k]) * 1099511628211ull;
    }
    first += n;
  }
  return static_cast<double>(static_cast<std::uint32_t>(h ^ (h >> 32)));
}

void Compose(benchmark::State& state, Capture& capture) {
  const std::string folder = ScratchFolder();
  std::uint64_t consumed = 0, produced = 0;
  double seconds = 0;
  ULONG rows = 0;
  double digest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ComPtr<IStorage> viewRoot = NewStorage(folder + "/view.cf");
    ComPtr<IUsbViewDatabase> view;
    CreateUsbViewDatabase(&view);
    if (view->Open(capture.db.Get(), viewRoot.Get(), nullptr) != S_OK) state.SkipWithError("Open failed");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    BOOL more = TRUE;
    while (more) {
      if (FAILED(view->ExtendRows(1000, &more))) {
        state.SkipWithError("slice failed");
        break;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    consumed += capture.items;
    rows = view->GetRowCount();
    produced += rows;
    digest = RowDigest(view.Get());
    view->Close();
    state.ResumeTiming();
  }
  state.counters["rows_produced_per_s"] = static_cast<double>(produced) / seconds;
  state.counters["items_consumed_per_s"] = static_cast<double>(consumed) / seconds;
  state.counters["db_items_derived_per_s"] = capture.ingestItemsPerSecond;
  state.counters["consumed_to_derived_ratio"] = static_cast<double>(consumed) / seconds / capture.ingestItemsPerSecond;
  state.counters["items"] = capture.items;
  state.counters["rows"] = rows;
  state.counters["rows_digest"] = digest;
}

void BM_ComposeNakPolling(benchmark::State& state) {
  static Capture capture("polling", &Polling);
  Compose(state, capture);
}
BENCHMARK(BM_ComposeNakPolling)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ComposeMixed(benchmark::State& state) {
  static Capture capture("mixed", &Mixed);
  Compose(state, capture);
}
BENCHMARK(BM_ComposeMixed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A view list of ten million rows: transaction rows (every 16th with 64 data bytes), SOF runs
// and bus events, written to a compound file.
struct BigView {
  ComPtr<IStorage> root;
  ComPtr<usbdbtest::FakeDataBase> db;
  ComPtr<IUsbViewList> list;
  static constexpr ULONG kRows = 10'000'000;

  BigView() {
    root = NewStorage(ScratchFolder() + "/bigview.cf");
    usbdbtest::FakeDataBase* d = nullptr;
    RCObject2<usbdbtest::FakeDataBase>::Create(&d);
    db = ComPtr<usbdbtest::FakeDataBase>::Attach(d);
    CreateUsbViewList(&list);
    list->Open(root.Get(), nullptr, db.Get());
    ComPtr<IUsbViewItem> row;
    CreateUsbViewItem(&row);
    ULONG transaction = 0, item = 0, bus = 0;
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
        r.first = transaction;
        r.count = i % 7 == 0 ? 40 : 1;
        transaction += r.count;
        item += r.count - 1;
      }
      row->SetRecord(&r);
      list->Append(row.Get());
    }
    db->transactions.resize(transaction);
    for (ULONG t = 0; t < transaction; t += 16) {
      db->transactions[t].flags = TRF_TOKEN | TRF_DATA | TRF_HANDSHAKE;
      db->transactions[t].dataLengthClass = 7;
    }
    list->Flush();
  }
};

// A view database composed over generated bus traffic.
struct ComposedView {
  Capture capture{"traffic", &BusTraffic};
  ComPtr<IStorage> viewRoot;
  ComPtr<IUsbViewDatabase> view;
  ULONG rows = 0;
  ComposedView() {
    viewRoot = NewStorage(ScratchFolder() + "/trafficview.cf");
    CreateUsbViewDatabase(&view);
    if (view->Open(capture.db.Get(), viewRoot.Get(), nullptr) != S_OK) return;
    BOOL more = TRUE;
    while (more && SUCCEEDED(view->ExtendRows(1000, &more))) {
    }
    view->Flush();
    rows = view->GetRowCount();
  }
};

void BM_PageFetch(benchmark::State& state) {
  static ComposedView v;
  if (v.rows < 1000) {
    state.SkipWithError("no view");
    return;
  }
  std::mt19937 rng(std::random_device{}());
  std::vector<IUsbViewItem*> page(60);
  for (auto _ : state) {
    const ULONG first = rng() % (v.rows - 60);
    ULONG n = 60;
    if (v.view->GetItems(first, &n, page.data(), TRUE) != S_OK || n != 60) state.SkipWithError("GetItems failed");
    for (ULONG i = 0; i < n; ++i) page[i]->Release();
  }
  state.counters["rows"] = v.rows;
  state.counters["items"] = v.capture.items;
}
BENCHMARK(BM_PageFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PageFetchSynthetic(benchmark::State& state) {
  static BigView view;
  std::mt19937 rng(1);
  std::vector<IUsbViewItem*> page(60);
  for (auto _ : state) {
    const ULONG first = rng() % (BigView::kRows - 60);
    ULONG n = 60;
    if (view.list->GetItems(first, &n, page.data(), TRUE) != S_OK || n != 60) state.SkipWithError("GetItems failed");
    for (ULONG i = 0; i < n; ++i) page[i]->Release();
  }
  state.counters["rows"] = BigView::kRows;
}
BENCHMARK(BM_PageFetchSynthetic)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
