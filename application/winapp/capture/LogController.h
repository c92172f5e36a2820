// The application's capture controller and the interfaces a capture run shares with the
// application and with its target documents.
//
// A capture run (`LogCtrlInternal`) opens the capture device, connects the target document
// through its `IDocControllerFromLC`, starts the device's worker and turns the worker's callbacks
// into data for the document (through its `CaptureQueue`) and into `GLOBAL_EVENT` codes for the
// application. Repeat runs rotate through a ring of documents whenever the current one is full.
//
// Threads: the controller and the runs' Start, Stop and rotation run on the UI thread. The
// device's worker calls the run's device callbacks; the document's database job thread reports
// the size limit, and a repeat run only posts its rotation from there (the rotation reconnects
// databases, which must not happen on their own job thread). Flags shared between threads are
// atomic.
//
// Locks, innermost last; none is held while a document or the device is called:
//   queue lock, notify lock, event lock - the capture queue's own (never nested, CaptureQueue.h);
//   run event lock   - the run's event sink; taken inside the queue's event lock when the queue
//                      raises an event, and alone by the worker's callbacks and by Stop;
//   limit lock       - the run's size-limit part; taken on the job thread inside the database's
//                      atom-list lock, and by the run's destruction alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/com/comptr.h"
#include "platform/com/unknown.h"

struct LogDeviceInfo;
class CLogDevice;
struct IPacketStreamQueue;
struct INotifyLimitation;
struct IDocumentReady;

// A calendar time as the documents stamp it (local time).
struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;  // 1..12
  WORD wDayOfWeek = 0;  // 0 Sunday
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

// The local time now.
SYSTEMTIME LocalTimeNow();

// Capture events raised by capture threads and handled on the UI thread.
enum GLOBAL_EVENT : int {
  GLOBAL_EVENT_TEMP_STREAM_FAILED = 1,
  GLOBAL_EVENT_READ_FAILED = 2,
  GLOBAL_EVENT_SIZE_LIMIT = 3,
  GLOBAL_EVENT_LOW_SPACE = 4,
  GLOBAL_EVENT_WRITE_FAILED = 5,
  GLOBAL_EVENT_DEVICE_STOPPED = 6,
  GLOBAL_EVENT_DEVICE_STOPPED_ERROR = 7,
  GLOBAL_EVENT_TRIGGER_STOP = 8,
  GLOBAL_EVENT_CAPTURE_STOPPED = 9,
};

// The application's receiver of capture events; callable from any thread (it only schedules
// the event onto the UI thread).
struct IGlobalEventNotify : IUnknown {
  static constexpr IID iid = MakeGuid("7E2C4A19-5B3D-4F60-8A1E-C94D2B6F0835");
  virtual void Notify(int code) = 0;

 protected:
  ~IGlobalEventNotify() = default;
};

// What a capture run asks of its target document (a log document or a VBUS document).
struct IDocControllerFromLC : IUnknown {
  static constexpr IID iid = MakeGuid("3D7A5C21-94E8-4B16-A0F3-5E2C8B71D946");
  // Connects the document's database to the run's queue (mode 1). `reset` empties the document
  // first (a repeat run reusing it). False when the document is connected already or cannot
  // take the capture; called from another thread the work is scheduled onto the document's
  // thread and the answer is true at once.
  virtual bool Connect(std::int32_t mode, bool reset, IPacketStreamQueue* queue, INotifyLimitation* limitation,
                       IDocumentReady* ready) = 0;
  // Detaches the database from the run; `clearModified` marks the document unchanged.
  virtual bool Disconnect(bool clearModified) = 0;
  // The device the run captures from (read only, used during the call).
  virtual bool SetLogDeviceEntry(const LogDeviceInfo* entry) = 0;
  // Shows (true) or minimises (false) the document's frames.
  virtual bool ShowFrames(bool restore) = 0;
  // Stamps a repeat segment: "[n]" in the title, the start time as the comment.
  virtual bool SetStartTime(const SYSTEMTIME* time, std::uint32_t sequence) = 0;
  // Shows the document's status text in the main window (UI thread).
  virtual void UpdateStatusText() = 0;

 protected:
  ~IDocControllerFromLC() = default;
};

// Capture modes of ILogController::SetMode.
inline constexpr std::int32_t kCaptureModeNormal = 0;
inline constexpr std::int32_t kCaptureModeRepeat = 1;
inline constexpr std::int32_t kCaptureModeVbus = 2;

// Device error flags a start leaves.
inline constexpr std::int32_t kDeviceErrorReported = -1;        // the user was told or declined
inline constexpr std::int32_t kDeviceErrorFullSpeed = 0x400000;  // the unit sits on a full-speed port
inline constexpr std::int32_t kDeviceErrorStartFailed = 0x4000000;

struct ILogController : IUnknown {
  static constexpr IID iid = MakeGuid("A91F3E57-2D64-4C0B-8E71-B35C9D0A4F28");
  virtual void SetMode(std::int32_t mode) = 0;
  virtual std::int32_t GetMode() = 0;
  // Starts a run on `device` into `target` (null: a new capture document). False leaves the
  // device error flags in *errorFlags.
  virtual bool Start(const LogDeviceInfo* device, std::int32_t* errorFlags, IGlobalEventNotify* sink,
                     IDocControllerFromLC* target) = 0;
  // Stops the run; `clearModified` goes to the document's Disconnect. True without a run.
  virtual bool Stop(bool clearModified) = 0;
  virtual bool IsRunning() = 0;
  // Bytes waiting in the unit as last reported; 0 without a run.
  virtual std::uint32_t GetDeviceBacklog() = 0;
  // The run's device has an enabled start trigger; false without a run and in VBUS runs.
  virtual bool HasStartTrigger() = 0;
  // Reads the VBUS levels through the running capture's open device (no second handle on the
  // unit); false without a run or when the unit cannot read them.
  virtual bool ReadVbus(std::int32_t* millivolts, std::uint32_t* milliamperes) { return false; }

 protected:
  ~ILogController() = default;
};

// The controller with one reference for the caller.
bool CreateLogController(ILogController** out);

// What the controller needs of the application and its windows; installed once by the
// application (tests install their own).
struct LogControllerHooks {
  // Runs work later on the UI thread; callable from any thread. Repeat runs need it.
  std::function<void(std::function<void()>)> post;
  // Makes a new capture document ("PelmorVBus" when vbus, else "Pelmor") and hands out its
  // controller with a reference for the caller.
  std::function<bool(bool vbus, IDocControllerFromLC** out)> createDocument;
  // The warning about a unit on a full-speed port: true when the user accepted; *dontAskAgain
  // tells whether the do-not-ask-again box was checked.
  std::function<bool(const LogDeviceInfo& device, bool* dontAskAgain)> warnFullSpeed;
  // A message box with the error icon showing string `id`.
  std::function<void(UINT id)> showError;
  // The repeat count of the settings in force ("LimitFiles"); empty: 3.
  std::function<std::int32_t()> repeatCount;
  // Makes the capture device of an entry; empty: CreateLogDevice.
  std::function<std::unique_ptr<CLogDevice>(const LogDeviceInfo& device)> createDevice;
};
void SetLogControllerHooks(LogControllerHooks hooks);

// String shown when a unit on a full-speed port is refused.
inline constexpr UINT kIdsFullSpeedRefused = 62897;
