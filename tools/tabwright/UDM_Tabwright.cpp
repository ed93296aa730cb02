/*
 * Downloads a telephony server's list of IP phones and puts it in RegIP_DATA in place of the phone
 * rows of the previous run. RunTabwright prepares options, settings, database and password and
 * hands them to one TDM_Tabwright, whose UpdatePhoneList runs FetchPhoneList, which ends in
 * ParsePhoneList, and then SavePhoneList. The steps share FRecords, filled by parsing and read by
 * saving, and FRunLog, which the destructor writes out if that has not been done. The line parser
 * is chosen once, in the constructor, and only when there is a database. Fail marks a broken
 * fetch, which keeps it apart from a list without phones.
 */
#include "tools/tabwright/UDM_Tabwright.h"

#include "common/CU_AppHome.h"
#include "common/CU_Cp949.h"
#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/CU_ServerBlock.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QTextStream>
#include <QUrl>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kro {

namespace {

// Used for the layout lookup in ColumnSize only; the SQL texts below spell the table name
// themselves.
const QString kTable = QStringLiteral("RegIP_DATA");

// Reply bytes as text: UTF-8 when they are valid UTF-8, else code page 949 (the servers' other encoding).
QString ReplyText(const QByteArray& Bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error too, instead of leaving
    // it pending for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when its result is converted to a QString, so hasError() is
    // meaningful only after this assignment.
    const QString text = utf8.decode(Bytes);
    if (!utf8.hasError()) {
        return text;
    }
    return Cp949ToString(Bytes);
}

// The lines of a text as a line list reads them: split at LF, a CR before it dropped.
QStringList TextLines(const QString& Text) {
    // "a\r\nb\r\n" splits into "a\r", "b\r" and "", and ends as "a", "b". Only the one empty piece
    // after the last LF is removed; blank lines in between stay, and the line parsers drop them.
    QStringList lines = Text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return lines;
}

// The value of an LG tag: the text between "<TAG>" and "</TAG>"; empty when either is missing.
QString TagValue(const QString& Line, const QString& Tag) {
    // The comparison is case-sensitive: Tag must be upper case because ParseLGLine passes an
    // upper-cased line.
    const QString open = QLatin1Char('<') + Tag + QLatin1Char('>');
    const qsizetype start = Line.indexOf(open);
    if (start < 0) {
        return QString();
    }
    const qsizetype from = start + open.size();
    // The search starts behind the opening tag, so a closing tag that stands before it is not
    // taken for the end.
    const qsizetype end = Line.indexOf(QStringLiteral("</") + Tag, from);
    return end < 0 ? QString() : Line.mid(from, end - from);
}

// Reads exactly eight bytes, the first one as the lowest: 20 01 0D B8 00 00 00 00 gives
// 0xB80D0120. With the top bit of the eighth byte set the result is negative, which keeps all 64
// bits in a signed column value.
std::int64_t LittleEndian64(const unsigned char* Bytes) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | Bytes[i];
    }
    return static_cast<std::int64_t>(v);
}

// Expects upper-case text with colons; ParsePelvox upper-cases the line before it asks.
bool InvalidMac(const QString& Mac) {
    return Mac.isEmpty() || Mac == QLatin1String("FF:FF:FF:FF:FF:FF") || Mac == QLatin1String("00:00:00:00:00:00");
}

bool InvalidIP(const QString& IP) {
    return IP.isEmpty() || IP == QLatin1String("0.0.0.0");
}

// Common part of the two Pelvox formats, which differ in the least number of fields and in the
// position of the second phone data field. Upper-casing the whole line also changes the phone
// number and data texts that get stored.
std::optional<TPhoneRecord> ParsePelvox(const QString& Line, int MinFields, int Data2Field) {
    const QStringList f = TDM_Tabwright::SplitPelvoxFields(Line.toUpper());
    // Guards the indexing below, which reaches f[5]: MinFields must never be less than 6.
    if (f.size() < MinFields) {
        return std::nullopt;
    }
    if (InvalidMac(f[1]) && InvalidIP(f[2])) {
        return std::nullopt;
    }
    TPhoneRecord r;
    r.PhoneNo = f[0];
    r.IPAddr = f[2];
    r.MACAddr = f[1];
    r.PhoneData1 = f[5];
    r.PhoneData2 = f.value(Data2Field); // an E line of six fields has none
    r.HasPhoneData = true;
    return r;
}

// The declared size of a text column of RegIP_DATA; 0 for none.
int ColumnSize(const char* Column) {
    // An unknown table or column also gives 0, which TooLong takes as "no limit", so a gap in the
    // schema lets the text through to the database.
    const TTableDef* def = KroSchema::LayoutOf(kTable);
    const TColumnDef* c = def != nullptr ? def->Column(QLatin1String(Column)) : nullptr;
    return c != nullptr ? c->Size : 0;
}

// The first text of a record that its column cannot hold; empty when all fit.
QString TooLong(const TPhoneRecord& R, const QString& PhoneData) {
    // PhoneData comes in separately because the column holds the two data fields joined, and it is
    // the joined length that has to fit. With several texts too long, the first in this order is
    // the one named.
    const std::array<std::pair<const char*, const QString*>, 5> fields{{{"PhoneNo", &R.PhoneNo},
                                                                        {"UserName", &R.UserName},
                                                                        {"IP_Addr", &R.IPAddr},
                                                                        {"Mac_Addr", &R.MACAddr},
                                                                        {"PhoneData", &PhoneData}}};
    for (const auto& [column, text] : fields) {
        const int size = ColumnSize(column);
        if (size > 0 && text->size() > size) {
            return QString::fromLatin1(column);
        }
    }
    return QString();
}

} // namespace

QString TPhoneRecord::Text() const {
    QStringList f{PhoneNo, UserName, IPAddr, MACAddr};
    if (HasPhoneData) {
        f << PhoneData1 << PhoneData2;
    }
    return f.join(QLatin1Char(','));
}

TDM_Tabwright::TDM_Tabwright(TTabwrightParts Parts) : FParts(std::move(Parts)) {
    // This first line is in the log of every run; RunTabwright relies on it when it looks for more
    // than one line to find a message.
    FRunLog << QStringLiteral(" TempDir : ") + FParts.Options.TempDir();
    // Without a database FParser stays null, and so it does for a kind not listed below.
    // ParsePhoneList turns that into a failure after it has saved the reply.
    if (FParts.Database == nullptr) {
        return;
    }
    switch (FParts.Options.Kind()) {
    case pskLG:
        FParser = &ParseLGLine;
        break;
    case pskPelvoxv2:
    case pskTestPelvoxv2:
        FParser = &ParsePelvoxV2Line;
        break;
    case pskPelvoxE:
    case pskTestPelvoxE:
        FParser = &ParsePelvoxELine;
        break;
    default:
        break;
    }
}

TDM_Tabwright::~TDM_Tabwright() {
    if (!FRunLogSaved) {
        SaveRunLog();
    }
}

QString TDM_Tabwright::TempFile(const char* Name) const {
    return QDir(FParts.Options.TempDir()).filePath(QLatin1String(Name));
}

bool TDM_Tabwright::SaveRunLog() {
    // Set before the attempt, so the destructor does not try a failed save again. It also means
    // that lines logged after an explicit call are not written by the destructor.
    FRunLogSaved = true;
    // QSaveFile writes beside the target and replaces it in commit(), so the log of the previous
    // run stays whole if writing breaks off.
    QSaveFile f(TempFile(kRunLogFile));
    if (!f.open(QIODevice::WriteOnly)) {
        WriteExceptionLog(LogError, QStringLiteral("DM_Tabwright.SaveRunLog"), f.errorString());
        return false;
    }
    f.write((FRunLog.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    return f.commit();
}

// Returns false so that a caller can log, mark the run as failed and leave in one statement.
// UpdatePhoneList reads the mark to choose the exit code.
bool TDM_Tabwright::Fail(const QString& Message) {
    FFetchFailed = true;
    Log(Message);
    return false;
}

TTabwrightResult TDM_Tabwright::UpdatePhoneList() {
    if (!FetchPhoneList(FParts.Options.User(), FParts.Options.Password(), FParts.Options.Host())) {
        // A false result has two meanings, told apart by FFetchFailed: a step broke, or the list
        // simply had no phone. A broken step counts as trDatabase when there is no database, since
        // then even a good reply cannot be parsed.
        return FFetchFailed ? (FParts.Database == nullptr ? trDatabase : trFetch) : trNoPhones;
    }
    return SavePhoneList();
}

std::optional<THttpAddress> TDM_Tabwright::FirstAddress(const QString& Host, QString& Error) const {
    const QString& scheme = FParts.Settings.Scheme;
    switch (FParts.Options.Kind()) {
    case pskPelvoxv2:
        return THttpAddress::Make(scheme, Host, QStringLiteral("/ipscan/"), Error);
    case pskPelvoxE:
        return THttpAddress::Make(scheme, Host, QStringLiteral("/servlet/IPScanData"), Error);
    case pskTestPelvoxv2:
    case pskTestPelvoxE: {
        // The test kinds ignore Host and go to the configured test server.
        QString server = FParts.Settings.TestServer;
        if (server.isEmpty()) {
            Error = QStringLiteral("no test server: set [Tabwright] TestServer in KRO_SVC.INI");
            return std::nullopt;
        }
        // The default port is added only when the text does not already end in a colon and digits:
        // "host:8080" stays as it is, "host" gets kTestServerPort.
        if (!server.contains(QRegularExpression(QStringLiteral(":\\d+$")))) {
            server += QLatin1Char(':') + QString::number(TAppOptions::kTestServerPort);
        }
        return THttpAddress::Make(scheme, server, QStringLiteral("/digest/index.htm"), Error);
    }
    default:
        Error = QStringLiteral("kind %1 (%2) has no list address")
                    .arg(FParts.Options.Kind())
                    .arg(PhoneSystemKindName(FParts.Options.Kind()));
        return std::nullopt;
    }
}

std::optional<QByteArray> TDM_Tabwright::Request(THttpSession& Session, const THttpAddress& Address, QString& Error) {
    // Both GETs run on the same session, and a failure of the first ends the request with its
    // error.
    if (!Session.Get(Address, Error)) {
        return std::nullopt;
    }
    return Session.Get(Address, Error);
}

bool TDM_Tabwright::FetchPhoneList(const QString& User, const QString& Password, const QString& Host) {
    // Emptied first, so a fetch that fails early cannot leave records of an earlier call for
    // SavePhoneList to store.
    FRecords.clear();
    QString error;
    const std::optional<THttpAddress> first = FirstAddress(Host, error);
    if (!first) {
        return Fail(error);
    }
    THttpSettings http;
    http.CAFile = FParts.Settings.CAFile;
    http.ConnectTimeoutMs = FParts.Settings.ConnectTimeoutSec * 1000;
    http.TimeoutMs = FParts.Settings.TimeoutSec * 1000;
    THttpSession session(http);
    session.SetAccount(User, Password);
    std::optional<QByteArray> reply = Request(session, *first, error);
    if (!reply) {
        return Fail(error);
    }
    const int kind = FParts.Options.Kind();
    // Set when the first reply points to another address. Left empty, the first reply itself is
    // treated as the list.
    std::optional<THttpAddress> second;
    if (kind == pskPelvoxv2 || kind == pskTestPelvoxv2) {
        static const QByteArray marker("subscrib_data=");
        const qsizetype at = reply->indexOf(marker);
        // The 21 bytes after the marker are the key; mid() gives fewer when the reply ends sooner.
        // A "/" in the key becomes "%2F", so "ab/c" leads to "/ipscan/ab%2Fc" for pskPelvoxv2.
        if (at >= 0) {
            // The key goes into the path percent-encoded: whatever it holds stays a path segment.
            const QByteArray key = QUrl::toPercentEncoding(ReplyText(reply->mid(at + marker.size(), 21)));
            const QString base = kind == pskPelvoxv2 ? QStringLiteral("/ipscan/") : QStringLiteral("/digest/");
            second = first->WithPath(base + QString::fromLatin1(key), error);
            if (!second) {
                return Fail(error);
            }
            Log(QStringLiteral("Pelvox Download URL : ") + second->Text());
        }
    } else if (kind == pskPelvoxE || kind == pskTestPelvoxE) {
        const QString text = ReplyText(*reply).trimmed();
        if (!text.isEmpty()) {
            // The reply names a path on the same server; the test server's reply is relative to its root.
            const QString path =
                kind == pskTestPelvoxE && !text.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + text : text;
            second = first->WithPath(path, error);
            if (!second) {
                return Fail(error);
            }
        }
    }
    if (second) {
        reply = Request(session, *second, error);
        if (!reply) {
            return Fail(error);
        }
    }
    // A reply of 10 bytes or less is not parsed or saved. FRecords is then still empty and
    // FFetchFailed unset, so the run ends as trNoPhones, not trFetch.
    if (reply->size() > 10 && !ParsePhoneList(*reply)) {
        return false;
    }
    return !FRecords.empty();
}

bool TDM_Tabwright::ParsePhoneList(const QByteArray& Reply) {
    QStringList lines = TextLines(ReplyText(Reply));
    {
        QSaveFile f(TempFile(kListFile));
        // Stores the bytes as received, before any decoding. A failure here is only logged,
        // because the copy is not needed for parsing.
        const bool saved = f.open(QIODevice::WriteOnly) && f.write(Reply) == Reply.size() && f.commit();
        if (!saved) {
            Log(QStringLiteral("%1: %2").arg(QLatin1String(kListFile), f.errorString()));
        }
    }
    const int kind = FParts.Options.Kind();
    // For the test kinds the lines come from a file that must already lie in the temporary folder;
    // the reply has been saved but its lines are replaced here.
    if (kind == pskTestPelvoxv2 || kind == pskTestPelvoxE) {
        const QString name = TempFile(kind == pskTestPelvoxv2 ? "IP_TablePelvoxv2.Txt" : "IP_TablePelvoxE.Txt");
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) {
            return Fail(QStringLiteral("%1: %2").arg(name, f.errorString()));
        }
        lines = TextLines(ReplyText(f.readAll()));
    }
    FRecords.clear();
    Log(QStringLiteral("IP List ") + QString(40, QLatin1Char('-')));
    // Checked after the reply has been saved, so IP_Table.Txt is there to look at even when the
    // database was not reached.
    if (FParser == nullptr) {
        return Fail(QStringLiteral("no line parser: the database is not connected or the kind has no list format"));
    }
    for (const QString& line : lines) {
        // A line the parser rejects is passed over without an entry in the run log.
        if (std::optional<TPhoneRecord> r = FParser(line)) {
            FRecords.push_back(*r);
        }
    }
    // True means that the lines were read, even if none gave a record; FetchPhoneList looks at
    // FRecords for that.
    return true;
}

TTabwrightResult TDM_Tabwright::SavePhoneList() {
    // Has to come before the delete: an empty list must not wipe the stored phones.
    if (FRecords.empty()) {
        return trNoPhones;
    }
    if (FParts.Database == nullptr) {
        Log(QStringLiteral("no database: the list is not stored"));
        return trDatabase;
    }
    TKroDatabase& db = *FParts.Database;
    const QString kindName = PhoneSystemKindName(FParts.Options.Kind());
    // Used for failures that end the whole save. Each return through it happens without a
    // successful tx.Commit(), on which the delete and all inserts depend.
    auto failed = [this](const QString& What, const QString& Error) {
        Log(QStringLiteral("%1: %2; the previous list stays").arg(What, Error));
        WriteExceptionLog(LogError, QStringLiteral("DM_Tabwright.SavePhoneList"), What + QStringLiteral(": ") + Error);
        return trDatabase;
    };
    TKroTransaction tx(db);
    if (!tx.Active()) {
        return failed(QStringLiteral("begin"), tx.LastError());
    }
    TKroQuery del(db, QStringLiteral("delete the previous phone list"));
    // Runs before the numbers in use are read, so the numbers of the deleted phones are free again
    // and the new list can start from kFirstMgmtID.
    if (!del.Prepare(QStringLiteral("DELETE FROM RegIP_DATA WHERE UpadteFlag=:pFlag")) ||
        !del.Bind(QStringLiteral("pFlag"), kUpdateFlag) || !del.Exec()) {
        return failed(QStringLiteral("delete"), del.LastError());
    }
    // Numbers that other registered hosts hold are passed over.
    QSet<qint64> taken;
    TKroQuery held(db, QStringLiteral("read the host numbers in use"));
    if (!held.Prepare(QStringLiteral("SELECT Mgmt_ID FROM RegIP_DATA WHERE Mgmt_ID>=:pFirst")) ||
        !held.Bind(QStringLiteral("pFirst"), static_cast<qint64>(kFirstMgmtID)) || !held.Exec()) {
        return failed(QStringLiteral("read host numbers"), held.LastError());
    }
    while (held.Next()) {
        taken.insert(held.Value(0).toLongLong());
    }
    held.Close();
    TKroQuery ins(db, QStringLiteral("store a phone"));
    // The literal 3 is the UpadteFlag and must stay equal to kUpdateFlag, or the next run's DELETE
    // would not find these rows and phones would pile up. The column limit is quoted because LIMIT
    // is an SQL keyword.
    if (!ins.Prepare(QStringLiteral(
            "INSERT INTO RegIP_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, \"limit\", Registerd, "
            "DEVICETYPE, VLAN, RX_Unit, RX_Port, Flow_Ctrl, UpTime, DnTime, On_line, IP_Addr, Mac_Addr, RegTime, "
            "UserCode, UserName, WORKGROUP, HOSTNAME, MacCompany, Changed, Descript, PhoneNo, UpadteFlag, PhoneData) "
            "VALUES (:pMgmt_ID, 0, :pIP_No, :pIP_No_V6, :pMac_No, 0, 0, 1, 2, -1, 0, -1, -1, 0, 0, 0, :pIP_ADDR, "
            ":pMAC_ADDR, 0, 0, :pUserName, 'IPT', '', '', 0, :pDESCRIPT, :pPhoneNo, 3, :pPhoneData)"))) {
        return failed(QStringLiteral("prepare insert"), ins.LastError());
    }
    qint64 next = kFirstMgmtID;
    int skipped = 0;
    for (const TPhoneRecord& r : FRecords) {
        // "A" and "B" are stored as "A/B", and an empty second field leaves "A/". Formats without
        // phone data store an empty text instead of a lone "/".
        const QString phoneData = r.HasPhoneData ? r.PhoneData1 + QLatin1Char('/') + r.PhoneData2 : QString();
        QString refused;
        const std::optional<TIPNumbers> ip = IPNumbers(r.IPAddr);
        // Happens only for a text with ":" that does not parse. An empty or malformed IPv4 text
        // gives zeros and the phone is still stored.
        if (!ip) {
            refused = QStringLiteral("not an IPv6 address");
        } else if (const QString column = TooLong(r, phoneData); !column.isEmpty()) {
            refused = column + QStringLiteral(" too long");
        } else {
            // With 1000001 and 1000003 taken, three phones get 1000002, 1000004 and 1000005.
            while (taken.contains(next)) {
                ++next;
            }
            // A transaction of its own for each row, inside tx: a refused insert is rolled back
            // alone, and the delete and the other rows go on to the commit.
            TKroTransaction row(db);
            ins.Bind(QStringLiteral("pMgmt_ID"), next);
            ins.Bind(QStringLiteral("pIP_No"), static_cast<qint64>(ip->IPNo));
            ins.Bind(QStringLiteral("pIP_No_V6"), static_cast<qint64>(ip->IPNoV6));
            ins.Bind(QStringLiteral("pMac_No"), static_cast<qint64>(MacNumber(r.MACAddr)));
            ins.Bind(QStringLiteral("pIP_ADDR"), r.IPAddr);
            ins.Bind(QStringLiteral("pMAC_ADDR"), r.MACAddr);
            ins.Bind(QStringLiteral("pUserName"), r.UserName);
            ins.Bind(QStringLiteral("pDESCRIPT"), kindName);
            ins.Bind(QStringLiteral("pPhoneNo"), r.PhoneNo);
            ins.Bind(QStringLiteral("pPhoneData"), phoneData);
            if (row.Active() && ins.Exec() && row.Commit()) {
                // Advanced only after a successful commit, so the number of a refused row goes to
                // the next phone.
                ++next;
                continue;
            }
            // Read before Rollback(), while it is still the error of the failed insert. If the
            // insert has none, the row transaction supplies the reason.
            refused = !ins.LastError().isEmpty() ? ins.LastError() : row.LastError();
            row.Rollback();
        }
        ++skipped;
        Log(r.Text());
        WriteExceptionLog(LogError, QStringLiteral("DM_Tabwright.SavePhoneList"),
                          QStringLiteral("row left out: ") + r.Text() + QStringLiteral(" (") + refused +
                              QLatin1Char(')'));
    }
    // Reached with skipped rows as well; they change the result code, not whether the rest is
    // stored.
    if (!tx.Commit()) {
        return failed(QStringLiteral("commit"), tx.LastError());
    }
    return skipped == 0 ? trStored : trRowsSkipped;
}

std::optional<TPhoneRecord> TDM_Tabwright::ParseLGLine(const QString& Line) {
    // Makes the tag search independent of case, at the price of upper-case values:
    // "<name>Lobby</name>" gives "LOBBY".
    const QString line = Line.toUpper();
    const QString telNo = TagValue(line, QStringLiteral("TELNO"));
    if (telNo.isEmpty()) {
        return std::nullopt;
    }
    TPhoneRecord r;
    r.PhoneNo = telNo;
    r.UserName = TagValue(line, QStringLiteral("NAME"));
    r.IPAddr = TagValue(line, QStringLiteral("PHONE_IPADDRESS"));
    r.MACAddr = TagValue(line, QStringLiteral("PHONE_MACADDRESS"));
    // Only the all-zero MAC drops the line. A missing MAC or IP tag leaves the field empty and the
    // phone is kept.
    if (r.MACAddr == QLatin1String("00:00:00:00:00:00")) {
        return std::nullopt;
    }
    return r;
}

std::optional<TPhoneRecord> TDM_Tabwright::ParsePelvoxV2Line(const QString& Line) {
    // At least ten fields; the second phone data is the ninth, index 8.
    return ParsePelvox(Line, 10, 8);
}

std::optional<TPhoneRecord> TDM_Tabwright::ParsePelvoxELine(const QString& Line) {
    // At least six fields; the second phone data is the seventh, index 6, and so may be absent.
    return ParsePelvox(Line, 6, 6);
}

// Example: 101/"a/b""c"/x gives 101, a/b"c and x. An empty line gives one empty field, and a "/"
// at the end adds an empty last field, which counts towards the parsers' minimum.
QStringList TDM_Tabwright::SplitPelvoxFields(const QString& Line) {
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = Line.size();
    while (true) {
        QString field;
        // A quote is special only as the first character of a field; further in it is ordinary
        // text. If the closing quote is missing, the field takes the rest of the line, slashes
        // included.
        if (i < n && Line.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (Line.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && Line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += Line.at(i++);
            }
        }
        // Reads a whole unquoted field, or whatever follows a closing quote up to the next "/":
        // "a"b/ gives ab.
        while (i < n && Line.at(i) != QLatin1Char('/')) {
            field += Line.at(i++);
        }
        fields << field;
        if (i >= n) {
            break;
        }
        ++i; // the "/"
    }
    return fields;
}

std::optional<TIPNumbers> TDM_Tabwright::IPNumbers(const QString& Address) {
    TIPNumbers n;
    if (Address.contains(QLatin1Char(':'))) {
        std::array<unsigned char, 16> bytes{};
        // Characters outside Latin-1 turn into "?", which inet_pton then refuses.
        const QByteArray text = Address.toLatin1();
        if (inet_pton(AF_INET6, text.constData(), bytes.data()) != 1) {
            return std::nullopt;
        }
        // inet_pton fills the bytes in network order; the first eight go to IPNo and the last
        // eight to IPNoV6, each read lowest byte first. So "::1" gives 0 and 72057594037927936,
        // its final byte 1 landing in the top byte.
        n.IPNo = LittleEndian64(bytes.data());
        n.IPNoV6 = LittleEndian64(bytes.data() + 8);
        return n;
    }
    const QStringList parts = Address.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return n;
    }
    std::int64_t v = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const int b = p.toInt(&ok);
        // toInt alone would accept a sign or surrounding blanks, such as "+1" or " 1"; the digit
        // and length checks keep these out. One bad part discards the whole address, not just that
        // part.
        if (!ok || p.isEmpty() || p.size() > 3 || b < 0 || b > 255 ||
            !std::all_of(p.cbegin(), p.cend(), [](QChar c) { return c.isDigit(); })) {
            return TIPNumbers{};
        }
        v = v * 256 + b;
    }
    n.IPNo = v;
    return n;
}

// "00:1A:2B:3C:4D:5E" is read as 0x1A2B3C4D5E, which is 112394521950. An empty text fails the
// conversion and gives 0, so a phone without a MAC can still be stored.
std::int64_t TDM_Tabwright::MacNumber(const QString& Mac) {
    QString hex = Mac;
    hex.remove(QLatin1Char('-')).remove(QLatin1Char(':')).remove(QLatin1Char('.'));
    bool ok = false;
    const qulonglong v = hex.toULongLong(&ok, 16);
    return ok ? static_cast<std::int64_t>(v) : 0;
}

int RunTabwright(const QStringList& Args, const QString& HomeFolder, const QString& BlockName,
                 const std::function<std::optional<QString>()>& ReadInput) {
    // The command line and the home are checked before anything is made: a refused run leaves no log behind.
    auto refuse = [](const QString& Text) {
        QTextStream(stderr) << "Tabwright: " << Text << "; nothing done.\n";
        return static_cast<int>(trSettings);
    };
    QString error;
    std::optional<TAppOptions> options = TAppOptions::FromArguments(Args, ReadInput, error);
    if (!options) {
        return refuse(error);
    }
    if (const QString notHome = AppHome::NotServerHome(HomeFolder); !notHome.isEmpty()) {
        return refuse(notHome);
    }
    // From here on there is a log folder, so failures leave through stop instead of refuse.
    SetExceptionLogFolder(QDir(HomeFolder).filePath(QStringLiteral("Log")));
    SetExceptionLogProgramName(QStringLiteral("Tabwright"));
    // Run by the server, the daily log is where the site reads it; run by hand, the terminal says it too (once, also
    // when the log cannot be written).
    auto say = [](int Category, const QString& Text) {
        WriteExceptionLogOnly(Category, QStringLiteral("Tabwright"), Text);
        FlushExceptionLog();
        QTextStream(Category == LogError ? stderr : stdout) << "Tabwright: " << Text << '\n';
    };
    auto stop = [&say](TTabwrightResult Code, const QString& Text) {
        say(LogError, Text);
        return static_cast<int>(Code);
    };
    std::optional<QString> block = BlockName;
    if (block->isEmpty()) {
        block = TServerBlock::NameOfHome(HomeFolder, error);
    }
    if (!block || !options->ReadConfigBlock(*block, HomeFolder, error)) {
        return stop(trSettings, error);
    }
    // The folder must exist before the run, since QSaveFile does not create folders. mkpath also
    // succeeds when it is already there.
    if (!QDir().mkpath(options->TempDir())) {
        return stop(trSettings, QStringLiteral("cannot make the temporary folder ") + options->TempDir());
    }
    const TIniFile ini(QDir(HomeFolder).filePath(QStringLiteral("KRO_SVC.INI")));
    std::optional<TTabwrightSettings> settings = TTabwrightSettings::FromIni(ini, HomeFolder, error);
    if (!settings) {
        return stop(trSettings, error);
    }
    options->SetTestAccount(settings->TestUser, settings->TestPassword);

    // Staying null does not stop the program: the list is still fetched and the reply can be
    // saved, but nothing is stored.
    std::unique_ptr<TKroDatabase> database;
    if (std::optional<TDbSettings> db = TDbSettings::FromIni(ini, options->DBFolder(), &error)) {
        db->ApplicationName = QStringLiteral("Tabwright");
        database = std::make_unique<TKroDatabase>(*db);
        // Opened here already, so a database that cannot be reached is known before the parser is
        // chosen.
        if (!database->Connection(&error).isOpen()) {
            database.reset();
        }
    }
    if (!database) {
        WriteExceptionLogOnly(LogError, QStringLiteral("Not Connected DB Serevr"), error);
        QTextStream(stderr) << "Tabwright: the database cannot be reached: " << error << '\n';
    } else if (options->NeedsStoredPassword()) {
        TKroQuery site(*database, QStringLiteral("read the phone-list password"));
        QString stored;
        // No row or an empty value leaves the password in the options unchanged.
        if (site.Exec(QStringLiteral("SELECT IPT_UserPW FROM SiteInfo")) && site.Next()) {
            stored = site.Value(0).toString();
        }
        site.Close();
        if (!stored.isEmpty()) {
            std::optional<TSiteKey> key = TSiteKey::Load(TSiteKey::FileNameFromIni(ini.FileName()), error);
            std::optional<QString> plain = key ? key->Decrypt(stored) : std::nullopt;
            // Ends the run before any request is sent, so the server is not asked with a password
            // that is known to be unusable.
            if (!plain) {
                return stop(trSettings, QStringLiteral("the stored phone-list password does not open: ") + error);
            }
            options->SetPassword(*plain);
        }
    }
    TTabwrightResult result;
    {
        // The inner block ends the life of dm, and so writes the run log, before the program
        // returns. database owns the connection and dm holds only a plain pointer to it, so
        // database must outlive this block.
        TTabwrightParts parts;
        parts.Options = *options;
        parts.Settings = *settings;
        parts.Database = database.get();
        TDM_Tabwright dm(parts);
        result = dm.UpdatePhoneList();
        const QString runLog = QDir(options->TempDir()).filePath(QLatin1String(TDM_Tabwright::kRunLogFile));
        if (result == trStored) {
            // The record count equals the stored rows here because trStored is returned only when
            // no record was skipped.
            say(LogLog, QStringLiteral("%1 phones of %2 (%3) stored in RegIP_DATA; the run log is %4")
                            .arg(dm.PhoneRecords().size())
                            .arg(options->Host(), PhoneSystemKindName(options->Kind()), runLog));
        } else {
            // The last line of the run log serves as the reason; after trRowsSkipped it is the
            // text of the last phone left out. With only the constructor's line present the reason
            // stays empty.
            const QStringList& log = dm.RunLog();
            say(LogError, QStringLiteral("the run ended with code %1: %2; the run log is %3")
                              .arg(static_cast<int>(result))
                              .arg(log.size() > 1 ? log.constLast().trimmed() : QString(), runLog));
        }
    }
    return static_cast<int>(result);
}

} // namespace kro
