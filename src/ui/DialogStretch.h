// A page or window built from a template, grown past the template's size: the template's size is
// its minimum, and the extra room goes to its largest display (a data display, the packet list,
// a web pane, the tab host), while buttons, fields and labels keep their size and their places
// relative to each other.
//
// The largest display's right and bottom edges divide the page: whatever starts at or beyond the
// right edge moves right by the extra width, whatever starts at or below the bottom edge moves
// down by the extra height. A display, a group box or a frame that reaches across an edge grows
// by the extra room instead; any other control only moves. So the controls beside a display
// stay beside it, those under it stay under it, and a display under the largest one (the hex
// view under the packet list) grows as wide as the page.
#pragma once

class QWidget;

// Records the place of every control of host as built (at its template size) and re-places them
// whenever host is resized. Nothing moves on a page without a display.
void MakeStretchable(QWidget *host);
