/*
 * Checks the chassis card definitions at two levels. The first class writes the built-in
 * definition of each kind to a temporary folder, parses the bytes, loads them into a card of the
 * class the parse names, and measures where the ports lie. The second drives a whole backbone view
 * through TWorld: a test alters the definition files or the folder list, shows a chassis block,
 * then reads the collected message boxes and the state of the cards. The file name links the two
 * levels, because the view finds a card's definition by the name that belongs to its kind.
 */
#include "console/visual/chassis/U_CardDefinitions.h"

#include "console/visual/chassis/U_BackboneBlock.h"
#include "console/visual/chassis/U_LumaSwitch2.h"
#include "console/visual/chassis/tests/BackboneFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace kro::console {
namespace {

using namespace backbonetest;

// A failed QVERIFY returns from this helper only, so the calling test carries on after the failure
// is recorded. The file is closed and its bytes flushed when the local QFile is destroyed, so a
// caller can have it read back as soon as this returns.
void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Bytes);
}

class CardDefinitionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every kind's file is written under the table's name, reads back as the card of its class with the ports its
    // name gives, and fits the 800-pixel card.
    void EveryKindLoads() {
        QTemporaryDir dir;
        QStringList written;
        QString error;
        QVERIFY(WriteCardDefinitions(dir.filePath(QStringLiteral("Model")), &written, &error));
        // With 26 entries here and 26 different names in the table below, each of which must be
        // found, the list holds exactly those paths, with no extra file and no duplicate.
        QCOMPARE(written.size(), 26);
        struct TRow {
            int Kind;
            const char* File;
            const char* Class;
            int Ports;
        };
        // Port counts add up the groups in the name: 24T24F gives 24 + 24 = 48. A new kind needs a
        // row here, and both counts of 26 and the upper bound 27 at the end of the test move with
        // it.
        const std::vector<TRow> rows{
            {1, "KQ169-MP.KRO", "TBackboneMP", 0},        {2, "KQ169-SF.KRO", "TBackboneFabric", 0},
            {3, "KQ170-MP.KRO", "TBackboneMP", 0},        {4, "KQ170-SF.KRO", "TBackboneFabric", 0},
            {5, "KQ198-24T24F-E.KRO", "TKRO_Switch", 48}, {6, "bbu_KQ198_8POE", "TKRO_Switch", 8},
            {7, "KQ198-24F-E.KRO", "TKRO_Switch", 24},    {8, "KQ198-48T-E.KRO", "TKRO_Switch", 48},
            {9, "KQ198-48F-E.KRO", "TKRO_Switch", 48},    {10, "KQ198-4XG-E.KRO", "TKRO_Switch", 4},
            {11, "KQ198-8XG-E.KRO", "TKRO_Switch", 8},    {12, "bbu_KQ198_16XG_E", "TKRO_Switch", 16},
            {13, "bbu_KQ198_32XG_E", "TKRO_Switch", 32},  {14, "KQ198-24T24F-H.KRO", "TKRO_Switch", 48},
            {15, "KQ198-24F-H.KRO", "TKRO_Switch", 24},   {16, "KQ198-48T-H.KRO", "TKRO_Switch", 48},
            {17, "KQ198-48F-H.KRO", "TKRO_Switch", 48},   {18, "KQ198-4XG-H.KRO", "TKRO_Switch", 4},
            {19, "KQ198-8XG-H.KRO", "TKRO_Switch", 8},    {20, "bbu_KQ198_16XG_H", "TKRO_Switch", 16},
            {21, "bbu_KQ198_32XG_H", "TKRO_Switch", 32},  {22, "bbu_KQ169_FAN", "TKRO_Switch", 0},
            {23, "bbu_KQ170_FAN", "TKRO_Switch", 0},      {24, "bbu_KQ198_ACPWR", "TKRO_Switch", 0},
            {25, "bbu_KQ198_NAM", "TKRO_Switch", 2},      {26, "bbu_KQ198_FWM", "TKRO_Switch", 2},
        };
        QCOMPARE(rows.size(), std::size_t(26));
        for (const TRow& row : rows) {
            const QString path = dir.filePath(QStringLiteral("Model/") + QLatin1String(row.File));
            QCOMPARE(BackboneDefinitionFile(row.Kind), QString::fromLatin1(row.File));
            QVERIFY2(written.contains(path), row.File);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const TCardDefResult parsed = ParseCardDefinition(bytes);
            QVERIFY2(parsed.Card.has_value(), row.File);
            QCOMPARE(parsed.Card->Kind, QString::fromLatin1(row.Class));
            // The form must be declared before the card. Locals are destroyed in reverse order, so
            // the card goes first and takes itself off its parent; the other way round the form
            // would delete its child and the unique_ptr would delete it again.
            QWidget form;
            std::unique_ptr<TCustomSwitch> card;
            // The object has to match the root kind in the file, since loading a definition into a
            // card of another class is an error (see BadFileOpensTheBox). That is why the bytes
            // are parsed once for the class before they are loaded.
            if (parsed.Card->Kind == QLatin1String("TKRO_Switch")) {
                card = std::make_unique<TKRO_Switch>(&form);
            } else if (parsed.Card->Kind == QLatin1String("TBackboneMP")) {
                card = std::make_unique<TBackboneMP>(&form);
            } else {
                card = std::make_unique<TBackboneFabric>(&form);
            }
            QVERIFY2(LoadSwitchFromStream(*card, bytes).Ok, row.File);
            QVERIFY(!card->IsBlank());
            if (auto* line = qobject_cast<TKRO_Switch*>(card.get())) {
                line->BuildPortList();
                QCOMPARE(line->PortListCount(), row.Ports);
                for (int j = 0; j < line->PortListCount(); ++j) {
                    const TSwitchModulePort* port = line->PortByIndex(j);
                    QVERIFY2(port->Left() + port->Width() <= card->width(), row.File);
                    // Port numbers start at 1 while the list index starts at 0, so index 0 is port
                    // 1.
                    QCOMPARE(port->PortNo(), j + 1);
                }
                // No cage or port lies on another one or on a port's lamp, and each lies on the card.
                const QRect face(QPoint(0, 0), card->size());
                for (int j = 0; j < line->PortListCount(); ++j) {
                    const QRect port = line->PortByIndex(j)->RectOnCard();
                    QVERIFY2(face.contains(port), qPrintable(QStringLiteral("%1 port %2").arg(row.File).arg(j + 1)));
                    // The inner loop covers the whole list, not just the ports after j, because
                    // the lamp check is not symmetric: port 1 against lamp 2 differs from port 2
                    // against lamp 1. The round with k equal to j is skipped for the port
                    // rectangles but still checks a cage against its own lamp.
                    for (int k = 0; k < line->PortListCount(); ++k) {
                        const QString where =
                            QStringLiteral("%1: port %2 and port %3").arg(row.File).arg(j + 1).arg(k + 1);
                        const TSwitchModulePort* other = line->PortByIndex(k);
                        QVERIFY2(k == j || !port.intersects(other->RectOnCard()), qPrintable(where));
                        // A copper jack's lamp is drawn on its jack; a cage's lamp stands in the gap beside it.
                        if (row.Kind == 10 || row.Kind == 11 || row.Kind == 18 || row.Kind == 19) {
                            QVERIFY2(!port.intersects(other->LED_Link().RectOnCard()), qPrintable(where + " lamp"));
                        }
                    }
                }
                if (row.Kind == 11) {
                    // The eight cages of the 8XG card stand in one row, numbered left to right.
                    for (int j = 1; j < line->PortListCount(); ++j) {
                        const QRect before = line->PortByIndex(j - 1)->RectOnCard();
                        const QRect here = line->PortByIndex(j)->RectOnCard();
                        QCOMPARE(here.top(), before.top());
                        // QRect::right() is left + width - 1, so neighbours may touch but not
                        // share a column: a cage at 10 with width 20 ends at 29, and the next may
                        // start at 30.
                        QVERIFY(here.left() > before.right());
                    }
                    card->resize(card->width(), card->height());
                    QVERIFY(!kro::test::SaveWidgetShot(*card, QStringLiteral("chassis_card_8xg")).isEmpty());
                }
            }
        }
        // The valid kinds are 1 to 26; the numbers just outside at both ends yield no definition.
        QVERIFY(!BackboneCardDefinition(0));
        QVERIFY(!BackboneCardDefinition(27));
    }

    // A plain file stands where the parent folder would have to be, so the Model folder cannot be
    // created under it. The error text must name the path, and the list of written files may be
    // null.
    void FolderThatCannotBeMadeIsAnError() {
        QTemporaryDir dir;
        WriteFile(dir.filePath(QStringLiteral("file")), "x");
        QString error;
        QVERIFY(!WriteCardDefinitions(dir.filePath(QStringLiteral("file/Model")), nullptr, &error));
        QVERIFY(error.contains(QStringLiteral("file/Model")));
    }
};

class BackboneDefinitionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without definitions each card shows the box once for its kind (each box ends that refresh's cards, the way
    // the error ends the pass), stays blank, and shows it again when its kind changes.
    void MissingDefinitionShowsTheBoxOncePerCardAndKind() {
        TWorld w(134, false);
        const TBlock b = FullChassis();
        // One box ends the card work of its refresh, so seven failing cards need seven refreshes
        // to report. The other five show that a card which has reported stays quiet and does not
        // stop the cards after it.
        for (int i = 0; i < 12; ++i) {
            w.Show(b);
        }
        // Two management, two fabric and three line cards.
        QCOMPARE(w.Boxes.size(), 7);
        // Both management cards are of the same kind and still open a box each: the failure is
        // remembered per card, not per file.
        QCOMPARE(w.Boxes.filter(QStringLiteral("KQ170-MP.KRO")).size(), 2);
        QCOMPARE(w.Boxes.filter(QStringLiteral("KQ198-24T24F-E.KRO")).size(), 1);
        QCOMPARE(w.Boxes.filter(QStringLiteral("KQ198-4XG-E.KRO")).size(), 1);
        QVERIFY(w.View->LineCard(1)->IsBlank());
        QVERIFY(w.View->MP_170_1->IsBlank());
        // The rest of the view still shows: the power bays and the tree.
        QVERIFY(w.View->PowerLED[0]->isVisible());
        QCOMPARE(w.Value(QStringLiteral("Resource/Interface/Slot #0")), QStringLiteral("KQ198 24T24F-E"));
        TBlock changed = b;
        // Slot 1 changes from kind 5 to kind 8, which makes its earlier failure void. The first
        // refresh adds the eighth box and the second adds none.
        changed.Card(1, 8, 1, 1, 48);
        w.Show(changed);
        w.Show(changed);
        QCOMPARE(w.Boxes.size(), 8);
        QVERIFY(w.Boxes.last().contains(QStringLiteral("KQ198-48T-E.KRO")));
    }

    // A file in the home's Model/ replaces the program's of the same name.
    void SiteFileInTheHomeWins() {
        TWorld w(134);
        QTemporaryDir home;
        // This copy of kind 8 is cut to a single module of 2 ports, so the count of 2 further down
        // cannot come from the built-in card with its 48.
        TCardDef site = *BackboneCardDefinition(8);
        site.PortModules.resize(1);
        site.PortModules[0].PortCount = 2;
        site.ModelName = QStringLiteral("site card");
        WriteFile(home.filePath(QStringLiteral("KQ198-48T-E.KRO")), WriteCardDefinition(site));
        // The order of the list decides: the home folder is searched first. Slot 1's file is not
        // there, so that card still loads from the second folder.
        w.View->BackboneHooks.ModelFolders = QStringList{home.path(), w.Models.path()};
        w.Show(FullChassis());
        TKRO_Switch* card = w.View->LineCard(2);
        QCOMPARE(card->ModelName, QStringLiteral("site card"));
        QCOMPARE(card->PortListCount(), 2);
        QCOMPARE(card->ClassImageName, home.filePath(QStringLiteral("KQ198-48T-E.KRO")));
        QCOMPARE(w.View->LineCard(1)->ClassImageName, w.Models.filePath(QStringLiteral("KQ198-24T24F-E.KRO")));
        QVERIFY(w.Boxes.isEmpty());
    }

    // A file that is not JSON, has another root kind or a bad name opens the box with the reader's text; the card
    // stays blank.
    void BadFileOpensTheBox() {
        struct TRow {
            const char* Name;
            QByteArray Bytes;
            QString Box;
        };
        TCardDef badName = *BackboneCardDefinition(5);
        badName.PortModules[0].Name = QStringLiteral("1 bad");
        // The first two rows fail on the content or the class of the root and share one text. The
        // third is readable and has the right root, but its module name starts with a digit and
        // contains a space.
        const std::vector<TRow> rows{
            {"not JSON", "KRO card\x01\x02", QStringLiteral("Internal Error reading Tree.")},
            {"another root kind", WriteCardDefinition(*BackboneCardDefinition(3)),
             QStringLiteral("Internal Error reading Tree.")},
            {"bad module name", WriteCardDefinition(badName), QStringLiteral("1 bad is not a valid Button name !")},
        };
        for (const TRow& row : rows) {
            // Each row gets its own world, so the box list starts empty and the bad file replaces
            // the good one before the view first loads it.
            TWorld w(134);
            WriteFile(w.Models.filePath(QStringLiteral("KQ198-24T24F-E.KRO")), row.Bytes);
            w.Show(FullChassis());
            // The box for slot 1 cuts the first pass short, so slot 2 gets its card only in a
            // later one. The repeats also prove that the box does not come back, as the list must
            // equal exactly one text.
            for (int i = 0; i < 8; ++i) {
                w.Refresh();
            }
            QVERIFY2(w.Boxes == QStringList{row.Box}, row.Name);
            QVERIFY2(w.View->LineCard(1)->IsBlank(), row.Name);
            QVERIFY2(!w.View->LineCard(2)->IsBlank(), row.Name);
        }
    }
};

} // namespace
} // namespace kro::console

using kro::console::BackboneDefinitionsTest;
using kro::console::CardDefinitionsTest;
KRO_WIDGET_TEST(CardDefinitionsTest)
KRO_WIDGET_TEST(BackboneDefinitionsTest)

#include "U_CardDefinitions_test.moc"
