/*
 * Saves an operator's management summary for one alert ticket and tells the alert view how its
 * rows change. Execute turns away tickets in automatic release, builds the dialog with its hooks,
 * lets Open load the ticket and then runs it modally. The opening state and description kept in
 * FData are the baseline that CheckChanged compares with to enable OK. OK runs SaveTicket, which
 * repeats SaveAttempt when another console took the summary number. One attempt is one transaction
 * over the summary, the ticket's state and the table move. After the commit the FCommitted
 * callback hears the row change, then the dialog closes.
 */
#include "console/alerts/UF_AlertEditor.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSessions.h"

#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui_UF_AlertEditor.h"

namespace kro::console {

namespace {

const QString kCurrentAlert = QStringLiteral("CurrentAlert");
// Date-times in the view's rows.
const QString kRowDateTime = QStringLiteral("yyyy/MM/dd  hh:mm:ss");
// Another console taking the same summary number makes the save start again with the next one; more clashes in
// a row than this are no longer a race but a fault.
constexpr int kSaveAttempts = 5;

// The ticket tables' columns, named in full: the day tables of older releases hold them in another order.
QString AlertColumnList() {
    QStringList names;
    // Without a known layout the result is an empty string. SaveAttempt puts the same string into
    // the insert and the select of a move, so the columns pair up by name.
    if (const TTableDef* def = KroSchema::LayoutOf(kCurrentAlert)) {
        for (const TColumnDef& column : def->Columns) {
            names << column.Name;
        }
    }
    return names.join(QStringLiteral(", "));
}

// The highest summary number of a ticket in its summary table; nothing on error.
std::optional<int> HighestSummaryNo(TKroDatabase& Db, const QString& Table, qint64 TicketNo, QString* Error) {
    TKroQuery q(Db, QStringLiteral("read the summary number"));
    if (!(q.Prepare(QStringLiteral("SELECT MAX(SNo) FROM [TableName] WHERE TicketNo=:pTicketNo"), Table) &&
          q.Bind(QStringLiteral("pTicketNo"), TicketNo) && q.Exec())) {
        *Error = q.LastError();
        return std::nullopt;
    }
    // MAX over no rows yields one row holding NULL, which toInt reads as 0. A ticket without
    // summaries gives 0, and its first summary gets number 1.
    return q.Next() ? q.Value(0).toInt() : 0;
}

} // namespace

QString TFM_AlertEditor::GetStateName(int State) {
    static const char* const names[] = {"Generation", "Hold Action", "Proceed Action", "Complete Action",
                                        "Automatic Release"};
    // The upper bound is the index of the last text, so a further state needs a text and a new
    // bound here. Values such as -1 or 5 give an empty string.
    return State >= 0 && State <= kStateAutoRelease ? QString::fromLatin1(names[State]) : QString();
}

TFM_AlertEditor::TFM_AlertEditor(QWidget* Owner, TAlertEditorHooks Hooks)
    : QDialog(Owner), ui(std::make_unique<Ui::TFM_AlertEditor>()), FHooks(std::move(Hooks)) {
    ui->setupUi(this);
    TeDM* dm = eDM();
    // A hook set by the caller stays as it is; unset ones are filled from the data module. Without
    // that module the pointers can stay null: SaveTicket then refuses to save and CheckChanged
    // keeps OK disabled.
    if (FHooks.Database == nullptr && dm != nullptr && dm->Sessions() != nullptr) {
        FHooks.Database = &dm->Sessions()->Server();
    }
    if (FHooks.Options == nullptr && dm != nullptr) {
        FHooks.Options = &dm->Options();
    }
    if (FHooks.Operator == nullptr && dm != nullptr && dm->UserList() != nullptr) {
        FHooks.Operator = dm->UserList()->LogInUser();
    }
    if (!FHooks.Now) {
        FHooks.Now = [] { return QDateTime::currentDateTime(); };
    }
    if (!FHooks.MessageBox) {
        FHooks.MessageBox = [this](const QString& Text) {
            QMessageBox box(QMessageBox::NoIcon, windowTitle(), Text, QMessageBox::Ok, this);
            box.exec();
        };
    }
    if (dm != nullptr && dm->Images() != nullptr) {
        QImage ok;
        QImage cancel;
        if (dm->Images()->GetOkCancelImage(ok, 0) && dm->Images()->GetOkCancelImage(cancel, 2)) {
            ui->BTN_OK->setIcon(QIcon(QPixmap::fromImage(ok)));
            ui->BTN_Cancel->setIcon(QIcon(QPixmap::fromImage(cancel)));
        }
    }
    // Typing in the memo must not be slowed by the console's key throttle while the dialog is open.
    if (FHooks.Options != nullptr) {
        FKeyThrottle = FHooks.Options->KeyThrottle;
        FHooks.Options->KeyThrottle = false;
    }
    connect(ui->BTN_OK, &QPushButton::clicked, this, &TFM_AlertEditor::BTN_OKClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &TFM_AlertEditor::BTN_CancelClick);
    // The clicked signal comes from the operator's action and not from setChecked, so SetMailStone
    // can check the button again inside this handler without starting a loop.
    connect(ui->RB_Generation, &QRadioButton::clicked, this,
            [this] { SetMailStone(kStateGeneration), CheckChanged(); });
    connect(ui->RB_Hold, &QRadioButton::clicked, this, [this] { SetMailStone(kStateHold), CheckChanged(); });
    connect(ui->RB_Proceed, &QRadioButton::clicked, this, [this] { SetMailStone(kStateProceed), CheckChanged(); });
    connect(ui->RB_Complete, &QRadioButton::clicked, this, [this] { SetMailStone(kStateComplete), CheckChanged(); });
    connect(ui->mm_Descript, &QPlainTextEdit::textChanged, this, &TFM_AlertEditor::mm_DescriptChange);
}

TFM_AlertEditor::~TFM_AlertEditor() {
    if (FHooks.Options != nullptr) {
        FHooks.Options->KeyThrottle = true;
    }
}

int TFM_AlertEditor::Execute(QWidget* Owner, bool CurrentAlert, const TAlertRow* SummaryRow, const TAlertRow& TicketRow,
                             TCommitted Committed, TAlertEditorHooks Hooks) {
    const int ticketState = TicketRow[col_State].toInt();
    // Without a chosen summary the ticket's own state stands in, so the test below serves both
    // cases.
    const int summaryState = SummaryRow != nullptr ? (*SummaryRow)[col_State].toInt() : ticketState;
    if (ticketState == kStateAutoRelease || summaryState == kStateAutoRelease) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_AlertEditor.Execute"),
                          QStringLiteral("ticket %1 is released automatically and takes no summary")
                              .arg(TicketRow[col_No].toLongLong()));
        return -1;
    }
    TFM_AlertEditor dialog(Owner, std::move(Hooks));
    dialog.FCommitted = std::move(Committed);
    dialog.Open(CurrentAlert, SummaryRow, TicketRow);
    // The hooks were moved into the dialog, so Run must be read from there and not from the
    // parameter. The result below can be 0, which is a real state (kStateGeneration); callers have
    // to compare with -1.
    const int result = dialog.FHooks.Run ? dialog.FHooks.Run(dialog) : dialog.exec();
    return result == QDialog::Accepted ? dialog.FMailStone : -1;
}

void TFM_AlertEditor::Open(bool CurrentAlert, const TAlertRow* SummaryRow, const TAlertRow& TicketRow) {
    FCurrentAlert = CurrentAlert;
    FTicketRow = TicketRow;
    FData.TicketNo = TicketRow[col_No].toLongLong();
    // A chosen summary supplies the starting state and description, while the number, day, device
    // and message come from the ticket row.
    FData.State = (SummaryRow != nullptr ? (*SummaryRow)[col_State] : TicketRow[col_State]).toInt();
    FData.UserID = FHooks.Operator != nullptr ? FHooks.Operator->UserID : QString();
    FData.AlertDate = TicketRow[col_Date].toInt();
    ui->EB_DetectTime->setText(TicketRow[col_DetectTime].toString());
    ui->EB_DeviceName->setText(TicketRow[col_DeviceName].toString());
    ui->EB_AlretMsg->setText(TicketRow[col_Msg].toString());
    const QDateTime now = FHooks.Now();
    ui->DE_MgmtDate->setDate(now.date());
    ui->DE_MgmtTime->setTime(now.time());
    // The baseline must be stored before the memo is filled, because setPlainText can emit
    // textChanged and so run CheckChanged against it. It is trimmed as DescriptionText trims, so
    // blanks around the stored text do not count as a change.
    FData.Descript =
        (SummaryRow != nullptr ? (*SummaryRow)[col_Management] : TicketRow[col_Management]).toString().trimmed();
    ui->mm_Descript->setPlainText(FData.Descript);
    SetMailStone(FData.State);
    // A check started by filling the memo still saw the old FMailStone; this one sees both the
    // state and the text as loaded.
    CheckChanged();
}

void TFM_AlertEditor::SetMailStone(int Value) {
    FMailStone = Value;
    QRadioButton* const buttons[] = {ui->RB_Generation, ui->RB_Hold, ui->RB_Proceed, ui->RB_Complete};
    // The buttons stand in the order of the states 0 to 3. Another value is stored in FMailStone
    // but checks no button.
    if (Value >= 0 && Value < 4) {
        buttons[Value]->setChecked(true);
    }
}

QString TFM_AlertEditor::DescriptionText() const {
    return ui->mm_Descript->toPlainText().trimmed();
}

void TFM_AlertEditor::CheckChanged() {
    // Opened at Hold (1), choosing Proceed (2) enables OK; going back to Hold with the text
    // unchanged disables it again.
    const bool changed = FMailStone != FData.State || DescriptionText() != FData.Descript;
    // Only an administrator handles tickets.
    const bool admin = FHooks.Operator != nullptr && FHooks.Operator->IsAdmin();
    ui->BTN_OK->setEnabled(changed && admin);
}

void TFM_AlertEditor::mm_DescriptChange() {
    CheckChanged();
}

void TFM_AlertEditor::BTN_CancelClick() {
    reject();
}

void TFM_AlertEditor::BTN_OKClick() {
    QString error;
    std::optional<TAlertRowChange> change = SaveTicket(&error);
    if (!change) {
        // Nothing was written: the operator may try again or cancel.
        WriteExceptionLog(LogError, QStringLiteral("TFM_AlertEditor.SaveTicket"), error);
        FHooks.MessageBox(error);
        return;
    }
    // The view changes its rows here, before accept ends the modal loop, so they are up to date
    // when Execute returns.
    if (FCommitted) {
        FCommitted(*change);
    }
    accept();
}

std::optional<TAlertRowChange> TFM_AlertEditor::SaveTicket(QString* Error) {
    if (FHooks.Database == nullptr) {
        *Error = QStringLiteral("No database session.");
        return std::nullopt;
    }
    // BTN_OKClick is public and can come here without the button that CheckChanged disables, so
    // the operator's right is checked again.
    if (FHooks.Operator == nullptr || !FHooks.Operator->IsAdmin()) {
        *Error = QStringLiteral("Only an administrator may handle alert tickets.");
        return std::nullopt;
    }
    // Read once, so repeated attempts store the same save time and the view's row shows that time
    // too.
    const QDateTime now = FHooks.Now();
    const QDateTime mgmtTime(ui->DE_MgmtDate->date(), ui->DE_MgmtTime->time());
    // A text of 250 characters loses its last 50 here. The shortened text also goes into the row
    // change, so the view and the table agree.
    const QString description = DescriptionText().left(kMaxSummaryDescription);
    // The save takes no options lock: it changes only the database and this dialog's own data, so the console's
    // end never waits on the server's database.
    bool saved = false;
    for (int attempt = 0; attempt < kSaveAttempts && !saved; ++attempt) {
        bool clash = false;
        saved = SaveAttempt(now, mgmtTime, description, &clash, Error);
        // A failure that is not a clash ends the save at once with Error filled. After five
        // clashes in a row, Error holds the message of the last failed insert.
        if (!saved && !clash) {
            return std::nullopt;
        }
    }
    if (!saved) {
        return std::nullopt;
    }

    const QString stateName = GetStateName(FMailStone);
    const QString mgmtText = mgmtTime.toString(kRowDateTime);
    const QString nowText = now.toString(kRowDateTime);
    const bool complete = FMailStone == kStateComplete;
    TAlertRowChange change;
    // A completed ticket leaves the current list; any other state leaves the fixed list.
    change.RemoveTicketRow = FCurrentAlert == complete;
    // The row stays for an open ticket set to 0, 1 or 2 and for a fixed ticket saved as complete.
    // In the other cases the ticket has moved to the other table, so no child or cells are
    // prepared.
    if (!change.RemoveTicketRow) {
        TAlertRow child;
        child[col_SNo] = FData.SNo;
        child[col_UpdatetIme] = nowText;
        child[col_MgmtTime] = mgmtText;
        child[col_Person] = FData.UserID;
        child[col_State] = FMailStone;
        child[col_StateMsg] = stateName;
        child[col_Management] = description;
        change.NewChild = child;
        change.TicketCells = {{col_UpdatetIme, nowText}, {col_State, FMailStone},
                              {col_StateMsg, stateName}, {col_Management, description},
                              {col_MgmtTime, mgmtText},  {col_IsToday, FMailStone < kStateComplete}};
    }
    return change;
}

// One try of the save. Clash is set when another console took the summary number in the meantime: the
// transaction is rolled back and the caller tries again with the next number.
bool TFM_AlertEditor::SaveAttempt(const QDateTime& Now, const QDateTime& MgmtTime, const QString& Description,
                                  bool* Clash, QString* Error) {
    TKroDatabase& db = *FHooks.Database;
    // The ticket's own day picks the tables, not today: the summary of an open ticket detected
    // three days ago goes into the table of that day.
    const QDate day = DayNumberToDate(FTicketRow[col_Date].toLongLong());
    const QString dayTable = TableNames::Dated(QStringLiteral("Alert_"), day);
    const QString summaryTable = TableNames::Dated(QStringLiteral("AlertMgmt_"), day);
    const QString ticketTable = FCurrentAlert ? kCurrentAlert : dayTable;
    const qint64 ticket = FData.TicketNo;

    TKroTransaction tx(db);
    if (!tx.Active()) {
        *Error = tx.LastError();
        return false;
    }
    // Rolled back while the statements still exist: PostgreSQL frees them only outside a failed transaction.
    const auto fail = [&tx, Error](const QString& Text) {
        *Error = Text;
        tx.Rollback();
        return false;
    };
    const std::optional<int> highest = HighestSummaryNo(db, summaryTable, ticket, Error);
    if (!highest) {
        return fail(*Error);
    }
    // The number is provisional until the insert succeeds, since another console may have read the
    // same highest number. The hook below runs in just that gap.
    const int sno = *highest + 1;
    if (FHooks.SequenceRead) {
        FHooks.SequenceRead(ticket, sno);
    }

    TKroQuery insert(db, QStringLiteral("add a management summary"));
    const bool inserted =
        insert.Prepare(QStringLiteral("INSERT INTO [TableName] (TICKETNO, SNO, ALERTDATE, MAILSTONE, MGMTUSER_ID, "
                                      "MGMTTIME, DESCRIPT, SAVEUSER_ID, SAVETIME) VALUES (:pTICKETNO, :pSNO, "
                                      ":pALERTDATE, :pMAILSTONE, :pMGMTUSER_ID, :pMGMTTIME, :pDESCRIPT, "
                                      ":pSAVEUSER_ID, :pSAVETIME)"),
                       summaryTable) &&
        insert.Bind(QStringLiteral("pTICKETNO"), ticket) && insert.Bind(QStringLiteral("pSNO"), sno) &&
        insert.Bind(QStringLiteral("pALERTDATE"), FData.AlertDate) &&
        insert.Bind(QStringLiteral("pMAILSTONE"), FMailStone) &&
        insert.Bind(QStringLiteral("pMGMTUSER_ID"), FData.UserID) &&
        insert.Bind(QStringLiteral("pMGMTTIME"), MgmtTime) && insert.Bind(QStringLiteral("pDESCRIPT"), Description) &&
        insert.Bind(QStringLiteral("pSAVEUSER_ID"), FData.UserID) && insert.Bind(QStringLiteral("pSAVETIME"), Now) &&
        insert.Exec();
    if (!inserted) {
        *Error = insert.LastError();
        // The rollback comes before the number is read again, so that read does not run inside the
        // failed transaction.
        tx.Rollback();
        // Another console's summary of the same number (its key clashes, or on SQLite its write came between
        // our read and our write): the number read afresh has moved on.
        QString ignored;
        // If 2 was the highest, sno is 3. Finding 3 or more now means another console was faster,
        // so it is a clash; finding 2 means the insert failed for another reason and is not
        // repeated. A failed read also counts as no clash.
        const std::optional<int> now = HighestSummaryNo(db, summaryTable, ticket, &ignored);
        *Clash = now && *now >= sno;
        return false;
    }

    // State 4 is excluded in the WHERE clause, so a ticket released in the meantime matches no
    // row. The row count check then rolls back the summary inserted above.
    TKroQuery update(db, QStringLiteral("set the ticket's state"));
    if (!(update.Prepare(QStringLiteral("UPDATE [TableName] SET STATE=:pMailStone, UPDATETIME=:pUPDATETIME "
                                        "WHERE (TicketNo=:pTicketNo) AND (State <> 4)"),
                         ticketTable) &&
          update.Bind(QStringLiteral("pMailStone"), FMailStone) && update.Bind(QStringLiteral("pUPDATETIME"), Now) &&
          update.Bind(QStringLiteral("pTicketNo"), ticket) && update.Exec())) {
        return fail(update.LastError());
    }
    if (update.NumRowsAffected() < 1) {
        // Another console or the server moved or released the ticket since the view was loaded.
        return fail(QStringLiteral("Ticket %1 is no longer open in %2.").arg(ticket).arg(ticketTable));
    }

    const bool complete = FMailStone == kStateComplete;
    // The same condition as RemoveTicketRow in SaveTicket; the two must stay alike. The state was
    // updated in the source table first, so the copied row already carries it. The copy must
    // precede the delete, which removes the row that the select reads.
    if (FCurrentAlert == complete) {
        const QString from = FCurrentAlert ? kCurrentAlert : dayTable;
        const QString to = FCurrentAlert ? dayTable : kCurrentAlert;
        const QString columns = AlertColumnList();
        // One of the two tables is the fixed CurrentAlert, the other goes in as the checked table name.
        const QString fromName = from == kCurrentAlert ? kCurrentAlert : QStringLiteral("[TableName]");
        const QString toName = to == kCurrentAlert ? kCurrentAlert : QStringLiteral("[TableName]");
        TKroQuery copy(db, QStringLiteral("move the ticket"));
        TKroQuery remove(db, QStringLiteral("move the ticket"));
        if (!(copy.Prepare(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 WHERE TicketNo=:pTicketNo")
                               .arg(toName, columns, fromName),
                           dayTable) &&
              copy.Bind(QStringLiteral("pTicketNo"), ticket) && copy.Exec())) {
            return fail(copy.LastError());
        }
        if (!(remove.Prepare(QStringLiteral("DELETE FROM %1 WHERE TicketNo=:pTicketNo").arg(fromName), dayTable) &&
              remove.Bind(QStringLiteral("pTicketNo"), ticket) && remove.Exec())) {
            return fail(remove.LastError());
        }
    }
    // A failed commit leaves Clash false, so SaveTicket reports the error and does not try again.
    if (!tx.Commit()) {
        *Error = tx.LastError();
        return false;
    }
    // Set after the commit, so the number of a rolled back attempt does not stay behind.
    // SaveTicket puts it into the new child row.
    FData.SNo = sno;
    return true;
}

} // namespace kro::console
