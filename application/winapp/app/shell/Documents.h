// The two built-in document types: the USB log ("Pelmor", template 129; the document is
// CPelmorDoc of the log document, the view CPelmorView of the log view) and the VBUS log ("PelmorVBus",
// template 134; the document CVbusLogDoc and the view CVbusLogView of the VBUS folder).
#pragma once

#include <wx/docmdi.h>
#include <wx/docview.h>

#include <string>
#include <vector>

#include "application/winapp/capture/LogController.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "platform/com/unknown.h"

// A new document's title: its type name and a number counted per template ("Pelmor1", ...); its
// tab and a log's title with its comment name it so too.
void SetDefaultDocumentTitle(wxDocument* doc);

// Field `index` of a document-template string (0 title, 1 document name, 2 new-file name,
// 3 filter name, 4 filter extension, 5 file-type id, 6 file-type name); empty when absent.
std::string TemplateStringField(const std::string& text, int index);

// Makes the template of resource `id` (its strings from the host) for the given classes and adds
// it to the manager. A template whose new-file name is empty is not offered by the New command.
wxDocTemplate* AddDocTemplate(wxDocManager* manager, unsigned id, wxClassInfo* docClass, wxClassInfo* viewClass);

// One file type of the open dialog: its description and its pattern ("*.plg").
struct OpenFileType {
  std::string description;
  std::string pattern;
};
// The open dialog's wildcard: "All supported files" with every type's pattern first, then each
// type (its description gets " (pattern)" unless it shows it already), then all files. A pattern
// is listed once: a later type with a pattern seen before is left out.
std::string OpenDialogWildcard(const std::vector<OpenFileType>& types);
// The types of every template of `manager` that names a pattern of its own, the invisible ones
// too (the VBUS log and the converters' files open though New does not make them).
std::vector<OpenFileType> OpenFileTypes(wxDocManager& manager);

// False, after one message naming it, when `path` is neither a file nor a folder (a pipe, a
// socket, a device): opening one for reading waits for a writer, or reads without end. A missing
// path or a folder passes: the document's open names those.
bool IsOpenableFile(const std::string& path);

// A document of `tpl`: new (`flags` holds wxDOC_NEW) or opened from `path`. One that could not be
// made goes with its windows, then its messages are shown; null then.
wxDocument* MakeDocument(wxDocTemplate* tpl, const wxString& path, long flags);

// The application's document manager: a document that could not be made (File > New, File >
// Open, the recent files) shows its messages once its windows are gone; File > Open offers every
// type a template reads; the recent files are a `RecentFileList` (Menus.h).
class CPelmorDocManager : public wxDocManager {
 public:
  // Initialised here, not by the base, so that the recent files are made by this class.
  CPelmorDocManager() : wxDocManager(0, false) { Initialize(); }
  wxFileHistory* OnCreateFileHistory() override;
  wxDocument* CreateDocument(const wxString& path, long flags = 0) override;
  wxDocTemplate* SelectDocumentPath(wxDocTemplate** templates, int noTemplates, wxString& path, long flags,
                                    bool save = false) override;
};

// The capture-document hand-over: while the flag is set, a new capture document stores its
// controller in the slot.
bool IsCaptureDocumentHandOver();
void SetCaptureDocumentHandOver(bool on);
// Stores `controller` (a reference is added); called by a new document while the flag is set.
void StoreCaptureDocumentController(IDocControllerFromLC* controller);
// Takes the controller out of the slot (the reference passes to the caller); null when empty.
IDocControllerFromLC* TakeCaptureDocumentController();
