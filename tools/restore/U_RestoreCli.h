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

// The exit code of a command that a stop signal ended: this plus the signal's number (130 SIGINT, 143 SIGTERM).
constexpr int kExitSignalBase = 128;

// Runs the command of a parsed command line; returns the exit code: 0 done, 1 failed (also a home that is no
// server's, a folder to list that does not exist, or a backup of the listing that could not be read), 2 a command
// line that is not understood, kExitSignalBase + the signal when a stop signal (TStopSignalWatcher) ended the
// listing or a restore before it was done. What the command does goes to Out, why it failed or was refused to Err.
// Nothing when it holds no command (the window is wanted).
std::optional<int> RunParsedRestoreCommand(const TCommandLine& Line, const TRestoreOptions& Options, QTextStream& Out,
                                           QTextStream& Err);
// The same on Arguments without the program name (parsed first; a refusal and its usage text go to Err).
std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out,
                                     QTextStream& Err);
// The program's run of RunParsedRestoreCommand: on a thread of its own (on standard output and error), while this
// thread, which has a QCoreApplication, obeys SIGINT, SIGTERM and SIGHUP. A signal ends a copy of a backup at once;
// a listing ends with the signal's code, its copies removed, at once even while SQLite checks a backup; a restore
// stopped while its backup is read and checked ends with that code, nothing changed; later it runs on to its end,
// so that a service it stopped is started again.
std::optional<int> RunRestoreCommandUntilStopped(const TCommandLine& Line, const TRestoreOptions& Options);

} // namespace kro
