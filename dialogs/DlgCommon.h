#pragma once
// Helpers shared by the library's forms: the edition test, the edition's caption and the program's version.

#include <QString>

class QLineEdit;

namespace kro::dialogs {

// True when the running program's file name, in upper case, does not contain "KRO".
bool IsCustomerEdition();
// "  Change KRO User password." or the customer edition's caption.
QString EditionPasswordCaption();
// The running program's version: Kind 1 "major.minor.release", Kind 2 with the build; empty without one.
QString ProgramVersion(int Kind);
// Gives a password box of a form the library's one length limit and makes it yellow while it has the focus.
void SetupPasswordEdit(QLineEdit* Edit);

} // namespace kro::dialogs
