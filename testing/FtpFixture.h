#pragma once
// A real FTP server for tests: testing/ftp_fixture.py (pyftpdlib under /usr/bin/python3) on 127.0.0.1 over a
// temporary folder, with a user that may write and one that may only read.

#include "testing/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kro::test {

class FtpFixture {
public:
    static constexpr const char* Writer = "fwadmin";
    static constexpr const char* WriterPassword = "fw-Pw7!q";
    static constexpr const char* Reader = "fwreader";
    static constexpr const char* ReaderPassword = "rd-Pw3!z";

    FtpFixture();
    ~FtpFixture();
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    // Starts the server on a free port; false with the reason in Error().
    bool Start();
    void Stop();
    // Holds the server with SIGSTOP, returning once it has stopped (false when it did not): a client's connection
    // is still accepted by the system, and then nothing answers. Resume lets it go on.
    bool Pause();
    void Resume();
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }

    // The folder the server serves, and the files in it.
    QString Root() const;
    void Put(const QString& Name, const QByteArray& Content) const;
    QByteArray Content(const QString& Name) const;
    QStringList Files() const;

private:
    QTemporaryDir FDir;
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
    QString FError;
};

} // namespace kro::test
