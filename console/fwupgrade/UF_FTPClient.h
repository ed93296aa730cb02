#pragma once
// The firmware image store page: the images on the site's firmware image server grouped by model, uploaded and
// deleted here, and read by the task setup for its image choice. Every FTP exchange runs on a worker thread while
// the page waits in its own event loop.

#include "console/fwupgrade/U_FtpTransfer.h"

#include "common/CU_ThreadHandOver.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kro::console {

// A model group of the store: its key, the model code of its name and its image files in list order.
struct TImageGroup {
    QString Key;
    int ModelCode = 0;
    QStringList Files;
};

// What the page works with; tests give their own boxes and file choice.
struct TFtpClientContext {
    TFtpSite Site;
    // Upload and deletion (operators of level 1).
    bool MayWrite = false;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<void(const QString& Caption, const QString& Text)> ShowInfo;
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    // The open dialog for an image file; empty when cancelled.
    std::function<QString()> ChooseImageFile;
};

class TFM_FTPClient : public QWidget {
    Q_OBJECT
public:
    // Columns of the image tree.
    enum TColumn { col_Filename = 0, col_Version, col_FileSize, col_Delete, col_ModelID };
    // Delete marks.
    static constexpr int kMarked = 1;
    static constexpr int kPartly = 0;
    static constexpr int kUnmarked = -1;

    // The page inside Sheet, connected and listed; nothing when the server cannot be reached.
    static TFM_FTPClient* CreateInSheet(QWidget* Sheet, TFtpClientContext Context);

    explicit TFM_FTPClient(TFtpClientContext Context, QWidget* Parent = nullptr);

    // Reaches the server with the site's settings; a failure shows the stop box.
    bool Connect();
    bool Connected() const { return FConnected; }
    // Reads the listing into the tree; the image row of NameToFind, when listed. False (the tree unchanged)
    // when the listing could not be read.
    bool LoadImageList(const QString& NameToFind = QString(), QTreeWidgetItem** Found = nullptr);
    // "n Model(s) : m File(s)".
    QString GetSummary() const;
    // The groups as listed.
    std::vector<TImageGroup> ImageGroups() const;

    QTreeWidget* FileList() const { return TL_FileList; }
    // The delete mark of a row.
    static int Mark(const QTreeWidgetItem* Row);
    // A click on the delete cell of Row.
    void ToggleMark(QTreeWidgetItem* Row);

    // The buttons' actions.
    void Refresh();
    void Upload();
    void DeleteMarked();
    // Uploads LocalFile under its own name (the upload button after its file choice).
    void UploadFile(const QString& LocalFile);

    QPushButton* BTN_Upload = nullptr;
    QPushButton* BTN_Delete = nullptr;
    QPushButton* Btn_Refresh = nullptr;
    QProgressBar* Progress = nullptr;

Q_SIGNALS:
    // The list was read again.
    void ListChanged();

private:
    // Runs Work on a worker thread and waits for it here.
    bool RunTransfer(const std::function<bool(TFtpTransfer&)>& Work, QString& Error);
    void FillTree(const QStringList& Lines);
    void UpdateDeleteButton();
    QTreeWidgetItem* FindImage(const QString& Name) const;

    TFtpClientContext FContext;
    bool FConnected = false;
    QTreeWidget* TL_FileList = nullptr;
    // The transfer worker's progress and end, handed to the page's thread.
    TThreadHandOver FHandOver;
};

} // namespace kro::console
