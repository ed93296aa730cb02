#pragma once
// The restore tool's window: the backups of a folder, the tables of the chosen one, and a memo with the lines
// of a restore run. The chosen backup is read, and the run works, on threads of their own so that the window stays
// live; a reading that is no longer wanted (another backup chosen, the window closed) is given up, and its copy
// of the backup removed.

#include "tools/restore/U_BackupFile.h"
#include "tools/restore/U_RestoreOptions.h"
#include "tools/restore/U_RestoreRun.h"

#include "common/CU_ThreadHandOver.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QThread;
class QTreeView;
class QWidget;

namespace kro {

class TFM_Restore : public QDialog {
    Q_OBJECT
public:
    explicit TFM_Restore(const TRestoreOptions& Options, QWidget* Parent = nullptr);
    ~TFM_Restore() override;

    void LoadBackupFiles(const QString& Folder);
    // The file chosen last, with its folder; empty before a choice.
    const QString& BackupPath() const { return FBackupPath; }
    bool Running() const { return FThread != nullptr; }
    // A backup's reading has not ended yet (one given up included).
    bool Reading() const { return !FReaders.empty(); }

Q_SIGNALS:
    void RunFinished(bool Completed);

private:
    void BTN_BackupDataPathClick();
    void TL_BackupFileFocusedNodeChanged();
    void btn_RestoreClick();
    // Gives up the readings under way: what they find is no longer shown.
    void ForgetReadings();
    // Reader's result, once it ended; shown when Reading is still the one wanted.
    void ShowBackup(QThread* Reader, int Reading, const TBackupHeader& Header);
    void AddMemoLine(const QString& Line);
    void RunEnded(const TRestoreOutcome& Outcome);

    TRestoreOptions FOptions;
    QString FBackupPath;
    QThread* FThread = nullptr;
    struct TReader {
        QThread* Thread;
        std::shared_ptr<std::atomic<bool>> Cancel;
    };
    std::vector<TReader> FReaders; // the readings not yet ended, the chosen backup's last
    int FReading = 0;              // the number of the reading whose result is shown
    // The threads' lines and results, to the window's thread.
    TThreadHandOver FHandOver;

    QPushButton* btn_Restore = nullptr;
    QPushButton* CancelButton = nullptr;
    QLineEdit* eb_BackupPath = nullptr;
    QPushButton* BTN_BackupDataPath = nullptr;
    QLineEdit* eb_KROPath = nullptr;
    QTreeView* TL_BackupFile = nullptr;
    QStandardItemModel* FFiles = nullptr;
    QLabel* La_DBName = nullptr;
    QLabel* La_DBTime = nullptr;
    QLabel* La_DBDesc = nullptr;
    QTreeView* TL_DBList = nullptr;
    QStandardItemModel* FTables = nullptr;
    QWidget* Pn_Prograss = nullptr;
    QProgressBar* FileProgress = nullptr;
    QProgressBar* TotalProgress = nullptr;
    QPlainTextEdit* Result_Memo = nullptr;
};

} // namespace kro
