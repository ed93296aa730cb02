#pragma once
// The button row and pop-up menu that the IP user list and the registered-host list share: the list's own first
// buttons (New ...), then Edit, Delete, Find, Import List, Export List and Close, with the count label before them;
// the menu ends with Edit, Delete, Import List and Export List. Each button and its menu item run one handler.

#include <QList>

#include <functional>

class QAction;
class QDialog;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTreeView;
class QWidget;

namespace kro::console {

// What the shared buttons and menu items run (Close rejects the window).
struct TListHandlers {
    std::function<void()> Edit;
    std::function<void()> Delete;
    std::function<void()> Find;
    std::function<void()> Import;
    std::function<void()> Export;
};

// The shared controls; the two list windows derive from it, so that they are members of each window.
struct TListCommands {
    QPushButton* BTN_Edit = nullptr;
    QPushButton* BTN_Delete = nullptr;
    QPushButton* BTN_Find = nullptr;
    QPushButton* BTN_Import = nullptr;
    QPushButton* BTN_Export = nullptr;
    QPushButton* BTN_Cancel = nullptr;
    QLabel* La_Count = nullptr;
    QAction* MI_Edit = nullptr;
    QAction* MI_Delete = nullptr;
    QAction* MI_Import = nullptr;
    QAction* MI_Export = nullptr;
    // Before, the count label (stretching), Leading, then the shared buttons.
    QHBoxLayout* ButtonRow = nullptr;
};

// A button of the row: named, never the default button.
QPushButton* MakeListButton(QWidget* Body, const char* Name, const QString& Text);

// Appends the shared items to Menu (after the list's own) and makes the shared buttons in Body.
TListCommands MakeListCommands(QDialog& Window, QWidget* Body, QMenu& Menu, const QList<QWidget*>& Before,
                               const QList<QPushButton*>& Leading, const TListHandlers& Handlers);

// Runs Handler from Button and from Item (either may be null).
void BindListCommand(QObject& Context, QPushButton* Button, QAction* Item, const std::function<void()>& Handler);

// Each shown column of the list as wide as its title and the values it holds (the view measures the rows about
// its first thousand), so that a MAC, an address or a name is never cut on opening.
void SizeColumnsToContents(QTreeView& List);

} // namespace kro::console
