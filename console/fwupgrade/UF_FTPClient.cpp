/*
 * Shows the image files of an FTP server as a tree of models and files, and uploads and deletes
 * them. Reading the list, uploading and deleting each hand StartTransfer two functions: one runs
 * on a worker thread with the transfer, the other on the page once TransferEnded has taken the
 * result. FWorker being joinable is the busy state, so the thread must be joined before a next
 * exchange can start. Upload and deletion end by reading the list again, so the tree follows the
 * server. The delete marks live only in the rows, so a new list drops them.
 */
#include "console/fwupgrade/UF_FTPClient.h"

#include "console/fwupgrade/U_FirmwareImages.h"

#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"

#include "console/fwupgrade/U_FWUpgradePages.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include <pthread.h>

namespace kro::console {

namespace {

// A role that was never set reads as 0, which is kPartly, so a new row needs SetMark before
// anything reads its mark.
constexpr int kMarkRole = Qt::UserRole + 1;

Qt::CheckState CheckOf(int Mark) {
    return Mark == TFM_FTPClient::kMarked   ? Qt::Checked
           : Mark == TFM_FTPClient::kPartly ? Qt::PartiallyChecked
                                            : Qt::Unchecked;
}

// Writes the number that Mark reads and the box the operator sees, so the two cannot differ. With
// the checkable flag left on, Qt would flip the box on a click and leave the number behind.
void SetMark(QTreeWidgetItem* Row, int Mark) {
    // The mark changes only through the page's click handling.
    Row->setFlags(Row->flags() & ~Qt::ItemIsUserCheckable);
    Row->setData(TFM_FTPClient::col_Delete, kMarkRole, Mark);
    Row->setData(TFM_FTPClient::col_Delete, Qt::CheckStateRole, CheckOf(Mark));
}

// Only counts above 1 get the s: 0 gives 0 File, 1 gives 1 File and 2 gives 2 Files.
QString Plural(qsizetype Count, const char* Word) {
    return QStringLiteral("%1 %2%3")
        .arg(Count)
        .arg(QLatin1String(Word))
        .arg(Count > 1 ? QStringLiteral("s") : QString());
}

} // namespace

TFM_FTPClient::TFM_FTPClient(TFtpClientContext Context, QWidget* Parent)
    : QWidget(Parent), FContext(std::move(Context)) {
    setObjectName(QStringLiteral("FM_FTPClient"));
    TL_FileList = new QTreeWidget(this);
    TL_FileList->setObjectName(QStringLiteral("TL_FileList"));
    TL_FileList->setHeaderLabels({QStringLiteral("Image File Name"), QStringLiteral("Version"),
                                  QStringLiteral("File Size"), QStringLiteral("Delete"), QString()});
    // The hidden column carries the model code of a group as text, which ImageGroups turns back
    // into a number.
    TL_FileList->setColumnHidden(col_ModelID, true);
    TL_FileList->header()->setSectionResizeMode(col_Filename, QHeaderView::Stretch);
    TL_FileList->header()->setStretchLastSection(false);
    connect(TL_FileList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Row, int Column) {
        if (Column == col_Delete) {
            ToggleMark(Row);
        }
    });

    BTN_Upload = new QPushButton(QStringLiteral("&Append Image file"), this);
    BTN_Upload->setObjectName(QStringLiteral("BTN_Upload"));
    BTN_Delete = new QPushButton(QStringLiteral("&Delete Image file"), this);
    BTN_Delete->setObjectName(QStringLiteral("BTN_Delete"));
    Btn_Refresh = new QPushButton(QStringLiteral("Refresh"), this);
    Btn_Refresh->setObjectName(QStringLiteral("Btn_Refresh"));
    BTN_Delete->setEnabled(false);
    BTN_Upload->setEnabled(FContext.MayWrite);
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setVisible(false);
    connect(BTN_Upload, &QPushButton::clicked, this, &TFM_FTPClient::Upload);
    connect(BTN_Delete, &QPushButton::clicked, this, &TFM_FTPClient::DeleteMarked);
    connect(Btn_Refresh, &QPushButton::clicked, this, &TFM_FTPClient::Refresh);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Btn_Refresh);
    buttons->addWidget(Progress, 1);
    buttons->addWidget(BTN_Upload);
    buttons->addWidget(BTN_Delete);
    auto* layout = new QVBoxLayout(this);
    La_Status = new QLabel(this);
    La_Status->setObjectName(QStringLiteral("La_Status"));
    La_Status->setWordWrap(true);
    layout->addWidget(TL_FileList, 1);
    layout->addWidget(La_Status);
    layout->addLayout(buttons);
}

TFM_FTPClient::~TFM_FTPClient() {
    // The exchange looks at the flag while it waits: the join takes a moment, not a time-out.
    FCancel = true;
    // A std::thread destroyed while joinable ends the program, and the worker still uses FContext,
    // FCancel and FHandOver, so it must be over before the members go.
    if (FWorker.joinable()) {
        FWorker.join();
    }
}

// Sheet owns the page as its parent. The listing has only been started on return and its result
// comes later on this thread, so the caller still has time to connect to ListChanged and
// ConnectFailed.
TFM_FTPClient* TFM_FTPClient::CreateInSheet(QWidget* Sheet, TFtpClientContext Context) {
    if (Context.Site.Host.isEmpty()) {
        if (Context.ShowError) {
            Context.ShowError(QStringLiteral(" Error"), QStringLiteral(" Make sure to set the FTP Server."));
        }
        return nullptr;
    }
    auto* page = new TFM_FTPClient(std::move(Context), Sheet);
    PlaceInSheet(Sheet, page);
    page->show();
    page->LoadImageList();
    return page;
}

void TFM_FTPClient::SetBusy(bool Busy, const QString& Doing) {
    Btn_Refresh->setEnabled(!Busy);
    BTN_Upload->setEnabled(!Busy && FContext.MayWrite);
    if (Busy) {
        BTN_Delete->setEnabled(false);
        La_Status->setText(Doing);
        setCursor(Qt::BusyCursor);
    } else {
        UpdateDeleteButton();
        unsetCursor();
    }
}

bool TFM_FTPClient::StartTransfer(TWork Work, TDone Done, const QString& Doing) {
    // A worker that has finished stays joinable until TransferEnded joins it, so an exchange whose
    // result is still on its way counts as running. Assigning a new thread to a joinable one would
    // end the program.
    if (FWorker.joinable()) {
        return false;
    }
    SetBusy(true, Doing);
    FCancel = false;
    // Work runs on the worker and must not touch widgets; it gets its result out through what it
    // captures, and Done is handed on to the page.
    FWorker = std::thread([this, Work = std::move(Work), Done = std::move(Done)] {
        ::pthread_setname_np(::pthread_self(), "FTPTransfer");
        TFtpTransfer transfer(FContext.Site);
        transfer.SetCancel(&FCancel);
        bool ok = false;
        // An exception that left the thread function would end the program; here it is logged and
        // the exchange ends as not ok.
        try {
            ok = Work(transfer);
        } catch (const std::exception& e) {
            WriteExceptionLog(LogError, QStringLiteral("TFM_FTPClient.StartTransfer"),
                              QString::fromStdString(e.what()));
        }
        // The page joins this thread before it goes: the result finds it, or is dropped with the hand-over.
        FHandOver.Post([this, end = TTransferEnd{ok, transfer.Error(), !ok && transfer.NoAnswer()}, Done] {
            TransferEnded(end, Done);
        });
    });
    return true;
}

void TFM_FTPClient::TransferEnded(const TTransferEnd& End, const TDone& Done) {
    // The hand-over is the worker's last step, so this join is short. It makes Busy false, which
    // Done needs to start a following exchange, and lets Done read what Work wrote.
    if (FWorker.joinable()) {
        FWorker.join();
    }
    if (!End.Ok) {
        // The error text of the transfer never holds the password: it goes to libcurl apart from the address.
        WriteExceptionLog(LogError, QStringLiteral("TFM_FTPClient"),
                          QStringLiteral("%1:%2 %3").arg(FContext.Site.Host).arg(FContext.Site.Port).arg(End.Error));
    }
    La_Status->setText(End.Ok ? QString()
                              : QStringLiteral("The image server %1:%2 did not answer as asked: %3")
                                    .arg(FContext.Site.Host)
                                    .arg(FContext.Site.Port)
                                    .arg(End.Error));
    // Idle comes before Done because Done may start the next exchange: the other way round, the
    // buttons would be enabled while that one runs.
    SetBusy(false);
    if (Done) {
        Done(End);
    }
    // An upload gives two of these signals, one for itself and one for the list read after it, and
    // at the first Busy is already true again.
    Q_EMIT TransferDone();
}

// While another exchange runs, StartTransfer refuses and the call has no effect. The lines are
// shared by both functions but not used at the same time, as the worker is joined before the
// second one reads them.
void TFM_FTPClient::LoadImageList(const QString& NameToFind) {
    auto lines = std::make_shared<QStringList>();
    StartTransfer(
        [lines](TFtpTransfer& Transfer) { return Transfer.List(*lines); },
        [this, lines, NameToFind](const TTransferEnd& End) {
            if (!End.Ok) {
                // A server that is set but does not answer needs no other settings: the operator is told where
                // it did not answer.
                if (FContext.ShowError) {
                    FContext.ShowError(QStringLiteral(" Error"),
                                       End.NoAnswer ? QStringLiteral(" The image server %1:%2 did not answer.")
                                                          .arg(FContext.Site.Host)
                                                          .arg(FContext.Site.Port)
                                                    : QStringLiteral(" Make sure to set the FTP Server."));
                }
                // Once a list has come, a later failure is only shown in the box; the signal is
                // kept for a server that has not yet given any list.
                if (!FConnected) {
                    Q_EMIT ConnectFailed(End.NoAnswer);
                }
                return;
            }
            FConnected = true;
            FillTree(*lines);
            if (QTreeWidgetItem* found = NameToFind.isEmpty() ? nullptr : FindImage(NameToFind)) {
                TL_FileList->setCurrentItem(found);
            }
            Q_EMIT ListChanged();
        },
        QStringLiteral("Reading the image list of %1:%2 ...").arg(FContext.Site.Host).arg(FContext.Site.Port));
}

void TFM_FTPClient::FillTree(const QStringList& Lines) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    TL_FileList->clear();
    for (const QString& line : Lines) {
        // The file name is the last field of a listing line and the size is sought in the same
        // fields. Lines whose last field is no image name are left out.
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.isEmpty()) {
            continue;
        }
        const std::optional<TImageName> name = ParseImageName(fields.back());
        if (!name) {
            continue;
        }
        QTreeWidgetItem* group = nullptr;
        // Files of one model need not follow one another in the listing: a group made earlier is
        // found by its key, and groups stand in the order of their first file.
        for (int i = 0; i < TL_FileList->topLevelItemCount() && group == nullptr; ++i) {
            if (TL_FileList->topLevelItem(i)->text(col_Filename) == name->Key) {
                group = TL_FileList->topLevelItem(i);
            }
        }
        if (group == nullptr) {
            group = new QTreeWidgetItem(TL_FileList);
            group->setText(col_Filename, name->Key);
            QFont bold = group->font(col_Filename);
            bold.setBold(true);
            group->setFont(col_Filename, bold);
            TModelOptions options;
            // The model is the second part between dots: system.abc.v1.0.0.encrypted gives abc.
            // value(1) gives an empty text when there is no such part.
            group->setText(col_ModelID,
                           QString::number(ParseSwitchModel(name->File.split(QLatin1Char('.')).value(1), options)));
            SetMark(group, kUnmarked);
        }
        auto* image = new QTreeWidgetItem(group);
        image->setText(col_Filename, name->File);
        image->setText(col_Version, name->Version);
        image->setText(col_FileSize, SizeText(ListingSize(fields)));
        SetMark(image, kUnmarked);
    }
    TL_FileList->expandAll();
    UpdateDeleteButton();
}

// Two groups with three files in all give 2 Models : 3 Files; an empty tree gives 0 Model : 0
// File.
QString TFM_FTPClient::GetSummary() const {
    qsizetype files = 0;
    for (int i = 0; i < TL_FileList->topLevelItemCount(); ++i) {
        files += TL_FileList->topLevelItem(i)->childCount();
    }
    return Plural(TL_FileList->topLevelItemCount(), "Model") + QStringLiteral(" : ") + Plural(files, "File");
}

std::vector<TImageGroup> TFM_FTPClient::ImageGroups() const {
    std::vector<TImageGroup> groups;
    for (int i = 0; i < TL_FileList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = TL_FileList->topLevelItem(i);
        TImageGroup group{row->text(col_Filename), row->text(col_ModelID).toInt(), {}};
        for (int j = 0; j < row->childCount(); ++j) {
            group.Files << row->child(j)->text(col_Filename);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

QTreeWidgetItem* TFM_FTPClient::FindImage(const QString& Name) const {
    for (int i = 0; i < TL_FileList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = TL_FileList->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            if (group->child(j)->text(col_Filename) == Name) {
                return group->child(j);
            }
        }
    }
    return nullptr;
}

int TFM_FTPClient::Mark(const QTreeWidgetItem* Row) {
    return Row->data(col_Delete, kMarkRole).toInt();
}

void TFM_FTPClient::ToggleMark(QTreeWidgetItem* Row) {
    if (Row == nullptr) {
        return;
    }
    // A partly marked group becomes marked, as only a full mark is taken off by a click.
    const int mark = Mark(Row) == kMarked ? kUnmarked : kMarked;
    SetMark(Row, mark);
    if (QTreeWidgetItem* group = Row->parent()) {
        int marked = 0;
        for (int i = 0; i < group->childCount(); ++i) {
            marked += Mark(group->child(i)) == kMarked ? 1 : 0;
        }
        // Of three files, three marked give kMarked, none gives kUnmarked and one or two give
        // kPartly. A group has at least one file, since FillTree makes it for one.
        SetMark(group, marked == group->childCount() ? kMarked : marked == 0 ? kUnmarked : kPartly);
    } else {
        for (int i = 0; i < Row->childCount(); ++i) {
            SetMark(Row->child(i), mark);
        }
    }
    UpdateDeleteButton();
}

// The groups alone are enough to look at: ToggleMark makes a group at least partly marked as soon
// as one file in it is.
void TFM_FTPClient::UpdateDeleteButton() {
    bool any = false;
    for (int i = 0; i < TL_FileList->topLevelItemCount() && !any; ++i) {
        any = Mark(TL_FileList->topLevelItem(i)) != kUnmarked;
    }
    BTN_Delete->setEnabled(any && FContext.MayWrite);
}

void TFM_FTPClient::Refresh() {
    LoadImageList();
}

void TFM_FTPClient::Upload() {
    const QString file = FContext.ChooseImageFile ? FContext.ChooseImageFile() : QString();
    if (!file.isEmpty()) {
        UploadFile(file);
    }
}

void TFM_FTPClient::UploadFile(const QString& LocalFile) {
    if (!FContext.MayWrite || Busy()) {
        return;
    }
    const QString name = QFileInfo(LocalFile).fileName();
    const QString caption = QStringLiteral("Append Image file.");
    // A listed name passed ParseImageName when the tree was filled, so it is not checked again and
    // only the replacement is asked about. Without AskYesNo the answer counts as no.
    if (FindImage(name) == nullptr) {
        if (!ParseImageName(name)) {
            if (FContext.ShowInfo) {
                FContext.ShowInfo(caption, QStringLiteral("This file is mismatch to the naming rules."));
            }
            return;
        }
    } else if (!FContext.AskYesNo ||
               !FContext.AskYesNo(
                   caption, QStringLiteral(" Is a file that already exists.\rDo you want to replace this file? ?"))) {
        return;
    }
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setVisible(true);
    // The worker's progress comes to the page through the hand-over, ahead of the transfer's end.
    const TFtpTransfer::TProgress progress = [this](std::int64_t Done, std::int64_t Total) {
        // A total of 0 would divide by zero. The product is 64 bits wide before the cast: 3000000
        // of 12000000 bytes gives 25.
        if (Total > 0) {
            const int percent = static_cast<int>(Done * 100 / Total);
            FHandOver.Post([this, percent] { Progress->setValue(percent); });
        }
    };
    StartTransfer(
        [LocalFile, name, progress](TFtpTransfer& Transfer) { return Transfer.Upload(LocalFile, name, progress); },
        [this, name](const TTransferEnd& End) {
            Progress->setVisible(false);
            if (!End.Ok && FContext.ShowError) {
                FContext.ShowError(QStringLiteral(" Error"),
                                   QStringLiteral(" The image file was not stored: %1").arg(End.Error));
            }
            LoadImageList(name);
        },
        QStringLiteral("Sending %1 ...").arg(name));
}

void TFM_FTPClient::DeleteMarked() {
    const QString caption = QStringLiteral("Delete Image file.");
    if (!FContext.MayWrite || Busy() || !FContext.AskYesNo ||
        !FContext.AskYesNo(caption, QStringLiteral(" Do you want to delete selected Image file ?"))) {
        return;
    }
    // Each marked image is asked for first, from the last to the first; the confirmed ones go in one exchange.
    QStringList names;
    for (int g = TL_FileList->topLevelItemCount() - 1; g >= 0; --g) {
        QTreeWidgetItem* group = TL_FileList->topLevelItem(g);
        // A group without a mark has no marked file, while a partly marked one has unmarked files
        // too, hence the check of each row below.
        if (Mark(group) == kUnmarked) {
            continue;
        }
        for (int i = group->childCount() - 1; i >= 0; --i) {
            const QString name = group->child(i)->text(col_Filename);
            if (Mark(group->child(i)) == kMarked && FContext.AskYesNo(caption, QStringLiteral(" File : ") + name)) {
                names << name;
            }
        }
    }
    if (names.isEmpty()) {
        return;
    }
    auto failed = std::make_shared<QString>();
    StartTransfer(
        [names, failed](TFtpTransfer& Transfer) {
            for (const QString& name : names) {
                // The first failure ends the work: with a, b and c and a failure at b, a is gone
                // and c is not tried.
                if (!Transfer.Delete(name)) {
                    *failed = name;
                    return false;
                }
            }
            return true;
        },
        [this, failed](const TTransferEnd& End) {
            if (!End.Ok && FContext.ShowError) {
                FContext.ShowError(QStringLiteral(" Error"),
                                   QStringLiteral(" The image file %1 was not deleted: %2").arg(*failed, End.Error));
            }
            // The list shows what the server holds now, a partly done deletion too.
            LoadImageList();
        },
        QStringLiteral("Deleting %1 image file(s) ...").arg(names.size()));
}

} // namespace kro::console
