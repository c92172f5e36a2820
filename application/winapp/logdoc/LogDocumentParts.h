// The nested interface parts of the log document: the database's event sink, the converter's
// event sink and the setup part handed to a converter. Included by the document's sources only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "application/winapp/logdoc/LogDocument.h"
#include "platform/win/report.h"

// The database's sink: called on the database's job thread; only posts.
class CPelmorDocCore::Sink final : public pelmor::sdk::IUsbEventSink {
 public:
  explicit Sink(CPelmorDocCore* doc) : doc_(doc) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void OnEvent(DWORD code, DWORD value) override { doc_->OnDatabaseEvent(code, value); }
  void OnFailure(HRESULT code) override { doc_->OnDatabaseFailure(code); }

 private:
  CPelmorDocCore* doc_;
};

// Receives the converter's completion (event 6) and failure, on the converter's thread.
class CPelmorDocCore::ConverterSink final : public pelmor::sdk::IUsbEventSink {
 public:
  explicit ConverterSink(CPelmorDocCore* doc) : doc_(doc) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override { return --count_; }
  void OnEvent(DWORD code, DWORD) override {
    if (code != kFinishedEvent) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return;
    }
    doc_->ui_->RunOnUiThread([d = doc_] { d->ReleaseConverter(); });
  }
  void OnFailure(HRESULT) override {
    doc_->ui_->RunOnUiThread([d = doc_] { d->OnConversionFailed(); });
  }
  static constexpr DWORD kFinishedEvent = 6;

 private:
  CPelmorDocCore* doc_;
  std::atomic<ULONG> count_{0};
};

// What the converter may set on the document: its comment and format version.
class CPelmorDocCore::DocSetup final : public pelmor::sdk::IPelmorDocSetup {
 public:
  explicit DocSetup(CPelmorDocCore* doc) : doc_(doc) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  bool Reserved(std::uint32_t) override { return false; }
  bool SetComment(const char* text, int length) override {
    if (!text || length < 0) return false;
    // One byte beyond the limit tells whether the last character kept is whole.
    const std::string_view given(text, std::min<std::size_t>(static_cast<std::size_t>(length), kMaxCommentLength + 1));
    // The modified flag and the title stay as they are.
    doc_->meta_.comment = CommentPrefix(given.substr(0, given.find('\0')));
    return true;
  }
  bool SetFormatVersion(std::int32_t version) override {
    doc_->meta_.formatVersion = static_cast<std::uint32_t>(version);
    return true;
  }

 private:
  CPelmorDocCore* doc_;
};

