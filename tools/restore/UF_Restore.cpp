/*
 * Shows the backups of a folder, reads the chosen one and runs its restore, with the slow work
 * kept off the window's thread. LoadBackupFiles fills the file list; choosing a file starts a
 * reader thread, whose header comes back through FHandOver to ShowBackup, which fills the table
 * list and may enable the restore button. That button starts the run thread, which posts its memo
 * lines and then its outcome to RunEnded. FReading and FThread tie the two together: the first
 * tells a stale header from the wanted one, the second keeps a second run from starting.
 */
#include "tools/restore/UF_Restore.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

namespace kro {

namespace {

// The view does not take ownership of Model; both models here are children of the window. The
// lists are flat, so the root decoration is switched off, and editing is disabled because a
// changed name would no longer match the file or table it stands for.
QTreeView* MakeList(QWidget* Parent, const QString& Name, QStandardItemModel* Model, bool Header) {
    auto* view = new QTreeView(Parent);
    view->setObjectName(Name);
    view->setModel(Model);
    view->setRootIsDecorated(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHeaderHidden(!Header);
    return view;
}

} // namespace

TFM_Restore::TFM_Restore(const TRestoreOptions& Options, QWidget* Parent) : QDialog(Parent), FOptions(Options) {
    setWindowTitle(QStringLiteral("KRO Restore"));
    resize(731, 691);

    btn_Restore = new QPushButton(QStringLiteral("&Restore"), this);
    btn_Restore->setObjectName(QStringLiteral("btn_Restore"));
    // Stays disabled until ShowBackup receives a header that can be restored.
    btn_Restore->setEnabled(false);
    CancelButton = new QPushButton(QStringLiteral("&Close"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto* header = new QHBoxLayout;
    auto* logo = new QLabel(QStringLiteral("KRO Data Restore"), this);
    QFont big = logo->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    logo->setFont(big);
    header->addWidget(logo, 1);
    header->addWidget(btn_Restore);
    header->addWidget(CancelButton);

    eb_BackupPath = new QLineEdit(this);
    eb_BackupPath->setObjectName(QStringLiteral("eb_BackupPath"));
    BTN_BackupDataPath = new QPushButton(QStringLiteral("..."), this);
    BTN_BackupDataPath->setObjectName(QStringLiteral("BTN_BackupDataPath"));
    eb_KROPath = new QLineEdit(FOptions.DataFolder(), this);
    eb_KROPath->setObjectName(QStringLiteral("eb_KROPath"));
    eb_KROPath->setReadOnly(true);
    auto* paths = new QGridLayout;
    paths->addWidget(new QLabel(QStringLiteral("Backup Data Path"), this), 0, 0);
    paths->addWidget(eb_BackupPath, 0, 1);
    paths->addWidget(BTN_BackupDataPath, 0, 2);
    paths->addWidget(new QLabel(QStringLiteral("KRO Path : "), this), 1, 0);
    paths->addWidget(eb_KROPath, 1, 1, 1, 2);

    FFiles = new QStandardItemModel(this);
    TL_BackupFile = MakeList(this, QStringLiteral("TL_BackupFile"), FFiles, false);
    auto* files = new QGroupBox(QStringLiteral("Backup Data Files"), this);
    (new QVBoxLayout(files))->addWidget(TL_BackupFile);

    La_DBName = new QLabel(this);
    La_DBName->setObjectName(QStringLiteral("La_DBName"));
    La_DBTime = new QLabel(this);
    La_DBTime->setObjectName(QStringLiteral("La_DBTime"));
    La_DBDesc = new QLabel(this);
    La_DBDesc->setObjectName(QStringLiteral("La_DBDesc"));
    FTables = new QStandardItemModel(this);
    FTables->setHorizontalHeaderLabels({QStringLiteral("DB")});
    TL_DBList = MakeList(this, QStringLiteral("TL_DBList"), FTables, true);
    auto* info = new QGroupBox(QStringLiteral("Data Imformation"), this);
    auto* infoGrid = new QGridLayout(info);
    infoGrid->addWidget(new QLabel(QStringLiteral("Backup DB Name : "), info), 0, 0);
    infoGrid->addWidget(La_DBName, 0, 1);
    infoGrid->addWidget(new QLabel(QStringLiteral("Backup Time : "), info), 1, 0);
    infoGrid->addWidget(La_DBTime, 1, 1);
    infoGrid->addWidget(new QLabel(QStringLiteral("Backup Descripte : "), info), 2, 0);
    infoGrid->addWidget(La_DBDesc, 2, 1);
    infoGrid->addWidget(TL_DBList, 3, 0, 1, 2);
    infoGrid->setColumnStretch(1, 1);

    auto* lists = new QHBoxLayout;
    lists->addWidget(files, 1);
    lists->addWidget(info, 1);

    Result_Memo = new QPlainTextEdit(this);
    Result_Memo->setObjectName(QStringLiteral("Result_Memo"));
    Result_Memo->setReadOnly(true);
    Result_Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Pn_Prograss = new QWidget(this);
    Pn_Prograss->setObjectName(QStringLiteral("Pn_Prograss"));
    FileProgress = new QProgressBar(Pn_Prograss);
    FileProgress->setObjectName(QStringLiteral("FileProgress"));
    TotalProgress = new QProgressBar(Pn_Prograss);
    TotalProgress->setObjectName(QStringLiteral("TotalProgress"));
    auto* bars = new QHBoxLayout(Pn_Prograss);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->addWidget(FileProgress);
    bars->addWidget(TotalProgress);
    FileProgress->setValue(0);
    TotalProgress->setValue(0);
    Pn_Prograss->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(paths);
    layout->addLayout(lists, 3);
    layout->addWidget(Result_Memo, 2);
    layout->addWidget(Pn_Prograss);

    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(BTN_BackupDataPath, &QPushButton::clicked, this, &TFM_Restore::BTN_BackupDataPathClick);
    connect(btn_Restore, &QPushButton::clicked, this, &TFM_Restore::btn_RestoreClick);
    connect(eb_BackupPath, &QLineEdit::editingFinished, this, [this] {
        if (eb_BackupPath->text() != QDir::toNativeSeparators(FOptions.BackupFolder()) || FFiles->rowCount() == 0) {
            LoadBackupFiles(eb_BackupPath->text());
        }
    });
    // Must come after MakeList: setModel gives the view a new selection model, and a connection
    // made to an earlier one would not see the choices.
    connect(TL_BackupFile->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFM_Restore::TL_BackupFileFocusedNodeChanged);

    // Comes last because it writes to the labels, the lists, the button and the progress bars,
    // which must all exist by then.
    LoadBackupFiles(FOptions.BackupFolder());
}

// Sets the cancel flags before waiting, so that readers which heed them end sooner. Destroying a
// QThread that is still running aborts the program, and both kinds of thread use this object, so
// each one is waited for before it is deleted.
TFM_Restore::~TFM_Restore() {
    ForgetReadings();
    for (const TReader& reader : FReaders) {
        reader.Thread->wait();
        delete reader.Thread;
    }
    if (FThread != nullptr) {
        // The run stops nothing half-way: the window waits for its end.
        FThread->wait();
        delete FThread;
    }
}

// Puts the window back to the state with nothing chosen and lists Folder. Readings under way are
// given up first, so that a late header cannot fill the emptied table list. With FBackupPath
// empty, btn_RestoreClick returns at once.
void TFM_Restore::LoadBackupFiles(const QString& Folder) {
    eb_BackupPath->setText(QDir::toNativeSeparators(Folder));
    ForgetReadings();
    FFiles->clear();
    // Removes the rows instead of calling clear(), which would also drop the "DB" header label set
    // in the constructor.
    FTables->removeRows(0, FTables->rowCount());
    FBackupPath.clear();
    La_DBName->clear();
    La_DBTime->clear();
    La_DBDesc->clear();
    btn_Restore->setEnabled(false);
    const QStringList names = ListBackupFiles(Folder);
    for (const QString& name : names) {
        FFiles->appendRow(new QStandardItem(name));
    }
    // At least 1, because a progress bar whose minimum and maximum are both 0 shows a busy
    // animation.
    TotalProgress->setMaximum(std::max<int>(1, names.size()));
    FileProgress->setValue(0);
}

void TFM_Restore::BTN_BackupDataPathClick() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select KRO Backup Path "), eb_BackupPath->text());
    // The dialog returns an empty string when it is cancelled; the present list then stays.
    if (!folder.isEmpty()) {
        LoadBackupFiles(folder);
    }
}

// Does not wait for the threads: they stay in FReaders until ShowBackup or the destructor removes
// them. The flag asks a reader to stop early, while the new number also covers a reader that has
// already finished but whose result is still on its way.
void TFM_Restore::ForgetReadings() {
    ++FReading;
    for (const TReader& reader : FReaders) {
        reader.Cancel->store(true);
    }
}

void TFM_Restore::TL_BackupFileFocusedNodeChanged() {
    const QModelIndex current = TL_BackupFile->currentIndex();
    FTables->removeRows(0, FTables->rowCount());
    btn_Restore->setEnabled(false);
    // Called before the new reading starts, so that the new thread captures the raised number and
    // gets a cancel flag of its own.
    ForgetReadings();
    if (!current.isValid()) {
        return;
    }
    const QString name = current.data().toString();
    // The edit shows native separators, while QDir works with forward slashes, hence the
    // conversion back.
    FBackupPath = QDir(QDir::fromNativeSeparators(eb_BackupPath->text())).filePath(name);
    La_DBName->setText(name);
    La_DBTime->clear();
    La_DBDesc->setText(QStringLiteral("reading the backup ..."));
    // A backup with its WAL file is copied whole and checked: that may take a while.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The window waits for its readers before it goes, so the result handed over finds it.
    auto* thread = QThread::create([this, file = FBackupPath, cancel, reading = FReading] {
        const TBackupHeader h = ReadBackupHeader(file, cancel.get());
        // The reader finds itself with currentThread() because the variable thread has no value
        // yet when the captures are made. The header is copied into the posted call, as h ends
        // with this function.
        FHandOver.Post([this, reader = QThread::currentThread(), reading, h] { ShowBackup(reader, reading, h); });
    });
    thread->setObjectName(QStringLiteral("BackupReader"));
    // The flag is shared by the list and the thread, so it lives until both have let go of it,
    // whichever is first.
    FReaders.push_back({thread, cancel});
    thread->start();
}

void TFM_Restore::ShowBackup(QThread* Reader, int Reading, const TBackupHeader& Header) {
    // The reader's last act was to hand this over.
    std::erase_if(FReaders, [Reader](const TReader& r) { return r.Thread == Reader; });
    // The post is made from inside the thread's function, so the thread may still be on its way
    // out and must have ended before it is deleted. It has already left FReaders, so the
    // destructor will not delete it again.
    Reader->wait();
    delete Reader;
    // If the first choice read as number 2 and a second choice raised FReading to 3, the header
    // carrying 2 is dropped here, after its thread has been cleaned up.
    if (Reading != FReading) {
        return;
    }
    La_DBTime->setText(Header.Time.isValid() ? QLocale().toString(Header.Time, QLocale::ShortFormat) : QString());
    // The description label doubles as the place where a reading's error is shown.
    La_DBDesc->setText(Header.Ok() ? BackupKindName(Header.Kind) : Header.Error);
    for (const QString& table : Header.Tables) {
        FTables->appendRow(new QStandardItem(table));
    }
    // While a run is going the button stays disabled even for a good backup; RunEnded enables it
    // later.
    btn_Restore->setEnabled(Header.Ok() && !Header.Tables.isEmpty() && FThread == nullptr);
}

// Moves the bar one step for lines with one of three prefixes; other lines appear in the memo
// only. The value is capped at the maximum, so more such lines than expected leave the bar full.
void TFM_Restore::AddMemoLine(const QString& Line) {
    Result_Memo->appendPlainText(Line);
    if (Line.startsWith(QLatin1String("[Restore] : ")) || Line.startsWith(QLatin1String("[Reload] ")) ||
        Line.startsWith(QLatin1String("[Service] "))) {
        TotalProgress->setValue(std::min(TotalProgress->value() + 1, TotalProgress->maximum()));
    }
}

void TFM_Restore::btn_RestoreClick() {
    if (FThread != nullptr || FBackupPath.isEmpty()) {
        return;
    }
    btn_Restore->setEnabled(false);
    BTN_BackupDataPath->setEnabled(false);
    Result_Memo->clear();
    Pn_Prograss->show();
    // Allows two steps for each table and four more: 3 tables give 10.
    TotalProgress->setMaximum(std::max<int>(4, 2 * FTables->rowCount() + 4));
    TotalProgress->setValue(0);
    FileProgress->hide();
    // Copied, as are the options, because the user may choose another backup and so change
    // FBackupPath while the run works.
    const QString file = FBackupPath;
    // The window waits for the run's end before it goes, so the work handed over finds it.
    FThread = QThread::create([this, file, options = FOptions] {
        // The memo callback runs on the run's thread, where widgets must not be touched, so each
        // line is posted to the window's thread.
        TRestoreRun run(options, [this](const QString& Line) { FHandOver.Post([this, Line] { AddMemoLine(Line); }); });
        const TRestoreOutcome outcome = run.Run(file);
        FHandOver.Post([this, outcome] { RunEnded(outcome); });
    });
    FThread->setObjectName(QStringLiteral("RestoreRun"));
    FThread->start();
}

// The outcome is posted from inside the run's function, so the thread is waited for before it is
// deleted. Clearing FThread makes Running() false and allows the next run.
void TFM_Restore::RunEnded(const TRestoreOutcome& Outcome) {
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    Pn_Prograss->hide();
    BTN_BackupDataPath->setEnabled(true);
    // If another backup is still being read, the table list is empty and the button stays
    // disabled; ShowBackup then decides, now that FThread is null.
    btn_Restore->setEnabled(!FBackupPath.isEmpty() && FTables->rowCount() > 0);
    // Emitted last, so that a receiver finds the window ready for another run.
    Q_EMIT RunFinished(Outcome.Completed);
}

} // namespace kro
