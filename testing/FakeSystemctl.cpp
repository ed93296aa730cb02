#include "testing/FakeSystemctl.h"

#include <QFile>

namespace kro::test {
namespace {

const char* const kScript = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls.log"
case "$1" in
show)
    if [ -f "$dir/state-$5" ]; then
        echo "LoadState=loaded"
        echo "ActiveState=$(cat "$dir/state-$5")"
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
    if [ -f "$dir/state-$4" ]; then echo inactive > "$dir/state-$4"; fi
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

bool WriteText(const QString& FileName, const QByteArray& Text) {
    QFile f(FileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Text) == Text.size();
}

} // namespace

FakeSystemctl::FakeSystemctl() {
    const QString program = FBin.filePath(QStringLiteral("systemctl"));
    FOk = FBin.isValid() && WriteText(program, kScript) &&
          QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FOldPath = qgetenv("PATH");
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
void FakeSystemctl::FailStart(bool Fail) const {
    SetFlag("fail-start", Fail);
}

QString FakeSystemctl::Show(const QString& Unit) {
    return QStringLiteral("show --property=LoadState --property=ActiveState -- ") + Unit;
}

} // namespace kro::test
