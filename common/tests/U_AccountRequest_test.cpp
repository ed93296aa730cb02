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

} // namespace
} // namespace kro
