#pragma once
// The dialog library's exports, as the console binds them at run time. Every export takes the caller's parent
// QWidget* (as void*) first and runs its modal dialog in the caller's QApplication. Buffers belong to the caller and
// come with their size in bytes (terminating zero included); texts are UTF-8. No exception leaves an export: each
// returns a KroDlgStatus, and after a failure KRO01_LastError gives the reason. A result that does not fit its
// buffer is refused with a failure and nothing is written past the size.

#include <cstdint>

extern "C" {

enum KroDlgStatus : int {
    KRO_DLG_OK = 0,
    KRO_DLG_CANCELLED = 1,
    KRO_DLG_FAILED = 2,
};

// The interface these declarations describe. A console loads only a library that reports the same number from
// KRO01_InterfaceVersion; change it with every change of an export's meaning or signature.
inline constexpr int KRO01_INTERFACE_VERSION = 2;

// The longest password (in characters) that the login box and every new-password box accept.
inline constexpr int KRO_PASSWORD_MAX_LENGTH = 64;
// Bytes a buffer needs for such a password in UTF-8, terminating zero included.
inline constexpr int KRO_PASSWORD_BUFFER_SIZE = KRO_PASSWORD_MAX_LENGTH * 4 + 1;

// Operators: one line per operator, "ID//level", lines separated by '\n'. On OK *Index is the chosen line and List
// holds the typed password (trimmed); on cancel both are left as they were.
using TLoginCheck = int (*)(void* Parent, const char* ServerAddress, char* List, int ListSize, int* Index);
// Cancel writes "USERCANCEL".
using TChangePW = int (*)(void* Parent, const char* CurrentPassword, char* Result, int ResultSize);
using TNewPassword = int (*)(void* Parent, char* Result, int ResultSize);
using TSNMPv3Password = int (*)(void* Parent, const char* Caption, char* Result, int ResultSize);
// Cancel writes "CANCEL".
using TNewIPAddress = int (*)(void* Parent, char* Address, int AddressSize);
// Kind 1 device, 2 IP user group, 3 IP user. Cancel writes "-CANCEL-".
using TRename_Dlg = int (*)(void* Parent, char* Name, int NameSize, std::int32_t Kind);
// Cancel writes an empty text.
using TInputStrDlg = int (*)(void* Parent, const char* Caption, const char* Prompt, char* Result, int ResultSize);
// Every path but an accepted change leaves *NewCount -1.
using TInputMaxDeviceCount = int (*)(void* Parent, std::int32_t Ceiling, std::int32_t Current, std::int32_t* NewCount,
                                     bool* Reboot);
// Settings: the text of TMailTestSettings::Write (common/CU_MailTestSettings.h).
using TMailSendTest = int (*)(void* Parent, const char* Settings);
// The reason of the last failure on the calling thread (UTF-8, never null).
using TKRO01_LastError = const char* (*)();
// The library's KRO01_INTERFACE_VERSION.
using TKRO01_InterfaceVersion = int (*)();
// The console's home folder (UTF-8), where the dialogs find KRO.INI; called once after loading, before any dialog.
using TKRO01_SetHome = int (*)(const char* Home);

int LoginCheck(void* Parent, const char* ServerAddress, char* List, int ListSize, int* Index);
int ChangePW(void* Parent, const char* CurrentPassword, char* Result, int ResultSize);
int NewPassword(void* Parent, char* Result, int ResultSize);
int SNMPv3Password(void* Parent, const char* Caption, char* Result, int ResultSize);
int NewIPAddress(void* Parent, char* Address, int AddressSize);
int Rename_Dlg(void* Parent, char* Name, int NameSize, std::int32_t Kind);
int InputStrDlg(void* Parent, const char* Caption, const char* Prompt, char* Result, int ResultSize);
int InputMaxDeviceCount(void* Parent, std::int32_t Ceiling, std::int32_t Current, std::int32_t* NewCount, bool* Reboot);
int MailSendTest(void* Parent, const char* Settings);
const char* KRO01_LastError();
int KRO01_InterfaceVersion();
int KRO01_SetHome(const char* Home);
}
