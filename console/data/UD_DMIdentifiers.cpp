/*
 * Gets new record keys from the management server and runs one-shot pings. The named Next methods
 * differ only in the kind they pass to NextID, which sends the request over FLink and treats a
 * missing link or an answer of zero or below as a failure. WithNextID builds on NextID and hands
 * the key to the caller's write step. PingHost uses no object state and turns the ping's
 * exceptions into a status code and a text.
 */
#include "console/data/UD_DMIdentifiers.h"

#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DMSessions.h"

#include "common/LumaICMP.h"
#include "common/U_ExceptionLog.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace kro::console {

namespace {

// The busy cursor for a scope, in a GUI application only.
class TWaitCursor {
public:
    // Without an application object, or with one that has no GUI, the cast gives null and no
    // cursor is set.
    explicit TWaitCursor(bool Show)
        : FShown(Show && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (FShown) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    ~TWaitCursor() {
        if (FShown) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
    // Override cursors form a stack, so each one set must be restored exactly once; a copy would
    // restore a second time.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool FShown;
};

void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

} // namespace

TDMIdentifiers::TDMIdentifiers(TManageSocket* Link) : FLink(Link) {}

std::optional<std::int32_t> TDMIdentifiers::NextGroupCode(QString* Error) {
    return NextID(nidGroup, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextDeviceID(QString* Error) {
    return NextID(nidDevice, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextUserKey(QString* Error) {
    return NextID(nidUser, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextIpUserCode(QString* Error) {
    return NextID(nidIpUser, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextPermitGroupCode(QString* Error) {
    return NextID(nidPermitGroup, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextPermitRuleID(QString* Error) {
    return NextID(nidPermitRule, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextPermitMemberID(QString* Error) {
    return NextID(nidPermitMember, Error);
}
std::optional<std::int32_t> TDMIdentifiers::NextProfileIDX(QString* Error) {
    return NextID(nidProfile, Error);
}

std::optional<std::int32_t> TDMIdentifiers::NextID(std::int32_t Kind, QString* Error) {
    if (FLink == nullptr) {
        const QString text = QStringLiteral("No identifier of kind %1: the server link is not open").arg(Kind);
        WriteExceptionLog(LogError, QStringLiteral("TeDM.NextID"), text);
        SetError(Error, text);
        return std::nullopt;
    }
    const std::int32_t id = FLink->RequestNextID(Kind);
    if (id <= 0) {
        // The link has logged the failed request itself.
        SetError(Error, QStringLiteral("The server gave no identifier of kind %1").arg(Kind));
        return std::nullopt;
    }
    return id;
}

std::optional<std::int32_t>
TDMIdentifiers::WithNextID(std::int32_t Kind, const std::function<bool(std::int32_t ID)>& Write, QString* Error) {
    const std::optional<std::int32_t> id = NextID(Kind, Error);
    if (!id) {
        return std::nullopt;
    }
    // No lock around Write: it talks to the database and changes nothing the options guard.
    if (!Write(*id)) {
        // This replaces any text Write put into the same string. The identifier is not handed back
        // here, so a retry asks for a fresh one.
        SetError(Error, QStringLiteral("The row of identifier %1 was not written").arg(*id));
        return std::nullopt;
    }
    return id;
}

int TDMIdentifiers::PingHost(const QString& Address, QString& ErrorText, bool WaitCursor) {
    ErrorText.clear();
    // Declared outside the try block so that it covers the whole ping; its destructor restores the
    // cursor on every way out, an exception included.
    TWaitCursor cursor(WaitCursor);
    try {
        TICMP pinger;
        pinger.SetTimeout(kPingTimeoutMs);
        pinger.SetHost(Address);
        const int result = pinger.Ping();
        if (result != 0) {
            ErrorText = pinger.GetErrorText();
        }
        return result;
    } catch (const std::exception& e) {
        // No ICMP socket of either kind (no CAP_NET_RAW and no datagram ICMP for this group).
        ErrorText = QString::fromUtf8(e.what());
        WriteExceptionLog(LogError, QStringLiteral("TeDM.PingHost"), ErrorText);
        // A ping that could not run thus reaches the caller as a non-zero status, just like a host
        // that did not answer.
        return IP_GENERAL_FAILURE;
    }
}

} // namespace kro::console
