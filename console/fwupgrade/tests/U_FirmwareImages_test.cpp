// The image naming rule, the listing's sizes and the tables that tie images and flash banks to models.

#include "console/fwupgrade/U_FirmwareImages.h"

#include "common/CU_Utils.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

// Table-driven checks of the image functions, needing no file, server or window. Qt Test runs each
// slot once per row of the "_data" slot of the same name, and the two are joined by column name
// and type, so a renamed column must be renamed in both. Names go through ParseImageName and
// ImageModelKey, listing lines through ListingSize, and model codes through ImageModelOf,
// FamilyServes and FlashItems.
class FirmwareImagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An accepted name has at least six parts between dots: system, kq103, v1, 2, 3, encrypted. An
    // empty Key marks a row whose name must be refused.
    void NameCheck_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Key"); // empty: refused
        QTest::addColumn<QString>("Version");
        QTest::addColumn<QList<int>>("Numbers");
        QTest::newRow("model and version") << "system.kq103.v1.2.3.encrypted"
                                           << "KQ103"
                                           << "v1.2.3" << QList<int>{1, 2, 3};
        // The key comes out in upper case, but the version text keeps the letters as they stand in
        // the name.
        QTest::newRow("any case") << "SYSTEM.Kq103.V7.0.12.Encrypted"
                                  << "KQ103"
                                  << "V7.0.12" << QList<int>{7, 0, 12};
        QTest::newRow("family") << "system.px1xxg.v2.1.9.encrypted"
                                << "PX1XXG"
                                << "v2.1.9" << QList<int>{2, 1, 9};
        // The 2 after the G is dropped, so both spellings of the family share one key.
        QTest::newRow("family with G2") << "system.kq1xxg2.v1.0.0.encrypted"
                                        << "KQ1XXG"
                                        << "v1.0.0" << QList<int>{1, 0, 0};
        QTest::newRow("variant marks removed") << "system.kq103(c)/2.v1.1.1.encrypted"
                                               << "KQ103"
                                               << "v1.1.1" << QList<int>{1, 1, 1};
        // Here the third part is the mark L3 and the numbers start at the fourth, which makes
        // seven parts. The version text then has no leading v.
        QTest::newRow("L3 carries its version one part later") << "system.kq103.L3.4.5.6.encrypted"
                                                               << "KQ103"
                                                               << "4.5.6" << QList<int>{4, 5, 6};
        // A part between the patch number and the last part is let through and does not enter the
        // version text.
        QTest::newRow("more parts") << "system.kq103.v1.2.3.beta.encrypted"
                                    << "KQ103"
                                    << "v1.2.3" << QList<int>{1, 2, 3};
        // A part that is no number counts as 0 and does not refuse the name; the version text
        // still shows it as written.
        QTest::newRow("no number is 0") << "system.kq103.vx.2.y.encrypted"
                                        << "KQ103"
                                        << "vx.2.y" << QList<int>{0, 2, 0};
        QTest::newRow("first part not system") << "firmware.kq103.v1.2.3.encrypted"
                                               << ""
                                               << "" << QList<int>{};
        // With the patch number left out, "encrypted" is already the fifth part.
        QTest::newRow("five parts") << "system.kq103.v1.2.encrypted"
                                    << ""
                                    << "" << QList<int>{};
        QTest::newRow("third part neither v nor L3") << "system.kq103.1.2.3.encrypted"
                                                     << ""
                                                     << "" << QList<int>{};
        QTest::newRow("last part not encrypted") << "system.kq103.v1.2.3.bin"
                                                 << ""
                                                 << "" << QList<int>{};
        QTest::newRow("unknown model") << "system.zz999.v1.2.3.encrypted"
                                       << ""
                                       << "" << QList<int>{};
        QTest::newRow("model outside the maker's records") << "system.other_08.v1.2.3.encrypted"
                                                           << ""
                                                           << "" << QList<int>{};
        // The leading dot makes the first part empty, so a file still under this name is not taken
        // for an image.
        QTest::newRow("upload's temporary name") << ".upload.system.kq103.v1.2.3.encrypted"
                                                 << ""
                                                 << "" << QList<int>{};
    }
    void NameCheck() {
        QFETCH(QString, Name);
        QFETCH(QString, Key);
        QFETCH(QString, Version);
        QFETCH(QList<int>, Numbers);
        const std::optional<TImageName> name = ParseImageName(Name);
        // For a refused name the check ends here; its Version and Numbers columns are not
        // compared.
        QCOMPARE(name.has_value(), !Key.isEmpty());
        if (name) {
            QCOMPARE(name->Key, Key);
            QCOMPARE(name->Version, Version);
            // The extra parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            QCOMPARE((QList<int>{name->Major, name->Minor, name->Patch}), Numbers);
        }
    }

    // The key's replacements never touch a family name or a display name of the maker's models.
    void EveryModelNameIsItsOwnKey() {
        for (const char* family : {"KQ1XXG", "KQ2XXG", "KQ4XXG", "PX1XXG", "PX2XXG"}) {
            QCOMPARE(ImageModelKey(QLatin1String(family)), QLatin1String(family));
            QVERIFY(IsKnownImageKey(QLatin1String(family)));
        }
        // Each code from 0 to 132 needs a display name that survives as its own key and also
        // parses in lower case inside a file name. The message names the model that failed.
        for (int code = 0; code <= 132; ++code) {
            const QString name = ModelDisplayName(code).toUpper();
            QVERIFY2(ImageModelKey(name) == name, qPrintable(name));
            QVERIFY2(ParseImageName(QStringLiteral("system.%1.v1.2.3.encrypted").arg(name.toLower())),
                     qPrintable(name));
        }
        // The opposite case: a code past the loop's range has a display name that must stay
        // unknown as a key.
        QVERIFY(!IsKnownImageKey(ModelDisplayName(136).toUpper()));
    }

    void ListingSizes_data() {
        QTest::addColumn<QString>("Line");
        QTest::addColumn<qint64>("Size");
        // The fields 12 and 900 are both numeric and neither is above 1000, so the later one wins.
        QTest::newRow("last numeric field") << "-rw-r--r-- 12 owner group 900 Jan x.encrypted" << qint64(900);
        // 900 is passed over because 4096 is the first value above 1000.
        QTest::newRow("first above 1000") << "-rw-r--r-- 900 owner group 4096 Jan x.encrypted" << qint64(4096);
        // "1.5" is taken as a numeric field and replaces the 5 before it, yet its value comes out
        // as 0.
        QTest::newRow("dots count as digits") << "-rw 5 1.5 name" << qint64(0);
        QTest::newRow("no numeric field") << "-rw owner name" << qint64(-1);
        // The search stops at 73400320, so the 14 of the date does not replace it.
        QTest::newRow("large") << "-rw 1 a b 73400320 Dec 14 21:50 name" << qint64(73400320);
    }
    void ListingSizes() {
        QFETCH(QString, Line);
        QFETCH(qint64, Size);
        QCOMPARE(ListingSize(Line.split(QLatin1Char(' '), Qt::SkipEmptyParts)), Size);
    }

    // Thousands are set off by commas, and the -1 that ListingSize gives for a line without a
    // number is printed as it is.
    void SizeTexts() {
        QCOMPARE(SizeText(4096), QStringLiteral("4,096 Bytes"));
        QCOMPARE(SizeText(900), QStringLiteral("900 Bytes"));
        QCOMPARE(SizeText(-1), QStringLiteral("-1 Bytes"));
    }

    // The image model and family of a task's model, and the flash banks it offers.
    void ModelTables_data() {
        QTest::addColumn<int>("Model");
        QTest::addColumn<int>("ImageModel");
        QTest::addColumn<QString>("Family"); // the family serving the image model
        QTest::addColumn<int>("Banks");      // 0: no choice
        QTest::newRow("88") << 88 << 88 << "PX2XXG" << 2;
        QTest::newRow("91") << 91 << 88 << "PX2XXG" << 2;
        QTest::newRow("93 takes 92's images") << 93 << 92 << "PX1XXG" << 2;
        // Four banks here against two for 93, though PX1XXG serves both: the bank choice does not
        // follow from the family.
        QTest::newRow("94 keeps its own") << 94 << 94 << "PX1XXG" << 4;
        QTest::newRow("97") << 97 << 92 << "PX1XXG" << 2;
        QTest::newRow("100") << 100 << 100 << "KQ1XXG" << 2;
        QTest::newRow("30") << 30 << 30 << "KQ2XXG" << 4;
        QTest::newRow("70") << 70 << 70 << "KQ4XXG" << 2;
        QTest::newRow("85") << 85 << 85 << "" << 2;
        QTest::newRow("18 offers no bank") << 18 << 18 << "" << 0;
        QTest::newRow("130 offers no bank") << 130 << 130 << "" << 0;
        QTest::newRow("50") << 50 << 50 << "" << 4;
    }
    void ModelTables() {
        QFETCH(int, Model);
        QFETCH(int, ImageModel);
        QFETCH(QString, Family);
        QFETCH(int, Banks);
        QCOMPARE(ImageModelOf(Model), ImageModel);
        // All five families are asked, so a row also proves that no second family serves the image
        // model; an empty Family means none may.
        for (const char* f : {"KQ1XXG", "KQ2XXG", "KQ4XXG", "PX1XXG", "PX2XXG"}) {
            QCOMPARE(FamilyServes(QLatin1String(f), ImageModel), Family == QLatin1String(f));
        }
        // The banks depend on the task's own model, not on the image model it maps to.
        const QStringList banks = FlashItems(Model);
        // A failed comparison leaves the slot, so front and back below are not reached with a list
        // of the wrong size.
        QCOMPARE(banks.size(), Banks);
        if (Banks == 2) {
            // Two banks count from 1, four count from 0 with the current boot flash first. Of the
            // four, the two ends are compared.
            QCOMPARE(banks, (QStringList{"1 : Primary", "2 : Secondary"}));
        } else if (Banks == 4) {
            QCOMPARE(banks.front(), QStringLiteral("0 : Current Boot Flash"));
            QCOMPARE(banks.back(), QStringLiteral("3 : Third"));
        }
    }
};

KRO_WIDGET_TEST(FirmwareImagesTest)

} // namespace
} // namespace kro::console

#include "U_FirmwareImages_test.moc"
