/*
 * Builds the controls that two list windows have in common and wires each to the caller's
 * handlers. MakeListCommands creates the menu items, buttons and count label, lays them out in one
 * row, then ties button and item to the same handler through BindListCommand. The widgets belong
 * to Body and the items to Menu, but the row has no parent yet: the caller must put it into a
 * layout.
 */
#include "console/ipm/U_ListButtons.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

namespace kro::console {

QPushButton* MakeListButton(QWidget* Body, const char* Name, const QString& Text) {
    auto* b = new QPushButton(Text, Body);
    b->setObjectName(QLatin1String(Name));
    // Push buttons in a QDialog are auto-default, so Enter pressed in another field could
    // otherwise click one, Delete for instance.
    b->setAutoDefault(false);
    return b;
}

void BindListCommand(QObject& Context, QPushButton* Button, QAction* Item, const std::function<void()>& Handler) {
    if (Button != nullptr) {
        // The lambda holds its own copy of Handler, so the caller's structure may go away; what
        // the handler itself refers to must live as long as Context, whose end also ends the
        // connection.
        QObject::connect(Button, &QPushButton::clicked, &Context, [Handler] { Handler(); });
    }
    if (Item != nullptr) {
        QObject::connect(Item, &QAction::triggered, &Context, [Handler] { Handler(); });
    }
}

TListCommands MakeListCommands(QDialog& Window, QWidget* Body, QMenu& Menu, const QList<QWidget*>& Before,
                               const QList<QPushButton*>& Leading, const TListHandlers& Handlers) {
    TListCommands c;
    c.MI_Edit = Menu.addAction(QStringLiteral("Edit"));
    c.MI_Delete = Menu.addAction(QStringLiteral("Delete"));
    c.MI_Import = Menu.addAction(QStringLiteral("Import List"));
    c.MI_Export = Menu.addAction(QStringLiteral("Export List"));
    c.BTN_Edit = MakeListButton(Body, "BTN_Edit", QStringLiteral("&Edit"));
    c.BTN_Delete = MakeListButton(Body, "BTN_Delete", QStringLiteral("&Delete"));
    c.BTN_Find = MakeListButton(Body, "BTN_Find", QStringLiteral("Find"));
    c.BTN_Import = MakeListButton(Body, "BTN_Import", QStringLiteral("Import List"));
    c.BTN_Export = MakeListButton(Body, "BTN_Export", QStringLiteral("Export List"));
    c.BTN_Cancel = MakeListButton(Body, "BTN_Cancel", QStringLiteral("&Close"));
    c.La_Count = new QLabel(Body);
    c.La_Count->setObjectName(QStringLiteral("La_Count"));

    c.ButtonRow = new QHBoxLayout;
    for (QWidget* w : Before) {
        c.ButtonRow->addWidget(w);
    }
    // Stretch 1 gives the label the spare width, which keeps Before at the left and pushes the
    // buttons to the right.
    c.ButtonRow->addWidget(c.La_Count, 1);
    for (QPushButton* b : Leading) {
        c.ButtonRow->addWidget(b);
    }
    for (QPushButton* b : {c.BTN_Edit, c.BTN_Delete, c.BTN_Find, c.BTN_Import, c.BTN_Export, c.BTN_Cancel}) {
        c.ButtonRow->addWidget(b);
    }

    BindListCommand(Window, c.BTN_Edit, c.MI_Edit, Handlers.Edit);
    BindListCommand(Window, c.BTN_Delete, c.MI_Delete, Handlers.Delete);
    BindListCommand(Window, c.BTN_Find, nullptr, Handlers.Find);
    BindListCommand(Window, c.BTN_Import, c.MI_Import, Handlers.Import);
    BindListCommand(Window, c.BTN_Export, c.MI_Export, Handlers.Export);
    QObject::connect(c.BTN_Cancel, &QPushButton::clicked, &Window, &QDialog::reject);
    return c;
}

void SizeColumnsToContents(QTreeView& List) {
    // Without a model the loop ends before its first pass.
    for (int c = 0; List.model() != nullptr && c < List.model()->columnCount(); ++c) {
        if (!List.isColumnHidden(c)) {
            List.resizeColumnToContents(c);
        }
    }
}

} // namespace kro::console
