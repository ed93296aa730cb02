/*
 * Supplies the steps that device editors share around one context of services: filling and reading
 * the manager and profile boxes, running the Device statements, searching for duplicates, telling
 * the server of a change and moving the focus by Enter. CompleteDefaults must run before the
 * context's hooks are called, as they may be empty until then. The database helpers hand failures
 * back in an Error text and show nothing themselves, while Post logs and shows its own. Entry 0
 * means "None" in the manager and profile boxes alike, and the functions that read them depend on
 * it.
 */
#include "console/devedit/U_DeviceEditorCommon.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_Call_DLL.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"

#include "common/CU_Cp949.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <utility>

namespace kro::console {

TDeviceEditorContext TDeviceEditorContext::FromDataModule() {
    TDeviceEditorContext c;
    c.Admin = TAdminContext::FromDataModule();
    c.CompleteDefaults();
    return c;
}

// Fills only what is still unset, so a caller can put in its own hooks beforehand and a second
// call does not replace them.
void TDeviceEditorContext::CompleteDefaults() {
    Admin.CompleteDefaults();
    if (!WithNextID) {
        WithNextID = [](std::int32_t Kind, const std::function<bool(std::int32_t)>& Write,
                        QString* Error) -> std::optional<std::int32_t> {
            // The data module is looked up at each call rather than captured, so a link that comes
            // or goes after the context was made is noticed.
            TeDM* dm = eDM();
            if (dm == nullptr || dm->Identifiers() == nullptr) {
                if (Error != nullptr) {
                    *Error = QStringLiteral("no server link");
                }
                return std::nullopt;
            }
            return dm->Identifiers()->WithNextID(Kind, Write, Error);
        };
    }
    if (!LoadObject) {
        LoadObject = [](int ID) {
            if (TeDM* dm = eDM(); dm != nullptr && dm->Devices() != nullptr) {
                dm->Devices()->LoadDeviceList(false, ID);
            }
        };
    }
    if (!EditorCommunity) {
        EditorCommunity = Admin.Sessions != nullptr
                              ? Admin.Sessions->Options().IniFile().ReadString(
                                    QStringLiteral("SNMP"), QStringLiteral("EditorCommunity"), QString())
                              : QString();
    }
    if (!AskSNMPv3Password) {
        AskSNMPv3Password = [](const QString& Prompt, const QString& Current) {
            return CallSNMPv3Password(Prompt, Current);
        };
    }
}

bool TDeviceEditorContext::Post(TSpoolMsg Msg, const QString& Where) const {
    // Kept for the log line, since Msg is moved into the queue below.
    const int code = Msg.Code;
    if (Admin.Link != nullptr && Admin.Link->PostRequest(std::move(Msg)) > 0) {
        return true;
    }
    const QString why =
        Admin.Link == nullptr ? QStringLiteral("no server link") : QStringLiteral("the request queue is full");
    WriteExceptionLog(LogError, Where, QStringLiteral("request %1 dropped: %2").arg(code).arg(why));
    if (Admin.ShowError) {
        Admin.ShowError(QStringLiteral(" Error "),
                        QStringLiteral(" The change is saved, but the server could not be told (%1).").arg(why));
    }
    return false;
}

// ---- Manager block

void FillManagerBoxes(const TUser_List* Users, QComboBox& First, QComboBox& Second) {
    for (QComboBox* box : {&First, &Second}) {
        box->clear();
        // "None" takes entry 0 with key -1, so user i of the list stands at entry i + 1; without a
        // list it is the only entry.
        box->addItem(QStringLiteral("  None"), -1);
        for (int i = 0; Users != nullptr && i < Users->GetCount(); ++i) {
            const TUserObj* user = Users->GetItem(i);
            box->addItem(QStringLiteral("  ") + user->UserID, user->UserKey);
        }
    }
}

void SelectManager(QComboBox& Box, int Key, bool Editing) {
    const int found = Key < 0 ? -1 : Box.findData(Key);
    // Entry 0 is "None", so only a position above 0 is a manager. For a key that is not found, an
    // edit shows "None" and a new device a blank box, index -1.
    if (found > 0) {
        Box.setCurrentIndex(found);
    } else {
        Box.setCurrentIndex(Editing ? 0 : -1);
    }
}

TManagerChoice ReadManager(const TUser_List* Users, const QComboBox& Box) {
    TManagerChoice choice;
    // Covers the blank box (-1) as well as "None" (0).
    if (Box.currentIndex() <= 0) {
        return choice;
    }
    // The list is asked again by key, so a user who has left it since the box was filled yields an
    // unset choice.
    const TUserObj* user = Users != nullptr ? Users->FindByUserKey(Box.currentData().toInt()) : nullptr;
    if (user != nullptr) {
        choice.Key = user->UserKey;
        choice.SMS = user->PhoneNo;
    }
    return choice;
}

// ---- SNMP settings block

void FillProfileBox(const TDeviceEditorContext& Context, QComboBox& Box,
                    const std::shared_ptr<const TSNMPUserProfile>& Selected) {
    // Must come before the records are read below, so that the box is filled from the refreshed
    // list.
    if (Context.Admin.LoadSNMPProfiles) {
        Context.Admin.LoadSNMPProfiles();
    }
    Box.clear();
    Box.addItem(QStringLiteral("None"), 0);
    Box.setCurrentIndex(0);
    if (Context.Admin.Devices == nullptr) {
        return;
    }
    for (const auto& record : Context.Admin.Devices->Profiles()) {
        Box.addItem(ReadCp949Field(record->UserName, sizeof record->UserName), record->ProfileIDX);
        // Compared by number, not by pointer, so a record object made anew by the load still
        // matches. A profile that is no longer listed leaves "None" chosen.
        if (Selected && record->ProfileIDX == Selected->ProfileIDX) {
            Box.setCurrentIndex(Box.count() - 1);
        }
    }
}

std::shared_ptr<const TSNMPUserProfile> ChosenProfile(const TDeviceEditorContext& Context, const QComboBox& Box) {
    const int index = Box.currentIndex() > 0 ? Box.currentData().toInt() : 0;
    return index != 0 && Context.Admin.Devices != nullptr ? Context.Admin.Devices->FindProfile(index) : nullptr;
}

// Version counts from 1 here, unlike the box index. In use, 1 and 2 enable the communities and 3
// the profile; out of use, both are off and the labels are grey.
TSNMPBlockEnabling SNMPBlockEnabling(int Version, bool InUse) {
    TSNMPBlockEnabling e;
    e.Profile = InUse && Version == 3;
    e.Community = InUse && Version != 3;
    e.LabelsBlack = e.Community;
    return e;
}

// Upper case makes the name match however it is written: "enterprises.500.2" yields "500.2", as
// does "1.3.6.1.4.1.500.2". Text with neither form yields an empty id.
QString GetEnterpriseMIB(const QString& ObjectID) {
    QString text = ObjectID.toUpper();
    if (text.contains(QLatin1String("1.3.6.1.4.1"))) {
        return text.remove(QLatin1String("1.3.6.1.4.1."));
    }
    if (text.contains(QLatin1String("ENTERPRISE"))) {
        return text.remove(QLatin1String("ENTERPRISES."));
    }
    return {};
}

// ---- Device rows

bool WriteDeviceRow(TDMSessions& Sessions, const TDeviceRow& Row, bool Insert, int ID, QString& Error) {
    // The statement's columns and the values bound below come from the same list, so they cannot
    // drift apart: Manage_Name is bound as pManage_Name. An update's own id is bound separately
    // for its WHERE line.
    QStringList names;
    for (const auto& column : Row.Columns) {
        names << column.first;
    }
    QStringList lines;
    QString sql;
    if (Insert) {
        BuildInsertSQL(lines, QStringLiteral("Device"), QString(), sql, names.join(QLatin1Char(',')));
    } else {
        BuildUpdateSQL(lines, QStringLiteral("Device"), names.join(QLatin1Char(',')), sql);
        lines << QStringLiteral("WHERE DEVICE_ID = :pDEVICE_ID");
        sql = lines.join(QStringLiteral("\r\n"));
    }
    TKroQuery q(Sessions.Server(), Insert ? QStringLiteral("add a device") : QStringLiteral("change a device"));
    bool ok = !sql.isEmpty() && q.Prepare(sql);
    for (const auto& column : Row.Columns) {
        // After the first failure nothing more is bound or run before LastError is read.
        ok = ok && q.Bind(QStringLiteral("p") + column.first, column.second);
    }
    ok = ok && (Insert || q.Bind(QStringLiteral("pDEVICE_ID"), ID)) && q.Exec();
    if (!ok) {
        Error = sql.isEmpty() ? QStringLiteral("no statement for the columns") : q.LastError();
        return false;
    }
    // An update that matches no row is not an SQL error, so the row count alone shows that the
    // device has disappeared meanwhile.
    if (!Insert && q.NumRowsAffected() != 1) {
        Error = QStringLiteral("the device's row is gone");
        return false;
    }
    return true;
}

// Only the column of the current view gets the parent: id 7 in the department view writes 0, 7 and
// 0 in the order below. Without a device list the logical view is assumed.
void SetParentColumns(const TDeviceEditorContext& Context, TDeviceRow& Row, int ParentID) {
    const std::uint8_t view =
        Context.Admin.Devices != nullptr ? Context.Admin.Devices->ViewMode() : std::uint8_t{ViewLogical};
    Row.Set(QStringLiteral("PID_Logical"), view == ViewLogical ? ParentID : 0);
    Row.Set(QStringLiteral("PID_Department"), view == ViewDepartment ? ParentID : 0);
    Row.Set(QStringLiteral("PID_NetClass"), view == ViewNetClass ? ParentID : 0);
}

std::optional<TDeviceDuplicate> FindDeviceDuplicate(TDMSessions& Sessions, int ExceptID, const QString& Name,
                                                    const QString* IP, QString& Error) {
    QString sql = QStringLiteral("SELECT * FROM Device\r\nWHERE ");
    if (ExceptID >= 0) {
        sql += QStringLiteral("(DEVICE_ID <> :pDEVICE_ID) AND ");
    }
    // The inner brackets are needed because AND binds tighter than OR: without them a deleted
    // device, or the edited one itself, would match by its IP.
    sql += IP != nullptr ? QStringLiteral("(DELETED=0) AND ((Manage_Name=:pManage_Name) or (IP=:pIP))")
                         : QStringLiteral("(DELETED=0) AND (Manage_Name=:pManage_Name)");
    TKroQuery q(Sessions.Server(), QStringLiteral("look for a device name"));
    const bool ok = q.Prepare(sql) && (ExceptID < 0 || q.Bind(QStringLiteral("pDEVICE_ID"), ExceptID)) &&
                    q.Bind(QStringLiteral("pManage_Name"), Name) &&
                    (IP == nullptr || q.Bind(QStringLiteral("pIP"), *IP)) && q.Exec();
    if (!ok) {
        Error = q.LastError();
        return std::nullopt;
    }
    TDeviceDuplicate found;
    // The name and the IP may belong to two different devices, so both flags are gathered over all
    // the rows found. With no rows both stay false, which differs from the empty optional of a
    // failed query.
    while (q.Next()) {
        found.NameUsed = found.NameUsed || q.Value(QStringLiteral("Manage_Name")).toString() == Name;
        found.IPUsed = found.IPUsed || (IP != nullptr && q.Value(QStringLiteral("IP")).toString() == *IP);
    }
    return found;
}

QString OverLongFinding(std::initializer_list<TColumnText> Texts) {
    for (const TColumnText& t : Texts) {
        // A text as long as its width passes: with width 20, one of 21 is reported. Only the first
        // one over its width is named.
        if (t.Text.size() > t.Width) {
            return QStringLiteral(" %1 is longer than %2 characters. ").arg(QLatin1String(t.Label)).arg(t.Width);
        }
    }
    return {};
}

// ---- Change notice

bool QueueDeviceChanged(const TDeviceEditorContext& Context, std::int32_t Kind, std::int32_t DeviceID,
                        const QString& Where) {
    TSpoolMsg msg;
    msg.Code = cmdDeviceChanged;
    msg.Value8 = Kind;
    msg.Value12 = DeviceID;
    return Context.Post(std::move(msg), Where);
}

// ---- Keys

TEnterKeyMover::TEnterKeyMover(QWidget* Form) : QObject(Form), FForm(Form) {}

bool TEnterKeyMover::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
        return false;
    }
    const bool multiLine =
        qobject_cast<QPlainTextEdit*>(Watched) != nullptr || qobject_cast<QTextEdit*>(Watched) != nullptr ||
        (Watched->parent() != nullptr &&
         (qobject_cast<QPlainTextEdit*>(Watched->parent()) || qobject_cast<QTextEdit*>(Watched->parent())));
    if (multiLine && !(key->modifiers() & Qt::ControlModifier)) {
        return true;
    }
    QWidget* focus = FForm->focusWidget();
    // The focus chain is a ring, so the walk ends when it is back at its start. It runs through
    // the whole window, hence the test that the widget lies inside the form; disabled and hidden
    // widgets and those Tab does not reach are passed over.
    for (QWidget* next = focus != nullptr ? focus->nextInFocusChain() : nullptr; next != nullptr && next != focus;
         next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisible() &&
            FForm->isAncestorOf(next)) {
            next->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    // The key is consumed even if no other widget could take the focus, so the watched widget does
    // not act on it.
    return true;
}

void TEnterKeyMover::Install(QWidget* Form) {
    // The form is the mover's parent and deletes it, so nobody else may.
    auto* mover = new TEnterKeyMover(Form);
    // Only widgets that exist now are watched, so this must run after the form is built.
    for (QWidget* child : Form->findChildren<QWidget*>()) {
        child->installEventFilter(mover);
    }
}

// The pointer is kept for the destructor, so the sessions object must outlive this guard.
TKeyThrottleOff::TKeyThrottleOff(const TDeviceEditorContext& Context) : FSessions(Context.Admin.Sessions) {
    if (FSessions != nullptr) {
        FSessions->Options().KeyThrottle = false;
    }
}

TKeyThrottleOff::~TKeyThrottleOff() {
    if (FSessions != nullptr) {
        FSessions->Options().KeyThrottle = true;
    }
}

} // namespace kro::console
