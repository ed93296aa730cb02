/*
 * Binds the traffic views to the running console and reads stored hours of port traffic.
 * ConsoleTrafficSources fills a table of callbacks, most of which look up the data module afresh
 * at each call, so the table holds no pointer to it and can outlive it. ReadStoredHour takes such
 * a table, picks the day table by name, queries one row and hands its blob to THourBlock for
 * decoding. The two last functions turn times into the minute count and the label text.
 */
#include "console/views/U_TrafficSources.h"

#include "console/admin/U_AdminContext.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QMessageBox>

namespace kro::console {

TTrafficSources ConsoleTrafficSources() {
    TTrafficSources s;
    s.Database = []() -> TKroDatabase* {
        TeDM* dm = eDM();
        return dm != nullptr && dm->Sessions() != nullptr ? &dm->Sessions()->Server() : nullptr;
    };
    s.TableExists = [](const QString& Table) {
        TeDM* dm = eDM();
        return dm != nullptr && dm->TableExists(Table);
    };
    s.RequestHour = [](int DeviceID, int Slot, TTrafficSources::THourDone Done) {
        TeDM* dm = eDM();
        return dm != nullptr && dm->ManageSocket() != nullptr &&
               dm->ManageSocket()->HourTrafficInBackground(DeviceID, Slot, std::move(Done));
    };
    s.Now = [] { return QDateTime::currentDateTime(); };
    s.Connected = [] {
        TeDM* dm = eDM();
        return dm != nullptr && dm->ManageSocket() != nullptr && dm->ManageSocket()->GetConnected();
    };
    // Without a data module this answers true, unlike the other state queries, which answer false:
    // a console that has lost its module counts as closing.
    s.Closing = [] {
        TeDM* dm = eDM();
        return dm == nullptr || dm->Options().IsClosing();
    };
    s.IsAdmin = [] {
        TeDM* dm = eDM();
        return dm != nullptr && LoggedInIsAdmin(dm->UserList());
    };
    s.SNMPWork = [](int Source, bool After) {
        if (TeDM* dm = eDM(); dm != nullptr && dm->Bus() != nullptr) {
            Q_EMIT dm->Bus()->SNMPWork(Source, After);
        }
    };
    s.SetBusyNoticeOff = [](bool Off) {
        if (TeDM* dm = eDM()) {
            dm->Options().BusyNoticeOff = Off;
        }
    };
    s.ShowMessage = [](const QString& Text) { QMessageBox::warning(nullptr, QStringLiteral("KRO"), Text); };
    return s;
}

QString TrafficTableOf(const QDate& Day, bool LineCard) {
    return TableNames::Dated(LineCard ? QStringLiteral("TrfB_") : QStringLiteral("Trf_"), Day);
}

std::optional<THourBlock> ReadStoredHour(const TTrafficSources& Sources, int DeviceID, int SlotParam, const QDate& Day,
                                         int Hour) {
    // Slot 0 is already a line card; a negative slot alone selects the device's own table and
    // leaves SlotNo out of the query.
    const bool card = SlotParam >= 0;
    const QString table = TrafficTableOf(Day, card);
    TKroDatabase* db = Sources.Database ? Sources.Database() : nullptr;
    if (db == nullptr || table.isEmpty() || !Sources.TableExists(table)) {
        return std::nullopt;
    }
    TKroQuery q(*db, QStringLiteral("read an hour of port traffic"));
    const QString where = card ? QStringLiteral(" WHERE (ID = :pID) AND (SlotNo = :pSlotNo) AND (HH = :pHH)")
                               : QStringLiteral(" WHERE (ID = :pID) AND (HH = :pHH)");
    // A table name cannot be a bound parameter, so it is given to Prepare apart from the text.
    // pSlotNo is bound just for a card because the other statement has no such placeholder. The
    // chain stops at the first step that fails, so LastError is read right after that step.
    if (!q.Prepare(QStringLiteral("SELECT Traffic FROM [TableName]") + where, table) ||
        !q.Bind(QStringLiteral("pID"), DeviceID) || !q.Bind(QStringLiteral("pHH"), Hour) ||
        (card && !q.Bind(QStringLiteral("pSlotNo"), SlotParam)) || !q.Exec()) {
        WriteExceptionLogText(QStringLiteral("TrafficTrend.ReadStoredHour"),
                              table + QStringLiteral(" : ") + q.LastError());
        return std::nullopt;
    }
    // An hour without a row is an ordinary result and is not logged, unlike a failed query or a
    // blob that cannot be decoded.
    if (!q.Next()) {
        return std::nullopt;
    }
    QString error;
    std::optional<THourBlock> block = THourBlock::FromBlob(q.Value(0).toByteArray(), &error);
    if (!block) {
        WriteExceptionLogText(QStringLiteral("TrafficTrend.ReadStoredHour"),
                              QStringLiteral("%1 hour %2 : %3").arg(table).arg(Hour).arg(error));
    }
    return block;
}

int TrafficStamp(const QDateTime& At) {
    static const qint64 kEpoch = QDate(1899, 12, 30).toJulianDay();
    const QTime t = At.time();
    // Whole days count 1440 minutes each and seconds are dropped: 1899-12-31 01:05:40 gives 1 *
    // 1440 + 60 + 5 = 1505.
    return static_cast<int>((At.date().toJulianDay() - kEpoch) * 1440 + t.hour() * 60 + t.minute());
}

// Both parts are padded with zeros, so hour 9 and minute 5 give "09:05:".
QString TrafficMinuteLabel(int Hour, int Minute) {
    return QStringLiteral("%1:%2:").arg(Hour, 2, 10, QLatin1Char('0')).arg(Minute, 2, 10, QLatin1Char('0'));
}

} // namespace kro::console
