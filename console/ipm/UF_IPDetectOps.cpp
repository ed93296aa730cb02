// The operations of the detected-host page on its rows.
#include "console/ipm/UF_IPDetectList.h"

#include "console/ipm/U_HostRow.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QApplication>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include <vector>

namespace kro::console {
namespace {

// Both codes do double duty: they are stored in IPM_DATA.Changed inside the batch, then sent as
// the notice code through FSource.Notify once the commit has succeeded.
constexpr std::int32_t kUnregistered = 1222;
constexpr std::int32_t kDetectedDeleted = 1251;

// Reads the stored value, not the text HostCellText shows. Row may be a cell of any column,
// because the lookup moves along the row to Column.
QVariant Raw(const QModelIndex& Row, THostColumn Column) {
    return Row.siblingAtColumn(Column).data(Qt::EditRole);
}

void Put(const QModelIndex& Row, THostColumn Column, const QVariant& Value) {
    // An index hands out its model as const, so the cast is needed to write. Callers pass source
    // rows, and the sorted view follows through the model's change signals.
    const_cast<QAbstractItemModel*>(Row.model())->setData(Row.siblingAtColumn(Column), Value, Qt::EditRole);
}

// One statement of a batch; false with Error set when it failed.
bool Run(TKroDatabase& Database, const QString& Sql, const std::vector<std::pair<QString, QVariant>>& Values,
         QString& Error) {
    TKroQuery q(Database, QStringLiteral("detected hosts"));
    bool ok = q.Prepare(Sql);
    // After the first failure the remaining binds and the Exec are skipped, so LastError belongs
    // to the step that failed. A statement that matches no row still counts as success.
    for (const auto& [name, value] : Values) {
        ok = ok && q.Bind(name, value);
    }
    ok = ok && q.Exec();
    if (!ok) {
        Error = q.LastError();
    }
    return ok;
}

// Runs Step for each row in one transaction; on a failure everything is rolled back, logged and shown.
template <typename TStep>
bool Batch(TIpmContext& Context, const QString& Where, const QList<QModelIndex>& Rows, TStep Step) {
    QString error;
    // Dereferenced without a check, so callers must rule out a null Database first.
    TKroTransaction transaction(*Context.Database);
    // If the transaction did not start, no step runs and the failure branch below reports it. An
    // empty Rows list commits an empty transaction and returns true.
    bool ok = transaction.Active();
    for (const QModelIndex& row : Rows) {
        if (!ok) {
            break;
        }
        ok = Step(row, error);
    }
    ok = ok && transaction.Commit();
    if (!ok) {
        // A failed step leaves its own text here. It is still empty when the begin or the commit
        // failed, and then the transaction's error is taken, before the rollback.
        if (error.isEmpty()) {
            error = transaction.LastError();
        }
        transaction.Rollback();
        WriteExceptionLog(LogError, QStringLiteral("TFM_IPMgmt2.") + Where, error);
        Context.ShowError(QStringLiteral("Error"), QStringLiteral("Nothing was changed: %1").arg(error));
    }
    return ok;
}

} // namespace

void TFM_IPMgmt2::MI_IPRegClick() {
    const QList<QModelIndex> rows = SelectedHostRows();
    // The order matters: the question comes last, so the user is not asked when nothing is
    // selected or changes are not allowed.
    if (rows.isEmpty() || !FContext.MayChange() ||
        !FContext.Ask(QStringLiteral(" Registration"), QStringLiteral("Are you sure to register this selected IP ?"))) {
        return;
    }
    // Runs on every way out from here on, after the notice, so the allowed operations are worked
    // out again from the new row state.
    const auto refocus = qScopeGuard([this] { FocusedRowChanged(); });
    int successes = 0;
    std::int64_t last = 0;
    // Persistent indexes follow their rows if the model changes while a dialog is open, and turn
    // invalid if a row goes away. The registered flag is read only when a row's turn comes, so a
    // row registered by an earlier dialog is skipped.
    std::vector<QPersistentModelIndex> kept(rows.begin(), rows.end());
    for (const QPersistentModelIndex& row : kept) {
        if (!row.isValid() || Raw(row, c_Registerd).toBool()) {
            continue;
        }
        last = RegisterDialog(row);
        if (last != 0) {
            ++successes;
        }
    }
    // One notice covers the whole selection, however many rows were registered; none is sent when
    // every dialog returned 0.
    if (successes > 0) {
        FSource.Notify(kHostAdded, static_cast<std::int32_t>(last));
    }
}

void TFM_IPMgmt2::MI_EditClick() {
    const QModelIndex row = FocusedSourceRow();
    // Rows without a detected id, such as the class rows, have nothing to edit.
    if (!row.isValid() || Raw(row, c_MgmtID).toLongLong() == 0 || !FContext.MayChange()) {
        return;
    }
    const std::int64_t result = EditDialog(row);
    if (result > 0) {
        FSource.Notify(kHostChanged, static_cast<std::int32_t>(result));
    }
}

void TFM_IPMgmt2::MI_IPUnRegClick() {
    const QList<QModelIndex> rows = SelectedHostRows();
    if (rows.isEmpty() || !FContext.MayChange() || FContext.Database == nullptr ||
        !FContext.Ask(QStringLiteral(" IP Unregistration"),
                      QStringLiteral("Do you want to unregister Selected IP ?"))) {
        return;
    }
    const auto refocus = qScopeGuard([this] { FocusedRowChanged(); });
    QList<QModelIndex> registered;
    for (const QModelIndex& r : rows) {
        if (Raw(r, c_Registerd).toBool()) {
            registered << r;
        }
    }
    // A DHCP registration covers several rows: its row is deleted once, the later rows find it gone.
    const bool ok =
        Batch(FContext, QStringLiteral("MI_IPUnRegClick"), registered, [this](const QModelIndex& Row, QString& Error) {
            // Two different ids are used: c_RegMgmtID finds the registration, c_MgmtID the
            // detected host. The update runs only if the delete succeeded, and a failure of either
            // undoes the whole batch.
            return Run(*FContext.Database, QStringLiteral("DELETE FROM RegIP_DATA WHERE Mgmt_ID=:pMgmt_ID"),
                       {{QStringLiteral("pMgmt_ID"), Raw(Row, c_RegMgmtID).toLongLong()}}, Error) &&
                   Run(*FContext.Database,
                       QStringLiteral("UPDATE IPM_DATA SET Registerd=0, Changed=:pChanged WHERE Mgmt_ID=:pMgmt_ID"),
                       {{QStringLiteral("pChanged"), kUnregistered},
                        {QStringLiteral("pMgmt_ID"), Raw(Row, c_MgmtID).toLongLong()}},
                       Error);
        });
    if (!ok) {
        return;
    }
    // The page is patched in place instead of being loaded again, and only after the commit, so a
    // rolled-back batch leaves the rows as they were. Plain indexes suffice because setting values
    // moves no source rows.
    for (const QModelIndex& r : registered) {
        Put(r, c_Registerd, false);
        Put(r, c_DeviceType, kHostTypeUnknown);
        Put(r, c_DHCP, false);
        Put(r, c_DHCP_Exp, QString());
        Put(r, c_UserName, QString());
    }
    FSource.Notify(kUnregistered, 0);
}

void TFM_IPMgmt2::MI_IpDeleteClick() {
    const QList<QModelIndex> rows = SelectedHostRows();
    if (rows.isEmpty() || !FContext.MayChange() || FContext.Database == nullptr ||
        !FContext.Ask(QStringLiteral(" Delete ?"), QStringLiteral("Are you sure to Delete this selected IP ?"))) {
        return;
    }
    QList<QModelIndex> offline;
    for (const QModelIndex& r : rows) {
        // Online hosts in the selection are passed over without a message.
        if (!Raw(r, c_Online).toBool()) {
            offline << r;
        }
    }
    // The server removes the marked hosts from its table; the console only marks them.
    const bool ok =
        Batch(FContext, QStringLiteral("MI_IpDeleteClick"), offline, [this](const QModelIndex& Row, QString& Error) {
            return Run(*FContext.Database,
                       QStringLiteral("UPDATE IPM_DATA SET Changed=:pChanged WHERE Mgmt_ID=:pMgmt_ID"),
                       {{QStringLiteral("pChanged"), kDetectedDeleted},
                        {QStringLiteral("pMgmt_ID"), Raw(Row, c_MgmtID).toLongLong()}},
                       Error);
        });
    if (!ok) {
        return;
    }
    // Each removal shifts the rows below it. With rows 3 and 5 of one class to remove, the second
    // sits at row 4 once the first is gone; a plain index would still say 5 and take its
    // neighbour.
    std::vector<QPersistentModelIndex> gone(offline.begin(), offline.end());
    for (const QPersistentModelIndex& r : gone) {
        if (r.isValid()) {
            FModel->removeRow(r.row(), r.parent());
        }
    }
    FSource.Notify(kDetectedDeleted, static_cast<std::int32_t>(rows.size()));
    FContext.ShowInfo(QStringLiteral("Deleted. "), QStringLiteral("Deletion is completed successfully."));
    // Comes last because the focused row may be among those just removed.
    FocusedRowChanged();
}

void TFM_IPMgmt2::Ping1Click() {
    const QModelIndex row = FocusedSourceRow();
    if (!row.isValid() || Raw(row, c_MgmtID).toLongLong() == 0) {
        return;
    }
    // An IPv6 host is pinged at its own address, an IPv4 one at the dotted text of its number.
    const std::int64_t v6 = Raw(row, c_IP_Nov6).toLongLong();
    const QString address = v6 != 0 ? Raw(row, c_IP).toString() : IPv4Text(Raw(row, c_IP_No).toLongLong());
    const TLaunchCommand cmd = FSource.PingCommand(address);
    QString error = cmd.Error;
    // The program is started only when PingCommand gave no error; both kinds of failure end in the
    // same log entry and message.
    if (error.isEmpty() && !FSource.Start(cmd.Program, cmd.Arguments)) {
        error = QStringLiteral("Error ! Cannot start %1").arg(cmd.Program);
    }
    if (!error.isEmpty()) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_IPMgmt2.Ping1Click"), error);
        FContext.ShowError(QStringLiteral("Error"), error);
    }
}

void TFM_IPMgmt2::BTN_ExportClick() {
    // The visible columns as the page shows them, the DHCP column as "Yes" or empty.
    QStandardItemModel out;
    std::vector<int> columns;
    for (int c = 0; c < kHostColumnCount; ++c) {
        // c_DHCP_Exp is taken even when hidden and c_DHCP is never taken, so the text replaces the
        // check box. It also means a row has at least one cell, which cells.first() below relies
        // on.
        if (c == c_DHCP_Exp || (!Tree_MAC->isColumnHidden(c) && c != c_DHCP)) {
            columns.push_back(c == c_DHCP_Exp ? c_DHCP_Exp : c);
        }
    }
    // The DHCP text stands where the check box column stands.
    std::stable_sort(columns.begin(), columns.end(), [](int A, int B) {
        const auto place = [](int C) { return C == c_DHCP_Exp ? c_DHCP : C; };
        return place(A) < place(B);
    });
    QStringList captions;
    for (int c : columns) {
        captions << FModel->headerData(c, Qt::Horizontal).toString();
    }
    out.setHorizontalHeaderLabels(captions);
    // Walks the sorted model, so the export has the view's order and leaves out filtered rows,
    // while collapsed branches are included. It is a std::function because the lambda calls
    // itself.
    const std::function<void(const QModelIndex&, QStandardItem*)> copy = [&](const QModelIndex& ViewParent,
                                                                             QStandardItem* Into) {
        for (int r = 0; r < FSorted->rowCount(ViewParent); ++r) {
            QList<QStandardItem*> cells;
            for (int c : columns) {
                const QModelIndex cell = FSorted->index(r, c, ViewParent);
                cells << new QStandardItem(HostCellText(cell));
            }
            Into->appendRow(cells);
            // Children hang under the first cell of their row, as in the page's own tree. The
            // cells already belong to the output model here, so the pointer stays good.
            copy(FSorted->index(r, 0, ViewParent), cells.first());
        }
    };
    copy(QModelIndex(), out.invisibleRootItem());
    QString name = QStringLiteral("DetectedIPList-") + FSource.SelectedName() +
                   QDateTime::currentDateTime().toString(QStringLiteral("(yyMMdd-hhmmss)"));
    // The name is only a proposal that the dialog may change. The model lives on this function's
    // stack, so the dialog must be done with it when it returns; the result is not used, as
    // cancelling needs no further step.
    ExportDialog(name, out);
}

QStringList TFM_IPMgmt2::LabelList(bool All) const {
    QStringList lines{FSource.SiteName()};
    QList<QModelIndex> parents;
    const QModelIndex focused = FocusedSourceRow();
    const QModelIndex v4 = FModel->index(0, 0);
    // The second top-level row may be missing; the invalid index is then dropped in the loop
    // below.
    const QModelIndex v6 = FModel->rowCount() > 1 ? FModel->index(1, 0) : QModelIndex();
    // The classes in tree order.
    QList<QModelIndex> classes;
    const QModelIndex v4View = FSorted->mapFromSource(v4);
    for (int r = 0; r < FSorted->rowCount(v4View); ++r) {
        classes << FSorted->mapToSource(FSorted->index(r, 0, v4View));
    }
    // Picks the parents whose children are listed: everything when nothing is focused, all classes
    // for the IPv4 top row, the row itself for a class or the IPv6 top row, and otherwise the
    // focused host's own group. A host in a class of three shown hosts gives four lines, the site
    // name included.
    if (All || !focused.isValid()) {
        parents << classes << v6;
    } else if (focused == v4) {
        parents << classes;
    } else if (focused == v6 || (focused.parent() == v4 && Raw(focused, c_MgmtID).toLongLong() == 0)) {
        parents << focused;
    } else {
        parents << focused.parent();
    }
    for (const QModelIndex& p : parents) {
        // Must be skipped before mapping: an invalid index stands for the root, whose children are
        // the top-level rows and not hosts.
        if (!p.isValid()) {
            continue;
        }
        // In tree order: the view's order of the parent's rows.
        const QModelIndex vp = FSorted->mapFromSource(p);
        for (int r = 0; r < FSorted->rowCount(vp); ++r) {
            const QModelIndex row = FSorted->mapToSource(FSorted->index(r, 0, vp));
            if (Raw(row, c_MgmtID).toLongLong() == 0) {
                continue;
            }
            lines << IPv4Text(Raw(row, c_IP_No).toLongLong()) + QLatin1Char(',') + Raw(row, c_Mac).toString() +
                         QLatin1Char(',') + Raw(row, c_UserName).toString();
        }
    }
    return lines;
}

void TFM_IPMgmt2::MI_PrintSelectedClick(bool All) {
    // Without a focused row, All = false gives the same list as All = true.
    LabelDialog(LabelList(All));
}

} // namespace kro::console
