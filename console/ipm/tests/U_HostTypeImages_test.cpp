// The host-type pictures: one picture of its own per type, Unknown's for any other value, and the windows that show
// them: the host editor's type box, the import list (picture and name, the file's value kept and changed through
// the cell's type box) and the registered-host list.

#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/tests/IpmFixture.h"

#include "console/data/UD_DMImages.h"
#include "testing/WidgetTest.h"

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>

namespace kro::console {
namespace {

// Both sides of a comparison go through the same conversion, because QImage's equality also
// compares the format: equal pixels held in two formats would count as different pictures.
QImage PictureOf(const QIcon& Icon) {
    return Icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Index counts from 0 while host types count from 1, so the picture of type 6 is asked for as 5.
QImage ListPicture(const TDMImages& Images, int Index) {
    return Images.Img_HostType().Image(Index).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Counts the pixels that are not fully transparent; a blank picture gives 0.
int DrawnPixels(const QImage& Picture) {
    int drawn = 0;
    for (int y = 0; y < Picture.height(); ++y) {
        for (int x = 0; x < Picture.width(); ++x) {
            drawn += Picture.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        }
    }
    return drawn;
}

// The tests compare what each window shows, pixel by pixel, with the picture list itself. D is
// opened anew for each test, while the pictures are loaded once and shared.
class U_HostTypeImagesTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;
    // The contexts handed to the forms hold only a bare pointer to this, so it has to outlive each
    // form; the forms are locals of the tests and are gone first.
    std::unique_ptr<TDMImages> Images;

    // Returns the fixture's context with the pictures filled in; ownership stays with Images.
    TIpmContext Context() {
        TIpmContext c = D.Context();
        c.Images = Images.get();
        return c;
    }

private Q_SLOTS:
    void initTestCase() { Images = std::make_unique<TDMImages>(); }
    // Qt Test runs this before each test function and skips the function when the check here
    // fails, so no test goes on without its database.
    void init() {
        D.Boxes.clear();
        D.NextKeys.clear();
        QVERIFY(D.Open("sqlite"));
    }

    // Ten pictures, none blank, no two alike; values outside 1 .. 10 show Unknown's; no pictures, no icon.
    void EachTypeHasItsOwnPicture() {
        std::vector<QImage> seen;
        for (int t = 1; t <= kHostTypeCount; ++t) {
            // Types run from 1 and list positions from 0, hence t - 1 on the other side of the
            // comparison.
            const QImage picture = PictureOf(HostTypeIcon(Images.get(), t));
            QCOMPARE(picture, ListPicture(*Images, t - 1));
            // A 16 by 16 picture has 256 pixels; more than 40 of them must be drawn, so a stray
            // dot does not pass as a picture.
            QVERIFY2(DrawnPixels(picture) > 40, qPrintable(HostTypeName(t)));
            // Comparing with the earlier pictures alone still covers each pair once: type 3 is
            // checked against 1 and 2, and type 4 against 1, 2 and 3.
            for (const QImage& other : seen) {
                QVERIFY2(picture != other, qPrintable(HostTypeName(t)));
            }
            seen.push_back(picture);
        }
        // 0 and 11 lie directly beside the valid range and catch a bound that is off by one.
        for (const int other : {0, -1, 11, 1000}) {
            QCOMPARE(PictureOf(HostTypeIcon(Images.get(), other)), ListPicture(*Images, kHostTypeUnknown - 1));
        }
        QVERIFY(HostTypeIcon(nullptr, 1).isNull());
    }

    // The box has one entry per type in type order, so entry i stands for type i + 1; the import
    // list's cell box relies on the same rule below.
    void EditorTypeBoxShowsThePictures() {
        TFE_MACIP form(nullptr, Context());
        QCOMPARE(form.cb_DeviceType->count(), kHostTypeCount);
        for (int i = 0; i < kHostTypeCount; ++i) {
            QCOMPARE(form.cb_DeviceType->itemText(i), HostTypeName(i + 1));
            QCOMPARE(PictureOf(form.cb_DeviceType->itemIcon(i)), ListPicture(*Images, i));
        }
    }

    // The import list shows picture and name and keeps the file's value; the cell's box changes the value stored.
    void ImportListCell() {
        TFM_ImportIpUser form(nullptr, Context(), false, nullptr, QString());
        // The bytes start with the UTF-8 byte order mark, as exported text often does. The three
        // rows differ in their type field: a valid number, nothing, and a word.
        form.BeforeImoprt(QStringLiteral("list.csv"), QByteArray("\xEF\xBB\xBF") +
                                                          "Kim,10.0.0.1,00-1A-2B-3C-4D-5E,6,,,,\r\n"
                                                          "Lee,10.0.0.2,00-1A-2B-3C-4D-5F,,,,,\r\n"
                                                          "Cho,10.0.0.3,00-1A-2B-3C-4D-60,abc,,,,\r\n");
        // Looks the item up afresh on each call, so the checks after an edit see the cell as it is
        // then.
        const auto cell = [&](int Row) { return form.cxDataList->item(Row, icHostType); };
        QCOMPARE(cell(0)->text(), QStringLiteral("Printer"));
        QCOMPARE(PictureOf(cell(0)->icon()), ListPicture(*Images, 5));
        QCOMPARE(cell(1)->text(), QStringLiteral("Unknown")); // an empty field reads 9
        QCOMPARE(cell(2)->text(), QStringLiteral("abc"));     // no number: shown as it stands, no picture
        QVERIFY(cell(2)->icon().isNull());
        // The lines carry the stored value and not the shown name: the cell reads Printer while
        // the line keeps 6.
        std::vector<TImportLine> lines = form.Lines();
        QCOMPARE(lines.at(0).Cells.at(icHostType), QStringLiteral("6"));
        QCOMPARE(lines.at(1).Cells.at(icHostType), QStringLiteral("9"));
        QCOMPARE(lines.at(2).Cells.at(icHostType), QStringLiteral("abc"));

        // The operator picks Firewall for the first row and Server for the third.
        QAbstractItemDelegate* delegate = form.cxDataList->itemDelegateForColumn(icHostType);
        QVERIFY(delegate != nullptr);
        // The delegate is driven by hand in the order a view uses: create the editor, load it from
        // the cell, choose, write back.
        for (const auto& [row, type] : {std::pair{0, 10}, std::pair{2, 3}}) {
            const QModelIndex index = form.cxDataList->model()->index(row, icHostType);
            // The editor is freed at the end of each turn, before the form that was passed as its
            // parent.
            std::unique_ptr<QWidget> editor(delegate->createEditor(form.cxDataList, {}, index));
            auto* box = qobject_cast<QComboBox*>(editor.get());
            QVERIFY(box != nullptr);
            delegate->setEditorData(box, index);
            // Row 0 holds 6 and opens on entry 5; the word abc is no type, so its box opens on
            // Unknown, type 9 at entry 8.
            QCOMPARE(box->currentIndex(), row == 0 ? 5 : kHostTypeUnknown - 1);
            QCOMPARE(PictureOf(box->itemIcon(type - 1)), ListPicture(*Images, type - 1));
            box->setCurrentIndex(type - 1);
            delegate->setModelData(box, form.cxDataList->model(), index);
        }
        QCOMPARE(cell(0)->text(), QStringLiteral("Firewall"));
        QCOMPARE(PictureOf(cell(0)->icon()), ListPicture(*Images, 9));
        // The chosen types must reach the table as well: Kim goes from 6 to 10, Cho from abc to 3,
        // and the untouched Lee keeps the 9 an empty field reads as.
        QVERIFY(form.ImportRows());
        QCOMPARE(D.Rows(QStringLiteral("SELECT UserName, DeviceType FROM RegIP_DATA ORDER BY UserName")),
                 (QStringList{QStringLiteral("Cho|3"), QStringLiteral("Kim|10"), QStringLiteral("Lee|9")}));
    }

    void RegisteredListCell() {
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, IP_No_v6, Mac_No, Mac_Addr, IP_Addr, "
                                      "Registerd, Changed, DeviceType) VALUES (1, 167772161, 0, 1, "
                                      "'00-00-00-00-00-01', '10.0.0.1', 1, 0, 4)")));
        TFL_IPMgmt list(nullptr, Context(), D.Dir.path(), false);
        list.LoadList();
        QCOMPARE(list.Model()->rowCount(), 1);
        const QModelIndex cell = list.Model()->index(0, c_DeviceType);
        // Here the cell shows the picture under the decoration role and gives the name as its
        // tooltip; type 4 is picture 3.
        QCOMPARE(PictureOf(cell.data(Qt::DecorationRole).value<QIcon>()), ListPicture(*Images, 3));
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), QStringLiteral("Router"));
    }
};

KRO_WIDGET_TEST(U_HostTypeImagesTest)

} // namespace
} // namespace kro::console

#include "U_HostTypeImages_test.moc"
