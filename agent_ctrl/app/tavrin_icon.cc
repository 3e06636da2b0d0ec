#include "agent_ctrl/app/tavrin_icon.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

wxIcon TavrinIcon() {
  // A blue disc with a white ring: a fingerprint's hint at tray size.
  wxBitmap bitmap(32, 32);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetBrush(wxBrush(wxColour(30, 90, 170)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawCircle(16, 16, 15);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(*wxWHITE, 2));
    dc.DrawCircle(16, 16, 9);
    dc.DrawCircle(16, 16, 4);
  }
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}
