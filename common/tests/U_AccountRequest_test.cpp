// The operator request (1041) as both sides read it: the console's frame gives back every field through the
// protocol table, texts are cut by their fields, a frame of another length is no request, and the answer carries
// the outcome without either password.

#include "common/U_AccountRequest.h"

#include "common/U_MgmtCommands.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(AccountRequest, FrameRoundTripAndAnswer) {
    TAccountRequest r;
    r.Kind = arkOwnPassword;
    r.Key = 4000000000u;
    r.PowerLevel = 1;
    r.PWChangeDate = 46000;
    r.PWChangeTerm = 30;
    r.UserID = QStringLiteral("operator");
    r.UserName = QStringLiteral("이순신"); // code page 949
    r.PhoneNo = QStringLiteral("010-1234");
    r.EMail = QStringLiteral("op@example.net");
    r.Descript = QString(300, QLatin1Char('d'));
    r.Password = QStringLiteral("new pw");
    r.OldPassword = QStringLiteral("old pw");
    TMgmtPacket frame = MakeAccountRequest(r);
    EXPECT_EQ(frame.Size(), kAccountRequestSize);
    EXPECT_EQ(frame.Check(), mcNoError);
    const TMgmtCommand* command = FindMgmtCommand(cmdSaveAccount);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->RequestLength, static_cast<std::uint32_t>(kAccountRequestSize));
    EXPECT_EQ(command->RequestPayloadLength, static_cast<std::uint32_t>(kAccountRequestPayload));
    EXPECT_EQ(ReadMgmtField(frame, command->Request[1]), 4000000000LL);

    const std::optional<TAccountRequest> read = ReadAccountRequest(frame);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Kind, arkOwnPassword);
    EXPECT_EQ(read->Key, 4000000000u);
    EXPECT_EQ(read->PowerLevel, 1);
    EXPECT_EQ(read->PWChangeDate, 46000);
    EXPECT_EQ(read->PWChangeTerm, 30);
    EXPECT_EQ(read->UserID, r.UserID);
    EXPECT_EQ(read->UserName, r.UserName);
    EXPECT_EQ(read->EMail, r.EMail);
    EXPECT_EQ(read->Descript, QString(kAccountDescriptSize - 1, QLatin1Char('d')));
    EXPECT_EQ(read->Password, r.Password);
    EXPECT_EQ(read->OldPassword, r.OldPassword);

    // A frame cut short or of another code is none.
    EXPECT_FALSE(ReadAccountRequest(TMgmtPacket::Standard(cmdSaveAccount, arkEdit, 1, 0)));
    TMgmtPacket other = frame;
    other.SetCode(cmdAccountChanged);
    EXPECT_FALSE(ReadAccountRequest(other));

    MakeAccountReply(frame, 7, 9, arrWrongPassword);
    EXPECT_EQ(frame.Check(), mcNoError);
    EXPECT_EQ(frame.I32(kAccountResultOffset), arrWrongPassword);
    EXPECT_EQ(frame.SessionValue1(), 7u);
    EXPECT_EQ(frame.Field(kAccountPasswordOffset, kAccountPasswordSize), QByteArray(kAccountPasswordSize, 0));
    EXPECT_EQ(frame.Field(kAccountOldPasswordOffset, kAccountOldPasswordSize), QByteArray(kAccountOldPasswordSize, 0));
    EXPECT_EQ(ReadAccountRequest(frame)->UserID, r.UserID);
}

// A text fits its field while its code page 949 bytes leave room for the NUL: in Hangul (two bytes a character)
// as many characters as its column holds, one more not, in whichever field it stands.
TEST(AccountRequest, TextsFitTheirFieldsInCodePage949) {
    struct Case {
        const char* Field;
        QString TAccountRequest::*Text;
        int Size;
    };
    const Case fields[] = {{"UserID", &TAccountRequest::UserID, kAccountUserIDSize},
                           {"UserName", &TAccountRequest::UserName, kAccountUserNameSize},
                           {"PhoneNo", &TAccountRequest::PhoneNo, kAccountPhoneSize},
                           {"EMail", &TAccountRequest::EMail, kAccountEMailSize},
                           {"Descript", &TAccountRequest::Descript, kAccountDescriptSize},
                           {"Password", &TAccountRequest::Password, kAccountPasswordSize},
                           {"OldPassword", &TAccountRequest::OldPassword, kAccountOldPasswordSize}};
    EXPECT_TRUE(AccountTextsFit(TAccountRequest{}));
    for (const Case& c : fields) {
        TAccountRequest r;
        r.*c.Text = QString(c.Size - 1, QLatin1Char('d'));
        EXPECT_TRUE(AccountTextsFit(r)) << c.Field;
        r.*c.Text = QString(c.Size, QLatin1Char('d'));
        EXPECT_FALSE(AccountTextsFit(r)) << c.Field;
        r.*c.Text = QString((c.Size - 1) / 2, QChar(u'\uD55C'));
        EXPECT_TRUE(AccountTextsFit(r)) << c.Field;
        r.*c.Text = QString((c.Size - 1) / 2 + 1, QChar(u'\uD55C'));
        EXPECT_FALSE(AccountTextsFit(r)) << c.Field;
    }
}

} // namespace
} // namespace kro
