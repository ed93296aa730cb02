/*
 * Checks user accounts and the list that holds them: alarm mail text, mail readiness, password
 * hashing, session takeover, and behaviour under many threads. The manager hands out shared
 * accounts, so a test can keep using one after its removal from the list. A fake session counts
 * how often it loses its account, and handlers stored in the account report logins and logouts
 * back to the test. The single-threaded cases fix what each call returns; the threaded ones then
 * run the same calls against each other, reading settings as immutable snapshots while another
 * thread replaces them.
 */
#include "server/U_UserAccount.h"
#include "server/U_UserManager.h"

#include "common/CU_Secret.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kro {
namespace {

// A management session as the account sees it.
class FakeSession : public TAccountSession {
public:
    explicit FakeSession(QString Peer) : FPeer(std::move(Peer)) {}
    QString PeerAddress() const override { return FPeer; }
    // Counts calls instead of setting a flag, so a test can tell one notification from a repeated
    // one: a takeover must leave exactly 1 here.
    void LoseAccount() override { ++Lost; }
    void SetSessionValues(std::uint32_t Value1, std::uint32_t Value2) override {
        Values1 = Value1;
        Values2 = Value2;
    }
    // Atomic because in the threaded tests the login that displaces this session may run on
    // another thread than the one that made it.
    std::atomic<int> Lost{0};
    std::atomic<std::uint32_t> Values1{0};
    std::atomic<std::uint32_t> Values2{0};

private:
    QString FPeer;
};

// Month, day, minute and second have one digit each, so the expected "2024/03/05 14:07:09" also
// proves the zero padding.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9));
// The separator line of the mail text, 40 characters long; it stands under the header and closes
// each alarm's block.
const QString kDashes(40, QLatin1Char('-'));

// Gives the manager a fixed server address and a fixed clock, which makes the mail text the same
// on each run. The null first argument means that no change callback is set.
std::unique_ptr<TUserManager> MakeManager(std::int32_t LanguageID) {
    return std::make_unique<TUserManager>(
        nullptr, LanguageID, [] { return QStringLiteral("10.0.0.5"); }, [] { return kNow; });
}

struct AlarmCase {
    const char* Name;
    std::int32_t Language;
    // Alarms are added in this order to one account, so a case with two of them shows what the
    // second adds to text that is already there.
    std::vector<TAlarmMailMsg> Alarms;
    QStringList Expected;
};

// Compares the mail text line by line. The header comes once, before the first alarm. An empty
// device drops its line, while an empty detail keeps "Detail : ". A detail with commas is split:
// "a,b,c" gives the bare label and then three indented lines. Languages 9 and 17 give English
// labels and 18 Korean ones; 7 gives none, yet the " : " before an unsplit detail remains.
TEST(UserAccount, AlarmMailTextGoldenCases) {
    const QString header = QStringLiteral("KRO Alarm Service (Server IP : 10.0.0.5)");
    const std::vector<AlarmCase> cases = {
        {"first alarm with header",
         9,
         {{QStringLiteral("Core-1"), QStringLiteral("Link Down"), QStringLiteral("Port 3")}},
         {header, kDashes, QStringLiteral("Time : 2024/03/05 14:07:09"), QStringLiteral("Device : Core-1"),
          QStringLiteral("Event Type : Link Down"), QStringLiteral("Detail : Port 3"), kDashes}},
        {"second alarm without header, empty device",
         9,
         {{QStringLiteral("Core-1"), QStringLiteral("Link Down"), QStringLiteral("Port 3")},
          {QString(), QStringLiteral("Server Start"), QString()}},
         {header, kDashes, QStringLiteral("Time : 2024/03/05 14:07:09"), QStringLiteral("Device : Core-1"),
          QStringLiteral("Event Type : Link Down"), QStringLiteral("Detail : Port 3"), kDashes,
          QStringLiteral("Time : 2024/03/05 14:07:09"), QStringLiteral("Event Type : Server Start"),
          QStringLiteral("Detail : "), kDashes}},
        {"detail with commas",
         9,
         {{QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("a,b,c")}},
         {header, kDashes, QStringLiteral("Time : 2024/03/05 14:07:09"), QStringLiteral("Device : D"),
          QStringLiteral("Event Type : E"), QStringLiteral("Detail"), QStringLiteral("    - a"),
          QStringLiteral("    - b"), QStringLiteral("    - c"), kDashes}},
        {"Japanese takes the English labels",
         17,
         {{QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("x")}},
         {header, kDashes, QStringLiteral("Time : 2024/03/05 14:07:09"), QStringLiteral("Device : D"),
          QStringLiteral("Event Type : E"), QStringLiteral("Detail : x"), kDashes}},
        {"Korean",
         18,
         {{QStringLiteral("스위치"), QStringLiteral("E"), QStringLiteral("x,y")}},
         {header, kDashes, QStringLiteral("발생시각 : 2024/03/05 14:07:09"), QStringLiteral("장 비 명 : 스위치"),
          QStringLiteral("이 벤 트 : E"), QStringLiteral("세부내용"), QStringLiteral("    - x"),
          QStringLiteral("    - y"), kDashes}},
        {"Korean without comma",
         18,
         {{QString(), QStringLiteral("E"), QStringLiteral("x")}},
         {header, kDashes, QStringLiteral("발생시각 : 2024/03/05 14:07:09"), QStringLiteral("이 벤 트 : E"),
          QStringLiteral("세부내용 : x"), kDashes}},
        {"other language: no labels",
         7,
         {{QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("x")}},
         {header, kDashes, QStringLiteral("2024/03/05 14:07:09"), QStringLiteral("D"), QStringLiteral("E"),
          QStringLiteral(" : x"), kDashes}},
    };
    for (const AlarmCase& c : cases) {
        // A new manager and account for each case: text left over from the case before would
        // suppress the header and shift the lines.
        auto manager = MakeManager(c.Language);
        auto account = manager->Add(std::make_shared<TUserAccount>(1, nullptr));
        for (const TAlarmMailMsg& m : c.Alarms) {
            account->MakeAlarmMailText(m);
        }
        // The returned reference is the account's own list, not a copy, so it is read only between
        // the lock call and the matching unlock.
        QStringList& text = account->LockMailText();
        EXPECT_EQ(text, c.Expected) << c.Name;
        account->UnlockMailText();
    }
}

// Both alarm switches are off in a new account, and each one lets through its own kind only: with
// just the attack switch on, a device alarm still leaves the text empty.
TEST(UserAccount, AlarmSwitchesAndClearedText) {
    auto manager = MakeManager(9);
    auto account = manager->Add(std::make_shared<TUserAccount>(1, nullptr));
    const TAlarmMailMsg msg{QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("x")};
    account->AddDeviceAlarm(msg);
    account->AddAttackAlarm(msg);
    EXPECT_TRUE(account->LockMailText().isEmpty());
    // Each look at the text is paired with its unlock before the next alarm is added, since adding
    // an alarm writes to the same list.
    account->UnlockMailText();

    TAccountSettings s;
    s.AttackAlarm = true;
    account->SetSettings(s);
    account->AddDeviceAlarm(msg);
    EXPECT_TRUE(account->LockMailText().isEmpty());
    account->UnlockMailText();
    account->AddAttackAlarm(msg);
    // Seven lines for one alarm: header, dashes, time, device, event type, detail, dashes. The
    // detail "x" has no comma and so takes one line.
    EXPECT_EQ(account->LockMailText().size(), 7);
    account->UnlockMailText();
}

TEST(UserAccount, MailReadyTable) {
    struct Case {
        const char* Name;
        const char* From;
        const char* To;
        const char* Server;
        // With 0 the account and password may stay empty. The cases with 1 and 2 need both of them
        // filled.
        int Auth;
        const char* Account;
        const char* Password;
        bool Ready;
    };
    const Case cases[] = {
        {"complete, no authentication", "a@x", "b@x", "smtp", 0, "", "", true},
        {"no sender", "", "b@x", "smtp", 0, "", "", false},
        {"no recipient", "a@x", "", "smtp", 0, "", "", false},
        {"no server", "a@x", "b@x", "", 0, "", "", false},
        {"authentication without account", "a@x", "b@x", "smtp", 1, "", "enc:1:xx", false},
        {"authentication without password", "a@x", "b@x", "smtp", 2, "user", "", false},
        {"authentication complete", "a@x", "b@x", "smtp", 2, "user", "enc:1:xx", true},
    };
    // An account that was never given settings counts as ready. The "not ready" answers below
    // therefore come from the fields each case empties, not from the starting state.
    TUserAccount fresh(1, nullptr);
    EXPECT_TRUE(fresh.MailReady());
    for (const Case& c : cases) {
        TUserAccount account(1, nullptr);
        TAccountSettings s;
        s.MailFrom = QString::fromLatin1(c.From);
        s.MailTo = QString::fromLatin1(c.To);
        s.SMTPServer = QString::fromLatin1(c.Server);
        s.Authentication = c.Auth;
        s.MailAccount = QString::fromLatin1(c.Account);
        s.MailPassword = QString::fromLatin1(c.Password);
        // No key is supplied here, yet "enc:1:xx" is enough for the complete case: readiness looks
        // at whether a password is present and does not try to decrypt it.
        account.SetSettings(s);
        EXPECT_EQ(account.MailReady(), c.Ready) << c.Name;
    }
}

// Follows the stored hash through its states: absent, set by SetPassword, and replaced by text
// that is no valid hash. Verification has to answer false in the broken states rather than fall
// back to comparing text.
TEST(UserAccount, PasswordIsCheckedAgainstAnArgon2idHash) {
    TUserAccount account(5, nullptr);
    EXPECT_FALSE(account.VerifyPassword(QString())); // no hash: nothing matches
    ASSERT_TRUE(account.SetPassword(QStringLiteral("s3cret-비밀")));
    const QString hash = account.Settings().PasswordHash;
    EXPECT_TRUE(hash.startsWith(QLatin1String("$argon2id$")));
    EXPECT_FALSE(hash.contains(QLatin1String("s3cret")));
    EXPECT_TRUE(account.VerifyPassword(QStringLiteral("s3cret-비밀")));
    // The same password without its last syllable. A comparison that stopped at the shorter text's
    // end, or that damaged the non-ASCII part, would accept it.
    EXPECT_FALSE(account.VerifyPassword(QStringLiteral("s3cret-비")));
    EXPECT_FALSE(account.VerifyPassword(QString()));

    // A plain password left in the table never matches, not even itself.
    TAccountSettings plain;
    plain.PasswordHash = QStringLiteral("jqd");
    account.SetSettings(plain);
    EXPECT_FALSE(account.VerifyPassword(QStringLiteral("jqd")));
    // Has the right prefix but nothing that can be parsed after it, so the check has to fail on a
    // malformed hash as well as on one without the prefix.
    plain.PasswordHash = QStringLiteral("$argon2id$garbage");
    account.SetSettings(plain);
    EXPECT_FALSE(account.VerifyPassword(QStringLiteral("garbage")));
}

TEST(UserAccount, MailPasswordStaysEncryptedUntilTheSenderOpensIt) {
    test::TempHome home;
    QString error;
    const auto key = TSiteKey::LoadOrCreate(home.FilePath(QStringLiteral("Data/site.key")), error);
    // Stops the test here if no key could be made, because the optional is dereferenced below.
    ASSERT_TRUE(key.has_value()) << qPrintable(error);
    TUserAccount account(5, nullptr);
    TAccountSettings s;
    // The caller encrypts; the account just stores the text it is given. Settings() therefore
    // returns the encrypted form, and reading it takes the same site key.
    s.MailPassword = key->Encrypt(QStringLiteral("mail-pw"));
    account.SetSettings(s);
    EXPECT_TRUE(IsEncryptedSecret(account.Settings().MailPassword));
    EXPECT_FALSE(account.Settings().MailPassword.contains(QLatin1String("mail-pw")));
    EXPECT_EQ(key->Decrypt(account.Settings().MailPassword), QStringLiteral("mail-pw"));
}

// Walks one account through login, repeated login, two takeovers, a session that vanishes, logout
// and removal. The steps build on each other: the list of login changes compared near the end
// counts on this exact order.
TEST(UserAccount, TwoLoginsWithOneKey) {
    auto manager = MakeManager(9);
    std::vector<std::pair<bool, std::uint32_t>> loginChanges;
    auto account = manager->Add(std::make_shared<TUserAccount>(7, nullptr));
    TAccountHandlers h;
    // Records the direction and the key of each change, so that the order of logins and logouts
    // can be compared as one list.
    h.OnLoginChanged = [&](bool LoggedIn, const std::shared_ptr<TUserAccount>& A) {
        loginChanges.emplace_back(LoggedIn, A->Key());
    };
    account->SetHandlers(h);

    // A logout while logged out does nothing.
    account->LogOut();
    EXPECT_TRUE(loginChanges.empty());

    auto first = std::make_shared<FakeSession>(QStringLiteral("192.168.0.1"));
    EXPECT_FALSE(manager->FindByKey(7)->LoggedIn()); // the intake answers "Login OK"
    account->AttachSession(first);
    EXPECT_TRUE(account->LoggedIn());
    EXPECT_EQ(account->Session(), first);
    EXPECT_EQ(account->PeerAddress(), QStringLiteral("192.168.0.1"));
    account->AttachSession(first); // the same session again changes nothing
    EXPECT_EQ(first->Lost, 0);

    auto second = std::make_shared<FakeSession>(QStringLiteral("10.20.30.40"));
    EXPECT_TRUE(manager->FindByKey(7)->LoggedIn()); // "Another user is already logged."
    // A takeover goes through without refusal: the account moves to the new session, and the old
    // one is told that it lost the account and from which address.
    account->AttachSession(second);
    EXPECT_EQ(account->Session(), second);
    EXPECT_EQ(account->PeerAddress(), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(first->Lost, 1);
    EXPECT_EQ(first->Values1, 0x281E140Au); // lowest byte 10 = first octet
    EXPECT_EQ(first->Values2, 0u);
    EXPECT_EQ(second->Lost, 0);
    EXPECT_EQ(second->Values1, 0u);

    // A console whose address is no dotted IPv4 text gives 0.
    auto third = std::make_shared<FakeSession>(QStringLiteral("::1"));
    account->AttachSession(third);
    EXPECT_EQ(second->Lost, 1);
    EXPECT_EQ(second->Values1, 0u);

    // A session that ended without logout is no longer referred to; the account stays logged in.
    third.reset();
    // Dropping the test's pointer ends the session, so the account does not keep it alive. The
    // peer address is still there because the account holds it as text of its own.
    EXPECT_EQ(account->Session(), nullptr);
    EXPECT_TRUE(account->LoggedIn());
    EXPECT_EQ(account->PeerAddress(), QStringLiteral("::1"));

    auto fourth = std::make_shared<FakeSession>(QStringLiteral("1.2.3.4"));
    // There is no session left to notify here, but the login is still reported, which makes it the
    // fourth true entry in the list below.
    account->AttachSession(fourth);
    account->LogOut();
    EXPECT_FALSE(account->LoggedIn());
    EXPECT_EQ(account->Session(), nullptr);
    EXPECT_EQ(fourth->Lost, 1);
    EXPECT_EQ(fourth->Values1, 0u); // a logout only takes the account away
    // Every login has its row, a takeover's too, and the logout its own; the same session again, and the ended
    // session's going, none.
    EXPECT_EQ(loginChanges, (std::vector<std::pair<bool, std::uint32_t>>{
                                {true, 7u}, {true, 7u}, {true, 7u}, {true, 7u}, {false, 7u}}));

    // An account removed while logged in only leaves its session: that is no logout.
    auto fifth = std::make_shared<FakeSession>(QStringLiteral("5.6.7.8"));
    account->AttachSession(fifth);
    // The test still holds the account, so what the session is told comes from the removal itself
    // and not from the account's destruction.
    manager->RemoveByKey(7);
    EXPECT_EQ(fifth->Lost, 1);
    // The five entries from above plus the fifth session's login. A logout reported by the removal
    // would make it seven.
    EXPECT_EQ(loginChanges.size(), 6u);
    EXPECT_EQ(loginChanges.back(), std::make_pair(true, 7u));
}

// SetShownDevice tells whether the value changed: true for 1005, false for 1005 again, and true
// for going back to 0.
TEST(UserAccount, ShownDeviceAndFailureCount) {
    TUserAccount account(1, nullptr);
    EXPECT_TRUE(account.SetShownDevice(1005));
    EXPECT_FALSE(account.SetShownDevice(1005));
    EXPECT_EQ(account.ShownDevice(), 1005);
    EXPECT_TRUE(account.SetShownDevice(0));
    account.SetMailFailureCount(3);
    EXPECT_EQ(account.MailFailureCount(), 3u);
}

TEST(UserManager, ListByKey) {
    std::vector<std::pair<int, std::uint32_t>> notices;
    TUserManager manager([&](std::int32_t Kind, std::uint32_t Key) { notices.emplace_back(Kind, Key); }, 18, nullptr);
    EXPECT_EQ(manager.MailLabels().Time, QStringLiteral("발생시각 : "));
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_EQ(manager.FindByKey(1), nullptr);
    EXPECT_EQ(manager.GetItem(0), nullptr);
    // A null account is turned away and not stored; the count of 3 after the loop would otherwise
    // be 4.
    EXPECT_EQ(manager.Add(nullptr), nullptr);
    // Keys need not be unique. The list keeps the order of adding, so index 0 is the first 3,
    // index 1 the 1, and index 2 the second 3.
    for (std::uint32_t key : {3u, 1u, 3u}) {
        manager.Add(std::make_shared<TUserAccount>(key, nullptr));
    }
    EXPECT_EQ(manager.Count(), 3);
    EXPECT_EQ(manager.FindByKey(3), manager.GetItem(0)); // the first with that key
    EXPECT_EQ(manager.GetItem(1)->Key(), 1u);
    EXPECT_EQ(manager.GetItem(3), nullptr);
    EXPECT_EQ(manager.GetItem(-1), nullptr);
    // The returned callable leads to the callback given to the constructor: kind 30 and key 3
    // arrive there unchanged.
    manager.ChangeHandler()(30, 3);
    EXPECT_EQ(notices, (std::vector<std::pair<int, std::uint32_t>>{{30, 3}}));

    // Removing detaches the account from its session; whoever holds it keeps a live account.
    const auto held = manager.FindByKey(3);
    auto session = std::make_shared<FakeSession>(QStringLiteral("1.1.1.1"));
    held->AttachSession(session);
    manager.RemoveByKey(3);
    EXPECT_EQ(session->Lost, 1);
    // One call removes one account, the first with that key, even though two of them have key 3.
    EXPECT_EQ(manager.Count(), 2);
    EXPECT_NE(manager.FindByKey(3), held); // the second account with key 3 is found now
    EXPECT_EQ(held->Key(), 3u);
    manager.RemoveByKey(99);
    EXPECT_EQ(manager.Count(), 2);
    manager.Clear();
    EXPECT_EQ(manager.Count(), 0);
}

// Logins, alarm writers, the mail sender and removals on many threads at once; run under ThreadSanitizer.
TEST(UserManager, FindAndRemoveRace) {
    auto manager = MakeManager(9);
    // With 200 rounds over 16 keys, each login thread passes over the whole key range about twelve
    // times, so the threads keep meeting on the same accounts.
    constexpr int kAccounts = 16;
    constexpr int kRounds = 200;
    for (int k = 0; k < kAccounts; ++k) {
        manager->Add(std::make_shared<TUserAccount>(static_cast<std::uint32_t>(k), nullptr));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> used{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The thread number shifts the starting key: in round 0 the four threads take keys
                // 0 to 3, and in round 15 they take 15, 0, 1 and 2.
                const auto key = static_cast<std::uint32_t>((i + t) % kAccounts);
                // Null is an expected answer here: the notice thread removes a key before it adds
                // it again, and a lookup can fall in between.
                if (auto account = manager->FindByKey(key)) {
                    // Literal addresses: their text is never shared through reference counts that live in the
                    // Qt library, which ThreadSanitizer cannot follow.
                    static const QString kPeers[] = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"),
                                                     QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.4")};
                    auto session = std::make_shared<FakeSession>(kPeers[t]);
                    account->AttachSession(session);
                    account->AddDeviceAlarm({QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("a,b")});
                    // Writes text whatever the alarm switches say, unlike the call before it, so
                    // the mail sender has something to clear even while device alarms are off.
                    account->MakeAlarmMailText({QString(), QStringLiteral("E"), QStringLiteral("x")});
                    account->SetShownDevice(1001 + i);
                    account->LogOut();
                    ++used;
                }
            }
        });
    }
    threads.emplace_back([&] {
        // The mail sender.
        while (!stop) {
            for (int i = 0; i < manager->Count(); ++i) {
                // The list can shrink between Count() and this call. GetItem then answers null for
                // the index past the end, which is why the result is tested.
                if (auto account = manager->GetItem(i)) {
                    QStringList& text = account->LockMailText();
                    text.clear();
                    account->UnlockMailText();
                }
            }
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        // Account notices: settings reloaded, accounts removed and added again.
        for (int i = 0; i < kRounds; ++i) {
            const auto key = static_cast<std::uint32_t>(i % kAccounts);
            if (auto account = manager->FindByKey(key)) {
                TAccountSettings s = account->Settings();
                s.DeviceAlarm = (i % 2) == 0;
                account->SetSettings(s);
            }
            manager->RemoveByKey(key);
            // Puts a fresh account in place of the removed one, so each key is present once again
            // after each round and the final count is 16.
            manager->Add(std::make_shared<TUserAccount>(key, nullptr));
        }
    });
    // Position of the mail sender in the vector: the four login threads take 0 to 3 and the notice
    // thread takes 5. It has to follow any change in the number or order of threads started above.
    const size_t sender = 4;
    for (size_t i = 0; i < threads.size(); ++i) {
        if (i != sender) {
            threads[i].join();
        }
    }
    // Set after the other threads have been joined. The sender loops until it sees this, so
    // joining it earlier would wait forever.
    stop = true;
    threads[sender].join();
    EXPECT_EQ(manager->Count(), kAccounts);
    // Guards against an empty run: if no lookup had found an account, the test would have raced
    // nothing.
    EXPECT_GT(used.load(), 0);
}

// Settings whose texts and port carry one generation number: a torn record shows as a mismatch.
TAccountSettings SettingsGeneration(int Generation) {
    TAccountSettings s;
    s.UserID = QStringLiteral("op-%1").arg(Generation);
    s.UserName = QStringLiteral("name-%1").arg(Generation);
    s.MailFrom = QStringLiteral("from-%1@example.org").arg(Generation);
    s.MailTo = QStringLiteral("to-%1@example.org").arg(Generation);
    s.SMTPServer = QStringLiteral("smtp-%1").arg(Generation);
    s.SMTPPort = Generation;
    s.DeviceAlarm = Generation % 2 == 0;
    return s;
}

// Takes the port as the generation and rebuilds the other fields from it: port 5 next to "op-4" is
// a torn record. The password hash is not compared, so a record stays whole after a password
// change.
bool Whole(const TAccountSettings& S) {
    const int g = S.SMTPPort;
    return S.UserID == QStringLiteral("op-%1").arg(g) && S.UserName == QStringLiteral("name-%1").arg(g) &&
           S.MailFrom == QStringLiteral("from-%1@example.org").arg(g) &&
           S.MailTo == QStringLiteral("to-%1@example.org").arg(g) && S.SMTPServer == QStringLiteral("smtp-%1").arg(g) &&
           S.DeviceAlarm == (g % 2 == 0);
}

// The mail sender and login checks read an account's settings while the console's notices replace them,
// change the password and remove the account; run under ThreadSanitizer and AddressSanitizer.
TEST(UserAccount, SettingsReadersSeeWholeRecordsWhileTheAccountIsChangedAndRemoved) {
    auto manager = MakeManager(9);
    auto account = manager->Add(std::make_shared<TUserAccount>(5, nullptr));
    // Must come before the readers start, since default settings do not match any generation and
    // would be counted as torn.
    account->SetSettings(SettingsGeneration(0));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    // What a reader found stays usable after the account left the list.
    const std::shared_ptr<TUserAccount> found = manager->FindByKey(5);
    ASSERT_NE(found, nullptr);
    for (int t = 0; t < 2; ++t) {
        // Each reader captures its own shared pointer, so the account it uses does not depend on
        // the manager's list.
        readers.emplace_back([&, held = found] {
            while (!stop) {
                // The snapshot is checked as one object that stays alive while it is held; the
                // Settings() call below checks the copying path for the same property.
                const std::shared_ptr<const TAccountSettings> s = held->SettingsSnapshot();
                torn += Whole(*s) ? 0 : 1;
                torn += Whole(held->Settings()) ? 0 : 1;
                held->AddDeviceAlarm({QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("x")});
                const std::shared_ptr<const TAccountHandlers> h = held->HandlersSnapshot();
                // NextID is still empty until the first SetHandlers, so it is tested before the
                // call. Once set, any answer other than 7 counts as torn.
                torn += h->NextID && h->NextID(0) != 7 ? 1 : 0;
                ++reads;
            }
        });
    }
    constexpr int kRounds = 300;
    // The account notices, on a thread of their own as a session runner would apply them.
    std::thread notices([&] {
        for (int i = 1; i <= kRounds; ++i) {
            account->SetSettings(SettingsGeneration(i));
            TAccountHandlers h;
            h.NextID = [](std::int32_t) { return 7; };
            account->SetHandlers(h);
            // Removal comes at round 150, so the remaining rounds change an account that is no
            // longer in the list but is still being read.
            if (i == kRounds / 2) {
                manager->RemoveByKey(5);
            }
        }
        // The 300 rounds may be over before the readers have done much. Waiting for 1000 reads,
        // counted over both threads, makes sure they really ran before they are told to stop.
        while (reads.load() < 1000) {
            std::this_thread::yield();
        }
        stop = true;
    });
    // Joined first because this thread sets the stop flag that the readers wait for.
    notices.join();
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(account->SettingsSnapshot()->SMTPPort, kRounds);
    EXPECT_EQ(manager->FindByKey(5), nullptr);
}

// A password change replaces the record in one step: settings stored just before it stay.
TEST(UserAccount, PasswordChangeKeepsTheOtherSettings) {
    TUserAccount account(3, nullptr);
    account.SetSettings(SettingsGeneration(4));
    const std::shared_ptr<const TAccountSettings> before = account.SettingsSnapshot();
    ASSERT_TRUE(account.SetPassword(QStringLiteral("new secret")));
    const std::shared_ptr<const TAccountSettings> after = account.SettingsSnapshot();
    // The old pointer is still held, so its address cannot have been reused: different pointers
    // prove that SetPassword stored a new record instead of editing the old one.
    EXPECT_NE(before, after);
    EXPECT_TRUE(Whole(*after));
    EXPECT_EQ(after->SMTPPort, 4);
    EXPECT_TRUE(before->PasswordHash.isEmpty()); // the reader's copy never changes under it
    EXPECT_TRUE(account.VerifyPassword(QStringLiteral("new secret")));
    EXPECT_FALSE(account.VerifyPassword(QStringLiteral("old secret")));
}

} // namespace
} // namespace kro
