// The Japanese console's text boxes: in the host editor, the user editor and finder, the group editor and the MAC
// finder every text box takes the installed Japanese fonts first and the Japanese locale; in a Korean or English
// console the boxes stay as any box is.

#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UE_IPUser.h"
#include "console/ipm/UF_FindMac.h"
#include "console/ipm/UF_FindUser.h"
#include "console/ipm/UF_IpGroupEditDlg.h"
#include "console/ipm/tests/IpmFixture.h"

#include "console/core/U_AppOptions.h"
#include "console/services/U_BoxCharset.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

struct TBoxes {
    QString Dialog;
    QList<QWidget*> Boxes;
};

class U_BoxCharsetTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

    // Every text box of the dialogs, made in a console of the given language.
    void Check(const QByteArray& Lang, bool Japanese) {
        test::TestOptions options("[Init]\nHost=127.0.0.1\nLang=" + Lang + "\n");
        QCOMPARE(AppOptions()->Language == kLangJapanese, Japanese);
        TFE_MACIP host(nullptr, D.Context());
        TFE_IPUser user(nullptr, D.Context());
        TFM_FindUser findUser(nullptr, *D.Db);
        TFM_IpGroupEditDlg group(nullptr, D.Db.get(), QString(), QStringLiteral("Lab"), QString(), 0, 30,
                                 [](const QString&) { return false; });
        TFM_FindMac findMac(nullptr, *D.Db);
        const std::vector<TBoxes> dialogs{
            {QStringLiteral("host"),
             {host.cb_DeviceType, host.EB_IP, host.EB_Mac, host.EB_UserGroup, host.EB_UserName, host.EB_HostName,
              host.EB_WorkGroup, host.EB_Descript}},
            {QStringLiteral("user"), {user.EB_Group, user.EB_Name, user.EB_Phone, user.EB_eMail, user.EB_Memo}},
            {QStringLiteral("find user"), {findUser.EB_Find}},
            {QStringLiteral("group"), {group.PE_Parent, group.EB_Name, group.EB_Descript}},
            {QStringLiteral("find MAC"), {findMac.EB_Find}},
        };
        const QStringList japanese = JapaneseFontFamilies();
        for (const TBoxes& d : dialogs) {
            for (QWidget* box : d.Boxes) {
                const QString where = d.Dialog + QLatin1Char(' ') + box->metaObject()->className();
                QVERIFY2((box->locale().language() == QLocale::Japanese) == Japanese, qPrintable(where));
                // Only the switch sets a box's font and locale.
                QVERIFY2(box->testAttribute(Qt::WA_SetFont) == Japanese, qPrintable(where));
                QVERIFY2(box->testAttribute(Qt::WA_SetLocale) == Japanese, qPrintable(where));
                if (Japanese) {
                    QVERIFY2(box->font().families().mid(0, japanese.size()) == japanese, qPrintable(where));
                }
            }
        }
    }

private Q_SLOTS:
    void init() { QVERIFY(D.Open("sqlite")); }

    void JapaneseConsole() { Check("JAP", true); }
    void KoreanConsole() { Check("KOR", false); }
    void EnglishConsole() { Check("ENG", false); }

    // The switch takes the Japanese families first and keeps the box's own after them, once each.
    void FamiliesKeepTheBoxFont() {
        QLineEdit box;
        QFont font = box.font();
        font.setFamilies({QStringLiteral("KroTestSans"), QStringLiteral("KroTestSerif")});
        box.setFont(font);
        UseLanguageCharset({&box, nullptr}, kLangJapanese);
        QStringList expected = JapaneseFontFamilies();
        for (const QString& f : {QStringLiteral("KroTestSans"), QStringLiteral("KroTestSerif")}) {
            if (!expected.contains(f)) {
                expected << f;
            }
        }
        QCOMPARE(box.font().families(), expected);
        QCOMPARE(box.locale().language(), QLocale::Japanese);
        // Applied twice: the same list.
        UseLanguageCharset({&box}, kLangJapanese);
        QCOMPARE(box.font().families(), expected);
    }
};

KRO_WIDGET_TEST(U_BoxCharsetTest)

} // namespace
} // namespace kro::console

#include "U_BoxCharset_test.moc"
