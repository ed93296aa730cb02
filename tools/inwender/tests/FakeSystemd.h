/*
 * Puts a shell script named systemctl into a temporary folder and that folder's bin at the front
 * of PATH, so code that starts systemctl by name runs the script. Script and C++ methods share
 * nothing but files: units holds the installed units, state the active state of each, and calls
 * the arguments of each call. Tests read Ok after construction, because the constructor has no
 * other way to report a failure.
 */
#pragma once
// A stand-in for systemctl that keeps state, for the assistants' tests: units are the files in its unit folder,
// "start" and "stop" change the unit's active state, and marker files make a start or a stop fail. Every call is
// appended to a list. It is put first on PATH of this process (and so of every program it starts) while alive.

#include "testing/FakeSystemctl.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

namespace kro::test {

class FakeSystemd {
public:
    FakeSystemd() {
        FUnits = FDir.filePath(QStringLiteral("units"));
        QDir().mkpath(FUnits);
        QDir().mkpath(FDir.filePath(QStringLiteral("state")));
        QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
        const QByteArray d = QFile::encodeName(FDir.path());
        // The folder stands in single quotes, so the shell takes blanks in it literally. The unit
        // is the last argument, whatever options precede it. A unit without a state file shows as
        // inactive. With fail-start the state becomes failed and the call exits 1; with
        // stall-start the call succeeds but the state stays activating, so a caller that polls
        // runs into its limit. If both markers exist, fail-start wins.
        const QByteArray script = "#!/bin/sh\n"
                                  "D='" +
                                  d +
                                  "'\n"
                                  "echo \"$*\" >> \"$D/calls\"\n"
                                  "cmd=$1; shift\n"
                                  "unit=''; for a in \"$@\"; do unit=$a; done\n"
                                  "case \"$cmd\" in\n"
                                  "show)\n"
                                  "  if [ -f \"$D/units/$unit\" ]; then\n"
                                  "    st=inactive; [ -f \"$D/state/$unit\" ] && st=$(cat \"$D/state/$unit\")\n"
                                  "    printf 'LoadState=loaded\\nActiveState=%s\\n' \"$st\"\n"
                                  "  else printf 'LoadState=not-found\\nActiveState=inactive\\n'; fi ;;\n"
                                  "start)\n"
                                  "  [ -f \"$D/units/$unit\" ] || { echo \"Unit $unit not found.\" >&2; exit 5; }\n"
                                  "  if [ -f \"$D/fail-start\" ]; then echo failed > \"$D/state/$unit\"; "
                                  "echo 'Job failed.' >&2; exit 1; fi\n"
                                  // accepted, but the service never comes up
                                  "  if [ -f \"$D/stall-start\" ]; then echo activating > \"$D/state/$unit\"; "
                                  "exit 0; fi\n"
                                  "  echo active > \"$D/state/$unit\" ;;\n"
                                  "stop)\n"
                                  "  [ -f \"$D/fail-stop\" ] && exit 0\n" // accepted, but the service keeps running
                                  "  echo inactive > \"$D/state/$unit\" ;;\n"
                                  "daemon-reload|enable|disable) ;;\n"
                                  "*) exit 1 ;;\n"
                                  "esac\n";
        const QString bin = FDir.filePath(QStringLiteral("bin/systemctl"));
        QFile f(bin);
        // Comparing the size makes a short write count as a failure too, so no half-written script
        // is taken for a working one.
        FOk = f.open(QIODevice::WriteOnly) && f.write(script) == script.size();
        // Closed before anything can run it: this writes out the buffer, and Linux refuses to
        // execute a file that is still open for writing.
        f.close();
        FOk = FOk && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
              InstallFakeAccountTools(FDir.filePath(QStringLiteral("bin")));
        FSavedPath = qgetenv("PATH");
        // The old PATH stays behind the new folder, since the script itself needs cat. It was
        // saved just before for the destructor.
        qputenv("PATH", QFile::encodeName(FDir.filePath(QStringLiteral("bin"))) + ':' + FSavedPath);
    }
    ~FakeSystemd() { qputenv("PATH", FSavedPath); }
    // Not copied, because the destructor of a copy would put PATH back while the first object is
    // still in use.
    FakeSystemd(const FakeSystemd&) = delete;
    FakeSystemd& operator=(const FakeSystemd&) = delete;

    bool Ok() const { return FOk; }
    QString Units() const { return FUnits; }
    QString UnitFile(const QString& Service) const {
        return QDir(FUnits).filePath(Service + QStringLiteral(".service"));
    }
    // An installed unit in the given state ("active", "inactive" ...).
    bool AddUnit(const QString& Service, const QByteArray& State) const {
        QFile unit(UnitFile(Service));
        QFile state(FDir.filePath(QStringLiteral("state/") + Service + QStringLiteral(".service")));
        // The unit file makes the script report the unit as loaded, the state file says in which
        // state. False when either cannot be written.
        return unit.open(QIODevice::WriteOnly) && unit.write("[Unit]\n") > 0 && state.open(QIODevice::WriteOnly) &&
               state.write(State + '\n') > 0;
    }
    QByteArray State(const QString& Service) const {
        QFile f(FDir.filePath(QStringLiteral("state/") + Service + QStringLiteral(".service")));
        // Empty as long as no state was written for the service, whereas the script's show answers
        // "inactive" for the same unit.
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    void FailStart() const { Touch(QStringLiteral("fail-start")); }
    void StallStart() const { Touch(QStringLiteral("stall-start")); }
    void FailStop() const { Touch(QStringLiteral("fail-stop")); }
    QStringList AccountCalls() const { return FakeAccountCalls(FDir.filePath(QStringLiteral("bin"))); }
    // One entry for each call, oldest first, with its arguments joined by blanks and without the
    // program's name, such as "daemon-reload". Empty when nothing was called.
    QStringList Calls() const {
        QFile f(FDir.filePath(QStringLiteral("calls")));
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    void Touch(const QString& Name) const {
        QFile f(FDir.filePath(Name));
        // Opening for writing creates the file, and its presence is all the script tests. No
        // method takes a marker away, so it holds for the rest of the object's life.
        f.open(QIODevice::WriteOnly);
    }

    // Deleted with all its files when the object goes, which is after the destructor's body has
    // put PATH back.
    QTemporaryDir FDir;
    QString FUnits;
    QByteArray FSavedPath;
    bool FOk = false;
};

} // namespace kro::test
