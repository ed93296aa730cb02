#pragma once
// The phone-list updater's work: fetch the list of IP phones from the telephony server, turn each phone into a
// registered-host row of RegIP_DATA (UpadteFlag 3) and replace the rows of the previous update with the new
// ones, keeping a run log and the last list in the server's temporary folder.

#include "tools/tabwright/U_AppOptions.h"
#include "tools/tabwright/U_HttpGet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kro {

class TKroDatabase;

// One phone of a list.
struct TPhoneRecord {
    QString PhoneNo;
    QString UserName;
    QString IPAddr;
    QString MACAddr;
    QString PhoneData1;
    QString PhoneData2;
    bool HasPhoneData = false; // the list format carries the two phone data fields

    // The record as the run log shows it: the fields joined by commas.
    QString Text() const;
    bool operator==(const TPhoneRecord& Other) const = default;
};

// The address numbers of a row: IP_No and IP_No_V6.
struct TIPNumbers {
    std::int64_t IPNo = 0;
    std::int64_t IPNoV6 = 0;
    bool operator==(const TIPNumbers& Other) const = default;
};

// How a run ended: the program's exit code.
enum TTabwrightResult : int {
    trStored = 0,      // the list replaced the previous rows
    trSettings = 1,    // arguments, configuration block or settings unusable
    trFetch = 2,       // the list could not be fetched
    trNoPhones = 3,    // the list held no phone: the previous rows stay
    trDatabase = 4,    // the database failed: the previous rows stay
    trRowsSkipped = 5, // stored, but rows the database refused were left out (named in the run log)
};

struct TTabwrightParts {
    TAppOptions Options;
    TTabwrightSettings Settings;
    TKroDatabase* Database = nullptr; // nullptr: not connected
};

class TDM_Tabwright {
public:
    static constexpr const char* kRunLogFile = "TabwrightErrorLog.Log";
    static constexpr const char* kListFile = "IP_Table.Txt";
    static constexpr std::int64_t kFirstMgmtID = 1000001;
    static constexpr int kUpdateFlag = 3;

    explicit TDM_Tabwright(TTabwrightParts Parts);
    // Saves the run log.
    ~TDM_Tabwright();
    TDM_Tabwright(const TDM_Tabwright&) = delete;
    TDM_Tabwright& operator=(const TDM_Tabwright&) = delete;

    // The whole run: fetch with the options' account and host, then replace the rows.
    TTabwrightResult UpdatePhoneList();
    // True when at least one phone record was made; a failure is in the run log.
    bool FetchPhoneList(const QString& User, const QString& Password, const QString& Host);
    // Saves the reply's lines as IP_Table.Txt and parses them (the test kinds parse their prepared list).
    bool ParsePhoneList(const QByteArray& Reply);
    // Replaces the rows of UpadteFlag 3 by the phone records in one transaction; a record the database refuses
    // is named in the run log and left out. Nothing changes when there is no record or the transaction fails.
    TTabwrightResult SavePhoneList();

    const QStringList& RunLog() const { return FRunLog; }
    const std::vector<TPhoneRecord>& PhoneRecords() const { return FRecords; }
    bool FetchFailed() const { return FFetchFailed; }
    // Writes the run log to the temporary folder.
    bool SaveRunLog();

    // Line parsers: a record, or nothing when the line is dropped.
    static std::optional<TPhoneRecord> ParseLGLine(const QString& Line);
    static std::optional<TPhoneRecord> ParsePelvoxV2Line(const QString& Line);
    static std::optional<TPhoneRecord> ParsePelvoxELine(const QString& Line);
    // The fields of a Pelvox line: split at "/", a field that begins with a double quote running to its closing
    // quote (the quotes dropped, a doubled quote inside standing for one).
    static QStringList SplitPelvoxFields(const QString& Line);
    // IP_No and IP_No_V6 of an address text: four dotted numbers give the IPv4 number; a text with ":" is an
    // IPv6 address (nothing when it does not parse); anything else gives 0.
    static std::optional<TIPNumbers> IPNumbers(const QString& Address);
    // The MAC text without "-", ":" and "." read as hexadecimal; 0 when that fails.
    static std::int64_t MacNumber(const QString& Mac);

private:
    using TLineParser = std::optional<TPhoneRecord> (*)(const QString&);

    void Log(const QString& Line) { FRunLog << Line; }
    std::optional<THttpAddress> FirstAddress(const QString& Host, QString& Error) const;
    // GETs Address twice as the servers expect (the first reply is not used); the second reply.
    std::optional<QByteArray> Request(THttpSession& Session, const THttpAddress& Address, QString& Error);
    bool Fail(const QString& Message);
    QString TempFile(const char* Name) const;

    TTabwrightParts FParts;
    TLineParser FParser = nullptr;
    QStringList FRunLog;
    std::vector<TPhoneRecord> FRecords;
    bool FFetchFailed = false;
    bool FRunLogSaved = false;
};

// The program: reads the arguments (Args without the program name), the home folder's KRO_SVC.INI and the
// configuration block BlockName (empty: the one of the server of HomeFolder, TServerBlock), connects the database named
// by [Database], runs the update and returns the exit code. ReadInput gives the first line of standard input. Arguments
// it cannot use, and a home folder that is no server's, are refused on standard error before anything is made; after
// that each failure goes to the daily log and standard error, and a stored list's line to the daily log and standard
// output.
int RunTabwright(const QStringList& Args, const QString& HomeFolder, const QString& BlockName,
                 const std::function<std::optional<QString>()>& ReadInput);

} // namespace kro
