/*
 * Gives the tests a TLS certificate and runs Python scripts as peer processes. StartScriptFixture
 * launches a script and learns its port through a file that both sides know: it polls the file
 * until a positive number appears, the script ends or the time is up. StopScriptFixture ends the
 * process, and also cleans up after a start that timed out.
 */
#include "testing/ScriptFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QThread>

#include <csignal>

namespace kro::test {

bool MakeTestCertificate(const QString& Folder, const QString& Host, QString& Error) {
    const QDir dir(Folder);
    const bool ip = QHostAddress().setAddress(Host);
    const QString san = (ip ? QStringLiteral("subjectAltName=IP:") : QStringLiteral("subjectAltName=DNS:")) + Host;
    QByteArray out;
    if (!ChildProcess::Run(QStringLiteral("openssl"),
                           {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                            dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                            dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"), QStringLiteral("2"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=") + Host, QStringLiteral("-addext"), san},
                           QProcessEnvironment::systemEnvironment(), 60000, out)) {
        Error = QStringLiteral("openssl could not make the test certificate");
        return false;
    }
    return true;
}

QString TestingScript(const QString& Name) {
    const QString beside = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QLatin1Char('/') + Name;
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    // The path compiled into __FILE__ need not exist where the test runs; the environment then
    // names the source tree.
    return qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/testing/") + Name;
}

std::unique_ptr<ChildProcess> StartScriptFixture(const QString& Script, const QStringList& Arguments,
                                                 const QString& PortFile, const QString& LogFile, const QString& What,
                                                 int& Port, QString& Error) {
    // A port left by an earlier run would otherwise be taken for this script's.
    QFile::remove(PortFile);
    auto process = std::make_unique<ChildProcess>();
    ChildProcess::Options opt;
    opt.OutputFile = LogFile;
    opt.EndWithParent = true;
    if (!process->Start(QStringLiteral("/usr/bin/python3"), QStringList{Script} + Arguments, opt)) {
        Error = process->Error();
        return nullptr;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QFile f(PortFile);
        if (f.open(QIODevice::ReadOnly)) {
            // A file that is still empty reads as 0 and is tried again after 20 ms.
            Port = f.readAll().trimmed().toInt();
            if (Port > 0) {
                return process;
            }
        }
        if (!process->Running()) {
            QFile log(LogFile);
            log.open(QIODevice::ReadOnly);
            Error = QStringLiteral("the %1 ended: %2").arg(What, QString::fromUtf8(log.readAll()));
            return nullptr;
        }
        QThread::msleep(20);
    }
    Error = QStringLiteral("the %1 did not start listening").arg(What);
    StopScriptFixture(process);
    return nullptr;
}

// Process is null afterwards; a null one is accepted.
void StopScriptFixture(std::unique_ptr<ChildProcess>& Process) {
    if (Process) {
        if (Process->Running()) {
            Process->Signal(SIGTERM);
            if (!Process->WaitForFinished(10000)) {
                Process->Signal(SIGKILL);
                Process->WaitForFinished(10000);
            }
        }
        Process.reset();
    }
}

} // namespace kro::test
