#pragma once
// The text of a database error as the programs log and show it: the engine's own message ("database disk image
// is malformed"), or Qt's text when the engine gave none (a driver that is not loaded).

#include <QSqlError>
#include <QString>

namespace kro {

inline QString SqlErrorText(const QSqlError& Error) {
    QString text = Error.databaseText();
    if (text.isEmpty()) {
        text = Error.text();
    }
    return text.trimmed();
}

} // namespace kro
