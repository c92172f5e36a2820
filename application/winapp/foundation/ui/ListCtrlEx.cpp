#include "application/winapp/foundation/ui/ListCtrlEx.h"

#include "application/winapp/foundation/ui/InPlaceEdit.h"

CListCtrlEx::CListCtrlEx() { Bind(EVT_CONTROL_NOTIFY, &CListCtrlEx::OnNotify, this); }

CListCtrlEx::CListCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style) {
  Bind(EVT_CONTROL_NOTIFY, &CListCtrlEx::OnNotify, this);
}

void CListCtrlEx::OnNotify(NotifyEvent& event) {
  if (event.Code() != IPN_ENDEDIT || event.IdFrom() != CInPlaceEdit::kDefaultId) {
    event.Skip();
    return;
  }
  if (!event.cancelled && event.lParam >= 0 && event.lParam < GetItemCount())
    SetItem(event.lParam, 1, wxString::FromUTF8(event.text));
  event.result = 0;
}
