#pragma once
// The alert ticket editor: the modal dialog in which an operator adds a management summary to one ticket of the
// alert view. Saving writes the summary, sets the ticket's state and moves the ticket between the open table
// CurrentAlert and the fixed day table Alert_yyyyMMdd, all in one transaction; only after the commit does the
// view hear how its rows change.

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Ui {
class TFM_AlertEditor;
}

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TAppOptions;
class TUserObj;

// Columns of the alert view's two lists: a ticket row, and its management summaries as child rows.
enum TAlertColumn : int {
    col_No = 0,
    col_DeviceName = 1,
    col_Msg = 2,
    col_StateMsg = 3,
    col_DetectTime = 4,
    col_UpdatetIme = 5,
    col_Person = 6,
    col_Management = 7,
    col_LogCode = 8,
    col_DeviceNo = 9,
    col_updateLogNo = 10,
    col_Date = 11,
    col_UpdateFlag = 12,
    col_SNo = 13,
    col_LogTimeNo = 14,
    col_MgmtTime = 15,
    col_State = 16,
    col_IsToday = 17,
    col_LogType = 18,
    kAlertColumnCount = 19,
};
using TAlertRow = std::array<QVariant, kAlertColumnCount>;

// Ticket states (MailStone). The editor offers 0 to 3; the server's automatic release (4) is never changed.
inline constexpr int kStateGeneration = 0;
inline constexpr int kStateHold = 1;
inline constexpr int kStateProceed = 2;
inline constexpr int kStateComplete = 3;
inline constexpr int kStateAutoRelease = 4;

// The longest description a summary keeps (the column's size).
inline constexpr int kMaxSummaryDescription = 200;

// How the view's rows change after a saved summary.
struct TAlertRowChange {
    bool RemoveTicketRow = false;
    std::optional<TAlertRow> NewChild; // the child row's cells that the editor fills; the others stay empty
    // Cells of the ticket row when it stays, by column.
    std::map<int, QVariant> TicketCells;
};

// What one summary holds.
struct TAlertMgmtData {
    qint64 TicketNo = 0;
    int SNo = 0;       // the new summary's number, known once it is saved
    int State = 0;     // at opening
    int AlertDate = 0; // day number of the ticket's day
    QString Descript;  // at opening
    QString UserID;    // the operator
};

class TFM_AlertEditor;

// What a test answers in place of the console.
struct TAlertEditorHooks {
    TKroDatabase* Database = nullptr;                    // default: the data module's server database
    TAppOptions* Options = nullptr;                      // default: the data module's options (their key throttle)
    const TUserObj* Operator = nullptr;                  // default: the logged-in operator
    std::function<QDateTime()> Now;                      // default: the clock
    std::function<void(const QString& Text)> MessageBox; // default: a plain message box
    std::function<int(TFM_AlertEditor& Dialog)> Run;     // default: exec()
    // Inside the save's transaction, once the new summary's number is read (before it is written).
    std::function<void(qint64 TicketNo, int SNo)> SequenceRead;
};

class TFM_AlertEditor : public QDialog {
    Q_OBJECT
public:
    using TCommitted = std::function<void(const TAlertRowChange& Change)>;

    // Opens the dialog for TicketRow (and the summary row the operator chose, or none) of the current list
    // (CurrentAlert) or of the fixed list. Returns the chosen state after OK, else -1; Committed hears the rows'
    // change once the summary is committed. A ticket in automatic release is not opened (-1, logged).
    static int Execute(QWidget* Owner, bool CurrentAlert, const TAlertRow* SummaryRow, const TAlertRow& TicketRow,
                       TCommitted Committed, TAlertEditorHooks Hooks = {});

    // "Generation", "Hold Action", "Proceed Action", "Complete Action", "Automatic Release"; empty for others.
    static QString GetStateName(int State);

    TFM_AlertEditor(QWidget* Owner, TAlertEditorHooks Hooks);
    ~TFM_AlertEditor() override;

    bool CurrentAlert() const { return FCurrentAlert; }
    const TAlertMgmtData& Data() const { return FData; }
    int MailStone() const { return FMailStone; }
    void SetMailStone(int Value);

    std::unique_ptr<Ui::TFM_AlertEditor> ui;

    void BTN_OKClick();
    void BTN_CancelClick();
    void mm_DescriptChange();

private:
    void Open(bool CurrentAlert, const TAlertRow* SummaryRow, const TAlertRow& TicketRow);
    void CheckChanged();
    QString DescriptionText() const;
    // The save in one transaction; the rows' change, or nothing with Error set.
    std::optional<TAlertRowChange> SaveTicket(QString* Error);
    bool SaveAttempt(const QDateTime& Now, const QDateTime& MgmtTime, const QString& Description, bool* Clash,
                     QString* Error);

    TAlertEditorHooks FHooks;
    TCommitted FCommitted;
    bool FCurrentAlert = false;
    TAlertMgmtData FData;
    TAlertRow FTicketRow;
    int FMailStone = 0;
    bool FKeyThrottle = true;
};

} // namespace kro::console
