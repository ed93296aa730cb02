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

// Why the options' home is no server's home (a mistyped "--home"), as KRO_Restore says it; empty when it is one.
QString RestoreHomeProblem(const TRestoreOptions& Options);

// Runs the command of a parsed command line; returns the exit code: 0 done, 1 failed (also a home that is no
// server's, or a folder to list that does not exist), 2 a command line that is not understood. What the command
// does goes to Out, why it failed or was refused to Err. Nothing when it holds no command (the window is wanted).
std::optional<int> RunParsedRestoreCommand(const TCommandLine& Line, const TRestoreOptions& Options, QTextStream& Out,
                                           QTextStream& Err);
// The same on Arguments without the program name (parsed first; a refusal and its usage text go to Err).
std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out,
                                     QTextStream& Err);

} // namespace kro
