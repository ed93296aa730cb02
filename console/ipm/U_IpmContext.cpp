/*
 * Fills the gaps of a host-window context from the console's data module and prepares texts for
 * SQL. Usable works on the copy that Filled makes and hands it out when it holds a database.
 * Filled replaces the parts still empty, so whatever a caller has set stays in force. Its default
 * functions capture nothing and look the data module up again at each call, whereas the database
 * and the pictures are plain pointers taken once, at filling time.
 */
#include "console/ipm/U_IpmContext.h"

#include "console/core/U_ManageSocket.h"
#include "console/core/U_MsgSpooler.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"

#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QHostInfo>
#include <QMessageBox>

namespace kro::console {

// A null QString would be bound as NULL, while an empty one is a real value; isNull tells them
// apart where comparing with "" would not.
QVariant StoredValue(const QVariant& Value) {
    if (Value.typeId() == QMetaType::QString && Value.toString().isNull()) {
        return QVariant(QString(QLatin1String("")));
    }
    return Value;
}

// For example, 50%_a becomes %50\%\_a%. An empty text gives %%, which matches every text that is
// not NULL.
QString ContainsPattern(const QString& Text) {
    QString escaped;
    escaped.reserve(Text.size() + 2);
    for (const QChar c : Text) {
        // The backslash is escaped too: otherwise a text ending in one would turn the closing %
        // into a literal character.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

std::optional<TIpmContext> TIpmContext::Usable() const {
    TIpmContext c = Filled();
    if (c.Database == nullptr) {
        WriteExceptionLog(LogError, QStringLiteral("TIpmContext"), QStringLiteral("no server database is open"));
        // Goes through the filled copy, because this object's own ShowError may be empty, and
        // calling an empty std::function throws.
        c.ShowError(QStringLiteral("Error"), QStringLiteral("The server's database is not open."));
        return std::nullopt;
    }
    return c;
}

TIpmContext TIpmContext::Filled() const {
    TIpmContext c = *this;
    TeDM* dm = eDM();
    if (c.Database == nullptr && dm != nullptr && dm->Sessions() != nullptr) {
        c.Database = &dm->Sessions()->Server();
    }
    if (!c.NextID) {
        c.NextID = [](std::int32_t Kind) -> std::optional<std::int32_t> {
            TeDM* m = eDM();
            return m != nullptr && m->Identifiers() != nullptr ? m->Identifiers()->NextID(Kind) : std::nullopt;
        };
    }
    if (!c.Notify) {
        c.Notify = [](std::int32_t Code) {
            TeDM* m = eDM();
            // Without a link the notice is logged and dropped; it is not kept for a later
            // connection.
            if (m == nullptr || m->ManageSocket() == nullptr) {
                WriteExceptionLog(LogError, QStringLiteral("TIpmContext.Notify"),
                                  QStringLiteral("notice %1 not sent: no server link").arg(Code));
                return;
            }
            TSpoolMsg msg;
            msg.Code = Code;
            m->ManageSocket()->PostRequest(std::move(msg));
        };
    }
    if (!c.MacCompany) {
        c.MacCompany = [](const QString& Prefix) {
            TeDM* m = eDM();
            return m != nullptr && m->Site() != nullptr ? m->Site()->GetMacCompany(Prefix) : QString();
        };
    }
    if (!c.MayChange) {
        c.MayChange = [] {
            TeDM* m = eDM();
            const TUserObj* user = m != nullptr && m->UserList() != nullptr ? m->UserList()->LogInUser() : nullptr;
            // Without a data module, a user list or a logged-in user the answer is no, so changes
            // stay barred.
            return user != nullptr && user->IsAdmin();
        };
    }
    if (!c.ShowError) {
        c.ShowError = [](const QString& Caption, const QString& Text) {
            // The active window is asked for when the box opens, not when the context is filled,
            // so the box belongs to the window in use at that moment.
            QMessageBox::critical(QApplication::activeWindow(), Caption, Text);
        };
    }
    if (!c.ShowInfo) {
        c.ShowInfo = [](const QString& Caption, const QString& Text) {
            QMessageBox::information(QApplication::activeWindow(), Caption, Text);
        };
    }
    if (!c.Ask) {
        c.Ask = [](const QString& Caption, const QString& Text) {
            return QMessageBox::question(QApplication::activeWindow(), Caption, Text,
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        };
    }
    if (!c.Beep) {
        c.Beep = [] { QApplication::beep(); };
    }
    if (c.Images == nullptr && dm != nullptr) {
        c.Images = dm->Images();
    }
    if (!c.HostNameOf) {
        // Runs off the GUI thread: no wait cursor from here.
        c.HostNameOf = [](const QString& Address) {
            QString error;
            if (TDMIdentifiers::PingHost(Address, error, false) != 0) {
                return QString();
            }
            const QHostInfo info = QHostInfo::fromName(Address);
            return info.error() == QHostInfo::NoError && info.hostName() != Address ? info.hostName() : QString();
        };
    }
    return c;
}

} // namespace kro::console
