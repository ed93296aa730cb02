#pragma once
// The report generator's options: the command line (schedule ID and period), the settings of KRO_SVC.INI in
// the home folder, and the few values it reads from the server's shared configuration block (opened read-only).

#include "common/CU_MailSender.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kro {
class TSharedMem;
}

namespace kro::reporter {

class TAppOptions {
public:
    TAppOptions();
    ~TAppOptions();
    TAppOptions(const TAppOptions&) = delete;
    TAppOptions& operator=(const TAppOptions&) = delete;

    // The positional arguments: schedule ID, then "start/end" in seconds since 1899-12-30. No arguments leave
    // everything 0. False, with Error, when the first is not a whole number.
    bool SetArguments(const QStringList& Arguments, QString* Error);
    // "start/end": split at the first "/", each side a 64-bit whole number or 0; without "/" both stay 0.
    void SetReportRange(const QString& Range);

    // Reads KRO_SVC.INI of Home ([Init] Report, [Mail], [Report]) and makes the report folder. False, with
    // Error, when the folder cannot be made.
    bool LoadSettings(const QString& Home, QString* Error);
    // Opens the configuration block BlockName of the server of Home read-only. False, with Error, when it does not
    // exist or is another home's server's.
    bool OpenConfigBlock(const QString& BlockName, const QString& Home, QString* Error);

    std::int32_t GetDataPort() const;
    std::int32_t GetLanguageID() const;
    std::int32_t GetMaxDeviceCount() const;
    // The site name, or this host's address when the site has none.
    QString GetServerName() const;

    std::int32_t ScheduleID = 0;
    QString RangeText;
    std::int64_t StartSeconds = 0;
    std::int64_t EndSeconds = 0;
    QString ProgramFolder; // the home folder
    QString ReportFolder;
    QString IniFileName;
    QString SiteName;

    // [Mail]: the same keys as the server's alert mail.
    TSiteMailOptions Mail;
    // [Report] TrafficPauses=1: rest between the days and hours of traffic read on long terms, so that the
    // database server is not loaded continuously. Off by default: the run lowers its own priority instead.
    bool TrafficPauses = false;
    // [Report] MaxDetailRows: rows a detail list shows in the PDF (default 500); the full lists then go beside it
    // as a CSV file.
    int MaxDetailRows = 500;
    // [Mail] MaxAttachmentMB: the largest attachments a report mail carries, in MiB (default 20); a larger report
    // is mailed without them and stays in the report folder.
    double MaxAttachmentMB = 20;
    // True when the period's start is after its end.
    bool PeriodReversed() const { return StartSeconds > EndSeconds; }

private:
    std::int32_t ReadBlockInt(std::size_t Offset) const;

    std::unique_ptr<TSharedMem> FConfig;
};

} // namespace kro::reporter
