#include "console/fwupgrade/UF_FTPClient.h"

#include "console/fwupgrade/U_FirmwareImages.h"

#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"

#include "console/fwupgrade/U_FWUpgradePages.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <thread>

#include <pthread.h>

namespace kro::console {

namespace {

constexpr int kMarkRole = Qt::UserRole + 1;

Qt::CheckState CheckOf(int Mark) {
    return Mark == TFM_FTPClient::kMarked   ? Qt::Checked
           : Mark == TFM_FTPClient::kPartly ? Qt::PartiallyChecked
                                            : Qt::Unchecked;
}

void SetMark(QTreeWidgetItem* Row, int Mark) {
    // The mark changes only through the page's click handling.
    Row->setFlags(Row->flags() & ~Qt::ItemIsUserCheckable);
    Row->setData(TFM_FTPClient::col_Delete, kMarkRole, Mark);
    Row->setData(TFM_FTPClient::col_Delete, Qt::CheckStateRole, CheckOf(Mark));
}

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
    layout->addWidget(TL_FileList, 1);
    layout->addLayout(buttons);
}

TFM_FTPClient* TFM_FTPClient::CreateInSheet(QWidget* Sheet, TFtpClientContext Context) {
    auto* page = new TFM_FTPClient(std::move(Context), Sheet);
    PlaceInSheet(Sheet, page);
    if (!page->Connect() || !page->LoadImageList()) {
        delete page;
        return nullptr;
    }
    page->show();
    return page;
}

bool TFM_FTPClient::RunTransfer(const std::function<bool(TFtpTransfer&)>& Work, QString& Error) {
    TFtpTransfer transfer(FContext.Site);
    bool ok = false;
    QEventLoop loop;
    // The worker's end reaches the loop behind the progress it handed over; joining it publishes its result.
    std::thread worker([&] {
        ::pthread_setname_np(::pthread_self(), "FTPTransfer");
        try {
            ok = Work(transfer);
        } catch (const std::exception& e) {
            WriteExceptionLog(LogError, QStringLiteral("TFM_FTPClient.RunTransfer"), QString::fromStdString(e.what()));
        }
        FHandOver.Post([&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    Error = transfer.Error();
    if (!ok) {
        // The error text of the transfer never holds the password: it goes to libcurl apart from the address.
        WriteExceptionLog(LogError, QStringLiteral("TFM_FTPClient"),
                          QStringLiteral("%1:%2 %3").arg(FContext.Site.Host).arg(FContext.Site.Port).arg(Error));
    }
    return ok;
}

bool TFM_FTPClient::Connect() {
    if (FConnected) {
        return true;
    }
    QString error;
    FConnected =
        !FContext.Site.Host.isEmpty() && RunTransfer([](TFtpTransfer& Transfer) { return Transfer.Probe(); }, error);
    if (!FConnected && FContext.ShowError) {
        FContext.ShowError(QStringLiteral(" Error"), QStringLiteral(" Make sure to set the FTP Server."));
    }
    return FConnected;
}

bool TFM_FTPClient::LoadImageList(const QString& NameToFind, QTreeWidgetItem** Found) {
    QStringList lines;
    QString error;
    if (!RunTransfer([&lines](TFtpTransfer& Transfer) { return Transfer.List(lines); }, error)) {
        if (FContext.ShowError) {
            FContext.ShowError(QStringLiteral(" Error"), QStringLiteral(" Make sure to set the FTP Server."));
        }
        return false;
    }
    FillTree(lines);
    if (Found != nullptr) {
        *Found = NameToFind.isEmpty() ? nullptr : FindImage(NameToFind);
    }
    Q_EMIT ListChanged();
    return true;
}

void TFM_FTPClient::FillTree(const QStringList& Lines) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    TL_FileList->clear();
    for (const QString& line : Lines) {
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.isEmpty()) {
            continue;
        }
        const std::optional<TImageName> name = ParseImageName(fields.back());
        if (!name) {
            continue;
        }
        QTreeWidgetItem* group = nullptr;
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
    const int mark = Mark(Row) == kMarked ? kUnmarked : kMarked;
    SetMark(Row, mark);
    if (QTreeWidgetItem* group = Row->parent()) {
        int marked = 0;
        for (int i = 0; i < group->childCount(); ++i) {
            marked += Mark(group->child(i)) == kMarked ? 1 : 0;
        }
        SetMark(group, marked == group->childCount() ? kMarked : marked == 0 ? kUnmarked : kPartly);
    } else {
        for (int i = 0; i < Row->childCount(); ++i) {
            SetMark(Row->child(i), mark);
        }
    }
    UpdateDeleteButton();
}

void TFM_FTPClient::UpdateDeleteButton() {
    bool any = false;
    for (int i = 0; i < TL_FileList->topLevelItemCount() && !any; ++i) {
        any = Mark(TL_FileList->topLevelItem(i)) != kUnmarked;
    }
    BTN_Delete->setEnabled(any && FContext.MayWrite);
}

void TFM_FTPClient::Refresh() {
    Btn_Refresh->setEnabled(false);
    if (Connect()) {
        LoadImageList();
    }
    Btn_Refresh->setEnabled(true);
}

void TFM_FTPClient::Upload() {
    const QString file = FContext.ChooseImageFile ? FContext.ChooseImageFile() : QString();
    if (!file.isEmpty()) {
        UploadFile(file);
    }
}

void TFM_FTPClient::UploadFile(const QString& LocalFile) {
    if (!FContext.MayWrite) {
        return;
    }
    const QString name = QFileInfo(LocalFile).fileName();
    const QString caption = QStringLiteral("Append Image file.");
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
    BTN_Upload->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setVisible(true);
    const TFtpTransfer::TProgress progress = [this](std::int64_t Done, std::int64_t Total) {
        if (Total > 0) {
            const int percent = static_cast<int>(Done * 100 / Total);
            FHandOver.Post([this, percent] { Progress->setValue(percent); });
        }
    };
    QString error;
    const bool ok =
        RunTransfer([&](TFtpTransfer& Transfer) { return Transfer.Upload(LocalFile, name, progress); }, error);
    Progress->setVisible(false);
    QGuiApplication::restoreOverrideCursor();
    if (!ok && FContext.ShowError) {
        FContext.ShowError(QStringLiteral(" Error"), QStringLiteral(" The image file was not stored: %1").arg(error));
    }
    QTreeWidgetItem* found = nullptr;
    LoadImageList(name, &found);
    BTN_Upload->setEnabled(true);
    if (found != nullptr) {
        TL_FileList->setCurrentItem(found);
    }
}

void TFM_FTPClient::DeleteMarked() {
    const QString caption = QStringLiteral("Delete Image file.");
    if (!FContext.MayWrite || !FContext.AskYesNo ||
        !FContext.AskYesNo(caption, QStringLiteral(" Do you want to delete selected Image file ?"))) {
        return;
    }
    bool failed = false;
    for (int g = TL_FileList->topLevelItemCount() - 1; g >= 0 && !failed; --g) {
        QTreeWidgetItem* group = TL_FileList->topLevelItem(g);
        if (Mark(group) == kUnmarked) {
            continue;
        }
        for (int i = group->childCount() - 1; i >= 0 && !failed; --i) {
            QTreeWidgetItem* image = group->child(i);
            const QString name = image->text(col_Filename);
            if (Mark(image) != kMarked || !FContext.AskYesNo(caption, QStringLiteral(" File : ") + name)) {
                continue;
            }
            QString error;
            if (!RunTransfer([&name](TFtpTransfer& Transfer) { return Transfer.Delete(name); }, error)) {
                if (FContext.ShowError) {
                    FContext.ShowError(QStringLiteral(" Error"),
                                       QStringLiteral(" The image file %1 was not deleted: %2").arg(name, error));
                }
                failed = true;
                break;
            }
            delete image;
        }
        if (!failed && group->childCount() == 0) {
            delete group;
        }
    }
    if (failed) {
        LoadImageList();
    }
    UpdateDeleteButton();
    Q_EMIT ListChanged();
}

} // namespace kro::console
