// The log document without its windows: the packet database with its working storage, the
// marking list and the log's meta data (comment, log-device name, key, kept records), opening
// and saving log files with the ".uvd" cache beside them, the title and the modified state. The
// wx document forwards to it; what the user must see or answer goes through DocUi.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "application/winapp/capture/LogController.h"
#include "application/winapp/logdoc/CacheSeal.h"
#include "application/winapp/logdoc/LogFile.h"
#include "application/winapp/logdoc/LogSave.h"
#include "application/winapp/logdoc/MarkingList.h"
#include "application/winapp/settings/TriggerSetting.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/ViewFilterSettings.h"
#include "platform/com/comptr.h"

// Answers of DocUi::Ask.
enum class DocAnswer { Ok, Yes, No, Retry, Cancel };
enum class DocQuestion { Ok, OkError, RetryCancel, YesNo, YesNoCancel };

// Hints sent to the views.
inline constexpr int kHintLiveOff = 4;
inline constexpr int kHintLiveOn = 5;
inline constexpr int kHintRefresh = 7;
inline constexpr int kHintNewDatabase = 1;  // the document's database was replaced

// Notification codes posted to the document's windows.
inline constexpr int kNotifyRestoreFrames = 2;
inline constexpr int kNotifyMinimiseFrames = 3;
inline constexpr int kNotifyItemCount = 8;
inline constexpr int kNotifySizeLimit = 10;
inline constexpr int kNotifyStorageFailure = 11;
inline constexpr int kNotifyDataError = 12;
inline constexpr int kNotifyIndexMismatch = 14;

class DocUi {
 public:
  virtual ~DocUi() = default;
  // A message box with string `id` already formatted into `text`.
  virtual DocAnswer Ask(UINT id, const std::string& text, DocQuestion question) = 0;
  virtual void UpdateAllViews(int hint) {}
  // The core changed the title (a capture segment's stamp).
  virtual void TitleChanged() {}
  // Shows a status text in the main window.
  virtual void ShowStatusText(const std::string& text) {}
  // The saving-progress window: opened, told the progress (false: the user cancelled), closed.
  virtual void BeginSaveProgress() {}
  virtual bool SaveProgress(std::uint64_t copied, std::uint64_t total) { return true; }
  virtual void EndSaveProgress() {}
  // A database notification for the windows (from the database's job thread).
  virtual void PostNotification(int code) {}
  // Undo hints 10 (take your part) and 11 (restore it) with the views' part of an undo point; a
  // view that cannot take its part clears `agree`.
  virtual void UpdateViewsUndo(int hint, struct ViewUndoPart* part) {}
  // Hint 12: a view may refuse that the log is cleared (false).
  virtual bool ViewsAgreeToClear() { return true; }
  // The first view's status text (asked when the database has nothing to report); false when
  // there is no view or it has none.
  virtual bool ViewStatusText(std::string* text) { return false; }
  // Runs `work` later on the UI thread (callable from any thread). The default runs it at once.
  virtual void RunOnUiThread(std::function<void()> work) { work(); }
  // The document's frames shown normally (true) or minimised (false).
  virtual void ShowFrames(bool restore) {}
  // Stops the capture that feeds the document through the application's log controller and
  // lets the application run one idle pass; false when there is no log controller.
  virtual bool StopCapture() { return false; }
  // A capture's first data arrived and marked the log changed (UI thread).
  virtual void FirstData() {}
  // The capture size limit the application applied, in megabytes.
  virtual std::uint32_t CaptureSizeLimitMB() { return 0; }
};

// The views' part of an undo point.
struct ViewUndoPart {
  bool agree = true;
  std::vector<ComPtr<IUnknown>> entries;
};

// One undo point: the database's state and the document's modified state and data-changed bits.
struct PelmorUndoInfo {
  ComPtr<IUsbDBSnapshot> snapshot;
  bool appended = false;  // taken before a capture appended data (else before a paste)
  bool modified = false;
  bool holdsLogFile = false;  // the database then held what the log file holds
  std::uint32_t dataChanged = 0;
  ViewUndoPart viewPart;
};

inline constexpr int kHintSuspend = 8;
inline constexpr int kHintResume = 9;
inline constexpr int kHintUndoPoint = 10;
inline constexpr int kHintUndo = 11;
inline constexpr int kHintClear = 12;
inline constexpr int kHintItemCount = 13;  // the views read ReportedItemCount()

// The running capture as the status text sees it.
struct CaptureStatusSource {
  std::function<bool()> isRunning;
  std::function<std::uint32_t()> backlog;  // bytes waiting in the unit
  std::string format;                      // with "%u" for the backlog and "%1" for the device type
  std::string deviceType;
};

// String ids of the document's messages.
inline constexpr UINT kIdsTempFolderUnusable = 62392;  // %s folder, %s reason
inline constexpr UINT kIdsWorkingStorageFull = 62941;  // %s folder: a save's reason
inline constexpr UINT kIdsSaveCancelled = 62326;
inline constexpr UINT kIdsSaveFailed = 62327;          // %s path, %s reason
inline constexpr UINT kIdsDiskFull = 62540;
inline constexpr UINT kIdsStorageFull = 62383;
inline constexpr UINT kIdsSizeLimit = 62378;  // %d megabytes
inline constexpr UINT kIdsStopCaptureFirst = 62208;
inline constexpr UINT kIdsDataError = 62368;
inline constexpr UINT kIdsUndoAppended = 62567;
inline constexpr UINT kIdsStillConverting = 62405;
inline constexpr UINT kIdsIndexProgress = 62526;  // %d percent
inline constexpr UINT kIdsIndexFailure = 62547;
inline constexpr UINT kIdsSaveConverted = 62451;
inline constexpr UINT kIdsConversionFailed = 62559;
inline constexpr UINT kIdsPasteWhileCapturing = 62780;
inline constexpr UINT kIdsNoTempStream = 62781;
inline constexpr UINT kIdsCacheNotWritten = 62953;  // %s cache path, %s reason
inline constexpr UINT kIdsLogDamagedAfter = 62954;  // %u packets readable
inline constexpr UINT kIdsIndexMismatch = 62958;

inline constexpr std::size_t kMaxCommentLength = 1024;
// The part of a text that a log keeps as its comment: at most kMaxCommentLength bytes, cut before
// a character that would not fit whole.
std::string CommentPrefix(std::string_view text);
// How long after an open from the cache the check of the log's records starts.
inline constexpr std::chrono::milliseconds kRecordCheckDelay{1500};
inline constexpr const char* kCacheExtension = ".uvd";

// Kinds of document.
inline constexpr int kDocNew = 0;        // a capture target
inline constexpr int kDocFromFile = 1;   // read from a log file, or saved
inline constexpr int kDocConverted = 2;  // converted from a foreign file, not saved
inline constexpr int kDocConvertedSaving = 3;

class CPelmorDocCore {
 public:
  explicit CPelmorDocCore(DocUi* ui);
  ~CPelmorDocCore();
  CPelmorDocCore(const CPelmorDocCore&) = delete;
  CPelmorDocCore& operator=(const CPelmorDocCore&) = delete;

  // A new, empty document over a scratch atom stream and a temp working storage.
  bool OnNewDocument();
  // Reads the log at `path`; the database comes from the cache beside it when the cache's key
  // matches, else it is rebuilt from the atoms in a temp working storage that becomes the cache
  // when the document closes. A file that cannot be read gives one message naming it.
  bool OpenLog(const std::string& path);
  // Writes the log to `path` (in place when only the head changed and it fits).
  bool Save(const std::string& path);
  // Releases everything; keeps or moves the working storage to the cache beside the log.
  void DeleteContents();

  // What the rows a view keeps beside the cache are made with: the log's key, the length of its
  // records and the view's display filter. Empty while they are not kept: not a log as its file
  // holds it (modified, attached to a capture, not indexed to the end, no cache kept).
  std::vector<BYTE> KeptRowsStamp(const ViewFilterSettings& filter) const;

  // Comment (at most 1024 characters), title.
  void SetCommentText(const std::string& text);
  const std::string& Comment() const { return meta_.comment; }
  void SetBaseTitle(const std::string& title) { baseTitle_ = title; }
  const std::string& BaseTitle() const { return baseTitle_; }
  std::string ComposeTitle() const;

  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified) { modified_ = modified; }
  // The database holds what the log file holds: true once a log is opened or saved, false from
  // every change of the database that is not saved (a capture connected, records pasted or
  // dropped, the log cleared, an undo to another state). Only then is the cache beside the log
  // written, whatever the modified flag says (closing without saving clears that flag).
  bool HoldsLogFile() const { return holdsLogFile_; }

  // The database's event sink (called on its job thread).
  void OnDatabaseEvent(DWORD code, DWORD value);
  void OnDatabaseFailure(HRESULT code);
  // Handles a posted notification on the UI thread (storage failure and data error messages).
  void OnDocNotification(int code);
  ULONG ReportedItemCount() const { return reportedItemCount_; }
  // Posts the restore (true) or minimise notification for the document's frames.
  void PostShowFrames(bool restore) { ui_->PostNotification(restore ? kNotifyRestoreFrames : kNotifyMinimiseFrames); }

  UsbDB::IUsbDataBase* Database() const { return db_.Get(); }
  UsbDB::IPacketStreamRecipient* Recipient() const { return recipient_.Get(); }
  IMarkingList* Marks() const { return meta_.marks.Get(); }
  const logfile::LogMeta& Meta() const { return meta_; }
  logfile::LogMeta& Meta() { return meta_; }
  const GUID& Key() const { return meta_.key; }
  int Kind() const { return kind_; }
  void SetKind(int kind) { kind_ = kind; }
  const std::string& LogFilePath() const { return logFilePath_; }
  const std::string& WorkingStoragePath() const { return workingPath_; }
  // The folder of the working storage (the temp folder before there is one).
  std::string WorkingFolder() const;
  bool KeepWorkingFile() const { return keepWorkingFile_; }
  void SetKeepWorkingFile(bool keep) { keepWorkingFile_ = keep; }
  std::uint32_t DataChanged() const { return dataChanged_; }
  void AddDataChanged(std::uint32_t bits) { dataChanged_ |= bits; }
  // The extension of log files (".plg"); set by the application from its document template.
  static void SetLogFileExtension(const std::string& ext);
  static const std::string& LogFileExtension();

  // Empties the document for a new capture; false when a view refused or the database failed.
  bool ClearLogData();
  // The status-bar text: the unit's backlog while a capture runs (shown from 512 KiB until it
  // falls below 64 KiB), else the database's progress, else the view's text.
  bool GetStatusText(std::string* text);
  void SetCaptureStatusSource(CaptureStatusSource source) { captureStatus_ = std::move(source); }
  bool BacklogShown() const { return backlogShown_; }

  // Opens a foreign capture file through the converter plug-in at `pluginPath` (a full path):
  // kind 2, the records arrive from the converter's thread. A refused file gives one message.
  bool OpenConverted(const std::string& path, const std::string& pluginPath);
  bool Converting() const { return static_cast<bool>(converter_); }
  bool ConversionFailed() const { return conversionFailed_; }
  // What a converted document asks before it is saved or closed: false stops the save or the
  // close; *proceed tells whether to save. The save question is asked only with `ask` (the save
  // and close commands ask it once, before the write that follows).
  bool PrepareSave(bool* proceed, bool ask);

  // Undo points and pasted records.
  bool SaveUndoPoint(bool appended);
  bool CanUndo() const;
  bool Undo();
  void MarkUndoEntriesModified();
  std::size_t UndoCount() const { return undo_.size(); }
  // Hands one chunk of whole raw records to the database; the bytes taken, 0 when refused. The
  // first chunk of a paste (the first after an undo point, an undo or a database attached) starts
  // behind the log's last whole record; the chunks after it go on behind the ones before.
  std::size_t PasteRecords(const std::uint8_t* bytes, std::size_t length);
  bool FlushPendingStream();
  void SetPendingStream(IStream* stream) { pending_ = stream; }
  bool PasteFailed() const { return pasteFailed_; }
  // A capture feeds the document (connect mode 1) or holds its controller.
  void SetCaptureConnected(bool connected) { connected_ = connected; }
  void SetControllerHandedOut(bool out) { controllerHandedOut_ = out; }
  bool CaptureAttached() const { return connected_ || controllerHandedOut_; }

  // ---- capture target ----
  // The document's capture controller part with a reference for the caller; the document counts
  // as capture-attached until the last reference is released.
  bool GetCaptureController(IDocControllerFromLC** out);
  // The log controller a failed scheduled connect stops.
  void SetLogController(ILogController* controller) { logController_ = controller; }
  ILogController* LogController() const { return logController_.Get(); }
  // 1 while a capture feeds the database, else 0.
  std::int32_t ConnectMode() const { return connectMode_; }
  bool FirstDataPending() const { return firstDataPending_.load(); }
  void SetFirstDataPending(bool pending) { firstDataPending_ = pending; }
  ITriggerSetting* CaptureTrigger() const { return captureTrigger_.Get(); }
  // The capture size limit in megabytes as the settings in force give it.
  static void SetCaptureSizeLimit(std::int32_t megabytes);
  // What Connect does on the document's thread (mode 1: the database takes the run's queue).
  bool DoConnect(std::int32_t mode, bool reset, IPacketStreamQueue* queue, INotifyLimitation* limitation,
                 IDocumentReady* ready);
  bool Disconnect(bool clearModified);
  // Stamps a repeat segment: "[n]" at the end of the base title, the start time as the comment.
  bool ApplyStartTime(const SYSTEMTIME& time, std::uint32_t sequence);

  // The save pieces, also used by the converter document.
  bool CheckTempFolder();
  // Creates the database over `atoms` (null: a new scratch stream) in a new temp working storage.
  bool CreateDatabaseInTempStorage(IStream* atoms);
  // The working database of a log that was read; a failure shows the temp folder's message.
  bool CreateWorkingDatabaseOrSay(IStream* atoms);
  void ShowTempFolderUnusable(int error);
  // Cancelled saves leave *cancelled true.
  bool SaveLogFile(const std::string& path, bool* cancelled);

 private:
  class Sink;

  bool AttachDatabase();
  bool OpenCache(const std::string& cachePath, IStream* atoms);
  // Whether a database opened from a cache holds all of the log's records `atoms`, as many as the
  // cache's check `tie` was made over.
  static bool CacheCoversRecords(UsbDB::IUsbDataBase* db, IStream* atoms, const cacheseal::RecordTie& tie);
  // Writes the check of the closed cache at `cachePath` over the first `covered` record bytes of
  // the log file.
  bool SealCache(const std::string& cachePath, std::uint64_t covered);
  // Where the indexing of the log's records stands and the packets made from the records indexed
  // so far. A job step indexes records and makes their packets, so the two agree when read between
  // steps: on the shared job thread (where the databases' events come), or elsewhere with the job
  // held.
  struct RecordsProgress {
    ULONGLONG indexed = 0;
    ULONG packets = 0;
  };
  static bool ReadRecordsProgress(UsbDB::IUsbDataBase* db, RecordsProgress* progress);
  // The check below with the progress read now, the job held for the read (not on the job thread).
  void CheckRecordsEndNow();
  // Says once that the log read from its file is damaged when its records cannot be indexed to
  // their end, with the packets made from the records before the damage (UI thread).
  void CheckRecordsEnd(const RecordsProgress& progress);
  // A database taken from the cache beside the log met a block that does not match its index:
  // the cache goes and the database is made again from the log's records, the views following
  // (UI thread). False when the database is not one from the cache, or cannot be made again.
  bool RebuildFromLog();
  // A database taken from the cache reads every atom block once in the background, from
  // kRecordCheckDelay after the open, so a log changed under its cache is found soon after the
  // open, not only where it is read first.
  void StartRecordCheck();
  void StopRecordCheck();
  bool WriteNewLogFile(const std::string& path, IStream* atoms, ComPtr<IStream>* fresh, bool* cancelled);
  bool RewriteHead(IStream* atoms, ComPtr<IStream>* fresh);
  bool MoveWorkingStorageTo(const std::string& cachePath);
  bool SaveCacheBeside(const std::string& cachePath);
  // error: an errno value, or kWorkingStorageFull.
  void ShowSaveFailure(const std::string& path, int error, bool cancelled);
  static constexpr int kWorkingStorageFull = -1;  // the medium of the working storage is full

  DocUi* ui_;
  std::unique_ptr<Sink> sink_;
  ComPtr<UsbDB::IUsbDataBase> db_;
  ComPtr<UsbDB::IPacketStreamRecipient> recipient_;
  logfile::LogMeta meta_;
  std::string baseTitle_;
  std::string logFilePath_;
  std::string workingPath_;
  bool keepWorkingFile_ = false;
  bool modified_ = false;
  bool holdsLogFile_ = false;
  int kind_ = kDocNew;
  std::uint32_t dataChanged_ = 0;
  std::atomic<ULONG> reportedItemCount_{0xFFFFFFFFu};
  std::vector<std::string> tempFilesToDelete_;
  int lastSaveError_ = 0;
  // The log's record bytes as its file holds them and a reader of the file of its own, while
  // damage past the head is watched for.
  std::uint64_t recordBytes_ = 0;
  ComPtr<IStream> recordsProbe_;
  std::mutex probeLock_;
  std::mutex dbChangeLock_;  // db_ changed while a database's events may come, and read by them
  std::atomic<bool> watchRecordsEnd_{false};
  std::atomic<bool> indexMismatch_{false};  // a mismatch told to the UI thread, not yet handled
  std::thread recordCheck_;
  std::mutex recordCheckLock_;
  std::condition_variable recordCheckWake_;
  bool recordCheckStop_ = false;  // under recordCheckLock_
  bool recordsCutShort_ = false;  // the log file is shorter than its head says
  cacheseal::RecordTie cacheTie_;  // the check's tie of the cache the database was taken from
  std::vector<std::unique_ptr<PelmorUndoInfo>> undo_;
  ComPtr<IStream> pending_;
  bool pasteFailed_ = false;
  bool pasteStartsInput_ = true;  // the next chunk pasted is the first of its paste
  std::atomic<bool> connected_{false};
  std::atomic<bool> controllerHandedOut_{false};
  class ConverterSink;
  class DocSetup;
  ComPtr<pelmor::sdk::IPacketConverter> converter_;
  std::unique_ptr<ConverterSink> converterSink_;
  std::unique_ptr<DocSetup> docSetup_;
  bool conversionFailed_ = false;
  CaptureStatusSource captureStatus_;
  bool backlogShown_ = false;
  // The indexed length last seen by the status text and since when (0: not yet looked).
  ULONGLONG indexStalledAt_ = 0;
  std::uint32_t indexStalledSince_ = 0;
  static constexpr std::uint32_t kIndexStallMs = 3000;
  void ReleaseConverter();
  void OnConversionFailed();

  class ControllerPart;
  friend class ControllerPart;
  // Holds the controller part; on destruction it cuts the part off the document (a run may
  // still hold references). Declared last: it goes first.
  class ControllerSlot {
   public:
    ControllerSlot();
    ~ControllerSlot();
    ControllerSlot(const ControllerSlot&) = delete;
    ControllerSlot& operator=(const ControllerSlot&) = delete;
    ControllerPart* part = nullptr;
    std::thread::id creator;
  };
  std::atomic<std::int32_t> connectMode_{0};
  // Set when a capture connects (UI thread), taken by the first data (database job thread).
  std::atomic<bool> firstDataPending_{false};
  ComPtr<ITriggerSetting> captureTrigger_;
  ComPtr<ILogController> logController_;
  ControllerSlot controller_;
};
