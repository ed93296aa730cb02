#pragma once
// The firmware image store page: the images on the site's firmware image server grouped by model, uploaded and
// deleted here, and read by the task setup for its image choice. Every FTP exchange runs on a worker thread of the
// page's own, one at a time, while the page stays free; its result comes back to the page's thread and is shown.
// Closing the page cancels the exchange under way.

#include "console/fwupgrade/U_FtpTransfer.h"

#include "common/CU_ThreadHandOver.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class QLabel;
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

    // The page inside Sheet, its listing asked for (ConnectFailed when the server cannot be reached); nothing, and
    // the stop box, when the site names no server.
    static TFM_FTPClient* CreateInSheet(QWidget* Sheet, TFtpClientContext Context);

    explicit TFM_FTPClient(TFtpClientContext Context, QWidget* Parent = nullptr);
    ~TFM_FTPClient() override;

    // True once a listing came from the server.
    bool Connected() const { return FConnected; }
    // An exchange with the server is under way.
    bool Busy() const { return FWorker.joinable(); }
    // Starts reading the listing into the tree; the row of NameToFind becomes the current one when listed. A
    // failure shows the stop box and leaves the tree as it was.
    void LoadImageList(const QString& NameToFind = QString());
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

    QLabel* La_Status = nullptr;

Q_SIGNALS:
    // The list was read again.
    void ListChanged();
    // The server could not be reached before any listing came: Silent when it did not answer at its address and
    // port, else its settings are to be looked at.
    void ConnectFailed(bool Silent);
    // An exchange ended and its result was taken.
    void TransferDone();

private:
    using TWork = std::function<bool(TFtpTransfer&)>;
    // How an exchange ended: Error and NoAnswer as the transfer told them.
    struct TTransferEnd {
        bool Ok = false;
        QString Error;
        bool NoAnswer = false;
    };
    using TDone = std::function<void(const TTransferEnd& End)>;
    // Runs Work on the page's worker; Done gets its result on the page's thread. False while another runs.
    bool StartTransfer(TWork Work, TDone Done, const QString& Doing);
    void TransferEnded(const TTransferEnd& End, const TDone& Done);
    void SetBusy(bool Busy, const QString& Doing = QString());
    void FillTree(const QStringList& Lines);
    void UpdateDeleteButton();
    QTreeWidgetItem* FindImage(const QString& Name) const;

    TFtpClientContext FContext;
    bool FConnected = false;
    QTreeWidget* TL_FileList = nullptr;
    // The transfer worker's progress and end, handed to the page's thread.
    TThreadHandOver FHandOver;
    std::atomic<bool> FCancel{false};
    std::thread FWorker; // joined when its result is taken, or when the page goes
};

} // namespace kro::console
