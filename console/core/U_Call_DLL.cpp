/*
 * Runs the dialogs of a library that is loaded at run time and called through exports found by
 * name. Each call goes through Resolve, which has Library load and check the file on first use,
 * then passes text as UTF-8, mostly with a buffer for the answer, and hands the returned code to
 * StatusOf, which shows failures. The file name, the parent window and the loaded libraries are
 * process-wide, so a new file or parent counts from the next call on. Buffers that receive
 * passwords are overwritten once read.
 */
#include "console/core/U_Call_DLL.h"

#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"
#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_UserList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace kro::console {
namespace {

// Empty until SetDialogLibraryFile names a file; DialogLibraryFile then answers with the default
// beside the program.
QString& LibraryFile() {
    static QString file;
    return file;
}

// The QPointer turns null when the window is destroyed, so a later dialog gets no parent instead
// of a dangling one.
QPointer<QWidget>& ParentWindow() {
    static QPointer<QWidget> parent;
    return parent;
}

// Loaded libraries by file; kept loaded, since unloading a library that made Qt objects is unsafe.
std::map<QString, std::unique_ptr<QLibrary>>& Libraries() {
    static std::map<QString, std::unique_ptr<QLibrary>> libs;
    return libs;
}

// Every failure to use the library is shown and logged with its cause; the console goes on without the dialog.
void ReportLibraryFailure(const QString& Caption, const QString& Text) {
    WriteExceptionLog(LogError, QStringLiteral("KRO01"), Text);
    GF_ShowError(Caption, Text);
}

// The library loaded and checked: the interface version it reports is this console's, and it was given the
// console's home folder. Null after a failure (shown and logged), tried again at the next call.
QLibrary* Library() {
    const QString file = DialogLibraryFile();
    auto& libs = Libraries();
    // Only libraries that passed every check below are in the map, so a hit needs no second check.
    // The key is the file name: after a change of file, the new library is loaded beside the old
    // one.
    if (auto it = libs.find(file); it != libs.end()) {
        return it->second.get();
    }
    const QString name = QFileInfo(file).fileName();
    if (!QFileInfo::exists(file)) {
        ShowDLLNotFound(file);
        return nullptr;
    }
    // An early return below destroys only the QLibrary object, which by itself does not unload the
    // file.
    auto lib = std::make_unique<QLibrary>(file);
    if (!lib->load()) {
        ReportLibraryFailure(QStringLiteral("DLL Loading Error..."),
                             QStringLiteral("\"%1\" could not be loaded: %2").arg(name, lib->errorString()));
        return nullptr;
    }
    // The casts trust the library to have matching signatures; the version comparison below is
    // what guards the other exports, so a changed signature needs a new KRO01_INTERFACE_VERSION.
    const auto version = reinterpret_cast<TKRO01_InterfaceVersion>(lib->resolve("KRO01_InterfaceVersion"));
    const auto setHome = reinterpret_cast<TKRO01_SetHome>(lib->resolve("KRO01_SetHome"));
    if (version == nullptr || setHome == nullptr) {
        ReportLibraryFailure(
            QStringLiteral("DLL Loading Error..."),
            QStringLiteral("\"%1\" is not a dialog library of this console: it has no %2.")
                .arg(name, QLatin1String(version == nullptr ? "KRO01_InterfaceVersion" : "KRO01_SetHome")));
        return nullptr;
    }
    if (const int found = version(); found != KRO01_INTERFACE_VERSION) {
        ReportLibraryFailure(QStringLiteral("DLL Loading Error..."),
                             QStringLiteral("\"%1\" has interface version %2; this console needs version %3.")
                                 .arg(name)
                                 .arg(found)
                                 .arg(KRO01_INTERFACE_VERSION));
        return nullptr;
    }
    // The library finds KRO.INI in the home handed over here; no process-wide variable is changed.
    setHome(AppHome::Path().toUtf8().constData());
    // Stored only after setHome, so a library found in the map already knows its home. Entries are
    // never erased, which keeps the returned pointer valid.
    return libs.emplace(file, std::move(lib)).first->second.get();
}

// The export's address, or null (the missing library or export was shown and logged).
template <typename F> F Resolve(const char* Name) {
    QLibrary* lib = Library();
    if (lib == nullptr) {
        return nullptr;
    }
    auto f = reinterpret_cast<F>(lib->resolve(Name));
    if (f == nullptr) {
        ReportLibraryFailure(QStringLiteral("DLL Error..."), QStringLiteral("\"%1\" has no %2: %3")
                                                                 .arg(QFileInfo(DialogLibraryFile()).fileName(),
                                                                      QLatin1String(Name), lib->errorString()));
    }
    return f;
}

TDialogStatus StatusOf(int Status) {
    switch (Status) {
    case KRO_DLG_OK:
        return TDialogStatus::Ok;
    case KRO_DLG_CANCELLED:
        return TDialogStatus::Cancelled;
    default:
        break;
    }
    // The bare number stands in when the library cannot give a text. KRO01_LastError is looked up
    // without Resolve, so that its absence does not raise a second message.
    QString reason = QStringLiteral("status %1").arg(Status);
    if (QLibrary* lib = Library()) {
        if (auto lastError = reinterpret_cast<TKRO01_LastError>(lib->resolve("KRO01_LastError"))) {
            reason = QString::fromUtf8(lastError());
        }
    }
    GF_ShowError(QStringLiteral("DLL Error..."), QStringLiteral(" Error message : ") + reason);
    return TDialogStatus::Failed;
}

void* Parent() {
    return ParentWindow().data();
}

// A buffer holding Text (UTF-8) with room for at least MinSize bytes.
std::vector<char> Buffer(const QString& Text, int MinSize) {
    const QByteArray bytes = Text.toUtf8();
    // One byte more than the text for the closing zero: with a MinSize of 201, a text of 10 bytes
    // gets 201 and one of 300 gets 301. The unused rest is zero.
    std::vector<char> buf(static_cast<std::size_t>(std::max<qsizetype>(bytes.size() + 1, MinSize)), '\0');
    std::copy(bytes.begin(), bytes.end(), buf.begin());
    return buf;
}

// The length is bounded by the buffer, so an answer that fills it without a closing zero is still
// read only to its end.
QString Read(const std::vector<char>& Buf) {
    return QString::fromUtf8(Buf.data(), static_cast<qsizetype>(strnlen(Buf.data(), Buf.size())));
}

void Wipe(std::vector<char>& Buf) {
    // Writes through a volatile pointer must be carried out; plain ones just before the buffer is
    // freed could be optimized away.
    volatile char* p = Buf.data();
    for (std::size_t i = 0; i < Buf.size(); ++i) {
        p[i] = '\0';
    }
}

// Room for names and addresses typed in the dialogs (their boxes take at most 50 characters).
constexpr int kTextBufferSize = 50 * 4 + 1;

// Only Rename_Dlg takes Kind. Any other name is called with the signature of TNewIPAddress, so an
// export with different parameters needs a branch of its own.
TDialogAnswer TextCall(const char* Export, const QString& Current, std::int32_t Kind) {
    TDialogAnswer answer;
    std::vector<char> buf = Buffer(Current, kTextBufferSize);
    if (std::strcmp(Export, "Rename_Dlg") == 0) {
        if (auto f = Resolve<TRename_Dlg>(Export)) {
            answer.Status = StatusOf(f(Parent(), buf.data(), static_cast<int>(buf.size()), Kind));
        }
    } else if (auto f = Resolve<TNewIPAddress>(Export)) {
        answer.Status = StatusOf(f(Parent(), buf.data(), static_cast<int>(buf.size())));
    }
    // A cancelled dialog also returns the buffer, which went in holding Current; after a failure
    // Text is not filled.
    if (answer.Status == TDialogStatus::Ok || answer.Status == TDialogStatus::Cancelled) {
        answer.Text = Read(buf);
    }
    return answer;
}

} // namespace

void SetDialogLibraryFile(const QString& FileName) {
    LibraryFile() = FileName;
}

QString DialogLibraryFile() {
    if (!LibraryFile().isEmpty()) {
        return LibraryFile();
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libKRO01.so"));
}

void SetDialogParent(QWidget* Parent) {
    ParentWindow() = Parent;
}

void ShowDLLNotFound(const QString& FileName) {
    const QFileInfo file(FileName);
    ReportLibraryFailure(QStringLiteral("DLL Loading Error..."),
                         QStringLiteral("\"%1\" Not Found. Folder searched: %2")
                             .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())));
}

bool CallLoginCheck(TUser_List& Users, const QString& ServerAddress) {
    QStringList lines;
    for (int i = 0; i < Users.Count(); ++i) {
        if (const TUserObj* u = Users.GetItem(i)) {
            // One line per user in list order, such as "admin//2" for level 2; the index that
            // comes back is used as a position in Users.
            lines << u->UserID + QStringLiteral("//") + QString::number(u->Level);
        }
    }
    auto f = Resolve<TLoginCheck>("LoginCheck");
    if (f == nullptr) {
        return false;
    }
    // The buffer carries the user list in and the password out, so it has at least the password
    // size even for a short list.
    std::vector<char> list = Buffer(lines.join(QLatin1Char('\n')), KRO_PASSWORD_BUFFER_SIZE);
    const QByteArray server = ServerAddress.toUtf8();
    // Stays -1 if the dialog reports success without choosing a user, and the range check below
    // then refuses the login.
    int index = -1;
    const TDialogStatus status =
        StatusOf(f(Parent(), server.constData(), list.data(), static_cast<int>(list.size()), &index));
    bool ok = false;
    if (status == TDialogStatus::Ok && index >= 0 && index < Users.Count()) {
        Users.SetLogInUser(Users.GetItem(index), Read(list));
        ok = true;
    }
    // Reached after a refused or cancelled login too, and only after SetLogInUser has been given
    // the text.
    Wipe(list);
    return ok;
}

bool CallChangePW(TUser_List& Users) {
    TUserObj* user = Users.LogInUser();
    auto f = Resolve<TChangePW>("ChangePW");
    if (user == nullptr || f == nullptr) {
        return false;
    }
    std::vector<char> buf(KRO_PASSWORD_BUFFER_SIZE, '\0');
    const QByteArray current = user->PW().toUtf8();
    const TDialogStatus status = StatusOf(f(Parent(), current.constData(), buf.data(), static_cast<int>(buf.size())));
    const QString text = Read(buf);
    Wipe(buf);
    // Entering the current password again counts as no change: the caller gets false and OldPW
    // keeps its value.
    if (status != TDialogStatus::Ok || text == user->PW()) {
        return false;
    }
    // Saved before SetPW, since afterwards the previous password could no longer be read from PW.
    user->OldPW = user->PW();
    user->SetPW(text);
    return true;
}

// Unlike CallChangePW, it hands the dialog no current password and accepts a text equal to it.
bool CallNewPassword(TUser_List& Users) {
    TUserObj* user = Users.LogInUser();
    auto f = Resolve<TNewPassword>("NewPassword");
    if (user == nullptr || f == nullptr) {
        return false;
    }
    std::vector<char> buf(KRO_PASSWORD_BUFFER_SIZE, '\0');
    const TDialogStatus status = StatusOf(f(Parent(), buf.data(), static_cast<int>(buf.size())));
    const QString text = Read(buf);
    Wipe(buf);
    if (status != TDialogStatus::Ok) {
        return false;
    }
    user->OldPW = user->PW();
    user->SetPW(text);
    return true;
}

QString CallSNMPv3Password(const QString& Caption, const QString& Current) {
    // Returned as it is for a missing export, a cancelled or failed dialog, and an unchanged
    // password.
    QString result = QString::fromLatin1(kSNMPv3NoChange);
    auto f = Resolve<TSNMPv3Password>("SNMPv3Password");
    if (f == nullptr) {
        return result;
    }
    std::vector<char> buf(KRO_PASSWORD_BUFFER_SIZE, '\0');
    const QByteArray caption = Caption.toUtf8();
    const TDialogStatus status = StatusOf(f(Parent(), caption.constData(), buf.data(), static_cast<int>(buf.size())));
    // Trimmed before the comparison, so " abc " counts as unchanged when Current is "abc".
    const QString text = Read(buf).trimmed();
    Wipe(buf);
    if (status == TDialogStatus::Ok && text != Current) {
        result = text;
    }
    return result;
}

void CallMailSendTest(const QString& Settings) {
    if (auto f = Resolve<TMailSendTest>("MailSendTest")) {
        const QByteArray settings = Settings.toUtf8();
        // The status is dropped; StatusOf is called for the error message it shows.
        StatusOf(f(Parent(), settings.constData()));
    }
}

TDialogAnswer CallNewIPAddress(const QString& Current) {
    // The 0 reaches no dialog, since TextCall passes Kind on only for Rename_Dlg.
    return TextCall("NewIPAddress", Current, 0);
}

TDialogAnswer CallRenameDlg(const QString& Name, std::int32_t Kind) {
    return TextCall("Rename_Dlg", Name, Kind);
}

TDialogAnswer CallInputStrDlg(const QString& Caption, const QString& Prompt) {
    TDialogAnswer answer;
    if (auto f = Resolve<TInputStrDlg>("InputStrDlg")) {
        std::vector<char> buf(kTextBufferSize, '\0');
        const QByteArray caption = Caption.toUtf8();
        const QByteArray prompt = Prompt.toUtf8();
        answer.Status =
            StatusOf(f(Parent(), caption.constData(), prompt.constData(), buf.data(), static_cast<int>(buf.size())));
        // The buffer went in empty, so unlike in TextCall there is no earlier text to return after
        // a cancel.
        if (answer.Status == TDialogStatus::Ok) {
            answer.Text = Read(buf);
        }
    }
    return answer;
}

} // namespace kro::console
