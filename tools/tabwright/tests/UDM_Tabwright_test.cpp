/*
 * Tests the updater's classes inside the test process, from a line of text to rows in a table. The
 * parser tests turn single lines into phone records and addresses into the numbers of a row; the
 * options test covers arguments, password source and folders. The store tests then send whole
 * lists through ParsePhoneList and SavePhoneList into a real database and read RegIP_DATA back,
 * once per engine. They rest on two rules: flag 3 marks the updater's rows, and new rows take the
 * lowest free Mgmt_ID from 1000001 on.
 */
#include "tools/tabwright/UDM_Tabwright.h"
#include "tools/tabwright/tests/TabwrightTestSupport.h"

#include "common/CU_IniFile.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace kro::test {
namespace {

using TParser = std::optional<TPhoneRecord> (*)(const QString&);

// Builds an expected record. Whether Data is given sets the record's last member, so a format
// without data fields (nullopt, as for LG) differs from one whose data fields are merely empty.
TPhoneRecord Phone(QString No, QString Name, QString IP, QString Mac, std::optional<std::pair<QString, QString>> Data) {
    TPhoneRecord r{std::move(No), std::move(Name), std::move(IP), std::move(Mac), {}, {}, Data.has_value()};
    if (Data) {
        r.PhoneData1 = Data->first;
        r.PhoneData2 = Data->second;
    }
    return r;
}

// One line and the record it must give; an Expected of nullopt means that the parser must drop the
// line.
struct LineCase {
    const char* Name;
    TParser Parser;
    QString Line;
    std::optional<TPhoneRecord> Expected;
};

// All three parsers share one signature, so a single table drives them. Slash-separated fields
// count from f0: number, MAC, IP, then the data fields. In the first V2 line f5 is "model-x" and
// f8 is "fw 1.2", and both come out in upper case.
TEST(TabwrightParsers, TurnLinesIntoPhoneRecords) {
    const auto lg = &TDM_Tabwright::ParseLGLine;
    const auto v2 = &TDM_Tabwright::ParsePelvoxV2Line;
    const auto e = &TDM_Tabwright::ParsePelvoxELine;
    // In the V2 cases a line is dropped for its addresses only when MAC and IP are both unusable;
    // one usable address keeps it, and the text NULL counts as an IP. Inside quotes a slash
    // doesn't split and a doubled quote stands for one, so "desk/2f ""east""" is a single field.
    // V2 needs ten fields; E needs six and leaves the second data value empty when f6 is absent.
    const std::vector<LineCase> cases{
        {"LG: the four tags, upper-cased", lg,
         QStringLiteral("<telno>2001</telno><name>Kim Min</name><phone_ipaddress>10.1.2.3</phone_ipaddress>"
                        "<phone_macaddress>00:1a:2b:3c:4d:5e</phone_macaddress>"),
         Phone("2001", "KIM MIN", "10.1.2.3", "00:1A:2B:3C:4D:5E", std::nullopt)},
        {"LG: a tag without its closing tag is empty", lg,
         QStringLiteral("<TELNO>2002</TELNO><NAME>Lee<PHONE_IPADDRESS>10.1.2.4</PHONE_IPADDRESS>"),
         Phone("2002", "", "10.1.2.4", "", std::nullopt)},
        {"LG: no TELNO", lg, QStringLiteral("<NAME>Park</NAME><PHONE_IPADDRESS>10.1.2.5</PHONE_IPADDRESS>"),
         std::nullopt},
        {"LG: a zero MAC", lg,
         QStringLiteral("<TELNO>2003</TELNO><PHONE_MACADDRESS>00:00:00:00:00:00</PHONE_MACADDRESS>"), std::nullopt},
        {"V2: ten fields, data from f5 and f8", v2,
         QStringLiteral("3001/00:11:22:aa:bb:cc/10.0.0.5/a/b/model-x/c/d/fw 1.2/e"),
         Phone("3001", "", "10.0.0.5", "00:11:22:AA:BB:CC",
               std::pair{QStringLiteral("MODEL-X"), QStringLiteral("FW 1.2")})},
        {"V2: nine fields are too few", v2, QStringLiteral("3002/00:11:22:33:44:55/10.0.0.6/a/b/c/d/e/f"),
         std::nullopt},
        {"V2: an all-ones MAC with a valid IP is taken", v2,
         QStringLiteral("3003/FF:FF:FF:FF:FF:FF/10.0.0.7/a/b/m/c/d/f/e"),
         Phone("3003", "", "10.0.0.7", "FF:FF:FF:FF:FF:FF", std::pair{QStringLiteral("M"), QStringLiteral("F")})},
        {"V2: 0.0.0.0 with a valid MAC is taken", v2, QStringLiteral("3004/00:11:22:33:44:55/0.0.0.0/a/b/m/c/d/f/e"),
         Phone("3004", "", "0.0.0.0", "00:11:22:33:44:55", std::pair{QStringLiteral("M"), QStringLiteral("F")})},
        {"V2: both invalid are dropped", v2, QStringLiteral("3005/FF:FF:FF:FF:FF:FF/0.0.0.0/a/b/m/c/d/f/e"),
         std::nullopt},
        {"V2: an empty MAC and an empty IP are dropped", v2, QStringLiteral("3006///a/b/m/c/d/f/e"), std::nullopt},
        {"V2: a zero MAC and an empty IP are dropped", v2, QStringLiteral("3007/00:00:00:00:00:00//a/b/m/c/d/f/e"),
         std::nullopt},
        {"V2: the text NULL as IP is kept", v2, QStringLiteral("3008/00:11:22:33:44:56/null/a/b/m/c/d/f/e"),
         Phone("3008", "", "NULL", "00:11:22:33:44:56", std::pair{QStringLiteral("M"), QStringLiteral("F")})},
        {"V2: a quoted field runs to its closing quote", v2,
         QStringLiteral("3009/00:11:22:33:44:57/10.0.0.9/a/b/\"desk/2f \"\"east\"\"\"/c/d/f/e"),
         Phone("3009", "", "10.0.0.9", "00:11:22:33:44:57",
               std::pair{QStringLiteral("DESK/2F \"EAST\""), QStringLiteral("F")})},
        {"E: six fields, data from f5 and an absent f6", e, QStringLiteral("4001/00:11:22:33:44:58/10.0.1.1/a/b/m"),
         Phone("4001", "", "10.0.1.1", "00:11:22:33:44:58", std::pair{QStringLiteral("M"), QString()})},
        {"E: seven fields, data from f5 and f6", e, QStringLiteral("4002/00:11:22:33:44:59/2001:db8::7/a/b/m/n"),
         Phone("4002", "", "2001:DB8::7", "00:11:22:33:44:59", std::pair{QStringLiteral("M"), QStringLiteral("N")})},
        {"E: five fields are too few", e, QStringLiteral("4003/00:11:22:33:44:60/10.0.1.2/a/b"), std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<TPhoneRecord> r = c.Parser(c.Line);
        // Must be an ASSERT: the lines below read Expected, which is empty when a line that should
        // be dropped gives a record.
        ASSERT_EQ(r.has_value(), c.Expected.has_value());
        if (r) {
            // The text is compared first because a difference in it is easy to read in the failure
            // message; the whole record follows.
            EXPECT_EQ(r->Text(), c.Expected->Text());
            EXPECT_EQ(*r, *c.Expected);
        }
    }
}

TEST(TabwrightParsers, ComputeTheAddressNumbersOfARow) {
    struct Case {
        QString IP;
        std::optional<TIPNumbers> Expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("10.0.0.5"), TIPNumbers{167772165, 0}},
        {QStringLiteral("255.255.255.255"), TIPNumbers{4294967295LL, 0}},
        {QStringLiteral("NULL"), TIPNumbers{0, 0}},
        {QStringLiteral("10.0.0"), TIPNumbers{0, 0}},
        {QStringLiteral("10.0.0.256"), TIPNumbers{0, 0}},
        {QStringLiteral("10.0.-1.5"), TIPNumbers{0, 0}},
        {QString(), TIPNumbers{0, 0}},
        // The first and last eight bytes in network order, read little-endian.
        {QStringLiteral("2001:DB8::7"), TIPNumbers{static_cast<std::int64_t>(0x00000000B80D0120ULL),
                                                   static_cast<std::int64_t>(0x0700000000000000ULL)}},
        {QStringLiteral("FE80::FFFF:1:2:3:4"), TIPNumbers{static_cast<std::int64_t>(0xFFFF0000000080FEULL),
                                                          static_cast<std::int64_t>(0x0400030002000100ULL)}},
        {QStringLiteral("2001:ZZ::1"), std::nullopt},
        {QStringLiteral("1:2:3"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.IP.toStdString());
        EXPECT_EQ(TDM_Tabwright::IPNumbers(c.IP), c.Expected);
    }
    // The separators don't matter: dashes, dots and colons around the same twelve hex digits give
    // the same 48-bit number. Text that isn't hexadecimal, and an empty text, give 0.
    EXPECT_EQ(TDM_Tabwright::MacNumber(QStringLiteral("00-11-22-AA-BB-CC")), 0x001122AABBCCLL);
    EXPECT_EQ(TDM_Tabwright::MacNumber(QStringLiteral("0011.22AA.BBCC")), 0x001122AABBCCLL);
    EXPECT_EQ(TDM_Tabwright::MacNumber(QStringLiteral("FF:FF:FF:FF:FF:FF")), 0xFFFFFFFFFFFFLL);
    EXPECT_EQ(TDM_Tabwright::MacNumber(QStringLiteral("ZZ:11")), 0);
    EXPECT_EQ(TDM_Tabwright::MacNumber(QString()), 0);
}

TEST(TabwrightOptions, ReadArgumentsAsTheServerPassesThem) {
    QString error;
    // Counts how often the password is asked for, which shows whether standard input was touched
    // at all.
    int reads = 0;
    auto input = [&reads]() -> std::optional<QString> {
        ++reads;
        return QStringLiteral("s3cret");
    };
    // An empty user stays the user: the password never moves into its place.
    std::optional<TAppOptions> o = TAppOptions::FromArguments({"2", "pbx:8080", "", "-"}, input, error);
    ASSERT_TRUE(o) << qPrintable(error);
    EXPECT_EQ(o->Kind(), pskPelvoxv2);
    EXPECT_EQ(o->Host(), QStringLiteral("pbx:8080"));
    EXPECT_EQ(o->User(), QString());
    EXPECT_EQ(o->Password(), QStringLiteral("s3cret"));
    EXPECT_FALSE(o->NeedsStoredPassword());

    // A password argument is refused, and standard input is not even read.
    reads = 0;
    // Four arguments whose last isn't "-" are refused. The message must not repeat the password,
    // as it ends up in logs and on the terminal.
    EXPECT_FALSE(TAppOptions::FromArguments({"2", "pbx", "admin", "s3cret"}, input, error));
    EXPECT_TRUE(error.contains(QStringLiteral("refused")));
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret")));
    EXPECT_EQ(reads, 0);

    // Without "-" the stored password is used.
    o = TAppOptions::FromArguments({"3", "pbx", "admin"}, input, error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->NeedsStoredPassword());
    EXPECT_EQ(reads, 0);

    // A kind needs its host: without it the run would go on as kind 0, which fetches nothing.
    struct Case {
        // A negative Kind marks a case that must be refused with Reason in the message.
        QStringList Args;
        int Kind;       // the kind taken; -1: refused
        QString Reason; // a part of the refusal
    };
    // Here the kind is judged before the host: "x" alone is reported as no system kind, while "2"
    // alone lacks its host. The kinds run from 0 to 6, so 7 is the first number past the end.
    const std::vector<Case> cases{
        {{"2", "pbx"}, pskPelvoxv2, {}},
        {{"0", "pbx"}, pskNone, {}},
        {{"5", "pbx", "admin"}, pskTestPelvoxE, {}},
        {{"6", "pbx", "admin", "-"}, pskDazavo2, {}},
        {{"2"}, -1, QStringLiteral("the kind and the host of the phone-list server are needed")},
        {{"0"}, -1, QStringLiteral("the kind and the host")},
        {{"5"}, -1, QStringLiteral("the kind and the host")},
        {{}, -1, QStringLiteral("the kind and the host")},
        {{"x"}, -1, QStringLiteral("\"x\" is no system kind")},
        {{"x", "pbx"}, -1, QStringLiteral("\"x\" is no system kind")},
        {{"7", "pbx"}, -1, QStringLiteral("\"7\" is no system kind (0 to 6)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        // Cleared for each case, so a message left by an earlier one can't satisfy the check.
        error.clear();
        o = TAppOptions::FromArguments(c.Args, input, error);
        if (c.Kind < 0) {
            EXPECT_FALSE(o);
            EXPECT_TRUE(error.contains(c.Reason)) << qPrintable(error);
        } else {
            ASSERT_TRUE(o) << qPrintable(error);
            EXPECT_EQ(o->Kind(), c.Kind);
            EXPECT_EQ(o->Host(), QStringLiteral("pbx"));
        }
    }

    // The test kinds take the site's test account.
    o = TAppOptions::FromArguments({"4", "pbx", "admin", "-"}, input, error);
    ASSERT_TRUE(o);
    o->SetTestAccount(QStringLiteral("qadu"), QStringLiteral("qadu"));
    EXPECT_EQ(o->User(), QStringLiteral("qadu"));
    EXPECT_EQ(o->Password(), QStringLiteral("qadu"));

    TempHome home;
    // This block exists but has no temporary folder yet, so it must be refused for another reason
    // than the unknown block name further down.
    const TestConfigBlock empty{home.Path(), false};
    EXPECT_FALSE(o->ReadConfigBlock(empty.Name(), home.Path(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("temporary folder")));
    EXPECT_FALSE(o->ReadConfigBlock(QStringLiteral("TabwrightTest_NoSuchBlock"), home.Path(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("is the server of %1 running?").arg(home.Path()))) << qPrintable(error);

    // The folders are the home's own, as its KRO_SVC.INI names them, not the block's code-page fields (which hold
    // "h? b" for this home); relative ones lie below the home.
    const QString umlaut = home.FilePath(QStringLiteral("hü b"));
    ASSERT_TRUE(QDir().mkpath(umlaut));
    // The constructor writes only TempDir to this home's KRO_SVC.INI. With no DB entry, the
    // database folder must fall back to Data below the home.
    const TestConfigBlock published{umlaut};
    ASSERT_TRUE(o->ReadConfigBlock(published.Name(), umlaut, error)) << qPrintable(error);
    EXPECT_EQ(o->TempDir(), published.TempDir());
    EXPECT_EQ(o->DBFolder(), umlaut + QStringLiteral("/Data"));
    TIniFile ini(QDir(umlaut).filePath(QStringLiteral("KRO_SVC.INI")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Init"), QStringLiteral("DB"), QStringLiteral("Store")));
    // Without TempDir the temporary folder falls back to TempData below the database folder, so it
    // follows DB to Store as well.
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("Init"), QStringLiteral("TempDir")));
    // The block is still the one published before the two changes, so the new folders can only
    // come from reading the file again.
    ASSERT_TRUE(o->ReadConfigBlock(published.Name(), umlaut, error)) << qPrintable(error);
    EXPECT_EQ(o->DBFolder(), umlaut + QStringLiteral("/Store"));
    EXPECT_EQ(o->TempDir(), umlaut + QStringLiteral("/Store/TempData"));
}

// ---- replacing the rows -----------------------------------------------------------------------------------

class TabwrightStore : public ::testing::TestWithParam<std::string> {
protected:
    // The parameter names the engine. The table is created from the same schema layout for either
    // one, with the statements that engine needs.
    void SetUp() override {
        FDb = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(FDb->Ok()) << qPrintable(FDb->Error());
        for (const QString& s : KroSchema::CreateStatements(*KroSchema::LayoutOf(QStringLiteral("RegIP_DATA")),
                                                            QStringLiteral("RegIP_DATA"), FDb->Db().Engine())) {
            TKroQuery q(FDb->Db());
            ASSERT_TRUE(q.Exec(s)) << qPrintable(q.LastError());
        }
        // A host the operator registered holds a number the updater would otherwise take.
        Sql(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, UpadteFlag, Descript) "
                           "VALUES (1000002, 99, 99, 1, 'operator')"));
    }

    // Runs a statement that prepares a test. A failure is recorded with its text, but the test
    // goes on.
    bool Sql(const QString& Text) {
        TKroQuery q(FDb->Db());
        const bool ok = q.Exec(Text);
        EXPECT_TRUE(ok) << qPrintable(Text) << ": " << qPrintable(q.LastError());
        return ok;
    }

    // Stores the V2 lines as one run does; the result and the run log.
    TTabwrightResult Store(const QStringList& Lines, QStringList* RunLog = nullptr) {
        // Kind 2 selects the V2 parser, and the password comes from the input function of
        // OptionsOf. Handing over the test's database lets the test look at the rows through the
        // same connection afterwards.
        TTabwrightParts parts;
        parts.Options = OptionsOf({"2", "pbx", "admin", "-"}, FBlock, QStringLiteral("pw"));
        parts.Database = &FDb->Db();
        TDM_Tabwright dm(parts);
        // Must succeed even for a list without a phone; that case is reported by SavePhoneList as
        // trNoPhones.
        EXPECT_TRUE(dm.ParsePhoneList((Lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()));
        const TTabwrightResult r = dm.SavePhoneList();
        if (RunLog != nullptr) {
            *RunLog = dm.RunLog();
        }
        return r;
    }

    // Mgmt_ID -> "PhoneNo IP_Addr" of the rows with UpadteFlag 3.
    std::map<qint64, QString> PhoneRows() {
        // Keyed by Mgmt_ID, so a comparison also checks which numbers were given out. The
        // operator's row has flag 1 and doesn't appear.
        std::map<qint64, QString> rows;
        TKroQuery q(FDb->Db());
        EXPECT_TRUE(q.Exec(QStringLiteral("SELECT Mgmt_ID, PhoneNo, IP_Addr FROM RegIP_DATA WHERE UpadteFlag=3")));
        while (q.Next()) {
            rows[q.Value(0).toLongLong()] = q.Value(1).toString() + QLatin1Char(' ') + q.Value(2).toString();
        }
        return rows;
    }

    // Builds a ten-field V2 line from a phone number. For 666 the IP ends in 666 % 250 = 166, the
    // MAC in 66, and the data fields are m666 and f666. Numbers with the same last two digits
    // share a MAC, so phones meant to be distinct need different endings.
    static QString Line(int No, const QString& IP = QString()) {
        const QString ip = IP.isEmpty() ? QStringLiteral("10.0.0.%1").arg(No % 250) : IP;
        return QStringLiteral("%1/00:00:00:00:10:%2/%3/a/b/m%1/c/d/f%1/e")
            .arg(No)
            .arg(No % 100, 2, 10, QLatin1Char('0'))
            .arg(ip);
    }

    TempHome FHome;
    TestConfigBlock FBlock{FHome.Path()};
    std::unique_ptr<TestDatabase> FDb;
};

TEST_P(TabwrightStore, WritesEveryColumnOfAPhoneRow) {
    QDir().mkpath(FHome.FilePath(QStringLiteral("Temp")));
    ASSERT_EQ(Store({QStringLiteral("5001/00:11:22:aa:bb:cc/2001:db8::7/a/b/desk/c/d/fw2/e")}), trStored);
    TKroQuery q(FDb->Db());
    // Selecting every column avoids naming "limit" in the statement, a reserved word in both
    // engines that would need quoting.
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM RegIP_DATA WHERE UpadteFlag=3")));
    ASSERT_TRUE(q.Next());
    // The address numbers are those of the parser tests for the same address. PhoneData joins f5
    // and f8 with a slash, so "desk" and "fw2" become DESK/FW2. Number 1000001 is free, as the
    // operator's host holds 1000002.
    const std::vector<std::pair<const char*, QVariant>> expected{
        {"Mgmt_ID", 1000001},
        {"Device_ID", 0},
        {"IP_No", static_cast<qint64>(0x00000000B80D0120LL)},
        {"IP_No_V6", static_cast<qint64>(0x0700000000000000LL)},
        {"Mac_No", static_cast<qint64>(0x001122AABBCCLL)},
        {"IsDHCP", 0},
        {"limit", 0},
        {"Registerd", 1},
        {"DEVICETYPE", 2},
        {"VLAN", -1},
        {"RX_Unit", 0},
        {"RX_Port", -1},
        {"Flow_Ctrl", -1},
        {"UpTime", 0},
        {"DnTime", 0},
        {"On_line", 0},
        {"IP_Addr", QStringLiteral("2001:DB8::7")},
        {"Mac_Addr", QStringLiteral("00:11:22:AA:BB:CC")},
        {"RegTime", 0},
        {"UserCode", 0},
        {"UserName", QString()},
        {"WORKGROUP", QStringLiteral("IPT")},
        {"HOSTNAME", QString()},
        {"Changed", 0},
        {"Descript", QStringLiteral("Pelvoxv2")},
        {"PhoneNo", QStringLiteral("5001")},
        {"UpadteFlag", 3},
        {"PhoneData", QStringLiteral("DESK/FW2")}};
    for (const auto& [column, value] : expected) {
        SCOPED_TRACE(column);
        // Compared as text, since the engines may return a column in different types. A NULL and
        // an empty text therefore count as equal.
        EXPECT_EQ(q.Value(QLatin1String(column)).toString(), value.toString());
    }
    // Any blank value passes, be it NULL, empty or padded with spaces.
    EXPECT_TRUE(q.Value(QStringLiteral("MacCompany")).toString().trimmed().isEmpty());
}

TEST_P(TabwrightStore, ReplacesThePreviousListOnlyWithANonEmptyOne) {
    ASSERT_EQ(Store({Line(1), Line(2), Line(3)}), trStored);
    // Number 1000002 belongs to the operator's host: the third phone goes on to 1000004.
    EXPECT_EQ(PhoneRows(),
              (std::map<qint64, QString>{{1000001, "1 10.0.0.1"}, {1000003, "2 10.0.0.2"}, {1000004, "3 10.0.0.3"}}));
    // A list without a phone changes nothing.
    QStringList log;
    // The line has no fields to split, so the list parses to zero phones, and the three rows from
    // before must survive.
    EXPECT_EQ(Store({QStringLiteral("no phone here")}, &log), trNoPhones);
    EXPECT_EQ(PhoneRows().size(), 3u);
    // A shorter list leaves only its own rows; the operator's host stays.
    ASSERT_EQ(Store({Line(7)}), trStored);
    // The old rows are gone before numbers are handed out, so the single phone gets 1000001 again
    // and not 1000005.
    EXPECT_EQ(PhoneRows(), (std::map<qint64, QString>{{1000001, "7 10.0.0.7"}}));
    TKroQuery q(FDb->Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA WHERE Mgmt_ID=1000002 AND UpadteFlag=1")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 1);
}

TEST_P(TabwrightStore, LeavesOutARowTheDatabaseRefusesAndStoresTheRest) {
    // Both triggers refuse phone 666 but differ in effect. In SQLite, ABORT undoes only the
    // failing statement. In PostgreSQL an error blocks the rest of the transaction until a
    // rollback to a savepoint, so storing the later phones shows that the rows are kept apart.
    // PostgreSQL folds unquoted names to lower case, hence phoneno and regip_data.
    if (GetParam() == "sqlite") {
        Sql(QStringLiteral("CREATE TRIGGER refuse_phone BEFORE INSERT ON RegIP_DATA WHEN NEW.PhoneNo='666' "
                           "BEGIN SELECT RAISE(ABORT, 'phone 666 refused'); END"));
    } else {
        Sql(QStringLiteral("CREATE FUNCTION refuse_phone() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF NEW.phoneno = '666' THEN RAISE EXCEPTION 'phone 666 refused'; END IF; RETURN NEW; "
                           "END $$"));
        Sql(QStringLiteral("CREATE TRIGGER refuse_phone BEFORE INSERT ON regip_data FOR EACH ROW "
                           "EXECUTE FUNCTION refuse_phone()"));
    }
    // Gives the next run a previous list to replace; neither phone may be left afterwards.
    ASSERT_EQ(Store({Line(1), Line(2)}), trStored);
    QStringList log;
    // The refused phone, an address that is no IPv6 address, a phone number too long for its column and a
    // duplicate of the unique MAC and address all leave only their own row out; each keeps no number.
    EXPECT_EQ(Store({Line(5), Line(666), Line(6, QStringLiteral("2001:ZZ::1")), Line(8),
                     QStringLiteral("123456789012345678901/00:00:00:00:10:09/10.0.0.9/a/b/m/c/d/f/e"), Line(8)},
                    &log),
              trRowsSkipped);
    // Phone 5 takes 1000001. Phones 666 and 6 fail without using up a number, so phone 8 gets the
    // next free one, 1000003, after the operator's 1000002.
    EXPECT_EQ(PhoneRows(), (std::map<qint64, QString>{{1000001, "5 10.0.0.5"}, {1000003, "8 10.0.0.8"}}));
    // A row left out is logged as its record text; the empty place between the first two commas is
    // the name, which V2 lines don't carry.
    EXPECT_TRUE(log.contains(Line(666).section(QLatin1Char('/'), 0, 0) +
                             QStringLiteral(",,10.0.0.166,00:00:00:00:10:66,M666,F666")))
        << qPrintable(log.join(QLatin1Char('\n')));
    // Four of the six lines are left out, and each is logged once. The stored phones 5 and 8 must
    // not be logged with their MAC, apart from the second line of 8.
    EXPECT_EQ(log.filter(QStringLiteral("00:00:00:00:10:")).size(), 4) << qPrintable(log.join(QLatin1Char('\n')));
}

TEST_P(TabwrightStore, AFailedCommitKeepsThePreviousRows) {
    ASSERT_EQ(Store({Line(1), Line(2), Line(3)}), trStored);
    // A deferred reference to the previous list's last row: checked only when the transaction commits.
    if (GetParam() == "sqlite") {
        // SQLite checks foreign keys only when this is switched on, and the setting belongs to the
        // connection. It works here because Store uses this same connection.
        TKroQuery on(FDb->Db());
        ASSERT_TRUE(on.Exec(QStringLiteral("PRAGMA foreign_keys=ON")));
    }
    Sql(QStringLiteral("CREATE TABLE PhoneRef (Ref INTEGER REFERENCES RegIP_DATA (Mgmt_ID) DEFERRABLE INITIALLY "
                       "DEFERRED)"));
    // 1000004 is the number of the third phone. The next list has one phone and refills only
    // 1000001, so the reference dangles at commit. A list of three phones would give out 1000004
    // again and the commit would succeed.
    Sql(QStringLiteral("INSERT INTO PhoneRef (Ref) VALUES (1000004)"));
    QStringList log;
    EXPECT_EQ(Store({Line(9)}, &log), trDatabase);
    EXPECT_TRUE(log.filter(QStringLiteral("commit")).size() == 1) << qPrintable(log.join(QLatin1Char('\n')));
    // The delete and the insert had both gone through before the commit failed, so these rows are
    // back only if the whole transaction was undone.
    EXPECT_EQ(PhoneRows(),
              (std::map<qint64, QString>{{1000001, "1 10.0.0.1"}, {1000003, "2 10.0.0.2"}, {1000004, "3 10.0.0.3"}}));
}

// Each TEST_P above runs once for every engine name that DatabaseEngines() returns; GetParam
// passes that name to TestDatabase and to the branches on "sqlite".
INSTANTIATE_TEST_SUITE_P(Engines, TabwrightStore, ::testing::ValuesIn(DatabaseEngines()), EngineName);

} // namespace
} // namespace kro::test
