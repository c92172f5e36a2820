#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/LogDocumentParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/CacheSeal.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/storage/storage.h"
#include "platform/ui/resources.h"
#include "platform/win/file.h"
#include "platform/win/report.h"
#include "platform/win/tick.h"

namespace {

std::string g_logExtension = ".plg";

std::string ReasonOf(int error) { return error ? std::strerror(error) : std::string(); }

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Lower-cased path without its extension (names compared ignoring case).
std::string Stem(const std::string& path) {
  std::string s = logfile::ReplaceExtension(path, "");
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The atom stream a database takes back after a save: a chained stream whose first, read-only
// segment is the window on the file just written.
bool ChainOver(IStream* window, ComPtr<IStream>* out) {
  ComPtr<IChainedStream> chain;
  if (!CreateChainedStream(&chain) || chain->Append(kChainedSegmentReadOnly, window) != S_OK) return false;
  *out = ComPtr<IStream>(chain.Get());
  return true;
}

}  // namespace

CPelmorDocCore::CPelmorDocCore(DocUi* ui) : ui_(ui), sink_(std::make_unique<Sink>(this)) {}

CPelmorDocCore::~CPelmorDocCore() { DeleteContents(); }

void CPelmorDocCore::SetLogFileExtension(const std::string& ext) { g_logExtension = ext; }
const std::string& CPelmorDocCore::LogFileExtension() { return g_logExtension; }

bool CPelmorDocCore::CheckTempFolder() {
  std::string probe;
  if (MakeTempFileName(&probe, "kvt")) {
    ::unlink(probe.c_str());
    return true;
  }
  ShowTempFolderUnusable(errno);
  return false;
}

void CPelmorDocCore::ShowTempFolderUnusable(int error) {
  std::string folder;
  GetCaptureTempFolder(&folder);
  ui_->Ask(kIdsTempFolderUnusable,
           FormatResourceString(kIdsTempFolderUnusable, folder.c_str(), ReasonOf(error).c_str()), DocQuestion::OkError);
}

bool CPelmorDocCore::CreateWorkingDatabaseOrSay(IStream* atoms) {
  // The log itself was read: a failure here is the temp folder's (a full disk, most often), and
  // the message says so instead of calling the log damaged.
  errno = 0;
  if (CreateDatabaseInTempStorage(atoms)) return true;
  ShowTempFolderUnusable(errno ? errno : EIO);
  return false;
}

bool CPelmorDocCore::AttachDatabase() {
  if (db_->QueryInterface(UsbDB::IPacketStreamRecipient::iid, recipient_.PutVoid()) != S_OK) return false;
  pasteStartsInput_ = true;
  return db_->AdviseSink(0xFFFFFFFFu, sink_.get()) == S_OK;
}

bool CPelmorDocCore::CreateDatabaseInTempStorage(IStream* atoms) {
  ComPtr<UsbDB::IUsbDataBase> db;
  if (CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, UsbDB::IUsbDataBase::iid, db.PutVoid()) != S_OK)
    return false;
  std::string working;
  if (!MakeTempFileName(&working, "kvd")) return false;
  ComPtr<IStorage> root;
  if (pelmor::storage::CreateDocfile(working.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &root) !=
      S_OK) {
    ::unlink(working.c_str());
    return false;
  }
  ComPtr<IStream> records(atoms);
  if (!records) {
    std::string scratch;
    if (!MakeTempFileName(&scratch, "kvs") || !OpenFileStream(scratch.c_str(), false, true, &records)) {
      if (!scratch.empty()) ::unlink(scratch.c_str());
      root.Reset();
      ::unlink(working.c_str());
      return false;
    }
  }
  if (db->Open(records.Get(), root.Get(), nullptr) != S_OK) {
    root.Reset();
    ::unlink(working.c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(dbChangeLock_);
    db_ = db;
  }
  workingPath_ = working;
  return true;
}

bool CPelmorDocCore::OnNewDocument() {
  DeleteContents();
  if (!CheckTempFolder()) return false;
  meta_ = logfile::LogMeta{};
  kind_ = kDocNew;
  dataChanged_ = 0;
  if (!CreateDatabaseInTempStorage(nullptr)) return false;
  keepWorkingFile_ = false;
  if (!CreateMarkingList(db_.Get(), &meta_.marks) || !AttachDatabase()) {
    DeleteContents();
    return false;
  }
  return true;
}

bool CPelmorDocCore::CacheCoversRecords(UsbDB::IUsbDataBase* db, IStream* atoms, const cacheseal::RecordTie& tie) {
  ULONGLONG indexed = 0, length = 0;
  std::uint64_t size = 0;
  if (FAILED(db->GetIndexProgress(&indexed, &length)) || GetStreamSize(atoms, &size) != S_OK || length > size)
    return false;
  // The cache indexes as many record bytes as its check was made over. Whether they are the same
  // bytes is found where they are read (each atom block against the digest of its index entry)
  // and by the check of the records behind the open.
  if (length != tie.length) return false;
  if (length == size) return true;
  // Only a record cut short at the end of the data (which the database trims and never holds)
  // may lie beyond what the cache holds: a whole record there is data the cache never saw.
  std::uint8_t head[2] = {};
  ULONG got = 0;
  if (atoms->Seek(StreamOffset(length), STREAM_SEEK_SET, nullptr) != S_OK || FAILED(atoms->Read(head, 2, &got)))
    return false;
  std::uint32_t atom = 0, header = 0;
  UsbDB::ParseAtomHeader(head, got, &atom, &header);
  return atom == 0 || atom > size - length;
}

bool CPelmorDocCore::OpenCache(const std::string& cachePath, IStream* atoms) {
  ComPtr<IStorage> cache;
  if (pelmor::storage::OpenDocfile(cachePath.c_str(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &cache) != S_OK)
    return false;
  // Taken only as its last close left it: damage anywhere in it, or a cache without its check,
  // sets it aside.
  cacheseal::RecordTie tie;
  if (cacheseal::Verify(cache.Get(), &tie) != S_OK) return false;
  ComPtr<UsbDB::IUsbDataBase> db;
  if (CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, UsbDB::IUsbDataBase::iid, db.PutVoid()) != S_OK)
    return false;
  if (db->Open(atoms, cache.Get(), &meta_.key) != S_OK) return false;
  if (!CacheCoversRecords(db.Get(), atoms, tie)) {
    db->Close();
    return false;
  }
  db_ = db;
  workingPath_ = cachePath;
  cacheTie_ = tie;
  return true;
}

bool CPelmorDocCore::SealCache(const std::string& cachePath, std::uint64_t covered) {
  ComPtr<IStream> log;
  cacheseal::RecordTie tie;
  if (!logfile::OpenForReading(logFilePath_, &log) ||
      FAILED(cacheseal::TieOf(log.Get(), meta_.dataOffset, covered, &tie)))
    return false;
  log.Reset();
  ComPtr<IStorage> cache;
  return pelmor::storage::OpenDocfile(cachePath.c_str(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &cache) == S_OK &&
         cacheseal::Seal(cache.Get(), tie) == S_OK;
}

bool CPelmorDocCore::OpenLog(const std::string& path) {
  DeleteContents();
  if (!CheckTempFolder()) return false;
  logfile::ReadResult read;
  bool shown = false;
  const logfile::Notice notice = [this](UINT id, const std::string& text) {
    ui_->Ask(id, text, DocQuestion::Ok);
  };
  if (!logfile::ReadLogFile(path, &read, notice, &shown)) {
    if (!shown)
      ui_->Ask(logfile::kIdsCannotOpen, logfile::CannotOpenText(path),
               DocQuestion::OkError);
    return false;
  }
  meta_ = std::move(read.meta);
  recordsCutShort_ = read.cutShort;
  kind_ = kDocFromFile;
  dataChanged_ = 0;
  logFilePath_ = path;
  holdsLogFile_ = true;
  std::uint64_t recordBytes = 0;
  if (GetStreamSize(read.atoms.Get(), &recordBytes) == S_OK && logfile::OpenForReading(path, &recordsProbe_))
    recordBytes_ = recordBytes;

  // The cache is used when its key matches; anything else about it (missing, unreadable,
  // damaged, another log's, read-only) sets it aside and the database is rebuilt.
  const std::string cachePath = logfile::ReplaceExtension(path, kCacheExtension);
  const bool cacheUsable = !SameFile(cachePath, path);
  const bool fromCache = cacheUsable && OpenCache(cachePath, read.atoms.Get());
  if (!fromCache && !CreateWorkingDatabaseOrSay(read.atoms.Get())) {
    DeleteContents();
    return false;
  }
  keepWorkingFile_ = true;
  ComPtr<IMarkingList> marks;
  if (!CreateMarkingList(db_.Get(), &marks) || !AttachDatabase()) {
    DeleteContents();
    return false;
  }
  // The marks read from the file move to a list that knows the database.
  for (ULONG i = 0; meta_.marks && i < kMarkCount; ++i) {
    ULONG key = 0;
    ComPtr<IStringEx> text;
    if (meta_.marks->GetMark(i, &key, &text) == S_OK) marks->SetMark(i, key, text.Get());
  }
  meta_.marks = marks;
  watchRecordsEnd_ = recordsProbe_ != nullptr;
  CheckRecordsEndNow();
  if (fromCache) StartRecordCheck();
  return true;
}

void CPelmorDocCore::StartRecordCheck() {
  StopRecordCheck();
  recordCheckStop_ = false;
  ComPtr<UsbDB::IUsbDataBase> db = db_;
  recordCheck_ = std::thread([this, db, path = logFilePath_, offset = meta_.dataOffset, tie = cacheTie_] {
    // It starts once the open has shown its first rows (the blocks it reads pass through the
    // lists' block caches). The sampled records the cache's check was made over come first (a
    // log that is another one is told without reading it all), then each atom block is read
    // once, in order: a block that does not match its index entry tells the document through
    // the database's failure notice.
    {
      std::unique_lock<std::mutex> hold(recordCheckLock_);
      if (recordCheckWake_.wait_for(hold, kRecordCheckDelay, [this] { return recordCheckStop_; })) return;
    }
    ComPtr<IStream> log;
    cacheseal::RecordTie now;
    if (logfile::OpenForReading(path, &log) && SUCCEEDED(cacheseal::TieOf(log.Get(), offset, tie.length, &now)) &&
        now != tie) {
      OnDatabaseFailure(kUsbFailureMismatch);
      return;
    }
    log.Reset();
    ULONG count = 0;
    if (db->GetAtomCount(&count) != S_OK) return;
    for (ULONG i = 0; i < count; i += UsbDB::kAtomsPerBlock) {
      {
        std::lock_guard<std::mutex> hold(recordCheckLock_);
        if (recordCheckStop_) return;
      }
      ComPtr<UsbDB::IUsbAtom> atom;
      if (db->GetAtom(i, &atom) != S_OK) return;
    }
  });
}

void CPelmorDocCore::StopRecordCheck() {
  {
    std::lock_guard<std::mutex> hold(recordCheckLock_);
    recordCheckStop_ = true;
  }
  recordCheckWake_.notify_all();
  if (recordCheck_.joinable()) recordCheck_.join();
}

bool CPelmorDocCore::ReadRecordsProgress(UsbDB::IUsbDataBase* db, RecordsProgress* progress) {
  ULONGLONG length = 0;
  return db && SUCCEEDED(db->GetIndexProgress(&progress->indexed, &length)) &&
         SUCCEEDED(db->GetPacketCount(&progress->packets));
}

void CPelmorDocCore::CheckRecordsEndNow() {
  if (!db_) return;
  RecordsProgress progress;
  db_->SuspendJob(TRUE);
  const bool read = ReadRecordsProgress(db_.Get(), &progress);
  db_->SuspendJob(FALSE);
  if (read) ui_->RunOnUiThread([this, progress] { CheckRecordsEnd(progress); });
}

void CPelmorDocCore::CheckRecordsEnd(const RecordsProgress& progress) {
  if (!watchRecordsEnd_ || !db_ || CaptureAttached()) return;
  const ULONGLONG indexed = progress.indexed;
  if (indexed < recordBytes_) {
    // Indexing stands before the end of the log's records: at a record that runs past their end
    // (or, once the database has cut it, at the new end) the rest cannot be read as records. The
    // record is read from the file itself: a database that has not yet taken the bytes beyond
    // where it stands (one made again from the log, say) is not at a damaged record.
    std::uint8_t head[2] = {};
    ULONG got = 0;
    {
      std::lock_guard<std::mutex> hold(probeLock_);
      if (recordsProbe_->Seek(StreamOffset(meta_.dataOffset + indexed), STREAM_SEEK_SET, nullptr) != S_OK ||
          FAILED(recordsProbe_->Read(head, 2, &got)))
        return;
    }
    std::uint32_t atom = 0, header = 0;
    if (got) UsbDB::ParseAtomHeader(head, got, &atom, &header);  // atom stays 0 without a whole header
    if (atom != 0 && atom <= recordBytes_ - indexed) return;
    // The record the capture stopped in, which the writer of the log knew as its end.
    if (!recordsCutShort_ && indexed == meta_.cutRecordAt) {
      watchRecordsEnd_ = false;
      return;
    }
  } else if (!recordsCutShort_) {
    return;  // every record read
  }
  // Records unreadable before their end, or a file shorter than its head says: every record
  // before the damage is indexed, and so are its packets made.
  if (!watchRecordsEnd_.exchange(false)) return;
  ui_->Ask(kIdsLogDamagedAfter,
           FormatResourceString(kIdsLogDamagedAfter, static_cast<unsigned>(progress.packets)), DocQuestion::Ok);
}

std::string CommentPrefix(std::string_view text) {
  std::size_t n = std::min(text.size(), kMaxCommentLength);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

void CPelmorDocCore::SetCommentText(const std::string& text) {
  meta_.comment = CommentPrefix(text);
  modified_ = true;
  dataChanged_ |= 2;
}

std::string CPelmorDocCore::ComposeTitle() const {
  if (meta_.comment.empty()) return baseTitle_;
  std::string cut;
  std::size_t i = 0;
  const std::string& c = meta_.comment;
  while (i < c.size() && cut.size() <= 60) {
    const unsigned char b = static_cast<unsigned char>(c[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    len = std::min(len, c.size() - i);
    if (b < 32)
      cut += ' ';
    else
      cut.append(c, i, len);
    i += len;
  }
  return baseTitle_ + " : (" + cut + ")";
}

void CPelmorDocCore::OnDatabaseEvent(DWORD code, DWORD value) {
  switch (code) {
    case 0:
      // New data: the view's own job picks it up. The first data of a capture marks the log
      // changed, on the document's thread.
      if (firstDataPending_.exchange(false))
        ui_->RunOnUiThread([this] {
          dataChanged_ |= 1;
          modified_ = true;
          ui_->FirstData();
        });
      // A log read from its file: whether indexing stopped short of the end of its records. Events
      // come on the job thread between the databases' steps.
      if (watchRecordsEnd_) {
        ComPtr<UsbDB::IUsbDataBase> db;
        {
          std::lock_guard<std::mutex> hold(dbChangeLock_);
          db = db_;
        }
        if (RecordsProgress progress; ReadRecordsProgress(db.Get(), &progress))
          ui_->RunOnUiThread([this, progress] { CheckRecordsEnd(progress); });
      }
      break;
    case 1:
      ui_->PostNotification(kNotifySizeLimit);
      break;
    case 2:
      ui_->PostNotification(kNotifyDataError);
      break;
    case 100:
      reportedItemCount_ = value;
      ui_->PostNotification(kNotifyItemCount);
      break;
    default:
      PELMOR_REPORT_INTERNAL_ERROR();
  }
}

void CPelmorDocCore::OnDatabaseFailure(HRESULT code) {
  if (code == kUsbFailureMismatch) {
    // Every list that meets the mismatch says so; the index is made again once.
    if (!indexMismatch_.exchange(true)) ui_->PostNotification(kNotifyIndexMismatch);
    return;
  }
  ui_->PostNotification(code == pelmor::sdk::kUsbFailureCode ? kNotifyStorageFailure : kNotifyDataError);
}

bool CPelmorDocCore::RebuildFromLog() {
  const std::string cachePath =
      logFilePath_.empty() ? std::string() : logfile::ReplaceExtension(logFilePath_, kCacheExtension);
  // Only a database taken from the cache beside its log is made again from the log.
  if (!db_ || cachePath.empty() || workingPath_ != cachePath || !holdsLogFile_ || CaptureAttached()) return false;
  logfile::ReadResult read;
  bool shown = false;
  if (!logfile::ReadLogFile(logFilePath_, &read, [](UINT, const std::string&) {}, &shown)) return false;
  StopRecordCheck();
  ui_->UpdateAllViews(kHintLiveOff);
  ui_->UpdateAllViews(kHintSuspend);
  recipient_.Reset();
  db_->UnadviseSink(sink_.get());
  ComPtr<UsbDB::IUsbDataBase> old;
  {
    std::lock_guard<std::mutex> hold(dbChangeLock_);  // an event of the old one may be under way
    old = std::move(db_);
  }
  const std::string oldPath = std::exchange(workingPath_, std::string());
  const ComPtr<IMarkingList> oldMarks = meta_.marks;
  ComPtr<IMarkingList> marks;
  const bool ok =
      CreateDatabaseInTempStorage(read.atoms.Get()) && CreateMarkingList(db_.Get(), &marks) && AttachDatabase();
  if (ok) {
    for (ULONG i = 0; oldMarks && i < kMarkCount; ++i) {
      ULONG key = 0;
      ComPtr<IStringEx> text;
      if (oldMarks->GetMark(i, &key, &text) == S_OK) marks->SetMark(i, key, text.Get());
    }
    meta_.marks = marks;
    // The views build their rows on the new database and let go of the old one, which goes
    // with the cache it works in: a new cache is written from the new database at the close.
    // Undo points are snapshots of the old database.
    ui_->UpdateAllViews(kHintNewDatabase);
    keepWorkingFile_ = true;
    undo_.clear();
    old->Close();
    old.Reset();
    ::unlink(oldPath.c_str());
    watchRecordsEnd_ = recordsProbe_ != nullptr;
    CheckRecordsEndNow();
  } else {
    // Nothing could be made: the document keeps the old database, failed as it is.
    recipient_.Reset();
    if (db_) db_->Close();
    if (!workingPath_.empty()) ::unlink(workingPath_.c_str());
    {
      std::lock_guard<std::mutex> hold(dbChangeLock_);
      db_ = std::move(old);
    }
    workingPath_ = oldPath;
    AttachDatabase();
  }
  ui_->UpdateAllViews(kHintResume);
  ui_->UpdateAllViews(kHintLiveOn);
  indexMismatch_.store(false);
  return ok;
}

void CPelmorDocCore::OnDocNotification(int code) {
  switch (code) {
    case kNotifyRestoreFrames:
    case kNotifyMinimiseFrames:
      ui_->ShowFrames(code == kNotifyRestoreFrames);
      break;
    case kNotifyItemCount:
      ui_->UpdateAllViews(kHintItemCount);
      break;
    case kNotifySizeLimit:
      // Only a capture that is still attached is stopped and reported; a late notification for
      // a document whose capture already ended says nothing.
      if (CaptureAttached() && ui_->StopCapture())
        ui_->Ask(kIdsSizeLimit,
                 FormatResourceString(kIdsSizeLimit, static_cast<int>(ui_->CaptureSizeLimitMB())),
                 DocQuestion::Ok);
      break;
    case kNotifyIndexMismatch:
      if (RebuildFromLog()) {
        ui_->Ask(kIdsIndexMismatch, pelmor::ui::LoadResourceString(kIdsIndexMismatch), DocQuestion::Ok);
        break;
      }
      [[fallthrough]];
    case kNotifyStorageFailure:
    case kNotifyDataError:
      keepWorkingFile_ = false;
      if (CaptureAttached()) ui_->StopCapture();
      ui_->UpdateAllViews(kHintRefresh);
      ui_->Ask(code == kNotifyStorageFailure ? kIdsStorageFull : kIdsDataError,
               pelmor::ui::LoadResourceString(code == kNotifyStorageFailure ? kIdsStorageFull : kIdsDataError),
               DocQuestion::Ok);
      break;
    default:
      PELMOR_REPORT_INTERNAL_ERROR();
      break;
  }
}

// ---- saving ----

void CPelmorDocCore::ShowSaveFailure(const std::string& path, int error, bool cancelled) {
  if (cancelled)
    ui_->Ask(kIdsSaveCancelled, pelmor::ui::LoadResourceString(kIdsSaveCancelled), DocQuestion::Ok);
  else
    ui_->Ask(kIdsSaveFailed,
             FormatResourceString(kIdsSaveFailed, path.c_str(),
                                  error == kWorkingStorageFull
                                      ? FormatResourceString(kIdsWorkingStorageFull, WorkingFolder().c_str()).c_str()
                                      : ReasonOf(error).c_str()),
             DocQuestion::Ok);
}

std::string CPelmorDocCore::WorkingFolder() const {
  if (!workingPath_.empty()) return logfile::FolderOf(workingPath_);
  std::string folder;
  GetCaptureTempFolder(&folder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool CPelmorDocCore::Save(const std::string& path) {
  if (!db_) return false;
  bool proceed = true;
  if (!PrepareSave(&proceed, false) || !proceed) return false;
  const bool converted = kind_ == kDocConverted || kind_ == kDocConvertedSaving;
  if (converted) {
    dataChanged_ |= 7;
    kind_ = kDocConvertedSaving;
  }
  db_->SuspendJob(TRUE);
  ComPtr<IUsbDBSnapshot> snapshot;
  HRESULT hr = db_->Flush();
  if (hr == S_OK) hr = db_->CreateSnapshot(&snapshot);
  if (hr != S_OK) {
    db_->SuspendJob(FALSE);
    ShowSaveFailure(path, hr == STG_E_MEDIUMFULL ? kWorkingStorageFull : hr == E_OUTOFMEMORY ? ENOMEM : EIO, false);
    return false;
  }
  ui_->UpdateAllViews(kHintLiveOff);
  bool cancelled = false;
  bool ok = SaveLogFile(path, &cancelled);
  if (ok) {
    HRESULT restored = db_->SetKey(&meta_.key);
    if (restored == S_OK) restored = db_->RestoreSnapshot(snapshot.Get());
    ok = restored == S_OK;
    if (restored == STG_E_MEDIUMFULL) lastSaveError_ = kWorkingStorageFull;
  }
  ui_->UpdateAllViews(kHintLiveOn);
  db_->SuspendJob(FALSE);
  if (!ok) {
    if (converted) kind_ = kDocConverted;
    if (!cancelled && lastSaveError_ == 0) lastSaveError_ = EIO;
    ShowSaveFailure(path, lastSaveError_, cancelled);
    return false;
  }
  dataChanged_ &= ~3u;
  kind_ = kDocFromFile;
  keepWorkingFile_ = true;
  modified_ = false;
  holdsLogFile_ = true;
  MarkUndoEntriesModified();
  return true;
}

bool CPelmorDocCore::MoveWorkingStorageTo(const std::string& cachePath) {
  // A cache already there is not this database's (else it would work in it): it is replaced, not
  // written into, so that one left read-only or by another user does not stand in the way.
  struct stat st {};
  if (::lstat(cachePath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(cachePath.c_str());
  ComPtr<IStorage> fresh;
  if (pelmor::storage::CreateDocfile(cachePath.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &fresh) !=
      S_OK)
    return false;
  ComPtr<IStorage> root;
  if (db_->GetStorage(&root) != S_OK || root->CopyTo(0, nullptr, nullptr, fresh.Get()) != S_OK ||
      db_->SwitchStorage(fresh.Get()) != S_OK) {
    fresh.Reset();
    ::unlink(cachePath.c_str());
    return false;
  }
  // A temp working file is no longer needed; the cache beside the previous log stays.
  if (logFilePath_.empty() || workingPath_ != logfile::ReplaceExtension(logFilePath_, kCacheExtension))
    ::unlink(workingPath_.c_str());
  workingPath_ = cachePath;
  return true;
}

bool CPelmorDocCore::SaveLogFile(const std::string& path, bool* cancelled) {
  *cancelled = false;
  lastSaveError_ = 0;
  // Only the head is rewritten when the records are the file's own: not after records were added,
  // nor after an undo took back records the file holds (a head over them would no longer match).
  const bool samePlace =
      kind_ == kDocFromFile && holdsLogFile_ && SameFile(logFilePath_, path) && !(dataChanged_ & 1);
  const std::string cachePath = logfile::ReplaceExtension(path, kCacheExtension);
  if (cachePath == path) {
    lastSaveError_ = EINVAL;
    return false;
  }
  bool moved = false;
  int cacheError = 0;
  if (kind_ != kDocNew && Stem(path) != Stem(workingPath_)) {
    // The log is saved without the cache when it cannot be put beside it; the working storage
    // stays where it is and the next open of the log makes the cache again.
    errno = 0;
    moved = MoveWorkingStorageTo(cachePath);
    if (!moved) cacheError = errno ? errno : EIO;
  }
  // A record the capture stopped in stays in the log as its end, and the head says so: it lies
  // behind the records indexed (the job is held).
  ULONGLONG indexed = 0, length = 0;
  const bool indexKnown = SUCCEEDED(db_->GetIndexProgress(&indexed, &length));
  ComPtr<IStream> atoms;
  if (db_->DetachDataStream(&atoms) != S_OK) return false;
  std::uint64_t size = 0;
  const bool sizeKnown = GetStreamSize(atoms.Get(), &size) == S_OK;
  meta_.cutRecordAt = indexKnown && sizeKnown
                          ? UsbDB::FindCutAtom(atoms.Get(), std::min<std::uint64_t>(indexed, size), size)
                          : logfile::kNoCutRecord;
  // The head alone fits the file only over the record bytes the file holds: the database drops a
  // record cut short at the end once it has read up to it.
  struct stat file {};
  const bool sameRecords = sizeKnown && ::stat(logFilePath_.c_str(), &file) == 0 &&
                           static_cast<std::uint64_t>(file.st_size) == meta_.dataOffset + size;
  const bool inPlace = samePlace && sameRecords && logfile::HeadFits(meta_, meta_.dataOffset);
  ComPtr<IStream> fresh;
  ComPtr<IStream>* freshOut = std::addressof(fresh);
  const bool ok = inPlace ? RewriteHead(atoms.Get(), freshOut) : WriteNewLogFile(path, atoms.Get(), freshOut, cancelled);
  // The database always gets a stream back: the re-read file, or its old one.
  if (db_->AttachDataStream(ok ? fresh.Get() : atoms.Get()) != S_OK) return false;
  if (ok) {
    logFilePath_ = path;
    if (cacheError)
      ui_->Ask(kIdsCacheNotWritten,
               FormatResourceString(kIdsCacheNotWritten, cachePath.c_str(), ReasonOf(cacheError).c_str()),
               DocQuestion::Ok);
  } else if (moved) {
    // No log came of it: nothing is left beside the target, the working storage goes back to
    // the temp folder (where it stays when that cannot be done, and goes when the log closes).
    std::string working;
    if (MakeTempFileName(&working, "kvd") && !MoveWorkingStorageTo(working)) ::unlink(working.c_str());
  }
  return ok;
}

bool CPelmorDocCore::WriteNewLogFile(const std::string& path, IStream* atoms, ComPtr<IStream>* fresh,
                                     bool* cancelled) {
  const GUID key = logfile::NewKey();
  std::vector<std::uint8_t> head;
  if (logfile::BuildLogHead(atoms, logfile::kNewHeadSize, meta_, key, &head) != S_OK) return false;
  logfile::SaveCallbacks callbacks;
  // The question names the file being written, so the user knows which medium to free.
  callbacks.askRetryDiskFull = [this, &path] {
    return ui_->Ask(kIdsDiskFull, pelmor::ui::LoadResourceString(kIdsDiskFull) + "\n" + path,
                    DocQuestion::RetryCancel) == DocAnswer::Retry;
  };
  callbacks.progress = [this](std::uint64_t copied, std::uint64_t total) { return ui_->SaveProgress(copied, total); };
  ui_->BeginSaveProgress();
  const logfile::SaveOutcome out = logfile::WriteLogFileReplacing(head, atoms, path, callbacks);
  ui_->EndSaveProgress();
  if (out.result != logfile::SaveResult::Saved) {
    *cancelled = out.result == logfile::SaveResult::Cancelled;
    lastSaveError_ = out.error;
    return false;
  }
  logfile::ReadResult read;
  if (!logfile::ReadCurrentLogFile(path, &read, {})) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  meta_.key = read.meta.key;
  meta_.dataOffset = read.meta.dataOffset;
  return ChainOver(read.atoms.Get(), fresh);
}

bool CPelmorDocCore::RewriteHead(IStream* atoms, ComPtr<IStream>* fresh) {
  const GUID key = logfile::NewKey();
  std::vector<std::uint8_t> head;
  if (logfile::BuildLogHead(atoms, meta_.dataOffset, meta_, key, &head) != S_OK) return false;
  int error = 0;
  if (!logfile::RewriteHeadInPlace(logFilePath_, head, &error)) {
    lastSaveError_ = error;
    return false;
  }
  logfile::ReadResult read;
  if (!logfile::ReadCurrentLogFile(logFilePath_, &read, {})) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  meta_.key = read.meta.key;
  return ChainOver(read.atoms.Get(), fresh);
}

bool CPelmorDocCore::SaveCacheBeside(const std::string& cachePath) {
  db_->SuspendJob(TRUE);
  ComPtr<IUsbDBSnapshot> snapshot;
  const bool ok = db_->CreateSnapshot(&snapshot) == S_OK && db_->SetKey(&meta_.key) == S_OK &&
                  db_->RestoreSnapshot(snapshot.Get()) == S_OK;
  db_->SuspendJob(FALSE);
  if (!ok) return false;
  recipient_.Reset();
  const bool closed = db_->Close() == S_OK;
  db_.Reset();
  if (!closed) return false;
  if (workingPath_ != cachePath) {
    // The working file (private while it was one) becomes the cache the user keeps beside the log;
    // from a temp folder on another file system it is copied into the log's folder and renamed
    // there.
    if (pelmor::win::MoveFileReplacing(workingPath_.c_str(), cachePath.c_str()) != 0) return false;
    ::chmod(cachePath.c_str(), pelmor::win::NewUserFileMode());
  }
  workingPath_ = cachePath;
  return true;
}

std::vector<BYTE> CPelmorDocCore::KeptRowsStamp(const ViewFilterSettings& filter) const {
  ULONGLONG indexed = 0, length = 0;
  if (!db_ || kind_ != kDocFromFile || logFilePath_.empty() || meta_.key == GUID{} || modified_ || !holdsLogFile_ ||
      !keepWorkingFile_ || CaptureAttached() || db_->GetIndexProgress(&indexed, &length) != S_FALSE)
    return {};
  std::vector<BYTE> stamp(sizeof meta_.key + sizeof length + sizeof filter);
  std::memcpy(stamp.data(), &meta_.key, sizeof meta_.key);
  std::memcpy(stamp.data() + sizeof meta_.key, &length, sizeof length);
  std::memcpy(stamp.data() + sizeof meta_.key + sizeof length, &filter, sizeof filter);
  return stamp;
}

void CPelmorDocCore::DeleteContents() {
  StopRecordCheck();
  // A mismatch told but not yet handled: the cache does not match its log and is not kept.
  if (indexMismatch_.exchange(false)) keepWorkingFile_ = false;
  undo_.clear();
  ReleaseConverter();
  // The working storage becomes (or stays) the cache beside the log only while the database holds
  // what the log file holds; a database changed since (the changes discarded) is dropped, even
  // when it works in the cache itself.
  if (db_ && !holdsLogFile_) keepWorkingFile_ = false;
  const std::string cachePath =
      logFilePath_.empty() ? std::string() : logfile::ReplaceExtension(logFilePath_, kCacheExtension);
  // The record bytes the cache indexes, as the database has them before it closes.
  ULONGLONG indexed = 0, covered = 0;
  const bool sealable = db_ && !cachePath.empty() && SUCCEEDED(db_->GetIndexProgress(&indexed, &covered));
  if (db_ && !cachePath.empty() && keepWorkingFile_ && (db_->HasReceivedData() || workingPath_ != cachePath)) {
    if (SameFile(cachePath, logFilePath_) || !SaveCacheBeside(cachePath)) keepWorkingFile_ = false;
  }
  recipient_.Reset();
  if (db_) {
    db_->UnadviseSink(sink_.get());
    if (db_->Close() != S_OK) keepWorkingFile_ = false;
    db_.Reset();
  }
  // The cache gets its check once the database has written its last bytes into it; a cache that
  // cannot get one would never be taken and goes.
  if (keepWorkingFile_ && !workingPath_.empty() && workingPath_ == cachePath &&
      !(sealable && SealCache(cachePath, covered)))
    keepWorkingFile_ = false;
  meta_.marks.Reset();
  if (!keepWorkingFile_ && !workingPath_.empty() && ::unlink(workingPath_.c_str()) != 0 && errno != ENOENT)
    tempFilesToDelete_.push_back(workingPath_);
  workingPath_.clear();
  keepWorkingFile_ = false;
  holdsLogFile_ = false;
  watchRecordsEnd_ = false;
  recordsCutShort_ = false;
  recordsProbe_.Reset();
  recordBytes_ = 0;
  for (const std::string& f : tempFilesToDelete_) ::unlink(f.c_str());
  tempFilesToDelete_.clear();
}

// ---- undo points and pasted records ----

bool CPelmorDocCore::SaveUndoPoint(bool appended) {
  if (!db_) return false;
  ui_->UpdateAllViews(kHintLiveOff);
  ui_->UpdateAllViews(kHintSuspend);
  bool ok = db_->SuspendJob(TRUE) == S_OK;
  auto point = std::make_unique<PelmorUndoInfo>();
  if (ok) {
    ok = db_->Flush() == S_OK && db_->CreateSnapshot(&point->snapshot) == S_OK;
    point->appended = appended;
    point->modified = modified_;
    point->holdsLogFile = holdsLogFile_;
    point->dataChanged = dataChanged_;
    ui_->UpdateViewsUndo(kHintUndoPoint, &point->viewPart);
    ok = ok && point->viewPart.agree;
    db_->SuspendJob(FALSE);
  }
  ui_->UpdateAllViews(kHintResume);
  ui_->UpdateAllViews(kHintLiveOn);
  if (ok) undo_.push_back(std::move(point));
  pasteStartsInput_ = true;
  return ok;
}

bool CPelmorDocCore::CanUndo() const { return !CaptureAttached() && !undo_.empty() && db_; }

bool CPelmorDocCore::Undo() {
  if (!CanUndo()) return false;
  PelmorUndoInfo& point = *undo_.back();
  if (point.appended && ui_->Ask(kIdsUndoAppended, pelmor::ui::LoadResourceString(kIdsUndoAppended),
                                 DocQuestion::YesNo) != DocAnswer::Yes)
    return true;
  ui_->UpdateAllViews(kHintLiveOff);
  ui_->UpdateAllViews(kHintSuspend);
  bool ok = db_->SuspendJob(TRUE) == S_OK;
  if (ok) {
    ui_->UpdateViewsUndo(kHintUndo, &point.viewPart);
    db_->Flush();
    holdsLogFile_ = false;  // a failed restore leaves the database at no known state
    ok = db_->RestoreSnapshot(point.snapshot.Get()) == S_OK;
    if (ok) {
      modified_ = point.modified;
      holdsLogFile_ = point.holdsLogFile;
      dataChanged_ = point.dataChanged;
      ULONG items = 0;
      db_->GetItemCount(&items);
      for (ULONG i = 0; meta_.marks && i < kMarkCount; ++i) {
        ULONG key = 0;
        if (meta_.marks->GetMark(i, &key, nullptr) == S_OK && key >= items) meta_.marks->RemoveMark(i);
      }
    }
    db_->SuspendJob(FALSE);
  }
  ui_->UpdateAllViews(kHintResume);
  ui_->UpdateAllViews(kHintLiveOn);
  if (ok) undo_.pop_back();
  pasteStartsInput_ = true;
  return ok;
}

void CPelmorDocCore::MarkUndoEntriesModified() {
  // Undoing after a save leaves the document changed against the saved file.
  for (auto& p : undo_) {
    p->modified = true;
    p->holdsLogFile = false;
  }
}

std::size_t CPelmorDocCore::PasteRecords(const std::uint8_t* bytes, std::size_t length) {
  while (connected_) {
    if (ui_->Ask(kIdsPasteWhileCapturing, pelmor::ui::LoadResourceString(kIdsPasteWhileCapturing),
                 DocQuestion::RetryCancel) != DocAnswer::Retry)
      return 0;
  }
  if (!recipient_ || !bytes || length == 0 || length > 0xFFFFFFFFu) return 0;
  // Records from outside are taken only when they are whole atoms.
  for (std::size_t at = 0; at < length;) {
    std::uint32_t atom = 0, header = 0;
    if (!UsbDB::ParseAtomHeader(bytes + at, length - at, &atom, &header)) return 0;
    at += atom;
  }
  ComPtr<ITemporaryStreamManager> temps;
  ComPtr<IStream> stream;
  if (GetTempStreamManager(&temps) && temps->CreateTempStream(&stream)) {
    ULONG written = 0;
    if (stream->Write(bytes, static_cast<ULONG>(length), &written) != S_OK || written != length) stream.Reset();
  }
  if (!stream) {
    ui_->Ask(kIdsNoTempStream, pelmor::ui::LoadResourceString(kIdsNoTempStream), DocQuestion::Ok);
    return 0;
  }
  stream->Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr);
  // A paste is an input of its own: the record a capture or the opened log stopped inside is cut
  // rather than taken as the start of the first record pasted.
  if (pasteStartsInput_) {
    ComPtr<UsbDB::IUsbInputStart> start;
    if (db_->QueryInterface(UsbDB::IUsbInputStart::iid, start.PutVoid()) != S_OK || FAILED(start->StartInput()))
      return 0;
  }
  if (recipient_->PutStream(stream.Get()) != S_OK) return 0;
  pasteStartsInput_ = false;
  dataChanged_ |= 1;
  modified_ = true;
  holdsLogFile_ = false;
  return length;
}

bool CPelmorDocCore::FlushPendingStream() {
  if (!pending_) return true;
  holdsLogFile_ = false;  // records were handed on, whether or not all arrived
  if (!recipient_ || recipient_->PutStream(pending_.Get()) != S_OK) {
    pasteFailed_ = true;
    return false;
  }
  pending_.Reset();
  return true;
}

// ---- clearing and status ----

bool CPelmorDocCore::ClearLogData() {
  if (!db_) return false;
  ui_->UpdateAllViews(kHintLiveOff);
  ui_->UpdateAllViews(kHintSuspend);
  bool ok = db_->SuspendJob(TRUE) == S_OK;
  if (ok) {
    ok = ui_->ViewsAgreeToClear();
    if (ok) {
      holdsLogFile_ = false;
      ok = db_->Clear() == S_OK;
    }
    if (ok && meta_.marks) meta_.marks->RemoveAll();
    db_->SuspendJob(FALSE);
  }
  if (ok) {
    undo_.clear();
    modified_ = false;
    dataChanged_ = 0;
  }
  ui_->UpdateAllViews(kHintResume);
  ui_->UpdateAllViews(kHintLiveOn);
  return ok;
}

bool CPelmorDocCore::GetStatusText(std::string* text) {
  if (captureStatus_.isRunning && captureStatus_.isRunning()) {
    const std::uint32_t backlog = captureStatus_.backlog ? captureStatus_.backlog() : 0;
    if (backlogShown_ && backlog < 0x10000) backlogShown_ = false;
    if (!backlogShown_ && backlog >= 0x80000) backlogShown_ = true;
    if (backlogShown_) {
      // The device type is put in after formatting: it is never a format itself.
      std::string t = pelmor::ui::FormatText(captureStatus_.format.c_str(), static_cast<unsigned>(backlog));
      for (std::size_t at = t.find("%1"); at != std::string::npos; at = t.find("%1", at + captureStatus_.deviceType.size()))
        t.replace(at, 2, captureStatus_.deviceType);
      *text = t;
      return true;
    }
  }
  if (!db_) return false;
  ULONGLONG done = 0, total = 0;
  const HRESULT hr = db_->GetIndexProgress(&done, &total);
  if (FAILED(hr)) {
    *text = pelmor::ui::LoadResourceString(kIdsIndexFailure);
    return true;
  }
  if (hr == S_OK) {
    // A stopped capture can leave a record cut short at its end, which is never indexed: with
    // no capture attached, no conversion running and no progress for a while the log is
    // complete.
    const std::uint32_t now = pelmor::win::GetTickCount();
    if (done != indexStalledAt_ || indexStalledSince_ == 0) {
      indexStalledAt_ = done;
      indexStalledSince_ = now | 1;
    }
    const bool feeding = CaptureAttached() || (converter_ && !converter_->IsFinished());
    if (feeding || now - indexStalledSince_ < kIndexStallMs) {
      const int percent = total ? static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) : 0;
      *text = FormatResourceString(kIdsIndexProgress, percent);
      return true;
    }
  }
  return ui_->ViewStatusText(text);
}
