#pragma once
// What the device, chassis and group editors share: their context (the data module's parts and the boxes they
// show), the manager block, the SNMP settings block's enabling rule, the enterprise id of a system object id, the
// change notice after a save and the key handling of an open editor.

#include "console/admin/U_AdminContext.h"
#include "console/core/U_MsgSpooler.h"

#include "common/U_SNMPv3.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QWidget;

namespace kro::console {

class TUser_List;

struct TDeviceEditorContext {
    TAdminContext Admin;
    // Takes a new identifier of Kind from the server and runs Write with it; the identifier when Write succeeded,
    // nothing (Error says why) when none came or Write failed. The data module's by default.
    std::function<std::optional<std::int32_t>(std::int32_t Kind, const std::function<bool(std::int32_t ID)>& Write,
                                              QString* Error)>
        WithNextID;
    // Adds the Device row of ID to the device list and the tree (the data module's load of one row by default).
    std::function<void(int ID)> LoadObject;
    // The dialog library's SNMPv3 password dialog: the answer, or "@-NoChange-".
    std::function<QString(const QString& Prompt, const QString& Current)> AskSNMPv3Password;
    // UDP port of the devices' agents; 0: the programs' default ([SNMP] AgentPort).
    int AgentPort = 0;
    // The communities a new device without a parent starts with; the console's [SNMP] EditorCommunity (empty
    // when unset) by default.
    std::optional<QString> EditorCommunity;

    static TDeviceEditorContext FromDataModule();
    // Fills every unset member with the running console's.
    void CompleteDefaults();
    // Queues a request for the server; false (the operator told, the drop logged under Where) when the link is
    // missing or its queue is full.
    bool Post(TSpoolMsg Msg, const QString& Where) const;
};

// What the password dialog answers when nothing changed.
inline const QString kNoPasswordChange = QStringLiteral("@-NoChange-");

// ---- Manager block

// Both boxes get "  None" and one item per operator ("  " + UserID, the operator's key as item data).
void FillManagerBoxes(const TUser_List* Users, QComboBox& First, QComboBox& Second);
// Selects the operator of Key; an unknown key selects "  None" when editing, and leaves the box without a
// selection otherwise (a new object that copies its parent's managers).
void SelectManager(QComboBox& Box, int Key, bool Editing);
// The chosen operator's key and phone number (the SMS text): -1 and empty for "  None" or no selection.
struct TManagerChoice {
    int Key = -1;
    QString SMS;
};
TManagerChoice ReadManager(const TUser_List* Users, const QComboBox& Box);

// ---- SNMP settings block

// The profile box: "None", then the device list's profiles (reloaded first) with their index as item data;
// Selected is chosen when listed.
void FillProfileBox(const TDeviceEditorContext& Context, QComboBox& Box,
                    const std::shared_ptr<const TSNMPUserProfile>& Selected);
// The chosen profile; none for "None" or a profile no longer listed.
std::shared_ptr<const TSNMPUserProfile> ChosenProfile(const TDeviceEditorContext& Context, const QComboBox& Box);

struct TSNMPBlockEnabling {
    bool Profile = false;     // profile panel and box
    bool Community = false;   // community panel and both boxes
    bool LabelsBlack = false; // the two community labels
};
// Version 1 to 3; InUse: SNMP used at all (the generic editor's "Support").
TSNMPBlockEnabling SNMPBlockEnabling(int Version, bool InUse);

// The enterprise part of a system object id ("1.3.6.1.4.1.59046.1.2" -> "59046.1.2",
// "enterprises.59046.1" -> "59046.1"); empty when it holds neither form.
QString GetEnterpriseMIB(const QString& ObjectID);

// ---- Device rows

// The columns of one Device statement with their values, in order.
struct TDeviceRow {
    std::vector<std::pair<QString, QVariant>> Columns;
    void Set(const QString& Column, const QVariant& Value) { Columns.emplace_back(Column, Value); }
};
// Inserts Row (DEVICE_ID among its columns) or updates the row of ID with it; false with Error when the
// statement failed or an update found no row.
bool WriteDeviceRow(TDMSessions& Sessions, const TDeviceRow& Row, bool Insert, int ID, QString& Error);
// Sets the three parent columns of a new row: the current view's gets ParentID, the others 0.
void SetParentColumns(const TDeviceEditorContext& Context, TDeviceRow& Row, int ParentID);

struct TDeviceDuplicate {
    bool NameUsed = false;
    bool IPUsed = false;
};
// Whether an undeleted Device row other than ExceptID (-1: none) is named Name or, when IP is given, is at IP;
// every row found is judged, so a used address is seen whatever row comes first. None when the query failed
// (Error says why).
std::optional<TDeviceDuplicate> FindDeviceDuplicate(TDMSessions& Sessions, int ExceptID, const QString& Name,
                                                    const QString* IP, QString& Error);

struct TColumnText {
    const char* Label;
    QString Text;
    int Width;
};
// The message for the first text longer than its column; empty when all fit.
QString OverLongFinding(std::initializer_list<TColumnText> Texts);

// ---- Change notice

inline constexpr std::int32_t kDeviceChangedNew = 10;
inline constexpr std::int32_t kDeviceChangedEdited = 40;
// 1010 with Kind (10 new, 40 edited) and the device id, queued for the server.
bool QueueDeviceChanged(const TDeviceEditorContext& Context, std::int32_t Kind, std::int32_t DeviceID,
                        const QString& Where);

// ---- Keys

// Enter moves the focus to the next control; inside a multi-line box only with Ctrl held (a plain Enter there
// does nothing). Installed on an editor form.
class TEnterKeyMover : public QObject {
public:
    explicit TEnterKeyMover(QWidget* Form);
    // Watches every control of Form.
    static void Install(QWidget* Form);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QWidget* FForm;
};

// Clears the options' key throttle while an editor exists and sets it again when it goes.
class TKeyThrottleOff {
public:
    explicit TKeyThrottleOff(const TDeviceEditorContext& Context);
    ~TKeyThrottleOff();
    TKeyThrottleOff(const TKeyThrottleOff&) = delete;
    TKeyThrottleOff& operator=(const TKeyThrottleOff&) = delete;

private:
    TDMSessions* FSessions;
};

} // namespace kro::console
