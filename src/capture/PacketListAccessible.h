// What screen readers and UI automation get of the packet list: a table whose rows are always the
// model's rows. A reader that counted the rows before a batch and asks for them after it (the
// list empties itself at 1000 rows) finds no cell where a row has gone, quietly, instead of the
// generic table's warning for each, and the cells it gets always show the row now listed there.
// Installed for every table view showing a PacketListModel. User-interface thread only.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

QAccessibleInterface *PacketListAccessibleFactory(const QString &className, QObject *object);
