// The alert ticket editor against the server's real database on each engine: a summary moves its ticket between
// CurrentAlert and the day table in one transaction, two consoles never share a summary number, a failure part
// way leaves the ticket where it was, and the view hears of its rows only after the commit.

#include "console/alerts/UF_AlertEditor.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMSessions.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"
#include "testing/console/DataModuleFixture.h"

#include "common/CU_DateUtils.h"
#include "common/db/KroQuery.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimeEdit>

#include <chrono>
#include <future>
#include <memory>

#include "ui_UF_AlertEditor.h"

namespace kro::console {
namespace {

const QDate kDay(2026, 6, 15);
const QString kDayTable = QStringLiteral("Alert_20260615");
const QString kSummaryTable = QStringLiteral("AlertMgmt_20260615");
const QString kCurrent = QStringLiteral("CurrentAlert");
const QDateTime kNow(kDay, QTime(11, 30, 0));

// One summary as stored.
struct TStoredSummary {
    int SNo = 0;
    int MailStone = 0;
    QString Descript;
    QString User;
    bool operator==(const TStoredSummary&) const = default;
};

// Where a ticket is: the table that holds it (empty when none or both) and its state there.
struct TTicketPlace {
    QStringList Tables;
    int State = -1;
};

// The server's database of one engine with the dated tables of kDay, the console's own session to it, and an
// operator of each level.
class TAlertDatabase {
public:
    explicit TAlertDatabase(const std::string& Engine)
        : FOptions("[Init]\nHost=127.0.0.1\n"),
          FServer(Engine, FOptions.Options(), test::TServerDatabaseSetup{true, kDay}) {
        if (!FServer.Ok()) {
            return;
        }
        QString error;
        FSessions = TDMSessions::Open(FOptions.Options(), &error);
        Admin.UserID = QStringLiteral("admin1");
        Admin.Level = kAdminLevel;
        Viewer.UserID = QStringLiteral("viewer");
        Viewer.Level = 0;
    }
    bool Ok() const { return FServer.Ok() && FSessions != nullptr; }
    QString Error() const { return FServer.Error(); }
    // The console's session (the editor's) and the server's own (another console of the test).
    TKroDatabase& Console() { return FSessions->Server(); }
    TKroDatabase& Other() { return FServer.Db(); }
    TAppOptions& Options() { return FOptions.Options(); }

    bool AddTicket(const QString& Table, qint64 TicketNo, int State) {
        TKroQuery q(Other());
        return q.Prepare(QStringLiteral("INSERT INTO [TableName] (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, "
                                        "LogCode, State, UpdateTime, Msg) VALUES (:pTicketNo, :pLogDate, 36000, "
                                        "1003, 1, 2, :pState, :pUpdateTime, 'No Response')"),
                         Table) &&
               q.Bind(QStringLiteral("pTicketNo"), TicketNo) &&
               q.Bind(QStringLiteral("pLogDate"), static_cast<qint64>(DateToDayNumber(kDay))) &&
               q.Bind(QStringLiteral("pState"), State) &&
               q.Bind(QStringLiteral("pUpdateTime"), QDateTime(kDay, QTime(10, 0))) && q.Exec();
    }
    bool AddSummary(qint64 TicketNo, int SNo, int MailStone) {
        TKroQuery q(Other());
        return q.Prepare(QStringLiteral("INSERT INTO [TableName] (TicketNo, SNo, ALERTDATE, MailStone) "
                                        "VALUES (:pTicketNo, :pSNo, 0, :pMailStone)"),
                         kSummaryTable) &&
               q.Bind(QStringLiteral("pTicketNo"), TicketNo) && q.Bind(QStringLiteral("pSNo"), SNo) &&
               q.Bind(QStringLiteral("pMailStone"), MailStone) && q.Exec();
    }
    TTicketPlace Place(qint64 TicketNo) {
        TTicketPlace place;
        for (const QString& table : {kCurrent, kDayTable}) {
            TKroQuery q(Other());
            if (q.Prepare(QStringLiteral("SELECT State FROM [TableName] WHERE TicketNo=:pTicketNo"), table) &&
                q.Bind(QStringLiteral("pTicketNo"), TicketNo) && q.Exec() && q.Next()) {
                place.Tables << table;
                place.State = q.Value(0).toInt();
            }
        }
        return place;
    }
    QList<TStoredSummary> Summaries(qint64 TicketNo) {
        QList<TStoredSummary> rows;
        TKroQuery q(Other());
        if (q.Prepare(QStringLiteral("SELECT SNo, MailStone, Descript, MGMTUSER_ID FROM [TableName] "
                                     "WHERE TicketNo=:pTicketNo ORDER BY SNo"),
                      kSummaryTable) &&
            q.Bind(QStringLiteral("pTicketNo"), TicketNo) && q.Exec()) {
            while (q.Next()) {
                rows << TStoredSummary{q.Value(0).toInt(), q.Value(1).toInt(), q.Value(2).toString(),
                                       q.Value(3).toString()};
            }
        }
        return rows;
    }
    // Makes the engine refuse every delete from Table (a fault between the copy and the delete of a move).
    bool RefuseDeletes(const QString& Table) {
        QSqlDatabase db = Other().Connection();
        const QString quoted = Other().Quote(Table);
        QStringList statements;
        if (Other().Engine() == TDbEngine::SQLite) {
            statements << QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON %1 "
                                         "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END")
                              .arg(quoted);
        } else {
            statements << QStringLiteral("CREATE OR REPLACE FUNCTION refuse_delete() RETURNS trigger AS $$ "
                                         "BEGIN RAISE EXCEPTION 'deletes refused'; END $$ LANGUAGE plpgsql")
                       << QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON %1 FOR EACH ROW "
                                         "EXECUTE FUNCTION refuse_delete()")
                              .arg(quoted);
        }
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                qWarning() << sql << q.lastError().text();
                return false;
            }
        }
        return true;
    }

    TUserObj Admin;
    TUserObj Viewer;

private:
    test::TestOptions FOptions;
    test::TServerDatabase FServer;
    std::unique_ptr<TDMSessions> FSessions;
};

// A ticket row of the view as its load fills it.
TAlertRow TicketRow(qint64 TicketNo, int State, bool Current, const QString& Description = QString()) {
    TAlertRow row;
    row[col_No] = TicketNo;
    row[col_DeviceName] = QStringLiteral("Core-SW-01");
    row[col_Msg] = QStringLiteral("No Response");
    row[col_DetectTime] = QStringLiteral("2026/06/15  10:00:00");
    row[col_Date] = static_cast<qint64>(DateToDayNumber(kDay));
    row[col_State] = State;
    row[col_StateMsg] = TFM_AlertEditor::GetStateName(State);
    row[col_Management] = Description;
    row[col_IsToday] = Current;
    return row;
}

QRadioButton* StateButton(TFM_AlertEditor& Dialog, int State) {
    QRadioButton* const buttons[] = {Dialog.ui->RB_Generation, Dialog.ui->RB_Hold, Dialog.ui->RB_Proceed,
                                     Dialog.ui->RB_Complete};
    return buttons[State];
}

// What the operator does in the dialog: chooses a state, types a description, presses OK; the dialog's
// result (or stays open: rejected here, as Cancel would).
struct TOperatorSteps {
    int State = -1; // -1: keep
    QString Description;
    bool TypeDescription = false;
    bool* StayedOpen = nullptr;
};

std::function<int(TFM_AlertEditor&)> Operate(TOperatorSteps Steps) {
    return [Steps](TFM_AlertEditor& Dialog) {
        if (Steps.State >= 0) {
            StateButton(Dialog, Steps.State)->click();
        }
        if (Steps.TypeDescription) {
            Dialog.ui->mm_Descript->setPlainText(Steps.Description);
        }
        Dialog.ui->BTN_OK->click();
        if (Dialog.result() != QDialog::Accepted) {
            if (Steps.StayedOpen != nullptr) {
                *Steps.StayedOpen = true;
            }
            Dialog.ui->BTN_Cancel->click();
        }
        return Dialog.result();
    };
}

class UF_AlertEditorTest : public QObject {
    Q_OBJECT

    TAlertEditorHooks Hooks(TAlertDatabase& Db, TKroDatabase& Session, TOperatorSteps Steps) {
        TAlertEditorHooks hooks;
        hooks.Database = &Session;
        hooks.Options = &Db.Options();
        hooks.Operator = &Db.Admin;
        hooks.Now = [] { return kNow; };
        hooks.MessageBox = [this](const QString& Text) { Shown << Text; };
        hooks.Run = Operate(Steps);
        return hooks;
    }
    QStringList Shown;

    std::unique_ptr<TAlertDatabase> OpenDatabase(const std::string& Engine) {
        auto db = std::make_unique<TAlertDatabase>(Engine);
        if (!db->Ok()) {
            qWarning() << "engine" << Engine.c_str() << db->Error();
            return nullptr;
        }
        return db;
    }

    // The dialog as opened from a summary row in state Hold, and how OK follows the operator's changes.
    void CheckOpenedDialog(TFM_AlertEditor& Dialog, TAppOptions& Options, bool IsAdmin) {
        QVERIFY(!Options.KeyThrottle);
        QCOMPARE(Dialog.objectName(), QStringLiteral("FM_AlertEditor"));
        QCOMPARE(Dialog.windowTitle(), QStringLiteral("Alret Management..."));
        QCOMPARE(Dialog.MailStone(), kStateHold);
        QVERIFY(Dialog.ui->RB_Hold->isChecked());
        QCOMPARE(Dialog.ui->mm_Descript->toPlainText(), QStringLiteral("waiting for the spare part"));
        QCOMPARE(Dialog.ui->EB_DeviceName->text(), QStringLiteral("Core-SW-01"));
        QCOMPARE(Dialog.ui->EB_DetectTime->text(), QStringLiteral("2026/06/15  10:00:00"));
        QCOMPARE(Dialog.ui->EB_AlretMsg->text(), QStringLiteral("No Response"));
        QCOMPARE(Dialog.ui->DE_MgmtDate->date(), kDay);
        QCOMPARE(Dialog.ui->DE_MgmtTime->time(), kNow.time());
        struct TStep {
            const char* Name;
            std::function<void()> Do;
            bool Enabled;
        };
        const TStep steps[] = {
            {"opened", [] {}, false},
            {"complete", [&] { Dialog.ui->RB_Complete->click(); }, true},
            {"back to hold", [&] { Dialog.ui->RB_Hold->click(); }, false},
            {"typed", [&] { Dialog.ui->mm_Descript->setPlainText(QStringLiteral("part arrived")); }, true},
            {"typed back with blanks",
             [&] { Dialog.ui->mm_Descript->setPlainText(QStringLiteral("  waiting for the spare part \n")); }, false},
            {"generation", [&] { Dialog.ui->RB_Generation->click(); }, true},
        };
        for (const TStep& step : steps) {
            step.Do();
            QVERIFY2(Dialog.ui->BTN_OK->isEnabled() == (step.Enabled && IsAdmin), step.Name);
        }
        if (IsAdmin) {
            Dialog.show();
            kro::test::SaveWidgetShot(Dialog, QStringLiteral("Dialog_FM_AlertEditor"));
        }
    }

private Q_SLOTS:
    void init() { Shown.clear(); }

    // A summary's state moves the ticket: completing a current one fixes it in the day table, any other state
    // brings a fixed one back to CurrentAlert; otherwise it stays. The view hears of it only after the commit.
    void SummaryMovesTheTicket() {
        struct TCase {
            const char* Name;
            bool Current;
            int Before;
            int Chosen;
            QString Holder; // the table holding the ticket afterwards
            bool RowRemoved;
        };
        const TCase cases[] = {
            {"complete a current ticket", true, kStateGeneration, kStateComplete, kDayTable, true},
            {"hold on a fixed ticket", false, kStateComplete, kStateHold, kCurrent, true},
            {"proceed on a current ticket", true, kStateHold, kStateProceed, kCurrent, false},
            {"complete a fixed ticket again", false, kStateComplete, kStateComplete, kDayTable, false},
        };
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto db = OpenDatabase(engine);
            QVERIFY2(db != nullptr, engine.c_str());
            qint64 ticket = 100;
            for (const TCase& c : cases) {
                const QString what = QStringLiteral("%1 (%2)").arg(QLatin1String(c.Name), QLatin1String(engine));
                ++ticket;
                QVERIFY2(db->AddTicket(c.Current ? kCurrent : kDayTable, ticket, c.Before), qPrintable(what));
                // A fixed ticket was completed once already.
                const bool hadSummary = !c.Current;
                QVERIFY(!hadSummary || db->AddSummary(ticket, 1, kStateComplete));

                int heard = 0;
                TAlertRowChange change;
                TTicketPlace seenWhenHeard;
                auto committed = [&](const TAlertRowChange& Change) {
                    ++heard;
                    change = Change;
                    // Another session sees the move already: the change comes after the commit.
                    seenWhenHeard = db->Place(ticket);
                };
                const QString text = QStringLiteral("checked by %1").arg(ticket);
                const int result =
                    TFM_AlertEditor::Execute(nullptr, c.Current, nullptr, TicketRow(ticket, c.Before, c.Current),
                                             committed, Hooks(*db, db->Console(), {c.Chosen, text, true, nullptr}));
                QVERIFY2(result == c.Chosen, qPrintable(what));
                QVERIFY2(Shown.isEmpty(), qPrintable(what + Shown.join(QLatin1Char('\n'))));
                QVERIFY2(heard == 1, qPrintable(what));

                const TTicketPlace place = db->Place(ticket);
                QVERIFY2(place.Tables == QStringList{c.Holder}, qPrintable(what + place.Tables.join(',')));
                QVERIFY2(place.State == c.Chosen, qPrintable(what));
                QVERIFY2(seenWhenHeard.Tables == place.Tables, qPrintable(what));
                const int sno = hadSummary ? 2 : 1;
                QVERIFY2(db->Summaries(ticket).last() ==
                             (TStoredSummary{sno, c.Chosen, text, QStringLiteral("admin1")}),
                         qPrintable(what));

                QVERIFY2(change.RemoveTicketRow == c.RowRemoved, qPrintable(what));
                QVERIFY2(change.NewChild.has_value() == !c.RowRemoved, qPrintable(what));
                if (change.NewChild) {
                    const TAlertRow& child = *change.NewChild;
                    QCOMPARE(child[col_SNo].toInt(), sno);
                    QCOMPARE(child[col_State].toInt(), c.Chosen);
                    QCOMPARE(child[col_StateMsg].toString(), TFM_AlertEditor::GetStateName(c.Chosen));
                    QCOMPARE(child[col_Person].toString(), QStringLiteral("admin1"));
                    QCOMPARE(child[col_Management].toString(), text);
                    QCOMPARE(child[col_UpdatetIme].toString(), QStringLiteral("2026/06/15  11:30:00"));
                    QCOMPARE(change.TicketCells.at(col_State).toInt(), c.Chosen);
                    QCOMPARE(change.TicketCells.at(col_IsToday).toBool(), c.Chosen < kStateComplete);
                }
            }
        }
    }

    // A fault after the copy of a move (the engine refuses the delete) leaves the ticket in its table with its
    // state, writes no summary, tells the operator, keeps the dialog open and tells the view nothing.
    void FailureInsideTheMoveChangesNothing() {
        struct TCase {
            bool Current;
            int Before;
            int Chosen;
        };
        const TCase cases[] = {{true, kStateGeneration, kStateComplete}, {false, kStateComplete, kStateProceed}};
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            for (const TCase& c : cases) {
                auto db = OpenDatabase(engine);
                QVERIFY(db != nullptr);
                const QString source = c.Current ? kCurrent : kDayTable;
                const qint64 ticket = 7;
                QVERIFY(db->AddTicket(source, ticket, c.Before));
                QVERIFY(db->RefuseDeletes(source));
                Shown.clear();
                bool stayedOpen = false;
                int heard = 0;
                const int result = TFM_AlertEditor::Execute(
                    nullptr, c.Current, nullptr, TicketRow(ticket, c.Before, c.Current),
                    [&](const TAlertRowChange&) { ++heard; },
                    Hooks(*db, db->Console(), {c.Chosen, QStringLiteral("moved?"), true, &stayedOpen}));
                QCOMPARE(result, -1);
                QVERIFY(stayedOpen);
                QCOMPARE(heard, 0);
                QCOMPARE(Shown.size(), 1);
                QVERIFY2(Shown.front().contains(QLatin1String("deletes refused")), qPrintable(Shown.front()));
                const TTicketPlace place = db->Place(ticket);
                QCOMPARE(place.Tables, QStringList{source});
                QCOMPARE(place.State, c.Before);
                QVERIFY(db->Summaries(ticket).isEmpty());
            }
        }
    }

    // A ticket that another console or the server moved since the view was loaded takes no summary.
    void MovedTicketTakesNoSummary() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto db = OpenDatabase(engine);
            QVERIFY(db != nullptr);
            QVERIFY(db->AddTicket(kDayTable, 11, kStateComplete));
            int heard = 0;
            bool stayedOpen = false;
            const int result = TFM_AlertEditor::Execute(
                nullptr, true, nullptr, TicketRow(11, kStateGeneration, true), [&](const TAlertRowChange&) { ++heard; },
                Hooks(*db, db->Console(), {kStateHold, QStringLiteral("late"), true, &stayedOpen}));
            QCOMPARE(result, -1);
            QVERIFY(stayedOpen);
            QCOMPARE(heard, 0);
            QCOMPARE(Shown, QStringList{QStringLiteral("Ticket 11 is no longer open in CurrentAlert.")});
            Shown.clear();
            QVERIFY(db->Summaries(11).isEmpty());
            QCOMPARE(db->Place(11).Tables, QStringList{kDayTable});
        }
    }

    // Two consoles add a summary to the same ticket at once: the one that writes second finds the number taken,
    // starts again with the next one, and both summaries stay.
    void TwoConsolesGetDistinctNumbers() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto db = OpenDatabase(engine);
            QVERIFY(db != nullptr);
            const qint64 ticket = 42;
            QVERIFY(db->AddTicket(kCurrent, ticket, kStateGeneration));
            const TAlertRow row = TicketRow(ticket, kStateGeneration, true);

            int reads = 0;
            int otherResult = -2;
            TAlertEditorHooks first = Hooks(*db, db->Console(), {kStateHold, QStringLiteral("first"), true, nullptr});
            first.SequenceRead = [&](qint64, int SNo) {
                if (++reads > 1) {
                    return;
                }
                QCOMPARE(SNo, 1);
                // The other console's whole save runs between this one's read of the number and its write.
                otherResult = TFM_AlertEditor::Execute(
                    nullptr, true, nullptr, row, {},
                    Hooks(*db, db->Other(), {kStateProceed, QStringLiteral("second"), true, nullptr}));
            };
            TAlertRowChange change;
            const int result = TFM_AlertEditor::Execute(
                nullptr, true, nullptr, row, [&](const TAlertRowChange& Change) { change = Change; }, first);
            QVERIFY2(Shown.isEmpty(), qPrintable(Shown.join('\n')));
            QCOMPARE(otherResult, kStateProceed);
            QCOMPARE(result, kStateHold);
            QCOMPARE(reads, 2);
            QCOMPARE(change.NewChild.value()[col_SNo].toInt(), 2);
            const QList<TStoredSummary> expected{{1, kStateProceed, QStringLiteral("second"), QStringLiteral("admin1")},
                                                 {2, kStateHold, QStringLiteral("first"), QStringLiteral("admin1")}};
            QCOMPARE(db->Summaries(ticket), expected);
            QCOMPARE(db->Place(ticket).State, kStateHold);
        }
    }

    // The save holds no options lock while its transaction runs: the console's end, which takes that lock from
    // another thread, gets it at once instead of waiting on the server's database.
    void SaveLeavesTheOptionsLockFree() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto db = OpenDatabase(engine);
            QVERIFY2(db != nullptr, engine.c_str());
            QVERIFY(db->AddTicket(kCurrent, 21, kStateGeneration));
            int reads = 0;
            bool lockedInside = true;
            bool takenElsewhere = false;
            // Outlives the save, so that a held lock fails the check instead of blocking it.
            std::future<void> other;
            TAlertEditorHooks hooks = Hooks(*db, db->Console(), {kStateHold, QStringLiteral("free"), true, nullptr});
            hooks.SequenceRead = [&](qint64, int) {
                ++reads;
                lockedInside = db->Options().IsLocked();
                other = std::async(std::launch::async, [&db] {
                    db->Options().Lock();
                    db->Options().Unlock();
                });
                // A held lock would keep the other thread waiting until the commit, long after this bound.
                takenElsewhere = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            };
            const int result =
                TFM_AlertEditor::Execute(nullptr, true, nullptr, TicketRow(21, kStateGeneration, true), {}, hooks);
            QVERIFY2(Shown.isEmpty(), qPrintable(Shown.join('\n')));
            QCOMPARE(result, kStateHold);
            QCOMPARE(reads, 1);
            QVERIFY2(!lockedInside, engine.c_str());
            QVERIFY2(takenElsewhere, engine.c_str());
            QCOMPARE(db->Summaries(21).size(), 1);
        }
    }

    // A description longer than the column keeps its first 200 characters, in the table and in the view.
    void LongDescriptionIsCut() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto db = OpenDatabase(engine);
            QVERIFY(db != nullptr);
            QVERIFY(db->AddTicket(kCurrent, 9, kStateGeneration));
            QString text;
            for (int i = 0; i < 250; ++i) {
                text += QChar(u'a' + i % 26);
            }
            TAlertRowChange change;
            const int result = TFM_AlertEditor::Execute(
                nullptr, true, nullptr, TicketRow(9, kStateGeneration, true),
                [&](const TAlertRowChange& Change) { change = Change; },
                Hooks(*db, db->Console(), {kStateHold, text, true, nullptr}));
            QVERIFY2(Shown.isEmpty(), qPrintable(Shown.join('\n')));
            QCOMPARE(result, kStateHold);
            QCOMPARE(db->Summaries(9).value(0).Descript, text.left(kMaxSummaryDescription));
            QCOMPARE(change.NewChild.value()[col_Management].toString(), text.left(kMaxSummaryDescription));
        }
    }

    // OK is enabled exactly when the state or the trimmed description differs from the opening, and only for
    // an administrator; the opening takes state and description from the chosen summary row.
    void OkFollowsTheChanges() {
        TUserObj admin;
        admin.UserID = QStringLiteral("admin1");
        admin.Level = kAdminLevel;
        TUserObj viewer;
        viewer.UserID = QStringLiteral("viewer");
        viewer.Level = 0;
        test::TestOptions options("[Init]\nHost=127.0.0.1\n");
        options.Options().KeyThrottle = true;
        for (const TUserObj* who : {&admin, &viewer}) {
            const bool isAdmin = who == &admin;
            TAlertRow summary;
            summary[col_State] = kStateHold;
            summary[col_Management] = QStringLiteral("waiting for the spare part");
            TAlertEditorHooks hooks;
            hooks.Operator = who;
            hooks.Options = &options.Options();
            hooks.Now = [] { return kNow; };
            hooks.MessageBox = [this](const QString& Text) { Shown << Text; };
            hooks.Run = [&](TFM_AlertEditor& Dialog) {
                CheckOpenedDialog(Dialog, options.Options(), isAdmin);
                Dialog.ui->BTN_Cancel->click();
                return Dialog.result();
            };
            const int result = TFM_AlertEditor::Execute(
                nullptr, true, &summary, TicketRow(5, kStateGeneration, true, QStringLiteral("ticket")), {}, hooks);
            QCOMPARE(result, -1);
            QVERIFY(options.Options().KeyThrottle);
        }
        QVERIFY(Shown.isEmpty());
    }

    // A ticket the server released automatically is not opened; unknown states have no name.
    void ReleasedTicketIsNotOpened() {
        bool ran = false;
        TAlertEditorHooks hooks;
        hooks.Run = [&](TFM_AlertEditor&) {
            ran = true;
            return int(QDialog::Accepted);
        };
        TAlertRow summary;
        summary[col_State] = kStateAutoRelease;
        QCOMPARE(TFM_AlertEditor::Execute(nullptr, true, nullptr, TicketRow(3, kStateAutoRelease, true), {}, hooks),
                 -1);
        QCOMPARE(TFM_AlertEditor::Execute(nullptr, true, &summary, TicketRow(3, kStateHold, true), {}, hooks), -1);
        QVERIFY(!ran);
        const QStringList names{QStringLiteral("Generation"), QStringLiteral("Hold Action"),
                                QStringLiteral("Proceed Action"), QStringLiteral("Complete Action"),
                                QStringLiteral("Automatic Release")};
        for (int state = 0; state < names.size(); ++state) {
            QCOMPARE(TFM_AlertEditor::GetStateName(state), names.at(state));
        }
        QCOMPARE(TFM_AlertEditor::GetStateName(5), QString());
    }
};

KRO_WIDGET_TEST(UF_AlertEditorTest)

} // namespace
} // namespace kro::console

#include "UF_AlertEditor_test.moc"
