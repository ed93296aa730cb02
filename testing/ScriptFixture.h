#pragma once
// What the Python peers of the tests (SMTP sink, HTTP server) share: a test certificate made with the openssl
// tool, and the start of a script under /usr/bin/python3 that writes its bound port to a file once it listens.

#include "testing/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kro::test {

// Makes Folder/cert.pem and Folder/key.pem: a self-signed certificate for Host (its subject and only alternative
// name, an IP address or a DNS name) valid for two days. False, with Error set, when openssl fails.
bool MakeTestCertificate(const QString& Folder, const QString& Host, QString& Error);

// The path of a script in testing/ (beside this source, or below KRO_TEST_SOURCE_DIR).
QString TestingScript(const QString& Name);

// Starts Script with Arguments under /usr/bin/python3, its output in LogFile, and waits until it wrote its port
// to PortFile. The running process and Port, or nothing with Error set (naming What).
std::unique_ptr<ChildProcess> StartScriptFixture(const QString& Script, const QStringList& Arguments,
                                                 const QString& PortFile, const QString& LogFile, const QString& What,
                                                 int& Port, QString& Error);

// Ends a fixture process: SIGTERM, then SIGKILL when it does not end.
void StopScriptFixture(std::unique_ptr<ChildProcess>& Process);

} // namespace kro::test
