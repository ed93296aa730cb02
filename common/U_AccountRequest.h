#pragma once
// The operator editor's and the password change's request to the server (SaveAccount, 1041): the consoles never
// write an operator's row themselves; the server checks the sender's session and level, writes and signs the row
// and answers with the outcome at 40. The frame is of fixed length; texts are NUL-terminated code page 949.

#include "common/U_MgmtPacket.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kro {

// What the request asks (at 32).
enum TAccountRequestKind : std::int32_t {
    arkAdd = 10,         // a new operator with his first password (administrators)
    arkEdit = 20,        // an operator's entry (administrators; anyone his own name, phone, mail and description)
    arkOwnPassword = 50, // the sender's own password, the old one given
};

// The outcome (at 40 of the reply).
enum TAccountRequestResult : std::int32_t {
    arrStored = 0,
    arrNotAllowed = 1,    // the sender's level or session does not allow it
    arrInvalid = 2,       // a field is empty, too long or out of range
    arrNoOperator = 3,    // no operator of that key
    arrTaken = 4,         // the key or the ID belongs to another operator
    arrLastAdmin = 5,     // the only administrator would lose his level
    arrWrongPassword = 6, // the old password does not match
    arrSamePassword = 7,  // the new password is the old one
    arrNotStored = 8,     // the database did not take the row
};

struct TAccountRequest {
    std::int32_t Kind = arkEdit;
    std::uint32_t Key = 0;
    std::int32_t PowerLevel = 0;
    std::int32_t PWChangeDate = 0; // day number
    std::int32_t PWChangeTerm = 0; // days
    QString UserID;
    QString UserName;
    QString PhoneNo;
    QString EMail;
    QString Descript;
    QString Password;    // the new password (arkAdd, arkOwnPassword)
    QString OldPassword; // arkOwnPassword
};

// Frame layout.
inline constexpr int kAccountRequestSize = 1095;
inline constexpr int kAccountRequestPayload = kAccountRequestSize - MgmtHeaderSize - MgmtSuffixSize;
inline constexpr int kAccountResultOffset = 40;
inline constexpr int kAccountUserIDOffset = 56, kAccountUserIDSize = 41;
inline constexpr int kAccountUserNameOffset = 97, kAccountUserNameSize = 81;
inline constexpr int kAccountPhoneOffset = 178, kAccountPhoneSize = 41;
inline constexpr int kAccountEMailOffset = 219, kAccountEMailSize = 161;
inline constexpr int kAccountDescriptOffset = 380, kAccountDescriptSize = 201;
inline constexpr int kAccountPasswordOffset = 581, kAccountPasswordSize = 255;
inline constexpr int kAccountOldPasswordOffset = 836, kAccountOldPasswordSize = 255;
static_assert(kAccountOldPasswordOffset + kAccountOldPasswordSize + MgmtSuffixSize == kAccountRequestSize);

// Whether every text of the request fits its field of the frame in code page 949: one that does not would
// reach the server cut.
bool AccountTextsFit(const TAccountRequest& Request);
// The request frame, checksum stamped. Texts longer than their fields are cut by them.
TMgmtPacket MakeAccountRequest(const TAccountRequest& Request);
// The request a frame carries; none for a frame of another code or length.
std::optional<TAccountRequest> ReadAccountRequest(const TMgmtPacket& Frame);
// Turns a request frame into its reply with Result: the passwords are wiped, the session values set.
void MakeAccountReply(TMgmtPacket& Frame, std::uint32_t Value1, std::uint32_t Value2, std::int32_t Result);
// What the console shows for a result.
QString AccountResultText(std::int32_t Result);

} // namespace kro
