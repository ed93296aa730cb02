/*
 * Runs the Python FTP script as a child process over a temporary folder, and exchanges files with
 * it straight through the disk. Start hands the script the served folder, a port file and two
 * accounts, then keeps the process it gets back; Stop, which the destructor also calls, ends it.
 * Put, Content and Files work on the folder alone and need no running server.
 */
#include "testing/FtpFixture.h"

#include "testing/ScriptFixture.h"

#include <QDir>
#include <QFile>

namespace kro::test {

FtpFixture::FtpFixture() {
    QDir(FDir.path()).mkpath(QStringLiteral("root"));
}

FtpFixture::~FtpFixture() {
    Stop();
}

QString FtpFixture::Root() const {
    return FDir.filePath(QStringLiteral("root"));
}

bool FtpFixture::Start() {
    const QStringList arguments = {QStringLiteral("--root"),
                                   Root(),
                                   QStringLiteral("--port-file"),
                                   FDir.filePath(QStringLiteral("port")),
                                   QStringLiteral("--writer"),
                                   QStringLiteral("%1:%2").arg(QLatin1String(Writer), QLatin1String(WriterPassword)),
                                   QStringLiteral("--reader"),
                                   QStringLiteral("%1:%2").arg(QLatin1String(Reader), QLatin1String(ReaderPassword))};
    FProcess = StartScriptFixture(TestingScript(QStringLiteral("ftp_fixture.py")), arguments,
                                  FDir.filePath(QStringLiteral("port")), FDir.filePath(QStringLiteral("ftp.log")),
                                  QStringLiteral("FTP server"), FPort, FError);
    return FProcess != nullptr;
}

void FtpFixture::Stop() {
    // A server still held by Pause must be let go first: a process under SIGSTOP acts on no signal
    // but SIGKILL and SIGCONT until it is continued.
    Resume();
    StopScriptFixture(FProcess);
}

bool FtpFixture::Pause() {
    constexpr int kPauseMs = 30000;
    // Until the process has stopped it may still answer what a client sends next.
    const bool held = FProcess != nullptr && FProcess->Pause(kPauseMs);
    if (!held) {
        qWarning("FtpFixture: the FTP server did not stop within %d ms of SIGSTOP", kPauseMs);
    }
    return held;
}

void FtpFixture::Resume() {
    if (FProcess != nullptr) {
        FProcess->Resume();
    }
}

void FtpFixture::Put(const QString& Name, const QByteArray& Content) const {
    QFile f(QDir(Root()).filePath(Name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(Content);
    }
}

QByteArray FtpFixture::Content(const QString& Name) const {
    QFile f(QDir(Root()).filePath(Name));
    // A missing file and an empty one both give an empty array here; Files tells them apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList FtpFixture::Files() const {
    return QDir(Root()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace kro::test
