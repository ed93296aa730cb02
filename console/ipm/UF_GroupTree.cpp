/*
 * Shows the user groups as a tree in a popup and keeps the name and code of the one picked.
 * LoadGroups fills the tree from the database and LoadFromTree from another tree's model; both
 * rebuild it from nothing and end in Finish. DropDown then places and shows it. Select and Cancel
 * store the result, hide the popup and emit CloseUp, in that order, so a receiver of the signal
 * can read the result at once.
 */
#include "console/ipm/UF_GroupTree.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <vector>

namespace kro::console {
namespace {

// Walks from Node up to the top and also counts Node itself as a match, so a group named as its
// own parent is caught too. The walk ends because LoadGroups makes this test before each move and
// so keeps the tree free of loops.
bool IsAncestor(const QTreeWidgetItem* Candidate, const QTreeWidgetItem* Node) {
    for (const QTreeWidgetItem* p = Node; p != nullptr; p = p->parent()) {
        if (p == Candidate) {
            return true;
        }
    }
    return false;
}

// Takes the node and its subtree out of the tree without deleting them. The caller must then put
// the node somewhere, since the tree no longer owns it; addChild does not accept an item that is
// still in a tree.
void Detach(QTreeWidget& Tree, QTreeWidgetItem* Node) {
    if (Node->parent() != nullptr) {
        Node->parent()->removeChild(Node);
    } else {
        Tree.takeTopLevelItem(Tree.indexOfTopLevelItem(Node));
    }
}

} // namespace

TFM_GroupTree::TFM_GroupTree(QWidget* Owner, TKroDatabase* Database)
    : QWidget(Owner, Qt::Popup), Panel1(new QWidget(this)), Tree_UserGroup(new QTreeWidget(Panel1)),
      BTN_OK(new QPushButton(QStringLiteral("&Select"), Panel1)),
      BTN_Cancel(new QPushButton(QStringLiteral("&Cancel"), Panel1)), FDatabase(Database) {
    setObjectName(QStringLiteral("FM_GroupTree"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Panel1);
    auto* layout = new QVBoxLayout(Panel1);
    Tree_UserGroup->setColumnCount(4);
    Tree_UserGroup->setHeaderHidden(true);
    // Hides the number columns and leaves the name visible. The loop relies on these column
    // constants being consecutive, with the name outside their range.
    for (int c = c_GrpParentCode; c <= c_UpdateCount; ++c) {
        Tree_UserGroup->setColumnHidden(c, true);
    }
    // A double-click selects the group, so it must not fold or unfold the branch as well.
    Tree_UserGroup->setExpandsOnDoubleClick(false);
    layout->addWidget(Tree_UserGroup, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    connect(BTN_OK, &QPushButton::clicked, this, &TFM_GroupTree::Select);
    connect(BTN_Cancel, &QPushButton::clicked, this, &TFM_GroupTree::Cancel);
    connect(Tree_UserGroup, &QTreeWidget::itemDoubleClicked, this, &TFM_GroupTree::Select);
    Tree_UserGroup->installEventFilter(this);
    resize(260, 300);
}

bool TFM_GroupTree::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Tree_UserGroup && Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Select();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

QTreeWidgetItem* TFM_GroupTree::AddNode(QTreeWidgetItem* Parent, const QString& Name, int Code, int ParentCode,
                                        int Updates) {
    // Both constructors insert the item at the end and give the tree ownership of it. The codes
    // are stored as numbers in hidden columns, from where LoadGroups and Select read them back.
    auto* node = Parent != nullptr ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Tree_UserGroup);
    node->setText(c_GrpName, Name);
    node->setData(c_GrpParentCode, Qt::DisplayRole, ParentCode);
    node->setData(c_GrpCode, Qt::DisplayRole, Code);
    node->setData(c_UpdateCount, Qt::DisplayRole, Updates);
    return node;
}

// Runs after the tree is complete, because an item that is moved loses its expanded state. The
// first node, Root in both loaders, becomes current, so Select without another choice picks Root.
void TFM_GroupTree::Finish() {
    Tree_UserGroup->expandAll();
    BTN_OK->setEnabled(Tree_UserGroup->topLevelItemCount() > 0);
    Tree_UserGroup->setCurrentItem(Tree_UserGroup->topLevelItem(0));
}

// Works in two passes, because a row may come before its parent's row: first every group becomes a
// top-level node, then each is moved. With rows 5 (parent 7) and 7 (parent 0), 5 goes under 7, and
// 7 then moves under Root and takes 5 along.
void TFM_GroupTree::LoadGroups(int GroupType, const QString& OwnName, bool ListAll) {
    Tree_UserGroup->clear();
    Tree_UserGroup->setUpdatesEnabled(false);
    QTreeWidgetItem* root = AddNode(nullptr, QStringLiteral("Root"), 0, 0, 0);
    // Root stands for code 0, so groups with ParentCode 0 end up under it.
    std::map<int, QTreeWidgetItem*> byCode{{0, root}};
    std::vector<QTreeWidgetItem*> order;
    if (FDatabase != nullptr) {
        TKroQuery q(*FDatabase, QStringLiteral("read the groups of the picker"));
        if (!q.Prepare(QStringLiteral("Select * FROM MgmtGroup\r\nWHERE (GroupType =:pGroupType )")) ||
            !q.Bind(QStringLiteral("pGroupType"), GroupType) || !q.Exec()) {
            // Logged without returning, so that the tree's updates are switched on again and
            // Finish still runs.
            WriteExceptionLog(LogError, QStringLiteral("TFM_GroupTree.LoadGroups"), q.LastError());
        }
        while (q.Next()) {
            const QString name = q.Value(QStringLiteral("GroupName")).toString();
            // Children of the group left out here find no parent in byCode and stay at the top
            // level.
            if (!ListAll && name == OwnName) {
                continue;
            }
            const int code = q.Value(QStringLiteral("GroupCode")).toInt();
            QTreeWidgetItem* node = AddNode(nullptr, name, code, q.Value(QStringLiteral("ParentCode")).toInt(),
                                            q.Value(QStringLiteral("UpdateCount")).toInt());
            // emplace keeps the first entry of a code, so with a duplicate code the children go to
            // the earlier row, and a group with code 0 cannot displace Root.
            byCode.emplace(code, node);
            order.push_back(node);
        }
    }
    // Each group under its parent, in the rows' order; a missing parent, or one that would close a loop, leaves
    // the group at the top level.
    for (QTreeWidgetItem* node : order) {
        const auto parent = byCode.find(node->data(c_GrpParentCode, Qt::DisplayRole).toInt());
        if (parent == byCode.end() || IsAncestor(node, parent->second)) {
            continue;
        }
        Detach(*Tree_UserGroup, node);
        parent->second->addChild(node);
    }
    Tree_UserGroup->setUpdatesEnabled(true);
    Finish();
}

// Copies the rows of another tree level by level. Root has code -1 here, not 0 as in LoadGroups,
// and the copied groups stand beside it, not under it.
void TFM_GroupTree::LoadFromTree(const QAbstractItemModel& Source, const QString& OwnName) {
    Tree_UserGroup->clear();
    AddNode(nullptr, QStringLiteral("Root"), -1, 0, 0);
    std::function<void(const QModelIndex&, QTreeWidgetItem*)> copy = [&](const QModelIndex& Parent,
                                                                         QTreeWidgetItem* Into) {
        for (int r = 0; r < Source.rowCount(Parent); ++r) {
            const QModelIndex row = Source.index(r, 0, Parent);
            const QString name = row.data().toString();
            // A row with a nonzero value in column 4, or with the name OwnName, is skipped
            // together with everything below it, because copy does not descend into it.
            if (Source.index(r, 4, Parent).data().toInt() != 0 || name == OwnName) {
                continue;
            }
            QTreeWidgetItem* node = AddNode(Into, name, Source.index(r, 1, Parent).data().toInt(),
                                            Source.index(r, 2, Parent).data().toInt(), 0);
            copy(row, node);
        }
    };
    copy(QModelIndex(), nullptr);
    Finish();
}

QPoint TFM_GroupTree::DropDownPlace(const QWidget& Anchor, QSize Size) {
    // Beside the editor, level with the field, so that none of the editor's fields is covered; on the left when the
    // screen has no room on the right.
    const QRect editor = Anchor.window()->frameGeometry();
    // QRect::right is the last column inside the rectangle, so + 1 gives the first one beside the
    // editor.
    QPoint at(editor.right() + 1, Anchor.mapToGlobal(QPoint(0, 0)).y());
    const QScreen* screen = Anchor.screen();
    if (screen == nullptr) {
        return at;
    }
    const QRect area = screen->availableGeometry();
    // With a screen of columns 0 to 1919, a width of 260 and x = 1700, the last column would be
    // 1959, so the left side is tried. An editor starting at 900 gives x = 640; one starting at
    // 100 would give -160, so x becomes 1920 - 260 = 1660.
    if (at.x() + Size.width() - 1 > area.right()) {
        // No room on either side: as far right as the screen lets it, over the editor's right edge.
        at.setX(editor.left() - Size.width() >= area.left() ? editor.left() - Size.width()
                                                            : std::max(area.left(), area.right() + 1 - Size.width()));
    }
    // Moves the popup up when it would pass the lower edge. The inner max keeps the upper limit
    // from falling below the lower one when the popup is taller than the screen, which std::clamp
    // does not allow.
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - Size.height())));
    return at;
}

// Root is counted as well.
int TFM_GroupTree::NodeCount() const {
    int count = 0;
    std::function<void(const QTreeWidgetItem*)> walk = [&](const QTreeWidgetItem* Node) {
        ++count;
        for (int i = 0; i < Node->childCount(); ++i) {
            walk(Node->child(i));
        }
    };
    for (int i = 0; i < Tree_UserGroup->topLevelItemCount(); ++i) {
        walk(Tree_UserGroup->topLevelItem(i));
    }
    return count;
}

void TFM_GroupTree::DropDown(QWidget* Anchor) {
    if (Anchor != nullptr) {
        // The resize comes first because the placing depends on the final size. Without an anchor
        // the popup keeps its present size and position.
        resize(std::max(width(), Anchor->width()), height());
        move(DropDownPlace(*Anchor, size()));
    }
    show();
    Tree_UserGroup->setFocus();
}

void TFM_GroupTree::Select() {
    const QTreeWidgetItem* node = Tree_UserGroup->currentItem();
    // With no current node the popup stays open and the earlier result is kept.
    if (node == nullptr) {
        return;
    }
    FGroupName = node->text(c_GrpName);
    FGroupCode = node->data(c_GrpCode, Qt::DisplayRole).toInt();
    hide();
    Q_EMIT CloseUp();
}

void TFM_GroupTree::Cancel() {
    // Root picked after LoadGroups also has code 0, so the code alone does not show a cancel; the
    // name does, being empty here and "Root" there.
    FGroupName.clear();
    FGroupCode = 0;
    hide();
    Q_EMIT CloseUp();
}

TFM_GroupTree* CreateGroupTree(QWidget* Owner, TKroDatabase* Database) {
    // Owner becomes the Qt parent and deletes the picker with itself.
    return new TFM_GroupTree(Owner, Database);
}

} // namespace kro::console
