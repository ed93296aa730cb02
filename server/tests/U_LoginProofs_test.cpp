// The proofs of an earlier login: each holds for its operator, on the server that gave it, for one login and for
// its days only; the proofs kept stay bounded.
#include "server/U_LoginProofs.h"

#include "common/U_MgmtCommands.h"

#include <gtest/gtest.h>

#include <set>

namespace kro {
namespace {

using namespace std::chrono_literals;

const QString kAdmin = QStringLiteral("Admin");

TEST(LoginProofs, AProofHoldsOnlyForItsOperatorOnItsServer) {
    TLoginProofs proofs;
    const QByteArray proof = proofs.Renew(1, kAdmin, {});
    EXPECT_TRUE(IsLoginProofForm(proof));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, proof));

    struct Case {
        const char* Name;
        std::uint32_t Key;
        QString OperatorID;
        QByteArray Proof;
    };
    QByteArray flipped = proof;
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    const Case refused[] = {
        {"another operator's key", 2, kAdmin, proof},
        {"another operator ID", 1, QStringLiteral("admin"), proof},
        {"one character changed", 1, kAdmin, flipped},
        {"no proof", 1, kAdmin, QByteArray()},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(proofs.Holds(c.Key, c.OperatorID, c.Proof)) << c.Name;
    }
    // Another server keeps proofs of its own: this one's is worth nothing there.
    TLoginProofs otherServer;
    otherServer.Renew(1, kAdmin, {});
    EXPECT_FALSE(otherServer.Holds(1, kAdmin, proof));
    // Asking spends nothing.
    EXPECT_TRUE(proofs.Holds(1, kAdmin, proof));
}

TEST(LoginProofs, ALoginSpendsItsProofAndOneThatPassedGetsTheNext) {
    TLoginProofs proofs;
    const QByteArray first = proofs.Renew(1, kAdmin, {});
    const QByteArray second = proofs.Renew(1, kAdmin, first);
    EXPECT_NE(first, second);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, first)) << "a replayed proof";
    EXPECT_TRUE(proofs.Holds(1, kAdmin, second));
    EXPECT_EQ(proofs.Count(), 1u);

    // A failed login spends the proof it presented, and only for its own operator.
    proofs.Spend(2, second);
    EXPECT_TRUE(proofs.Holds(1, kAdmin, second));
    proofs.Spend(1, second);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, second));
    EXPECT_EQ(proofs.Count(), 0u);

    // Each console of an operator has a proof of its own.
    const QByteArray desk = proofs.Renew(1, kAdmin, {});
    const QByteArray laptop = proofs.Renew(1, kAdmin, {});
    EXPECT_TRUE(proofs.Holds(1, kAdmin, desk));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, laptop));
}

TEST(LoginProofs, AProofRunsOutAfterItsDays) {
    TLoginProofs::Clock::time_point now{};
    TLoginProofs proofs({.Days = 14}, [&] { return now; });
    const QByteArray proof = proofs.Renew(1, kAdmin, {});
    now += std::chrono::hours(24 * 14) - 1s;
    EXPECT_TRUE(proofs.Holds(1, kAdmin, proof));
    now += 1s;
    EXPECT_FALSE(proofs.Holds(1, kAdmin, proof));
    // One that ran out is forgotten with the operator's next login.
    proofs.Renew(1, kAdmin, {});
    EXPECT_EQ(proofs.Count(), 1u);
}

TEST(LoginProofs, TheProofsKeptAreBounded) {
    TLoginProofs::Clock::time_point now{};
    TLoginProofs proofs({.MaxPerOperator = 2, .MaxTotal = 3}, [&] { return now; });
    std::set<QByteArray> given;
    QByteArray first;
    for (std::uint32_t i = 0; i < 3; ++i) {
        now += 1s;
        const QByteArray proof = proofs.Renew(1, kAdmin, {});
        first = i == 0 ? proof : first;
        given.insert(proof);
    }
    EXPECT_EQ(given.size(), 3u) << "every proof is new";
    EXPECT_EQ(proofs.Count(), 2u);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, first)) << "the operator's oldest went";
    for (std::uint32_t key = 2; key < 10; ++key) {
        now += 1s;
        proofs.Renew(key, kAdmin, {});
    }
    EXPECT_EQ(proofs.Count(), 3u);
}

} // namespace
} // namespace kro
