/*
 * Downloads phone lists from local HTTP fixtures and checks the outcome from both ends. A test
 * sets the routes of an HttpFixture, builds a TDM_Tabwright through Updater and calls
 * FetchPhoneList; it then reads PhoneRecords, RunLog and FetchFailed on one side and the requests
 * recorded by the server on the other. The fetch tests cover following the addresses in replies,
 * the test kinds, staying on the configured server, and TLS. The last test checks the rules of
 * THttpAddress alone, without a server.
 */
#include "tools/tabwright/UDM_Tabwright.h"
#include "tools/tabwright/U_HttpGet.h"
#include "tools/tabwright/tests/TabwrightTestSupport.h"

#include "common/db/tests/DbTestSupport.h"
#include "testing/HttpFixture.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace kro::test {
namespace {

// Two records of ten fields separated by slashes, one record per line; tests count on exactly two
// records, the second with number 6002.
const QString kV2List = QStringLiteral("6001/00:11:22:33:44:01/10.9.0.1/a/b/desk/c/d/fw/e\n"
                                       "6002/00:11:22:33:44:02/10.9.0.2/a/b/desk/c/d/fw/e\n");
// One record of seven fields. The sixth is a lower-case m while the first test expects PhoneData1
// to be M, so parsing also changes the case.
const QString kEList = QStringLiteral("7001/00:11:22:33:45:01/10.9.1.1/a/b/m/n\n");
// The first test puts "&more</html>" directly behind this key, so the expected list address also
// proves that the key is cut off at its end.
const QString kKey = QStringLiteral("K2026ABCDEFGHIJKLMNOP"); // 21 characters

// The paths of the requests that passed the server's check.
QStringList AuthorisedPaths(const HttpFixture& Server) {
    // Arrival order and repeats are kept, so callers can compare whole sequences or take
    // constLast() as the latest accepted request. constLast() needs a list that is not empty.
    QStringList paths;
    for (const HttpRequestRecord& r : Server.Requests()) {
        if (r.Authorised) {
            paths << r.Path;
        }
    }
    return paths;
}

class TabwrightFetch : public ::testing::Test {
protected:
    // Opening a QFile does not create missing folders, and one test writes its prepared list into
    // Temp before any fetch runs.
    void SetUp() override { QDir().mkpath(Temp()); }
    QString Temp() const { return FHome.FilePath(QStringLiteral("Temp")); }

    // A run of Kind against Host with the fixture's account; the database is a real SQLite file so that the
    // parser is bound, but nothing is stored here.
    std::unique_ptr<TDM_Tabwright> Updater(int Kind, const QString& Host, TTabwrightSettings Settings = {}) {
        TTabwrightParts parts;
        parts.Options = OptionsOf({QString::number(Kind), Host, QString::fromLatin1(HttpFixture::User), "-"}, FBlock,
                                  QString::fromLatin1(HttpFixture::Password));
        parts.Options.SetTestAccount(QString::fromLatin1(HttpFixture::User),
                                     QString::fromLatin1(HttpFixture::Password));
        // These two limits replace whatever the caller set. Settings is a copy, so a test can pass
        // the same object again after changing one field.
        Settings.ConnectTimeoutSec = 20;
        Settings.TimeoutSec = 60;
        parts.Settings = Settings;
        // Only a pointer is handed over: the updater must be gone before FDb is. Updaters held in
        // a test body are, because the fixture is destroyed after the body ends.
        parts.Database = &FDb.Db();
        return std::make_unique<TDM_Tabwright>(parts);
    }

    TempHome FHome;
    // Members are built in the order of declaration, and this one reads FHome.Path(), so it has to
    // stay below FHome.
    TestConfigBlock FBlock{FHome.Path()};
    TestDatabase FDb{"sqlite"};
};

TEST_F(TabwrightFetch, FollowsBothPelvoxFlowsWithDigest) {
    HttpFixture server(HttpFixture::Auth::Digest);
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    // The first two routes serve the v2 flow: the page yields the key, and the key is appended to
    // /ipscan/ to get the list. The last two serve the E flow: the reply is itself the path of the
    // list, here with blanks and a line end around it that must be trimmed before it can be asked.
    server.SetRoutes({{"/ipscan/", "<html>subscrib_data=" + kKey + "&more</html>"},
                      {"/ipscan/" + kKey, kV2List},
                      {"/servlet/IPScanData", "  /lists/e-list.txt \r\n"},
                      {"/lists/e-list.txt", kEList}});

    auto v2 = Updater(pskPelvoxv2, server.HostAndPort());
    ASSERT_TRUE(v2->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()))
        << qPrintable(v2->RunLog().join(QLatin1Char('\n')));
    ASSERT_EQ(v2->PhoneRecords().size(), 2u);
    EXPECT_EQ(v2->PhoneRecords()[1].PhoneNo, QStringLiteral("6002"));
    EXPECT_TRUE(v2->RunLog().contains(QStringLiteral("Pelvox Download URL : http://") + server.HostAndPort() +
                                      QStringLiteral("/ipscan/") + kKey));
    // Each address is asked twice, every time with a Digest answer; no password travels in the clear.
    EXPECT_EQ(AuthorisedPaths(server), (QStringList{"/ipscan/", "/ipscan/", "/ipscan/" + kKey, "/ipscan/" + kKey}));
    // This loop takes all requests, not just the accepted ones, because a Basic header would give
    // the password away even in a request the server turned down.
    for (const HttpRequestRecord& r : server.Requests()) {
        EXPECT_FALSE(r.Header("authorization").startsWith(QStringLiteral("Basic")));
        EXPECT_EQ(r.Header("accept"), QStringLiteral("text/html, */*"));
    }
    // The downloaded list also stays in the Temp folder, unchanged from what the server sent.
    QFile list(Temp() + QStringLiteral("/IP_Table.Txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(list.readAll()), kV2List);

    auto e = Updater(pskPelvoxE, server.HostAndPort());
    ASSERT_TRUE(e->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()))
        << qPrintable(e->RunLog().join(QLatin1Char('\n')));
    ASSERT_EQ(e->PhoneRecords().size(), 1u);
    EXPECT_EQ(e->PhoneRecords()[0].PhoneData1, QStringLiteral("M"));
    // The server still holds the four accepted requests of the v2 run, so only the end of the list
    // is compared.
    EXPECT_TRUE(AuthorisedPaths(server).endsWith(QStringLiteral("/lists/e-list.txt")));

    // A wrong password: the server refuses, the run fails with the status and without the password.
    auto wrong = Updater(pskPelvoxE, server.HostAndPort());
    // The options built by Updater still contain the right password. The 401 therefore shows that
    // the password passed to FetchPhoneList is the one used.
    EXPECT_FALSE(wrong->FetchPhoneList(HttpFixture::User, QStringLiteral("not-it"), server.HostAndPort()));
    EXPECT_TRUE(wrong->FetchFailed());
    EXPECT_TRUE(wrong->RunLog().constLast().contains(QStringLiteral("401"))) << qPrintable(wrong->RunLog().constLast());
}

TEST_F(TabwrightFetch, TheTestKindsAskTheTestServerAndParseThePreparedList) {
    HttpFixture server(HttpFixture::Auth::Basic);
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    server.SetRoutes({{"/digest/index.htm", "subscrib_data=" + kKey},
                      {"/digest/" + kKey, "the server's own list, not parsed"},
                      {"/e/list", "also not parsed"}});
    // The name pbx.invalid can never resolve, since .invalid is a reserved domain. A fetch that
    // succeeds with it must have gone to TestServer instead.
    TTabwrightSettings s;
    s.TestServer = server.HostAndPort();
    QFile prepared(Temp() + QStringLiteral("/IP_TablePelvoxv2.Txt"));
    ASSERT_TRUE(prepared.open(QIODevice::WriteOnly));
    prepared.write(kV2List.toUtf8());
    // Closing flushes the buffered text to disk, so the fetch below reads the complete file.
    prepared.close();
    auto v2 = Updater(pskTestPelvoxv2, QStringLiteral("pbx.invalid"), s);
    ASSERT_TRUE(v2->FetchPhoneList(HttpFixture::User, HttpFixture::Password, QStringLiteral("pbx.invalid")))
        << qPrintable(v2->RunLog().join(QLatin1Char('\n')));
    EXPECT_EQ(v2->PhoneRecords().size(), 2u);
    // The list is still requested from the server, although the two records come from the prepared
    // file and not from its reply.
    EXPECT_EQ(AuthorisedPaths(server).constLast(), QStringLiteral("/digest/") + kKey);

    // The E test list is missing: the run fails and names the file.
    server.SetRoutes({{"/digest/index.htm", "e/list"}, {"/e/list", "also not parsed"}});
    auto e = Updater(pskTestPelvoxE, QStringLiteral("pbx.invalid"), s);
    EXPECT_FALSE(e->FetchPhoneList(HttpFixture::User, HttpFixture::Password, QStringLiteral("pbx.invalid")));
    EXPECT_TRUE(e->RunLog().constLast().contains(QStringLiteral("IP_TablePelvoxE.Txt")));
    // The reply was "e/list" without a leading slash, yet the path asked is /e/list. It also shows
    // that the download took place before the missing file ended the run.
    EXPECT_EQ(AuthorisedPaths(server).constLast(), QStringLiteral("/e/list"));

    // Without a test server setting nothing is asked.
    const qsizetype before = server.Requests().size();
    auto none = Updater(pskTestPelvoxE, QStringLiteral("pbx.invalid"));
    EXPECT_FALSE(none->FetchPhoneList(HttpFixture::User, HttpFixture::Password, QStringLiteral("pbx.invalid")));
    EXPECT_TRUE(none->RunLog().constLast().contains(QStringLiteral("TestServer")));
    // The earlier runs have left requests in the server's record, so the count is compared with
    // the one taken just before instead of with zero.
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(TabwrightFetch, AReplyCannotSendTheAccountToAnotherServer) {
    HttpFixture server(HttpFixture::Auth::Digest);
    // The second server has another address, not just another port, and asks for no login, so a
    // request that strays there would be answered at once.
    HttpFixture elsewhere(HttpFixture::Auth::None, false, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    ASSERT_TRUE(elsewhere.Start()) << qPrintable(elsewhere.Error());
    const QString other = elsewhere.HostAndPort();
    // A valid list waits at /x. If a reply did lead there, the fetch could succeed and
    // EXPECT_FALSE below would notice.
    elsewhere.SetRoutes({{"/x", kEList}});
    for (const QString& reply :
         {QStringLiteral("@") + other + QStringLiteral("/x"), QStringLiteral("//") + other + QStringLiteral("/x"),
          QStringLiteral("http://") + other + QStringLiteral("/x"),
          QStringLiteral("\\\\") + other + QStringLiteral("/x")}) {
        SCOPED_TRACE(reply.toStdString());
        server.SetRoutes({{"/servlet/IPScanData", reply}});
        auto e = Updater(pskPelvoxE, server.HostAndPort());
        EXPECT_FALSE(e->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()));
        EXPECT_TRUE(e->FetchFailed());
        EXPECT_TRUE(e->RunLog().constLast().contains(QStringLiteral("refused"))) << qPrintable(e->RunLog().constLast());
    }
    // The key of a list is one path segment, whatever it holds.
    const QString key =
        (QStringLiteral("@") + other + QStringLiteral("/x?#")).leftJustified(21, QLatin1Char('z'), true);
    server.SetRoutes({{"/ipscan/", "subscrib_data=" + key}});
    auto v2 = Updater(pskPelvoxv2, server.HostAndPort());
    // No route exists for the encoded key, so the fetch has to fail; what matters is the path that
    // was asked, checked next.
    EXPECT_FALSE(v2->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()));
    // The key arrives percent-encoded (the hex digits in either case).
    EXPECT_EQ(AuthorisedPaths(server).constLast().compare(
                  QStringLiteral("/ipscan/") + QString::fromLatin1(QUrl::toPercentEncoding(key)), Qt::CaseInsensitive),
              0)
        << qPrintable(AuthorisedPaths(server).constLast());
    // This covers the four replies above as well as the key.
    EXPECT_TRUE(elsewhere.Requests().isEmpty());

    // A host argument that carries an account or a path is refused before anything is sent.
    for (const QString& host : {QStringLiteral("user@") + other, other + QStringLiteral("/path"), QString()}) {
        // The first two hosts both point at the second server, so a request sent in spite of the
        // refusal would show up in its record. The last one is the empty host.
        auto bad = Updater(pskPelvoxE, host);
        EXPECT_FALSE(bad->FetchPhoneList(HttpFixture::User, HttpFixture::Password, host));
        EXPECT_TRUE(bad->FetchFailed());
    }
    EXPECT_TRUE(elsewhere.Requests().isEmpty());
}

TEST_F(TabwrightFetch, HttpsVerifiesTheServer) {
    HttpFixture server(HttpFixture::Auth::Digest, true);
    HttpFixture stranger(HttpFixture::Auth::None, true);
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    ASSERT_TRUE(stranger.Start()) << qPrintable(stranger.Error());
    server.SetRoutes({{"/servlet/IPScanData", "/list"}, {"/list", kEList}});
    TTabwrightSettings s;
    s.Scheme = QStringLiteral("https");
    // The server's own certificate serves as the trusted one, which lets a certificate made for
    // the test pass verification.
    s.CAFile = server.CertFile();
    auto ok = Updater(pskPelvoxE, server.HostAndPort(), s);
    EXPECT_TRUE(ok->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()))
        << qPrintable(ok->RunLog().join(QLatin1Char('\n')));
    // Two addresses, the reply's and the list's, each asked twice: 2 x 2 = 4.
    EXPECT_EQ(AuthorisedPaths(server).size(), 4);

    // Trusting another certificate: the connection fails before any request reaches the server.
    const qsizetype before = server.Requests().size();
    // The stranger is started just to supply a different certificate; no updater here is pointed
    // at it.
    s.CAFile = stranger.CertFile();
    auto unknown = Updater(pskPelvoxE, server.HostAndPort(), s);
    EXPECT_FALSE(unknown->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()));
    EXPECT_TRUE(unknown->FetchFailed());
    EXPECT_EQ(server.Requests().size(), before);

    // Plain http to a TLS server fails as well.
    auto plain = Updater(pskPelvoxE, server.HostAndPort());
    EXPECT_FALSE(plain->FetchPhoneList(HttpFixture::User, HttpFixture::Password, server.HostAndPort()));
}

TEST(TabwrightAddress, KeepsSchemeHostAndPortForEveryPath) {
    QString error;
    const std::optional<THttpAddress> a = THttpAddress::Make(QStringLiteral("http"), QStringLiteral("pbx.example:8080"),
                                                             QStringLiteral("/ipscan/"), error);
    ASSERT_TRUE(a) << qPrintable(error);
    EXPECT_EQ(a->Text(), QStringLiteral("http://pbx.example:8080/ipscan/"));
    // The new path replaces /ipscan/ completely instead of being joined to it, and a query is
    // allowed.
    std::optional<THttpAddress> b = a->WithPath(QStringLiteral("/servlet/x?list=1&y=2"), error);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Text(), QStringLiteral("http://pbx.example:8080/servlet/x?list=1&y=2"));
    // In order: no leading slash, a user part, a second host, a full address, a blank, a
    // backslash, a fragment and a control character.
    for (const char* path : {"x", "@evil/", "//evil/", "http://evil/", "/a b", "/a\\b", "/a#b", "/\x01"}) {
        EXPECT_FALSE(a->WithPath(QString::fromLatin1(path), error)) << path;
    }
    // An IPv6 address needs its brackets, as its own colons could not be told from the one before
    // the port; "a:b:c" below is refused.
    EXPECT_TRUE(THttpAddress::Make(QStringLiteral("https"), QStringLiteral("[::1]:8443"), QStringLiteral("/"), error));
    for (const char* host : {"", "a@b", "a/b", "a?b", ":80", "a:b:c"}) {
        EXPECT_FALSE(THttpAddress::Make(QStringLiteral("http"), QString::fromLatin1(host), QStringLiteral("/"), error))
            << host;
    }
    EXPECT_FALSE(THttpAddress::Make(QStringLiteral("ftp"), QStringLiteral("pbx"), QStringLiteral("/"), error));
}

} // namespace
} // namespace kro::test
