/*
 * Checks the operator accounts and the list that holds them, without a server or a database. The
 * tests hand accounts to the list, then look them up by key, name and position, count
 * administrators and take accounts out again. Saving a password is seen through a callback given
 * to the list. The last test follows the one login password as the logged-in account changes, is
 * refused and ends.
 */
#include "console/core/U_UserList.h"

#include <gtest/gtest.h>

namespace kro::console {
namespace {

// Key, name and level are set; the other fields keep their defaults, so the password starts empty.
std::unique_ptr<TUserObj> Account(int Key, const QString& ID, int Level) {
    auto u = std::make_unique<TUserObj>();
    u->UserKey = Key;
    u->UserID = ID;
    u->Level = Level;
    return u;
}

TEST(UserListTest, NewAccountAndEmptyList) {
    const TUserObj u;
    EXPECT_EQ(u.UserKey, -1);
    EXPECT_EQ(u.Level, -1);
    EXPECT_EQ(u.PWChangeDate, 0);
    EXPECT_EQ(u.PWChangeTerm, -1);
    EXPECT_TRUE(u.PW().isEmpty());

    const TUser_List list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.CountAdmins(), 0);
    EXPECT_EQ(list.AdminCount, 0);
    EXPECT_EQ(list.LogInUser(), nullptr);
    // A position outside the list gives null, be it 0 in an empty list or a negative one.
    EXPECT_EQ(list.GetItem(0), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST(UserListTest, AddFindAndCount) {
    int saved = 0;
    // The callback notes the key of the account being saved, so the test can tell which account
    // reached it.
    TUser_List list([&](TUserObj& u) { saved = u.UserKey; });
    list.Add(Account(5, QStringLiteral("anna"), 1));
    list.Add(Account(3, QStringLiteral("bert"), 2));
    TUserObj* carl = list.Add(Account(9, QStringLiteral("carl"), 1));
    list.Add(Account(4, QStringLiteral("dora"), 0));
    EXPECT_EQ(list.MaxKey(), 9);
    EXPECT_EQ(list.GetCount(), 4);
    // Administrators are level 1 only.
    EXPECT_EQ(list.CountAdmins(), 2);
    // AdminCount is a stored number, so the test recounts before reading it.
    list.RecountAdmins();
    EXPECT_EQ(list.AdminCount, 2);
    EXPECT_EQ(list.FindByUserKey(3)->UserID, QStringLiteral("bert"));
    EXPECT_EQ(list.FindByUserKey(77), nullptr);
    // Names are found in any case: "CARL" finds "carl".
    EXPECT_EQ(list.FindByUserID(QStringLiteral("CARL")), carl);
    EXPECT_EQ(list.GetItem(2), carl);
    EXPECT_EQ(carl->UserList, &list);
    // The account gets to the callback through the list it was added to.
    ASSERT_TRUE(carl->SavePW());
    EXPECT_EQ(saved, 9);

    // Removing keeps MaxKey: keys are never reused.
    EXPECT_TRUE(list.Remove(carl));
    EXPECT_FALSE(list.Remove(carl));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.MaxKey(), 9);
    EXPECT_EQ(list.Add(nullptr), nullptr);

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // An account in no list has no callback to reach, so its save reports false.
    TUserObj alone;
    EXPECT_FALSE(alone.SavePW());
}

// Only the logged-in operator's password is held, and only while that operator is logged in.
TEST(UserListTest, OnlyTheLoggedInOperatorHasAPassword) {
    TUser_List list;
    TUserObj* anna = list.Add(Account(1, QStringLiteral("anna"), 1));
    TUserObj* bert = list.Add(Account(2, QStringLiteral("bert"), 2));
    // This password must be gone after the login of another account.
    bert->SetPW(QStringLiteral("stray"));
    list.SetLogInUser(anna, QStringLiteral("s3cret"));
    EXPECT_EQ(list.LogInUser(), anna);
    EXPECT_EQ(anna->PW(), QStringLiteral("s3cret"));
    EXPECT_EQ(anna->OldPW, QStringLiteral("s3cret"));
    EXPECT_TRUE(bert->PW().isEmpty());
    // One line for each account, as name=password//level; bert's password part is empty.
    EXPECT_EQ(list.LoginText(), QStringLiteral("anna=s3cret//1\nbert=//2"));
    // The logged-in account can't be removed.
    EXPECT_FALSE(list.Remove(anna));

    list.SetLogInUser(bert, QStringLiteral("pw2"));
    EXPECT_TRUE(anna->PW().isEmpty());
    EXPECT_EQ(bert->PW(), QStringLiteral("pw2"));

    // An account from elsewhere is refused and changes nothing.
    TUserObj stranger;
    list.SetLogInUser(&stranger, QStringLiteral("x"));
    EXPECT_EQ(list.LogInUser(), bert);
    EXPECT_TRUE(stranger.PW().isEmpty());

    // A null account logs the operator out and clears the password.
    list.SetLogInUser(nullptr);
    EXPECT_EQ(list.LogInUser(), nullptr);
    EXPECT_TRUE(bert->PW().isEmpty());
}

} // namespace
} // namespace kro::console
