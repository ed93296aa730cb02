// The firmware image store page against a real FTP server (pyftpdlib on 127.0.0.1): the listing grouped by model,
// the delete marks, uploads that replace an image only when complete, deletion per file, and the failures that
// leave the server's images as they were. The password never shows in a message.

#include "console/fwupgrade/UF_FTPClient.h"

#include "common/CU_Utils.h"
#include "testing/FreezeMeter.h"
#include "testing/FtpFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

using test::FtpFixture;

const QString kOld = QStringLiteral("system.kq103.v1.2.3.encrypted");
const QString kNew = QStringLiteral("system.kq103.v1.3.0.encrypted");
const QString kFamily = QStringLiteral("system.px1xxg.v2.0.1.encrypted");

// Image contents above 1000 bytes, so that the listing's size field is the one taken.
QByteArray Image(char Fill, int Size = 4096) {
    return QByteArray(Size, Fill);
}

// The boxes the page shows, with the answers given to its questions.
struct TBoxes {
    QStringList Errors;
    QStringList Infos;
    QStringList Questions;
    QList<bool> Answers; // in order; Yes when they run out
};

class FTPClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FtpFixture> Ftp;
    std::unique_ptr<TBoxes> Boxes;
    std::unique_ptr<QWidget> Sheet;
    QTemporaryDir Local;

    TFtpClientContext Context(const char* User, const char* Password, bool MayWrite = true) {
        TFtpClientContext c;
        c.Site.Host = QStringLiteral("127.0.0.1");
        c.Site.Port = Ftp->Port();
        c.Site.User = QLatin1String(User);
        c.Site.Password = QLatin1String(Password);
        c.MayWrite = MayWrite;
        TBoxes* boxes = Boxes.get();
        c.ShowError = [boxes](const QString&, const QString& Text) { boxes->Errors << Text; };
        c.ShowInfo = [boxes](const QString&, const QString& Text) { boxes->Infos << Text; };
        c.AskYesNo = [boxes](const QString&, const QString& Text) {
            boxes->Questions << Text;
            return boxes->Answers.isEmpty() ? true : boxes->Answers.takeFirst();
        };
        return c;
    }

    // Serves the page's events until its exchange with the server is over.
    static bool Settle(TFM_FTPClient* Page) {
        return Page != nullptr && QTest::qWaitFor([Page] { return !Page->Busy(); }, 30000);
    }

    // The page in the sheet, its first listing taken.
    TFM_FTPClient* Open(const TFtpClientContext& Context) {
        TFM_FTPClient* page = TFM_FTPClient::CreateInSheet(Sheet.get(), Context);
        return Settle(page) ? page : nullptr;
    }

    TFM_FTPClient* Writer() { return Open(Context(FtpFixture::Writer, FtpFixture::WriterPassword)); }

    QString LocalFile(const QString& Name, const QByteArray& Content) {
        const QString path = QDir(Local.path()).filePath(Name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(Content);
        return path;
    }

    static QTreeWidgetItem* Group(TFM_FTPClient& Page, const QString& Key) {
        const QList<QTreeWidgetItem*> found =
            Page.FileList()->findItems(Key, Qt::MatchExactly, TFM_FTPClient::col_Filename);
        return found.isEmpty() ? nullptr : found.front();
    }

    static QStringList Images(const QTreeWidgetItem* Group) {
        QStringList names;
        for (int i = 0; Group != nullptr && i < Group->childCount(); ++i) {
            names << Group->child(i)->text(TFM_FTPClient::col_Filename);
        }
        return names;
    }

    void NoPasswordShown() {
        for (const QString& text : Boxes->Errors + Boxes->Infos + Boxes->Questions) {
            QVERIFY2(!text.contains(QLatin1String(FtpFixture::WriterPassword)) &&
                         !text.contains(QLatin1String(FtpFixture::ReaderPassword)),
                     qPrintable(text));
        }
    }

private Q_SLOTS:
    void init() {
        Ftp = std::make_unique<FtpFixture>();
        QVERIFY2(Ftp->Start(), qPrintable(Ftp->Error()));
        Boxes = std::make_unique<TBoxes>();
        Sheet = std::make_unique<QWidget>();
        Sheet->resize(640, 400);
        Ftp->Put(kOld, Image('o'));
        Ftp->Put(kNew, Image('n', 900 * 1024));
        Ftp->Put(kFamily, Image('f'));
        Ftp->Put(QStringLiteral("readme.txt"), "not an image");
        Ftp->Put(QStringLiteral("system.zz999.v1.0.0.encrypted"), Image('z'));
    }
    void cleanup() {
        NoPasswordShown();
        Sheet.reset();
        Ftp.reset();
    }

    // Images grouped by model key, with version and size; what breaks the rule is left out.
    void ListsImagesByModel() {
        TFM_FTPClient* page = Writer();
        QVERIFY(page != nullptr);
        QVERIFY(Boxes->Errors.isEmpty());
        QCOMPARE(page->FileList()->topLevelItemCount(), 2);
        QTreeWidgetItem* model = Group(*page, QStringLiteral("KQ103"));
        QVERIFY(model != nullptr);
        TModelOptions options;
        QCOMPARE(Images(model).size(), 2);
        QVERIFY(Images(model).contains(kOld) && Images(model).contains(kNew));
        QCOMPARE(Images(Group(*page, QStringLiteral("PX1XXG"))), QStringList{kFamily});
        QCOMPARE(model->child(Images(model).indexOf(kOld))->text(TFM_FTPClient::col_Version), QStringLiteral("v1.2.3"));
        QCOMPARE(model->child(Images(model).indexOf(kOld))->text(TFM_FTPClient::col_FileSize),
                 QStringLiteral("4,096 Bytes"));
        QCOMPARE(model->child(Images(model).indexOf(kNew))->text(TFM_FTPClient::col_FileSize),
                 QStringLiteral("921,600 Bytes"));
        QCOMPARE(model->text(TFM_FTPClient::col_ModelID),
                 QString::number(ParseSwitchModel(QStringLiteral("kq103"), options)));
        QVERIFY(model->isExpanded());
        QCOMPARE(page->GetSummary(), QStringLiteral("2 Models : 3 Files"));
        QVERIFY(!page->BTN_Delete->isEnabled());
        QVERIFY(!page->Progress->isVisible());
        test::SaveWidgetShot(*Sheet, QStringLiteral("fwupgrade_image_store"));
    }

    void Summaries() {
        TFM_FTPClient page(Context(FtpFixture::Writer, FtpFixture::WriterPassword));
        QCOMPARE(page.GetSummary(), QStringLiteral("0 Model : 0 File"));
        QDir(Ftp->Root()).remove(kNew);
        QDir(Ftp->Root()).remove(kFamily);
        page.LoadImageList();
        QVERIFY(Settle(&page));
        QCOMPARE(page.GetSummary(), QStringLiteral("1 Model : 1 File"));
    }

    // One image of two marks its group partly; the group's mark passes to all its images.
    void TriStateMarks() {
        std::unique_ptr<TFM_FTPClient> page(Writer());
        QVERIFY(page);
        QTreeWidgetItem* model = Group(*page, QStringLiteral("KQ103"));
        page->ToggleMark(model->child(0));
        QCOMPARE(TFM_FTPClient::Mark(model), TFM_FTPClient::kPartly);
        QCOMPARE(model->checkState(TFM_FTPClient::col_Delete), Qt::PartiallyChecked);
        QVERIFY(page->BTN_Delete->isEnabled());
        page->ToggleMark(model->child(1));
        QCOMPARE(TFM_FTPClient::Mark(model), TFM_FTPClient::kMarked);
        page->ToggleMark(model);
        QCOMPARE(TFM_FTPClient::Mark(model), TFM_FTPClient::kUnmarked);
        QCOMPARE(TFM_FTPClient::Mark(model->child(0)), TFM_FTPClient::kUnmarked);
        QVERIFY(!page->BTN_Delete->isEnabled());
        page->ToggleMark(model);
        QCOMPARE(TFM_FTPClient::Mark(model->child(0)), TFM_FTPClient::kMarked);
        QCOMPARE(TFM_FTPClient::Mark(model->child(1)), TFM_FTPClient::kMarked);
    }

    // A new image lands under its own name; one that breaks the rule is never sent. The transfer's progress
    // reaches the bar on the page's thread, rising, and all of it before the end of the transfer hides the bar.
    void UploadsNewImage() {
        std::unique_ptr<TFM_FTPClient> page(Writer());
        QVERIFY(page);
        struct TStep {
            int Value;
            bool OnPageThread;
            bool Shown;
        };
        std::vector<TStep> steps;
        QProgressBar* bar = page->Progress;
        connect(bar, &QProgressBar::valueChanged, this, [&steps, bar](int Value) {
            steps.push_back({Value, QThread::currentThread() == bar->thread(), !bar->isHidden()});
        });
        const QString name = QStringLiteral("system.px1xxg.v2.1.0.encrypted");
        page->UploadFile(LocalFile(name, Image('u', 200000)));
        QVERIFY(Settle(page.get()));
        disconnect(bar, nullptr, this, nullptr);
        // The page's own 0 before it shows the bar, then the worker's steps.
        QVERIFY(steps.size() >= 2);
        QCOMPARE(steps.front().Value, 0);
        QCOMPARE(steps.back().Value, 100);
        for (std::size_t i = 1; i < steps.size(); ++i) {
            QVERIFY(steps[i].OnPageThread && steps[i].Shown);
            QVERIFY(steps[i].Value >= steps[i - 1].Value);
        }
        QVERIFY2(Boxes->Errors.isEmpty(), qPrintable(Boxes->Errors.join('|')));
        QVERIFY(Boxes->Questions.isEmpty());
        QCOMPARE(Ftp->Content(name), Image('u', 200000));
        QCOMPARE(Images(Group(*page, QStringLiteral("PX1XXG"))).size(), 2);
        QCOMPARE(page->FileList()->currentItem()->text(TFM_FTPClient::col_Filename), name);
        QVERIFY(!page->Progress->isVisible());
        QVERIFY(page->BTN_Upload->isEnabled());
        QVERIFY(!Ftp->Files().join(' ').contains(QLatin1String(".upload.")));

        const QStringList before = Ftp->Files();
        page->UploadFile(LocalFile(QStringLiteral("firmware.kq103.v1.0.0.encrypted"), Image('x')));
        QCOMPARE(Boxes->Infos, QStringList{"This file is mismatch to the naming rules."});
        QCOMPARE(Ftp->Files(), before);
    }

    // Replacing asks first; No leaves the image, Yes replaces it.
    void ReplaceAsksFirst() {
        std::unique_ptr<TFM_FTPClient> page(Writer());
        QVERIFY(page);
        const QString file = LocalFile(kOld, Image('r'));
        Boxes->Answers = {false};
        page->UploadFile(file);
        QVERIFY(Settle(page.get()));
        QCOMPARE(Boxes->Questions, QStringList{" Is a file that already exists.\rDo you want to replace this file? ?"});
        QCOMPARE(Ftp->Content(kOld), Image('o'));
        Boxes->Answers = {true};
        page->UploadFile(file);
        QVERIFY(Settle(page.get()));
        QCOMPARE(Boxes->Questions.size(), 2);
        QCOMPARE(Ftp->Content(kOld), Image('r'));
        QVERIFY(Boxes->Errors.isEmpty());
    }

    // A user that may only read: the upload is refused, the error shown, the image as it was, the list read again.
    void RefusedUploadKeepsTheImage() {
        std::unique_ptr<TFM_FTPClient> page(Open(Context(FtpFixture::Reader, FtpFixture::ReaderPassword)));
        QVERIFY(page);
        page->UploadFile(LocalFile(kOld, Image('r')));
        QVERIFY(Settle(page.get()));
        QCOMPARE(Boxes->Errors.size(), 1);
        QVERIFY(Boxes->Errors.front().startsWith(QLatin1String(" The image file was not stored")));
        QCOMPARE(Ftp->Content(kOld), Image('o'));
        QCOMPARE(Ftp->Files().size(), 5);
        QCOMPARE(Images(Group(*page, QStringLiteral("KQ103"))).size(), 2);
        QVERIFY(page->BTN_Upload->isEnabled());
    }

    // Each marked image is asked for; a declined one stays, and a group left empty goes.
    void DeletesPerFile() {
        std::unique_ptr<TFM_FTPClient> page(Writer());
        QVERIFY(page);
        QTreeWidgetItem* model = Group(*page, QStringLiteral("KQ103"));
        page->ToggleMark(model);
        page->ToggleMark(Group(*page, QStringLiteral("PX1XXG")));
        // The first question, then per image from the last group and the last image: PX1XXG's image, then
        // KQ103's second and first.
        const QString second = Images(model).at(1);
        const QString first = Images(model).at(0);
        Boxes->Answers = {true, true, false, true};
        page->DeleteMarked();
        QVERIFY(Settle(page.get()));
        QCOMPARE(Boxes->Questions, (QStringList{" Do you want to delete selected Image file ?", " File : " + kFamily,
                                                " File : " + second, " File : " + first}));
        QVERIFY(Boxes->Errors.isEmpty());
        QVERIFY(!Ftp->Files().contains(kFamily));
        QVERIFY(!Ftp->Files().contains(first));
        QVERIFY(Ftp->Files().contains(second));
        QVERIFY(Group(*page, QStringLiteral("PX1XXG")) == nullptr);
        QCOMPARE(Images(Group(*page, QStringLiteral("KQ103"))), QStringList{second});
        QCOMPARE(page->GetSummary(), QStringLiteral("1 Model : 1 File"));
    }

    // A deletion the server refuses ends the deletion with a message, and the list shows the server's images.
    void RefusedDeletion() {
        std::unique_ptr<TFM_FTPClient> page(Open(Context(FtpFixture::Reader, FtpFixture::ReaderPassword)));
        QVERIFY(page);
        page->ToggleMark(Group(*page, QStringLiteral("KQ103")));
        page->DeleteMarked();
        QVERIFY(Settle(page.get()));
        QCOMPARE(Boxes->Errors.size(), 1);
        QCOMPARE(Ftp->Files().size(), 5);
        QCOMPARE(page->GetSummary(), QStringLiteral("2 Models : 3 Files"));
    }

    // An operator without the right neither uploads nor deletes.
    void ReadOnlyOperator() {
        std::unique_ptr<TFM_FTPClient> page(Open(Context(FtpFixture::Writer, FtpFixture::WriterPassword, false)));
        QVERIFY(page);
        QVERIFY(!page->BTN_Upload->isEnabled());
        page->ToggleMark(Group(*page, QStringLiteral("KQ103")));
        QVERIFY(!page->BTN_Delete->isEnabled());
        page->DeleteMarked();
        page->UploadFile(LocalFile(QStringLiteral("system.kq103.v9.9.9.encrypted"), Image('w')));
        QCOMPARE(Ftp->Files().size(), 5);
        QVERIFY(Boxes->Questions.isEmpty());
    }

    // No server at the address and port: the page tells it cannot reach the server, and the box says where it did
    // not answer; a wrong password: the box asks for the settings; no address: no page, and the box asks for the
    // settings.
    void UnreachableServer() {
        struct Case {
            const char* Name;
            QString Host;
            int Port;
            const char* Password;
            bool Silent; // the failure says that the server did not answer, not that its settings are wrong
        };
        const int nobody = test::FreeListenPort();
        const Case cases[] = {
            {"nobody listening", QStringLiteral("127.0.0.1"), nobody, FtpFixture::WriterPassword, true},
            {"wrong password", QStringLiteral("127.0.0.1"), Ftp->Port(), "not-the-password", false},
            {"no address", QString(), Ftp->Port(), FtpFixture::WriterPassword, false},
        };
        for (const Case& c : cases) {
            Boxes->Errors.clear();
            TFtpClientContext context = Context(FtpFixture::Writer, c.Password);
            context.Site.Host = c.Host;
            context.Site.Port = c.Port;
            std::unique_ptr<TFM_FTPClient> page(TFM_FTPClient::CreateInSheet(Sheet.get(), context));
            if (c.Host.isEmpty()) {
                QVERIFY2(page == nullptr, c.Name);
                QVERIFY(Sheet->findChildren<TFM_FTPClient*>().isEmpty());
            } else {
                QVERIFY2(page != nullptr, c.Name);
                QSignalSpy failed(page.get(), &TFM_FTPClient::ConnectFailed);
                QVERIFY2(Settle(page.get()), c.Name);
                QCOMPARE(failed.size(), 1);
                QCOMPARE(failed.front().front().toBool(), c.Silent);
                QVERIFY2(!page->Connected(), c.Name);
                QVERIFY2(page->La_Status->text().contains(QLatin1String("did not answer")), c.Name);
            }
            QCOMPARE(Boxes->Errors,
                     QStringList{c.Silent ? QStringLiteral(" The image server 127.0.0.1:%1 did not answer.").arg(c.Port)
                                          : QStringLiteral(" Make sure to set the FTP Server.")});
        }
    }

    // A server that takes the connection and never answers holds neither the page nor its closing: the page
    // stays free while it waits, shows the failure at the end, and a page closed meanwhile goes at once.
    void SilentServerNeverHoldsThePage() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TFtpClientContext context = Context(FtpFixture::Writer, FtpFixture::WriterPassword);
        context.Site.Port = silent.serverPort();
        context.Site.ConnectTimeoutMs = 1500;
        context.Site.ResponseTimeoutMs = 2000;
        {
            // What a first page costs once in a process (fonts, style) is not the exchange's.
            TFM_FTPClient first(context, Sheet.get());
            first.show();
        }
        std::unique_ptr<TFM_FTPClient> page;
        const std::chrono::milliseconds gap =
            test::LargestGapOver([&] { page.reset(TFM_FTPClient::CreateInSheet(Sheet.get(), context)); },
                                 [&] { return page && !page->Busy(); }, std::chrono::seconds(30));
        qInfo("largest gap while a silent image server was asked: %lld ms", static_cast<long long>(gap.count()));
        QVERIFY(page && !page->Busy());
        QVERIFY2(gap < std::chrono::milliseconds(500), qPrintable(QString::number(gap.count())));
        QCOMPARE(
            Boxes->Errors,
            QStringList{QStringLiteral(" The image server 127.0.0.1:%1 did not answer.").arg(silent.serverPort())});
        QVERIFY(!page->Connected());

        page.reset(TFM_FTPClient::CreateInSheet(Sheet.get(), context));
        QVERIFY(page->Busy());
        QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }));
        QElapsedTimer closing;
        closing.start();
        page.reset();
        qInfo("closing a page that waits on a silent server took %lld ms", static_cast<long long>(closing.elapsed()));
        QVERIFY2(closing.elapsed() < 1500, qPrintable(QString::number(closing.elapsed())));
    }

    // A refresh that cannot reach the server keeps the list.
    void RefreshFailureKeepsTheList() {
        std::unique_ptr<TFM_FTPClient> page(Writer());
        QVERIFY(page);
        Ftp->Stop();
        page->Refresh();
        QVERIFY(Settle(page.get()));
        QCOMPARE(Boxes->Errors,
                 QStringList{QStringLiteral(" The image server 127.0.0.1:%1 did not answer.").arg(Ftp->Port())});
        QVERIFY(page->La_Status->text().contains(QLatin1String("did not answer")));
        QCOMPARE(page->GetSummary(), QStringLiteral("2 Models : 3 Files"));
        QVERIFY(page->Btn_Refresh->isEnabled());
    }
};

KRO_WIDGET_TEST(FTPClientTest)

} // namespace
} // namespace kro::console

#include "UF_FTPClient_test.moc"
