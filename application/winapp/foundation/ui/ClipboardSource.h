// Clipboard and drag data rendered on demand: a format's data is only written when a receiver
// asks for it, by a callback of the object that started the copy, into a temporary file that
// lives as long as the source.
#pragma once

#include <wx/dataobj.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CClipboardSource : public wxDataObject {
 public:
  enum Reason { kFinalRelease = 0, kRenderFile = 1 };
  // (reason, format, parts, file) -> non-zero on success. kFinalRelease comes with a null file.
  using RenderCallback = std::function<int(Reason, const wxDataFormat* format, std::vector<std::shared_ptr<void>>& parts,
                                           std::FILE* file)>;

  // `formats` are offered in order; `tempFolder` receives the "CBT" temporary files.
  CClipboardSource(RenderCallback callback, std::vector<wxDataFormat> formats, std::string tempFolder);
  ~CClipboardSource() override;

  std::vector<std::shared_ptr<void>>& Parts() { return parts_; }
  // The file rendered for a format, empty when none (tests and diagnostics).
  std::string RenderedPath(const wxDataFormat& format) const;
  // The formats offered, in order.
  const std::vector<wxDataFormat>& Formats() const { return formats_; }
  // Offers a format no more (before the source goes on the clipboard); its file goes.
  void Withdraw(const wxDataFormat& format);
  // The folder of the temporary files, and the reason (an errno value) why the last rendering
  // could not make its file there; 0 when it could.
  const std::string& TempFolder() const { return tempFolder_; }
  int TempFileError() const { return tempFileError_; }

  // wxDataObject
  wxDataFormat GetPreferredFormat(Direction dir = Get) const override;
  size_t GetFormatCount(Direction dir = Get) const override;
  void GetAllFormats(wxDataFormat* formats, Direction dir = Get) const override;
  size_t GetDataSize(const wxDataFormat& format) const override;
  bool GetDataHere(const wxDataFormat& format, void* buf) const override;
  bool SetData(const wxDataFormat& format, size_t len, const void* buf) override { return false; }

 private:
  // Renders the format's file once; the path, or empty when rendering failed.
  std::string Render(const wxDataFormat& format) const;

  RenderCallback callback_;
  std::vector<wxDataFormat> formats_;
  std::string tempFolder_;
  mutable std::vector<std::shared_ptr<void>> parts_;
  mutable std::map<std::string, std::string> rendered_;  // format id -> temporary file path
  mutable int tempFileError_ = 0;
};
