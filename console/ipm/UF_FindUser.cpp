/*
 * Lets an operator pick an IP user by part of the name and returns a copy of that row's texts.
 * Search takes the matches from FStore and writes them into the list, with the code in a hidden
 * column; Focused rebuilds the result from those cells once the dialog has closed. An event filter
 * on the box and the list adds keyboard control, so the list can be moved through while the focus
 * stays in the box.
 */
#include "console/ipm/UF_FindUser.h"

#include "console/services/U_BoxCharset.h"

#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kro::console {

TFM_FindUser::TFM_FindUser(QWidget* Owner, TKroDatabase& Database)
    : QDialog(Owner), EB_Find(new QLineEdit(this)), BTN_Find(new QPushButton(tr("&Find"), this)),
      La_Find(new QLabel(QStringLiteral("Find :"), this)), TL_FindList(new QTreeWidget(this)),
      BTN_Select(new QPushButton(tr("&Select"), this)), BTN_Exit(new QPushButton(tr("&Cancel"), this)),
      FStore(Database) {
    setObjectName(QStringLiteral("FM_FindUser"));
    setWindowTitle(QStringLiteral("   Find User...."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Input Character String to find."), this));
    layout->addWidget(
        new QLabel(QStringLiteral("You can search a partial agreement(identity) using user names."), this));
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(EB_Find, 1);
    findRow->addWidget(BTN_Find);
    layout->addLayout(findRow);
    layout->addWidget(La_Find);
    TL_FindList->setHeaderLabels({QStringLiteral(" Group"), QStringLiteral("  User"), QStringLiteral("  Phone"),
                                  QStringLiteral(" eMail"), QStringLiteral("UserCode")});
    TL_FindList->setColumnHidden(colUserCode, true);
    TL_FindList->setRootIsDecorated(false);
    layout->addWidget(TL_FindList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_Select);
    buttons->addWidget(BTN_Exit);
    layout->addLayout(buttons);
    // Enter is handled in eventFilter. An auto-default button could otherwise be pressed by an
    // Enter that reaches the dialog.
    BTN_Find->setAutoDefault(false);
    BTN_Select->setAutoDefault(false);
    BTN_Exit->setAutoDefault(false);
    connect(BTN_Find, &QPushButton::clicked, this, &TFM_FindUser::Search);
    connect(BTN_Select, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(TL_FindList, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    EB_Find->installEventFilter(this);
    TL_FindList->installEventFilter(this);
    UseConsoleCharset({EB_Find});
    resize(520, 380);
}

// Returning true swallows the key, so neither the watched widget nor the dialog acts on it a
// second time. Everything not handled here goes on to QDialog.
bool TFM_FindUser::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(Watched, Event);
    }
    auto* key = static_cast<QKeyEvent*>(Event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // This has to come before the plain Enter test, because enter is also true with Ctrl held; in
    // the other order Ctrl+Enter in the box would search instead of accepting.
    if (Watched == EB_Find && enter && (key->modifiers() & Qt::ControlModifier)) {
        accept();
        return true;
    }
    if (enter) {
        Search();
        return true;
    }
    if (Watched == EB_Find && (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown ||
                               key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        // The list gets its own event, built on the stack, which is enough because sendEvent
        // delivers it before returning. The copy passes through this filter again with the list as
        // Watched, so it fails the EB_Find test and reaches the list instead of being forwarded
        // once more.
        QKeyEvent copy(key->type(), key->key(), key->modifiers());
        QApplication::sendEvent(TL_FindList, &copy);
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

void TFM_FindUser::Search() {
    // A nested call would clear and refill the list under the running one, so it is dropped. The
    // disabled button alone would not stop Enter, which calls Search directly.
    if (FSearching) {
        return;
    }
    FSearching = true;
    BTN_Find->setEnabled(false);
    TL_FindList->clear();
    QString error;
    const std::vector<TIpUserRef> users = FStore.SearchUsers(EB_Find->text(), &error);
    // An error is logged without returning, so the code below still sets the count, enables the
    // button and clears FSearching.
    if (!error.isEmpty()) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_FindUser.Search"), error);
    }
    int count = 0;
    for (const TIpUserRef& u : users) {
        auto* item = new QTreeWidgetItem(TL_FindList);
        item->setText(colGroup, u.GroupName);
        item->setText(colUser, u.Name);
        item->setText(colPhone, u.Phone);
        item->setText(colEMail, u.EMail);
        item->setText(colUserCode, QString::number(u.Code));
        La_Find->setText(QStringLiteral(" Find : %1").arg(++count));
    }
    if (TL_FindList->topLevelItemCount() > 0) {
        TL_FindList->setCurrentItem(TL_FindList->topLevelItem(0));
    } else {
        // The loop writes the count only when there is a row. Without this, a search with no hits
        // would leave the number of the previous one, such as 12, on the label.
        La_Find->setText(QStringLiteral(" Find : 0"));
    }
    BTN_Find->setEnabled(true);
    FSearching = false;
}

TFoundUser TFM_FindUser::Focused() const {
    TFoundUser found;
    const QTreeWidgetItem* item = TL_FindList->currentItem();
    if (item == nullptr) {
        // The default result has Code -1, which callers can test for "no user".
        return found;
    }
    found.Code = item->text(colUserCode).toLongLong();
    found.UserName = item->text(colUser);
    found.GroupName = item->text(colGroup);
    found.Phone = item->text(colPhone);
    return found;
}

TFoundUser ShowFindUser(QWidget* Owner, TKroDatabase& Database, const QString& Text) {
    TFM_FindUser finder(Owner, Database);
    // The search runs before exec, so the dialog opens with the hits listed and the first one
    // focused. An empty Text opens it with an empty list.
    if (!Text.isEmpty()) {
        finder.EB_Find->setText(Text);
        finder.Search();
    }
    return finder.exec() == QDialog::Accepted ? finder.Focused() : TFoundUser{};
}

} // namespace kro::console
