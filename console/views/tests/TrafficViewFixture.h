#pragma once
// What the traffic view tests share: the server's day tables and PortDescript on a real engine (a SQLite file,
// or a scratch database on the PostgreSQL fixture), and the views' sources over it with a scripted current hour,
// a set clock and the busy notices recorded.

#include "console/core/U_KRO_OBJ.h"
#include "console/views/U_TrafficSources.h"

#include "testing/EngineDatabase.h"
#include "testing/TrafficHourBuilder.h"

#include "common/CU_Zlib.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kro::console::test {

class TrafficWorld {
public:
    // Skips (or, under CI, fails) the calling test when the engine cannot be had: check Ok() after.
    explicit TrafficWorld(const std::string& Engine = "sqlite") {
        std::optional<TDbSettings> settings =
            kro::test::EngineSettings(Engine, FDir.filePath(QStringLiteral("KRO.sqlite3")), FPg);
        if (!settings) {
            return;
        }
        FDb = std::make_unique<TKroDatabase>(*settings);
        FOk = FDb->Connection().isOpen();
        MakeTable(QStringLiteral("PortDescript"));
    }
    bool Ok() const { return FOk; }
    TKroDatabase& Db() { return *FDb; }

    void MakeTable(const QString& Table) {
        for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(Table), Table, FDb->Engine())) {
            TKroQuery q(*FDb);
            QVERIFY2(q.Exec(sql), qPrintable(q.LastError()));
        }
    }
    // A stored hour of a device (Slot -1) or of a line card (its SlotNo column).
    void StoreHour(const QDate& Day, int Device, int Slot, int Hour, const QByteArray& Blob) {
        const QString table = TableNames::Dated(Slot < 0 ? QStringLiteral("Trf_") : QStringLiteral("TrfB_"), Day);
        if (!FDb->TableExists(table, nullptr).value_or(false)) {
            MakeTable(table);
        }
        TKroQuery q(*FDb);
        const QString sql = Slot < 0 ? QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES (:i, :h, :t)")
                                     : QStringLiteral("INSERT INTO [TableName] (ID, SlotNo, HH, Traffic) VALUES "
                                                      "(:i, :s, :h, :t)");
        QVERIFY2(q.Prepare(sql, table), qPrintable(q.LastError()));
        q.Bind(QStringLiteral("i"), Device);
        q.Bind(QStringLiteral("h"), Hour);
        q.Bind(QStringLiteral("t"), Blob);
        if (Slot >= 0) {
            q.Bind(QStringLiteral("s"), Slot);
        }
        QVERIFY2(q.Exec(), qPrintable(q.LastError()));
    }

    // The current hour the "server" answers: empty for none, Fail for -1; Throw makes the request throw. Held
    // keeps the answers until Release (a server that does not answer yet); Busy refuses to send (the link is
    // busy with another request).
    QByteArray Reply;
    bool Fail = false;
    bool Throw = false;
    bool Held = false;
    bool Busy = false;
    std::vector<TTrafficSources::THourDone> HeldAnswers;
    // Answers the held requests with what Reply and Fail say now.
    void Release() {
        std::vector<TTrafficSources::THourDone> held;
        held.swap(HeldAnswers);
        for (const TTrafficSources::THourDone& done : held) {
            Answer(done);
        }
    }
    std::vector<std::pair<int, int>> Asked; // (device, slot)
    std::vector<std::pair<int, bool>> Work; // 6030 (source, after)
    std::vector<QString> Messages;
    std::vector<bool> BusyOff;
    QDateTime Now = QDateTime(QDate(2026, 6, 15), QTime(10, 20, 30));
    bool Admin = true;
    bool Connected = true;

    TTrafficSources Sources() {
        TTrafficSources s;
        s.Database = [this]() { return FDb.get(); };
        s.TableExists = [this](const QString& Table) { return FDb->TableExists(Table, nullptr).value_or(false); };
        s.RequestHour = [this](int Device, int Slot, TTrafficSources::THourDone Done) {
            if (Busy) {
                return false;
            }
            Asked.emplace_back(Device, Slot);
            if (Throw) {
                throw std::runtime_error("link broke");
            }
            if (Held) {
                HeldAnswers.push_back(std::move(Done));
            } else {
                Answer(Done);
            }
            return true;
        };
        s.Now = [this] { return Now; };
        s.Connected = [this] { return Connected; };
        s.Closing = [] { return false; };
        s.IsAdmin = [this] { return Admin; };
        s.SNMPWork = [this](int Source, bool After) { Work.emplace_back(Source, After); };
        s.SetBusyNoticeOff = [this](bool Off) { BusyOff.push_back(Off); };
        s.ShowMessage = [this](const QString& Text) { Messages.push_back(Text); };
        return s;
    }

    // A server reply for the hour of Now whose header says Hour:Minute, AgeMinutes old.
    static QByteArray ReplyAt(kro::test::TrafficHour Hour, const QDateTime& At, int AgeMinutes, bool Small = false) {
        Hour.SetHeader(At.time().hour(), TrafficStamp(At) - AgeMinutes, At.time().minute());
        return Small ? Hour.Narrow() : Hour.Wide();
    }

private:
    void Answer(const TTrafficSources::THourDone& Done) const {
        if (Fail) {
            Done(-1, QByteArray());
        } else {
            Done(static_cast<int>(Reply.size()), Reply);
        }
    }

    QTemporaryDir FDir;
    std::unique_ptr<kro::test::ScratchPgDatabase> FPg;
    std::unique_ptr<TKroDatabase> FDb;
    bool FOk = false;
};

// An own switch of a model with its port count set.
inline std::unique_ptr<TKRODevice> OwnSwitch(int ID, int Ports, std::uint8_t Model = 0) {
    auto d = std::make_unique<TKRODevice>(0, 0, 0, ID, QStringLiteral("sw%1").arg(ID));
    d->SetDeviceType(kDeviceTypeOwnSwitch);
    d->SetModelCode(Model);
    TConsoleModelRecord record = d->ModelRecord();
    record.PortCount = Ports;
    d->SetModelRecord(record);
    return d;
}

// The engines as Qt Test data rows.
inline void EngineRows() {
    QTest::addColumn<QString>("Engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
}

// Skips a PostgreSQL row without the fixture server (a failure under CI).
#define KRO_TRAFFIC_WORLD(Var, Engine)                                                                                 \
    TrafficWorld Var((Engine).toStdString());                                                                          \
    if (!Var.Ok()) {                                                                                                   \
        if ((Engine) == QStringLiteral("postgres") && !kro::test::PostgresRequired()) {                                \
            QSKIP("no PostgreSQL fixture server");                                                                     \
        }                                                                                                              \
        QFAIL("the test database could not be opened");                                                                \
    }

} // namespace kro::console::test
