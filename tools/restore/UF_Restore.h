#pragma once
// The restore tool's window: the backups of a folder, the tables of the chosen one, and a memo with the lines
// of a restore run, which works on a thread of its own so that the window stays live.

#include "tools/restore/U_RestoreOptions.h"
#include "tools/restore/U_RestoreRun.h"

#include <QDialog>

#include <memory>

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

Q_SIGNALS:
    void RunFinished(bool Completed);

private:
    void BTN_BackupDataPathClick();
    void TL_BackupFileFocusedNodeChanged();
    void btn_RestoreClick();
    void AddMemoLine(const QString& Line);
    void RunEnded(const TRestoreOutcome& Outcome);

    TRestoreOptions FOptions;
    QString FBackupPath;
    QThread* FThread = nullptr;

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
