#pragma once
// The restore tool without a window: "--list DIR" shows the backups of a folder with their time and tables,
// "--restore FILE" runs a restore; the memo lines go to standard output.

#include "tools/restore/U_RestoreOptions.h"

#include <QStringList>
#include <QTextStream>

namespace kro {

// Runs the command in Arguments (without the program name); returns the exit code: 0 done, 1 failed, 2 a
// command line that is not understood. Nothing when Arguments hold no command (the window is wanted).
std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out);

} // namespace kro
