/*
 * Runs a modal dialog that filters the RegIP_DATA rows by one text and returns the Mgmt_ID of the
 * focused row. Search refills the list from the database and puts that id in a hidden column;
 * FocusedID reads it back from there, so the list itself holds the result. ShowFindMac combines
 * this with the way the dialog was closed.
 */
#include "console/ipm/UF_FindMac.h"

#include "console/services/U_BoxCharset.h"

#include "console/ipm/U_IpmContext.h"

#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kro::console {

TFM_FindMac::TFM_FindMac(QWidget* Owner, TKroDatabase& Database) : TFM_BaseWin(Owner, 520, 400), FDatabase(Database) {
    setObjectName(QStringLiteral("FM_FindMac"));
    setWindowTitle(QStringLiteral("  Find user or IP, Mac ...."));
    constexpr int kHeaderHeight = 50;
    SetHeaderHeight(kHeaderHeight);
    SetTitle(QStringLiteral("Input Character String to find."));
    SetComment(QStringLiteral("You can search a partial agreement(identity) using user names or IP, Mac Address."));
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);
    EB_Find = new QLineEdit(body);
    Btn_Find = new QPushButton(QStringLiteral("&Find"), body);
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(EB_Find, 1);
    findRow->addWidget(Btn_Find);
    layout->addLayout(findRow);
    La_Find = new QLabel(QStringLiteral("Find :"), body);
    layout->addWidget(La_Find);
    TL_FindList = new QTreeWidget(body);
    TL_FindList->setHeaderLabels({QStringLiteral(" IP Address"), QStringLiteral(" MAC Address"),
                                  QStringLiteral("  User"), QString(), QString()});
    TL_FindList->setColumnHidden(colUserCode, true);
    TL_FindList->setColumnHidden(colMgmtID, true);
    TL_FindList->setRootIsDecorated(false);
    layout->addWidget(TL_FindList, 1);
    BTN_Select = new QPushButton(QStringLiteral("&Select"), body);
    BTN_Exit = new QPushButton(QStringLiteral("&Cancel"), body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_Select);
    buttons->addWidget(BTN_Exit);
    layout->addLayout(buttons);
    // Enter in a QDialog presses an auto-default button. With that off, Enter in EB_Find runs
    // Search through returnPressed without also pressing one of these buttons.
    for (QPushButton* b : {Btn_Find, BTN_Select, BTN_Exit}) {
        b->setAutoDefault(false);
    }
    connect(EB_Find, &QLineEdit::returnPressed, this, &TFM_FindMac::Search);
    connect(Btn_Find, &QPushButton::clicked, this, &TFM_FindMac::Search);
    connect(BTN_Select, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Exit, &QPushButton::clicked, this, &QDialog::reject);
    // The mouse press of the double-click has already made the row current, so FocusedID reads the
    // row that was clicked.
    connect(TL_FindList, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    UseConsoleCharset({EB_Find});
}

void TFM_FindMac::Search() {
    const QString text = EB_Find->text().trimmed();
    // List and count are reset before the query runs, so a failed query leaves an empty list and
    // 0, not the hosts of the previous search.
    TL_FindList->clear();
    La_Find->setText(QStringLiteral(" Find : 0"));
    TKroQuery q(FDatabase, QStringLiteral("find registered hosts"));
    QString sql = QStringLiteral("SELECT Mgmt_ID, MAC_No, MAC_Addr, IP_Addr, UserName, UserCode FROM RegIP_DATA");
    if (!text.isEmpty()) {
        // Any case of the text; "%" and "_" as themselves. The pattern is a bound value, never SQL text.
        sql += QStringLiteral(" WHERE (UPPER(IP_Addr) LIKE :p ESCAPE '\\') OR (UPPER(MAC_Addr) LIKE :p2 ESCAPE '\\') "
                              "OR (UPPER(UserName) LIKE :p3 ESCAPE '\\')");
    }
    sql += QStringLiteral(" ORDER BY Mgmt_ID");
    const QString pattern = ContainsPattern(text.toUpper());
    bool ok = q.Prepare(sql);
    // The placeholders exist only when the WHERE part was added, so an empty text must skip the
    // binding. The same pattern is bound under three names, one for each column tested.
    if (ok && !text.isEmpty()) {
        ok = q.Bind(QStringLiteral("p"), pattern) && q.Bind(QStringLiteral("p2"), pattern) &&
             q.Bind(QStringLiteral("p3"), pattern);
    }
    if (!ok || !q.Exec()) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_FindMac.Search"), q.LastError());
        return;
    }
    int count = 0;
    while (q.Next()) {
        auto* item = new QTreeWidgetItem(TL_FindList);
        item->setText(colIP, q.Value(3).toString());
        // The values are read by position, so the order of the SELECT list matters. This column
        // shows the number in MAC_No formatted as text, while the search compares the text in
        // MAC_Addr.
        item->setText(colMac, Int64ToMacStr(q.Value(1).toLongLong()));
        item->setText(colUser, q.Value(4).toString());
        item->setText(colUserCode, q.Value(5).toString());
        item->setText(colMgmtID, q.Value(0).toString());
        La_Find->setText(QStringLiteral(" Find : %1").arg(++count));
    }
    // Focusing the first hit lets Select be used at once. With no hits there is no current item,
    // and accepting the dialog then gives -1.
    if (TL_FindList->topLevelItemCount() > 0) {
        TL_FindList->setCurrentItem(TL_FindList->topLevelItem(0));
    }
}

std::int64_t TFM_FindMac::FocusedID() const {
    const QTreeWidgetItem* item = TL_FindList->currentItem();
    return item != nullptr ? item->text(colMgmtID).toLongLong() : -1;
}

std::int64_t ShowFindMac(QWidget* Owner, TKroDatabase& Database) {
    TFM_FindMac dialog(Owner, Database);
    // The id is read while the dialog, a local object, still exists; its list is destroyed on
    // return.
    return dialog.exec() == QDialog::Accepted ? dialog.FocusedID() : -1;
}

} // namespace kro::console
