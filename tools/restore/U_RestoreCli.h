#pragma once
// The restore tool without a window: "--list [DIR]" shows the backups of a folder with their time and tables,
// "--restore FILE" runs a restore; the memo lines go to standard output.

#include "tools/restore/U_RestoreOptions.h"

#include "common/CU_CommandLine.h"

#include <QStringList>
#include <QTextStream>

#include <optional>

namespace kro {

// The command line of KRO_Restore.
TCommandLine RestoreCommandLine();

// Runs the command of a parsed command line; returns the exit code: 0 done, 1 failed, 2 a command line that is
// not understood. Nothing when it holds no command (the window is wanted).
std::optional<int> RunParsedRestoreCommand(const TCommandLine& Line, const TRestoreOptions& Options, QTextStream& Out);
// The same on Arguments without the program name (parsed first; a refusal and its usage text go to Out).
std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out);

} // namespace kro
