// The text and CSV forms of view rows. Text: every row is drawn into a grid of 513 lines of 250
// characters in fixed columns (what the view shows, in characters), written without trailing
// blanks, optionally followed by the row's setup table. CSV: one line of 20 fields per
// packet-level event. Lines end with CR LF; nothing follows the last one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/winapp/logview/export/ExportOutput.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

namespace logexport {

// Text detail styles: setup tables after every control transfer, after those with an open
// request-detail window, or none. CSV styles: without and with the trigger column.
inline constexpr int kDetailAll = 0;
inline constexpr int kDetailOpenWindows = 1;
inline constexpr int kDetailNone = 2;
inline constexpr int kCsvPlain = 4;
inline constexpr int kCsvWithTrigger = 5;

// The character grid of one row. Writes outside it are cut off.
class TextGrid {
 public:
  static constexpr int kLines = 513;
  static constexpr int kColumns = 250;
  TextGrid();
  void Put(int line, int column, std::string_view text);
  // Blanks the lines used since the last clear.
  void Clear();
  // The length of a line without its trailing blanks.
  int LineLength(int line) const;
  const char* Line(int line) const { return cells_.data() + static_cast<std::size_t>(line) * kColumns; }
  // Lines up to the first empty one, each without its trailing blanks.
  std::vector<std::string> Lines() const;

 private:
  std::vector<char> cells_;
  std::vector<int> ends_;  // of every line: the column after the last one written since the last clear
  int used_ = 0;           // lines touched since the last clear
};

// Draws a view row into the grid (the grid is not cleared first). False when the row cannot be
// read.
bool RenderRowText(const ExportContext& ctx, UsbDB::IUsbViewItem* row, TextGrid& grid);
// The fewest bytes the text of a row takes, from its record alone: a transaction row's first line
// runs through its time, which ends at column kTimeEnd; any other row's first line holds at least
// the shortest SOF range ("SOF=XXX"). With the line's CR LF.
inline constexpr int kTimeEnd = 97;
std::uint64_t LeastRowTextBytes(const UsbDB::ViewRowRecord& row);
// The lines of a setup table; false when the tree cannot be read.
bool RenderSetupTable(UsbDB::IUsbSetupContentsTree* tree, std::vector<std::string>* lines);
// The one-line text of the control request a SETUP transaction starts (empty when none).
std::string RenderRequestSummary(UsbDB::IUsbDataBase* db, ULONG transaction);

// Both first take the log's scan for devices through its end, so that rows and requests decode
// as in a log whose scan has finished, whatever the view's job has scanned so far.
// The rows of the set as text (after a cancel, the rows written so far). False on a failure.
bool WriteRowsAsText(const ExportContext& ctx, FileWriter& out, const RowRangeSet& rows, int detailStyle,
                     bool* cancelled = nullptr);
// One CSV line per packet-level event of each row. False on a failure.
bool WriteRowsAsCsv(const ExportContext& ctx, TextOutX& out, const RowRangeSet& rows, int csvStyle,
                    bool* cancelled = nullptr);
bool WriteRowCsv(const ExportContext& ctx, UsbDB::IUsbViewItem* row, int csvStyle, TextOutX& out);

// Removes every blank of a text.
void StripBlanks(std::string& text);

}  // namespace logexport
