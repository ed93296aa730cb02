#pragma once
// One server per home folder: an exclusive flock on "<home>/<program name in lower case>.lock", held until the
// object ends (or the process dies: the system drops the lock then). The file holds the holder's process id, so
// that whoever finds the lock taken can name the process that holds it.

#include <QString>

namespace kro {

// The lock of the server's home folder: named after the program in lower case ("kro_server.lock"), whatever the
// program file is called, so that a renamed copy cannot run beside the server and the tools find it.
inline constexpr const char* kServerLockName = "KRO_Server";

class TInstanceLock {
public:
    TInstanceLock(const QString& HomeFolder, const QString& ProgramName);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // True when this process holds the lock now; false with the reason in Error().
    bool Acquire();
    // The failed Acquire met another holder (not a file that cannot be opened).
    bool HeldByOther() const { return FHeldByOther; }
    // The other holder's process id as its file gives it; 0 when unknown.
    qint64 HolderPid() const { return FHolderPid; }
    const QString& Error() const { return FError; }
    const QString& FileName() const { return FFileName; }

    // "process N (name)" of a process id, the name as the system gives it; "process N" when it cannot be read.
    static QString DescribeProcess(qint64 Pid);

private:
    QString FFileName;
    int FFd = -1;
    bool FHeldByOther = false;
    qint64 FHolderPid = 0;
    QString FError;
};

} // namespace kro
