#pragma once
// The console's binding of the dialog library libKRO01.so. The library is loaded from the console's folder on
// first use, checked (its interface version must be this console's) and given the console's home folder, and
// stays loaded for the life of the process. Each routine sizes the buffers from its data, calls one export with
// the console's parent window first and turns the export's status into its result: a library that is missing,
// does not load or is of another version shows the "DLL Loading Error..." box with the cause, a missing export
// or a failed one the "DLL Error..." box; each failure is logged too, and the console goes on with the empty
// result. Main thread only.

#include "dialogs/KRO01.h"

#include <QString>

#include <cstdint>

class QWidget;

namespace kro::console {

class TUser_List;

enum class TDialogStatus : std::uint8_t {
    Ok,
    Cancelled,
    Failed,      // the export failed (its box was shown)
    Unavailable, // no library or no such export
};

struct TDialogAnswer {
    TDialogStatus Status = TDialogStatus::Unavailable;
    QString Text;
    bool Ok() const { return Status == TDialogStatus::Ok; }
};

// The library file; by default libKRO01.so in the executable's folder. Setting another file makes the next call
// load that one (a library once loaded is never unloaded).
void SetDialogLibraryFile(const QString& FileName);
QString DialogLibraryFile();
// The window the dialogs are owned by (the main form); none by default.
void SetDialogParent(QWidget* Parent);

// The login: on OK the chosen operator becomes the logged-in one, his typed password kept in memory only.
bool CallLoginCheck(TUser_List& Users, const QString& ServerAddress);
// The logged-in operator's password change; true when a new, different password was entered.
bool CallChangePW(TUser_List& Users);
// A new password for the logged-in operator; true when one was entered.
bool CallNewPassword(TUser_List& Users);
// "@-NoChange-" unless a new value different from Current was entered.
QString CallSNMPv3Password(const QString& Caption, const QString& Current);
void CallMailSendTest(const QString& Settings);
TDialogAnswer CallNewIPAddress(const QString& Current);
TDialogAnswer CallInputStrDlg(const QString& Caption, const QString& Prompt);
TDialogAnswer CallRenameDlg(const QString& Name, std::int32_t Kind);
// The box for a library file that is not there: its name and the folder it was looked for in.
void ShowDLLNotFound(const QString& FileName);

inline constexpr const char* kSNMPv3NoChange = "@-NoChange-";

} // namespace kro::console
