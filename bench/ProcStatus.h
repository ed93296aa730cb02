#pragma once
// What the benchmarks of the real KRO_Server read of its process: the figures of /proc/<pid>/status.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/types.h>

#include <map>

namespace kro::bench {

// The numbers of /proc/<pid>/status (kB, or a count), by name; empty when the process is gone.
inline std::map<QByteArray, double> ProcStatusOf(pid_t Pid) {
    std::map<QByteArray, double> values;
    QFile f(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return values;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            values[line.left(colon)] = line.mid(colon + 1).trimmed().split(' ').value(0).toDouble();
        }
    }
    return values;
}

} // namespace kro::bench
