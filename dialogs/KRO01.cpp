// The exports of the dialog library. Each one builds its form over the caller's window, shows it modally, copies
// the result into the caller's buffer and frees the form; nothing is kept between calls.

#include "dialogs/KRO01.h"

#include "common/CU_AppHome.h"
#include "common/ui/CU_MsgDlg.h"
#include "dialogs/DlgCommon.h"
#include "dialogs/UF_Login.h"
#include "dialogs/UF_MailSendTest.h"
#include "dialogs/UF_Passwords.h"
#include "dialogs/UF_SmallDialogs.h"

#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

using namespace kro;
using namespace kro::dialogs;

namespace {

// One string per thread, so a failure in one thread does not overwrite the reason another has yet
// to read.
thread_local std::string LastError;

class TRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString Text(const char* Value) {
    return Value == nullptr ? QString() : QString::fromUtf8(Value);
}

// Writes Value with its terminating zero, or refuses when it does not fit (nothing is written then).
void Put(char* Buffer, int Size, const QString& Value) {
    if (Buffer == nullptr || Size <= 0) {
        throw TRefused("no result buffer");
    }
    const QByteArray bytes = Value.toUtf8();
    // Sizes count UTF-8 bytes, not characters, plus the zero: "USERCANCEL" takes 11 bytes, so a
    // Size of 10 is refused and 11 just fits.
    if (bytes.size() + 1 > Size) {
        throw TRefused("the result (" + std::to_string(bytes.size() + 1) + " bytes) does not fit its buffer (" +
                       std::to_string(Size) + " bytes)");
    }
    // QByteArray keeps a zero behind its data, so the one extra byte copied here is the
    // terminator.
    std::memcpy(Buffer, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
}

QWidget* ParentOf(void* Parent) {
    return static_cast<QWidget*>(Parent);
}

// Runs one export: no exception leaves it; a failure is kept for KRO01_LastError.
template <typename F> int Guard(F&& Body) {
    // Cleared first, so after a call the text speaks of that call alone and not of an earlier
    // failure.
    LastError.clear();
    try {
        // Qt ends the process when a widget is built without an application object, so this is
        // tested before Body creates its form.
        if (QApplication::instance() == nullptr) {
            throw TRefused("no QApplication runs in the calling program");
        }
        return Body();
    } catch (const std::exception& e) {
        LastError = e.what();
    } catch (...) {
        LastError = "unknown exception";
    }
    if (LastError.empty()) {
        LastError = "failed";
    }
    return KRO_DLG_FAILED;
}

// Shared by NewPassword and SNMPv3Password, which differ only in the caption and in OkCancel. Put
// tests Result after the form has closed, so a buffer too small even for "USERCANCEL" turns a
// cancel into KRO_DLG_FAILED.
int RunNewPassword(void* Parent, const QString& Caption, bool OkCancel, char* Result, int ResultSize) {
    TFM_NewPW form(ParentOf(Parent), OkCancel);
    form.FCaptionText = Caption;
    if (form.exec() != QDialog::Accepted) {
        Put(Result, ResultSize, QStringLiteral("USERCANCEL"));
        return KRO_DLG_CANCELLED;
    }
    Put(Result, ResultSize, form.NewPassword());
    return KRO_DLG_OK;
}

} // namespace

extern "C" {

// List carries data both ways: the operator lines go in and the password comes out over them.
// ListSize is therefore the buffer's full capacity, not the length of the lines, and must leave
// room for the longest password.
__attribute__((visibility("default"))) int LoginCheck(void* Parent, const char* ServerAddress, char* List, int ListSize,
                                                      int* Index) {
    return Guard([&] {
        if (List == nullptr || Index == nullptr || ListSize <= 0) {
            throw TRefused("LoginCheck needs the operator list and the index");
        }
        // strnlen stops at ListSize, so a list without a terminating zero is not read past its
        // buffer.
        const QByteArray raw(List, static_cast<qsizetype>(strnlen(List, static_cast<std::size_t>(ListSize))));
        QString error;
        auto operators = ParseOperatorList(QString::fromUtf8(raw), error);
        if (!operators) {
            throw TRefused(error.toStdString());
        }
        TFM_Login form(ParentOf(Parent), IsCustomerEdition(), *operators, Text(ServerAddress));
        if (form.exec() != QDialog::Accepted || form.ChosenIndex() < 0) {
            return int{KRO_DLG_CANCELLED};
        }
        // Put goes first because it can throw: when the password does not fit, neither List nor
        // *Index has changed.
        Put(List, ListSize, form.Password());
        *Index = form.ChosenIndex();
        return int{KRO_DLG_OK};
    });
}

// Both a cancel and an accepted change write Result, so the returned status tells whether it holds
// a password or the cancel word.
__attribute__((visibility("default"))) int ChangePW(void* Parent, const char* CurrentPassword, char* Result,
                                                    int ResultSize) {
    return Guard([&] {
        TFM_ChangePW form(ParentOf(Parent));
        form.FCurrPW = Text(CurrentPassword);
        if (form.exec() != QDialog::Accepted) {
            Put(Result, ResultSize, QStringLiteral("USERCANCEL"));
            return int{KRO_DLG_CANCELLED};
        }
        Put(Result, ResultSize, form.NewPassword());
        return int{KRO_DLG_OK};
    });
}

__attribute__((visibility("default"))) int NewPassword(void* Parent, char* Result, int ResultSize) {
    return Guard([&] { return RunNewPassword(Parent, QString(), false, Result, ResultSize); });
}

__attribute__((visibility("default"))) int SNMPv3Password(void* Parent, const char* Caption, char* Result,
                                                          int ResultSize) {
    return Guard([&] { return RunNewPassword(Parent, Text(Caption), true, Result, ResultSize); });
}

// Address holds the old address on entry and the trimmed new one on return. A cancel overwrites it
// too, so a caller that still needs the old address keeps its own copy.
__attribute__((visibility("default"))) int NewIPAddress(void* Parent, char* Address, int AddressSize) {
    return Guard([&] {
        if (Address == nullptr || AddressSize <= 0) {
            throw TRefused("NewIPAddress needs the address buffer");
        }
        TFM_SetServerIP form(ParentOf(Parent));
        form.EB_Address->setText(QString::fromUtf8(
            QByteArray(Address, static_cast<qsizetype>(strnlen(Address, static_cast<std::size_t>(AddressSize))))));
        if (form.exec() != QDialog::Accepted) {
            Put(Address, AddressSize, QStringLiteral("CANCEL"));
            return int{KRO_DLG_CANCELLED};
        }
        Put(Address, AddressSize, form.EB_Address->text().trimmed());
        return int{KRO_DLG_OK};
    });
}

__attribute__((visibility("default"))) int Rename_Dlg(void* Parent, char* Name, int NameSize, std::int32_t Kind) {
    return Guard([&] {
        if (Name == nullptr || NameSize <= 0) {
            throw TRefused("Rename_Dlg needs the name buffer");
        }
        TFM_RenameDlg form(ParentOf(Parent));
        form.SetKind(Kind);
        // The leading space goes only into the old-name box; the result is read from EB_NewName
        // and trimmed, so the space does not end up in the returned name.
        form.EB_OldName->setText(QStringLiteral(" ") +
                                 QString::fromUtf8(QByteArray(
                                     Name, static_cast<qsizetype>(strnlen(Name, static_cast<std::size_t>(NameSize))))));
        if (form.exec() != QDialog::Accepted) {
            Put(Name, NameSize, QStringLiteral("-CANCEL-"));
            return int{KRO_DLG_CANCELLED};
        }
        Put(Name, NameSize, form.EB_NewName->text().trimmed());
        return int{KRO_DLG_OK};
    });
}

__attribute__((visibility("default"))) int InputStrDlg(void* Parent, const char* Caption, const char* Prompt,
                                                       char* Result, int ResultSize) {
    return Guard([&] {
        TFM_InputStrDlg form(ParentOf(Parent));
        bool accepted = false;
        const QString text = form.Execute(Text(Caption), Text(Prompt), &accepted);
        // Stored on both outcomes; the status comes from the accepted flag alone, not from whether
        // the text is empty.
        Put(Result, ResultSize, text);
        return int{accepted ? KRO_DLG_OK : KRO_DLG_CANCELLED};
    });
}

__attribute__((visibility("default"))) int InputMaxDeviceCount(void* Parent, std::int32_t Ceiling, std::int32_t Current,
                                                               std::int32_t* NewCount, bool* Reboot) {
    return Guard([&] {
        if (NewCount == nullptr || Reboot == nullptr) {
            throw TRefused("InputMaxDeviceCount needs the count and the reboot flag");
        }
        *NewCount = -1;
        *Reboot = false;
        // The outputs already hold -1 and false, so a cancel or an exception while the form runs
        // leaves the caller with no change to apply.
        TFM_InputMaxCount form(ParentOf(Parent));
        form.SetCounts(Ceiling, Current);
        if (form.exec() != QDialog::Accepted) {
            return int{KRO_DLG_CANCELLED};
        }
        *Reboot = form.Reboot();
        *NewCount = form.ChosenCount();
        // Answering no withdraws only the count: the call still returns KRO_DLG_OK with *Reboot
        // true, so the caller has to test *NewCount for -1 before acting on either.
        if (form.Reboot() &&
            !GF_AskYesNo(QStringLiteral(" Warnning"), QStringLiteral(" Would you reboot a server?"), true)) {
            *NewCount = -1;
        }
        return int{KRO_DLG_OK};
    });
}

__attribute__((visibility("default"))) int MailSendTest(void* Parent, const char* Settings) {
    return Guard([&] {
        TFM_SendMailTest form(ParentOf(Parent));
        form.SetSettings(Text(Settings));
        return int{form.exec() == QDialog::Accepted ? KRO_DLG_OK : KRO_DLG_CANCELLED};
    });
}

// Does not go through Guard, which would clear the text being asked for. The pointer leads into
// this thread's string, so copy the text before the next export runs on the thread.
__attribute__((visibility("default"))) const char* KRO01_LastError() {
    return LastError.c_str();
}

__attribute__((visibility("default"))) int KRO01_InterfaceVersion() {
    return KRO01_INTERFACE_VERSION;
}

// Skips Guard and its QApplication test, so it clears and fills LastError itself. A null or empty
// path is refused before AppHome is touched.
__attribute__((visibility("default"))) int KRO01_SetHome(const char* Home) {
    LastError.clear();
    if (Home == nullptr || *Home == '\0') {
        LastError = "no home folder given";
        return KRO_DLG_FAILED;
    }
    AppHome::Set(QString::fromUtf8(Home));
    return KRO_DLG_OK;
}

} // extern "C"
