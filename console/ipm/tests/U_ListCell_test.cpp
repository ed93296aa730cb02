// The host lists' cell behaves as a plain item does in a model: its text under the display and edit roles, its sort
// key (its text when it has none of its own) ordering a sort, its flags, the other roles it keeps, a change told
// to the views once and a value written again told not at all, and a drag's data as a plain item writes it.

#include "console/ipm/U_ListCell.h"

#include "testing/WidgetTest.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <memory>
#include <utility>

namespace kro::console {
namespace {

constexpr Qt::ItemFlags kFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;

class U_ListCellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ActsAsAnItemInAModel() {
        QStandardItemModel model;
        model.setSortRole(kListSortRole);
        // Texts out of order; the middle row sorts by a key of its own.
        for (const auto& [text, key] :
             {std::pair<QString, QVariant>{"b", {}}, {"c", QStringLiteral("a")}, {"a", QStringLiteral("b0")}}) {
            auto* cell = new TListCell(kFlags);
            cell->setData(text, Qt::EditRole);
            if (key.isValid()) {
                cell->setData(key, kListSortRole);
            }
            model.appendRow(cell);
        }
        const QModelIndex first = model.index(0, 0);
        QCOMPARE(first.data(Qt::DisplayRole).toString(), QStringLiteral("b"));
        QCOMPARE(first.data(Qt::EditRole).toString(), QStringLiteral("b"));
        QCOMPARE(first.data(kListSortRole).toString(), QStringLiteral("b"));
        QCOMPARE(model.flags(first), kFlags);
        QModelRoleData roles[] = {QModelRoleData(Qt::DisplayRole), QModelRoleData(Qt::ToolTipRole)};
        model.multiData(first, roles);
        QCOMPARE(roles[0].data().toString(), QStringLiteral("b"));
        QVERIFY(!roles[1].data().isValid());

        // A change is told once; the same value again is not told.
        QSignalSpy changed(&model, &QStandardItemModel::dataChanged);
        QVERIFY(model.setData(first, QStringLiteral("d"), Qt::EditRole));
        QCOMPARE(changed.size(), 1);
        QVERIFY(model.setData(first, QStringLiteral("d"), Qt::EditRole));
        QCOMPARE(changed.size(), 1);
        // Other roles and later flags are kept as any item keeps them.
        QStandardItem* item = model.itemFromIndex(first);
        item->setData(QStringLiteral("tip"), Qt::ToolTipRole);
        QCOMPARE(first.data(Qt::ToolTipRole).toString(), QStringLiteral("tip"));
        item->setFlags(Qt::ItemIsEnabled);
        QCOMPARE(model.flags(first), Qt::ItemIsEnabled);

        // The sort takes the keys: "a" (row c), "b0" (row a), "d".
        model.sort(0);
        QStringList texts;
        for (int r = 0; r < model.rowCount(); ++r) {
            texts << model.index(r, 0).data().toString();
        }
        QCOMPARE(texts, (QStringList{"c", "a", "d"}));

        // A copy keeps all; a drag's data reads back as a plain item with the same text and key.
        const std::unique_ptr<QStandardItem> copy(model.item(0)->clone());
        QCOMPARE(copy->text(), QStringLiteral("c"));
        QCOMPARE(copy->data(kListSortRole).toString(), QStringLiteral("a"));
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        model.item(0)->write(out);
        QStandardItem plain;
        QDataStream in(bytes);
        plain.read(in);
        QCOMPARE(plain.text(), QStringLiteral("c"));
        QCOMPARE(plain.data(kListSortRole).toString(), QStringLiteral("a"));
        QCOMPARE(plain.flags(), kFlags);
    }
};

KRO_WIDGET_TEST(U_ListCellTest)

} // namespace
} // namespace kro::console

#include "U_ListCell_test.moc"
