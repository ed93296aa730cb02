/*
 * Puts small shell scripts at the front of PATH, so that code calling systemctl or the account
 * tools by name reaches them instead of the real programs. The scripts and the C++ side share only
 * files in one folder: a state file per unit, flag files that switch on failures or a slow stop,
 * and logs of the calls. The setters write state and flags for later calls to find, and the
 * readers split the logs into lines.
 */
#include "testing/FakeSystemctl.h"

#include <QDir>
#include <QFile>

namespace kro::test {
namespace {

// Only the shell's own commands: a service's stop is polled many times a second, and each program started costs.
const char* const kScript = R"sh(#!/bin/sh
dir=${0%/*}
echo "$*" >> "$dir/calls.log"
case "$1" in
show)
    if [ -f "$dir/stopping-$5" ]; then
        read -r left < "$dir/stopping-$5"
        if [ "$left" -le 0 ]; then
            echo inactive > "$dir/state-$5"
            rm -f "$dir/stopping-$5"
        else
            echo $((left - 1)) > "$dir/stopping-$5"
        fi
    fi
    if [ -f "$dir/state-$5" ]; then
        read -r state < "$dir/state-$5"
        echo "LoadState=loaded"
        echo "ActiveState=$state"
    else
        echo "LoadState=not-found"
        echo "ActiveState=inactive"
    fi
    ;;
start)
    if [ ! -f "$dir/state-$4" ]; then
        echo "Unit $4 not found." >&2
        exit 5
    fi
    if [ -f "$dir/fail-start" ]; then
        echo "Job for $4 failed." >&2
        exit 1
    fi
    echo active > "$dir/state-$4"
    ;;
stop)
    if [ -f "$dir/fail-stop" ]; then
        echo "Failed to stop $4: Access denied" >&2
        exit 1
    fi
    if [ -f "$dir/slow-stop" ] && [ -f "$dir/state-$4" ]; then
        echo deactivating > "$dir/state-$4"
        read -r polls < "$dir/slow-stop"
        echo "$polls" > "$dir/stopping-$4"
    elif [ -f "$dir/state-$4" ]; then
        echo inactive > "$dir/state-$4"
    fi
    ;;
enable)
    echo inactive > "$dir/state-$3"
    ;;
disable)
    rm -f "$dir/state-$3"
    ;;
esac
exit 0
)sh";

// The account tools of a service install: getent knows only the accounts that useradd made here; every call is
// appended to accounts.log.
const char* const kGetent = R"sh(#!/bin/sh
dir=${0%/*}
echo "getent $*" >> "$dir/accounts.log"
[ "$1" = passwd ] && [ -f "$dir/account-$2" ] && { echo "$2:x:999:999::/:/usr/sbin/nologin"; exit 0; }
exit 2
)sh";
// The loop leaves the last argument in name, which is taken as the account. The empty file made
// for it is what getent looks for; with fail-useradd present the script ends before making it.
const char* const kUseradd = R"sh(#!/bin/sh
dir=${0%/*}
echo "useradd $*" >> "$dir/accounts.log"
[ -f "$dir/fail-useradd" ] && { echo "useradd: cannot lock /etc/passwd" >&2; exit 1; }
for a in "$@"; do name=$a; done
: > "$dir/account-$name"
)sh";
// The owner is only logged and not changed, so no root rights are needed.
const char* const kChown = R"sh(#!/bin/sh
dir=${0%/*}
echo "chown $*" >> "$dir/accounts.log"
)sh";

bool WriteText(const QString& FileName, const QByteArray& Text) {
    QFile f(FileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Text) == Text.size();
}

// The execute permission is needed because a PATH search skips files that cannot be run.
bool WriteScript(const QString& FileName, const char* Text) {
    return WriteText(FileName, Text) &&
           QFile::setPermissions(FileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// Folder is not put on PATH here; that is left to the caller, as the FakeSystemctl constructor
// does.
bool InstallFakeAccountTools(const QString& Folder) {
    const QDir dir(Folder);
    return WriteScript(dir.filePath(QStringLiteral("getent")), kGetent) &&
           WriteScript(dir.filePath(QStringLiteral("useradd")), kUseradd) &&
           WriteScript(dir.filePath(QStringLiteral("chown")), kChown);
}

QStringList FakeAccountCalls(const QString& Folder) {
    QFile f(QDir(Folder).filePath(QStringLiteral("accounts.log")));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

FakeSystemctl::FakeSystemctl() {
    const QString program = FBin.filePath(QStringLiteral("systemctl"));
    FOk = FBin.isValid() && WriteScript(program, kScript) && InstallFakeAccountTools(FBin.path());
    FOldPath = qgetenv("PATH");
    // The old PATH stays behind the folder because the scripts still need rm. The change holds for
    // the whole process, so objects whose lifetimes overlap must be destroyed in reverse order.
    qputenv("PATH", QFile::encodeName(FBin.path()) + ':' + FOldPath);
}

FakeSystemctl::~FakeSystemctl() {
    qputenv("PATH", FOldPath);
}

QStringList FakeSystemctl::Calls() const {
    QFile f(FBin.filePath(QStringLiteral("calls.log")));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The account tools write to a log of their own, which this leaves alone.
void FakeSystemctl::ClearCalls() const {
    QFile::remove(FBin.filePath(QStringLiteral("calls.log")));
}

QStringList FakeSystemctl::Controls() const {
    QStringList controls;
    for (const QString& call : Calls()) {
        if (call.startsWith(QLatin1String("start ")) || call.startsWith(QLatin1String("stop "))) {
            controls << call;
        }
    }
    return controls;
}

void FakeSystemctl::SetUnitState(const QString& Unit, const QString& ActiveState) const {
    const QString file = FBin.filePath(QStringLiteral("state-") + Unit);
    // Without its state file a unit is unknown to the script: show answers not-found and start
    // exits with 5.
    if (ActiveState.isEmpty()) {
        QFile::remove(file);
    } else {
        WriteText(file, ActiveState.toUtf8() + '\n');
    }
}

QString FakeSystemctl::UnitState(const QString& Unit) const {
    QFile f(FBin.filePath(QStringLiteral("state-") + Unit));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The script tests only whether the file exists; what is written in it does not matter.
void FakeSystemctl::SetFlag(const char* Name, bool On) const {
    const QString file = FBin.filePath(QLatin1String(Name));
    if (On) {
        WriteText(file, "1\n");
    } else {
        QFile::remove(file);
    }
}

void FakeSystemctl::FailStop(bool Fail) const {
    SetFlag("fail-stop", Fail);
}
// An unknown unit is still refused first, with exit code 5; the flag gives 1 and leaves the state
// as it was.
void FakeSystemctl::FailStart(bool Fail) const {
    SetFlag("fail-start", Fail);
}

// With Checks at 2, a stop writes deactivating and a counter of 2. Two show calls report
// deactivating while the counter falls to 0, and the third finds 0 and reports inactive.
void FakeSystemctl::SlowStop(int Checks) const {
    const QString file = FBin.filePath(QStringLiteral("slow-stop"));
    if (Checks > 0) {
        WriteText(file, QByteArray::number(Checks) + '\n');
    } else {
        QFile::remove(file);
    }
}

QStringList FakeSystemctl::AccountCalls() const {
    return FakeAccountCalls(FBin.path());
}

// Two properties and the double dash make the unit the fifth argument, where the script's show
// branch reads it. The text equals the line logged for such a call.
QString FakeSystemctl::Show(const QString& Unit) {
    return QStringLiteral("show --property=LoadState --property=ActiveState -- ") + Unit;
}

} // namespace kro::test
