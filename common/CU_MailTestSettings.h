#pragma once
// The settings of a test mail as the console hands them to the dialog library's MailSendTest: "name=value" lines
// separated by '\n' (names compare without case; lines without a name, such as the separators, are shown as they
// stand). Both sides build and read the text here only, so the two cannot drift apart.

#include <QString>
#include <QStringList>

namespace kro {

// The fields of one test mail, as the operator dialog holds them.
struct TMailTestFields {
    QString From;
    QString To;
    QString Server;
    int Port = 25;
    QString Authentication; // "None", "Simple Login" or "Secure Login"
    QString Account;
    QString Password; // in clear: it only crosses the call, and the form masks it
};

class TMailTestSettings {
public:
    explicit TMailTestSettings(const QString& Text);
    // The text of the fields, in the order the test form shows them.
    static QString Write(const TMailTestFields& Fields);

    QString Value(const QString& Name) const;
    // The lines with the password replaced by as many "*" as it has characters.
    QStringList MaskedLines() const;
    QString Password() const { return FPassword; }
    // The names of the settings a mail cannot go without that are empty ("Account" and "Password" only when the
    // authentication is not "None").
    QStringList Missing() const;

private:
    QStringList FLines;
    QString FPassword;
};

} // namespace kro
