#pragma once
// The server's folders that a console's Setup page changes (Data, Report, Log, Cfg, Backup) travel in the text
// field of a standard request, in code page 949. A folder goes out only when that text carries it whole, and the
// server makes and stores only a folder whose text came whole: never one with a letter swapped for "?" or cut short.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kro {

// The longest folder a request carries, in code page 949 bytes: a text that fills the field up to its closing NUL
// may have been cut by a console that did not check.
int MaxFolderRequestBytes();

// Why Folder cannot travel whole in a folder request; empty when it can. The server asks it of the text it read
// too, which shows what a console that did not check has lost: a "?" where the code page lacked the letter, a
// replacement for bytes that are no code page 949 text, a text that fills the whole field.
QString FolderRequestRefusal(const QString& Folder);

// The folder that a request's text field carries (its bytes up to the first NUL), as the server reads it; none when
// it is refused, with the reason in Refusal: bytes that do not read back as themselves are no code page 949 text (a
// decoder drops or replaces them), and the text read must pass FolderRequestRefusal.
std::optional<QString> FolderOfRequest(QByteArrayView Field, QString& Refusal);

} // namespace kro
