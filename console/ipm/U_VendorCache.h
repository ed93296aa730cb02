#pragma once
// The MAC vendor list of a file, read once per program and shared by the windows that name a host's NIC maker.
// Reading and ordering some 30,000 names is too long for the GUI thread when a window opens, so the console starts
// the read in the background as its main window comes up; a window takes the list read by then.

#include "console/ipm/CU_MyClass.h"

#include <QString>

#include <future>
#include <memory>

namespace kro::console {

// Starts reading File on a thread of its own, unless it is read or being read already; returns at once. A missing
// file reads as an empty list.
void PreloadVendorList(const QString& File);

// The list of File: the one read already, else the read under way when it ends, else read now. A file changed since
// it was read is read again.
std::shared_ptr<const TSortedList> SharedVendorList(const QString& File);

// The read of File as a future that a window may wait for between its events: the one read already or under way,
// else one started now on a thread of its own. A file changed since it was read is read again.
std::shared_future<std::shared_ptr<const TSortedList>> VendorListRead(const QString& File);

} // namespace kro::console
