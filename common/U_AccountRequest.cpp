/*
 * Carries an operator change between console and server in one fixed-length management frame. A
 * console tests its texts with AccountTextsFit and builds the frame with MakeAccountRequest;
 * ReadAccountRequest takes the same offsets apart again. MakeAccountReply then turns that very
 * frame into the answer, and AccountResultText words its result for the user. Writer and reader
 * must change together, since the numeric offsets 32 to 52 are written out in both.
 */
#include "common/U_AccountRequest.h"

#include "common/CU_Cp949.h"
#include "common/U_MgmtCommands.h"

#include <algorithm>
#include <utility>

namespace kro {

// Lengths are counted in code page 949 bytes, not in characters: the 41-byte user ID takes 40
// Latin letters but just 20 Hangul syllables of two bytes each. A text that fills its field
// completely is refused.
bool AccountTextsFit(const TAccountRequest& Request) {
    const std::pair<const QString*, int> texts[] = {
        {&Request.UserID, kAccountUserIDSize},          {&Request.UserName, kAccountUserNameSize},
        {&Request.PhoneNo, kAccountPhoneSize},          {&Request.EMail, kAccountEMailSize},
        {&Request.Descript, kAccountDescriptSize},      {&Request.Password, kAccountPasswordSize},
        {&Request.OldPassword, kAccountOldPasswordSize}};
    // Each field ends with a NUL.
    return std::all_of(std::begin(texts), std::end(texts),
                       [](const auto& Text) { return StringToCp949(*Text.first).size() < Text.second; });
}

TMgmtPacket MakeAccountRequest(const TAccountRequest& Request) {
    TMgmtPacket p = TMgmtPacket::Create(cmdSaveAccount, kAccountRequestSize, kAccountRequestPayload);
    p.SetI32(32, Request.Kind);
    p.SetU32(36, Request.Key);
    p.SetI32(44, Request.PowerLevel);
    p.SetI32(48, Request.PWChangeDate);
    p.SetI32(52, Request.PWChangeTerm);
    p.SetText(Request.UserID, kAccountUserIDOffset, kAccountUserIDSize);
    p.SetText(Request.UserName, kAccountUserNameOffset, kAccountUserNameSize);
    p.SetText(Request.PhoneNo, kAccountPhoneOffset, kAccountPhoneSize);
    p.SetText(Request.EMail, kAccountEMailOffset, kAccountEMailSize);
    p.SetText(Request.Descript, kAccountDescriptOffset, kAccountDescriptSize);
    p.SetText(Request.Password, kAccountPasswordOffset, kAccountPasswordSize);
    p.SetText(Request.OldPassword, kAccountOldPasswordOffset, kAccountOldPasswordSize);
    // The stamp follows the last field, so that the sum is taken over the finished content.
    p.StampChecksum();
    return p;
}

std::optional<TAccountRequest> ReadAccountRequest(const TMgmtPacket& Frame) {
    // The exact length keeps every fixed offset below inside the frame: the last text ends at 836
    // + 255 = 1091, where the suffix begins. Code and length are the whole test here; the values
    // come out as they were sent.
    if (Frame.Code() != cmdSaveAccount || Frame.Size() != kAccountRequestSize) {
        return std::nullopt;
    }
    TAccountRequest r;
    r.Kind = Frame.I32(32);
    r.Key = Frame.U32(36);
    r.PowerLevel = Frame.I32(44);
    r.PWChangeDate = Frame.I32(48);
    r.PWChangeTerm = Frame.I32(52);
    r.UserID = Frame.Text(kAccountUserIDOffset, kAccountUserIDSize);
    r.UserName = Frame.Text(kAccountUserNameOffset, kAccountUserNameSize);
    r.PhoneNo = Frame.Text(kAccountPhoneOffset, kAccountPhoneSize);
    r.EMail = Frame.Text(kAccountEMailOffset, kAccountEMailSize);
    r.Descript = Frame.Text(kAccountDescriptOffset, kAccountDescriptSize);
    r.Password = Frame.Text(kAccountPasswordOffset, kAccountPasswordSize);
    r.OldPassword = Frame.Text(kAccountOldPasswordOffset, kAccountOldPasswordSize);
    return r;
}

void MakeAccountReply(TMgmtPacket& Frame, std::uint32_t Value1, std::uint32_t Value2, std::int32_t Result) {
    // A frame of another length can still be answered, but it may end before the password fields,
    // so the wipe is left out for it. The two fields adjoin: 581 + 255 = 836.
    if (Frame.Size() >= kAccountRequestSize) {
        Frame.SetField(kAccountPasswordOffset, QByteArray(kAccountPasswordSize, '\0'));
        Frame.SetField(kAccountOldPasswordOffset, QByteArray(kAccountOldPasswordSize, '\0'));
    }
    Frame.MakeErrorReply(Value1, Value2, Result);
}

QString AccountResultText(std::int32_t Result) {
    switch (Result) {
    case arrStored:
        return QStringLiteral("Saved.");
    case arrNotAllowed:
        return QStringLiteral("The server refused the change: only an administrator may make it.");
    case arrInvalid:
        return QStringLiteral("The server refused the change: a field is empty or too long.");
    case arrNoOperator:
        return QStringLiteral("The server knows no such operator.");
    case arrTaken:
        return QStringLiteral("The operator's ID or key is already in use.");
    case arrLastAdmin:
        return QStringLiteral("The only administrator cannot lower his level.");
    case arrWrongPassword:
        return QStringLiteral("The old password is not correct.");
    case arrSamePassword:
        return QStringLiteral("The new password must differ from the old one.");
    case arrNotStored:
        return QStringLiteral("The server could not store the change; see its log.");
    // Takes in each value outside 0 to 8, so a caller can pass such a number when no reply came.
    default:
        return QStringLiteral("The server did not answer the change.");
    }
}

} // namespace kro
