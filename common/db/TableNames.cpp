/*
 * Decides which table names the system knows and how they are spelt, from three lists built at
 * their first use and then shared for the life of the program. Dated names go both ways through
 * the same family list: Dated builds one from a prefix and a date, and FamilyOf recognises one by
 * its length, prefix and digits. Canonical tries the fixed names, then the obsolete ones, then the
 * families.
 */
#include "common/db/TableNames.h"

namespace kro::TableNames {

namespace {

// These lengths must agree with the date formats in Dated; if they part, FamilyOf no longer
// recognises the names that Dated builds.
int DigitsOf(TTablePeriod Period) {
    switch (Period) {
    case TTablePeriod::Year:
        return 4;
    case TTablePeriod::Month:
        return 6;
    case TTablePeriod::Day:
        return 8;
    }
    return 0;
}

// Takes only 0 to 9, where QChar::isDigit would take the digits of other scripts too. An empty
// text passes, which the length test in FamilyOf rules out.
bool AllDigits(QStringView Text) {
    for (QChar c : Text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

} // namespace

const QStringList& Fixed() {
    static const QStringList names{
        QStringLiteral("SiteInfo"),     QStringLiteral("SNMPUserProfile"), QStringLiteral("MgmtGroup"),
        QStringLiteral("KRO_INI"),      QStringLiteral("StartupCFG"),      QStringLiteral("Device"),
        QStringLiteral("Manager"),      QStringLiteral("Manager2"),        QStringLiteral("Schedule"),
        QStringLiteral("CurrentAlert"), QStringLiteral("MDS_Tmp"),         QStringLiteral("IP_Users"),
        QStringLiteral("IPM_DATA"),     QStringLiteral("RegIP_DATA"),      QStringLiteral("PermitRule"),
        QStringLiteral("PermitDevice"), QStringLiteral("SL_AlertProfile"), QStringLiteral("FWUpgradeProfile"),
        QStringLiteral("PortDescript"), QStringLiteral("CONFIG"),          QStringLiteral("CONFIG_9916"),
    };
    return names;
}

const QStringList& Obsolete() {
    static const QStringList names{QStringLiteral("DeviceState"), QStringLiteral("Permit_Rule")};
    return names;
}

const std::vector<TDatedFamily>& Families() {
    static const std::vector<TDatedFamily> families{
        {QStringLiteral("UserLog_"), TTablePeriod::Year}, {QStringLiteral("BackupLog_"), TTablePeriod::Year},
        {QStringLiteral("SysRes_"), TTablePeriod::Month}, {QStringLiteral("KROLog_"), TTablePeriod::Month},
        {QStringLiteral("Alert_"), TTablePeriod::Day},    {QStringLiteral("AlertMgmt_"), TTablePeriod::Day},
        {QStringLiteral("MDS_"), TTablePeriod::Day},      {QStringLiteral("MDSL_"), TTablePeriod::Day},
        {QStringLiteral("MDSS_"), TTablePeriod::Day},     {QStringLiteral("Trf_"), TTablePeriod::Day},
        {QStringLiteral("TrfB_"), TTablePeriod::Day},     {QStringLiteral("SLog_"), TTablePeriod::Day},
    };
    return families;
}

std::optional<TDatedFamily> Family(const QString& Prefix) {
    for (const TDatedFamily& f : Families()) {
        // The prefix must match in case here, unlike in FamilyOf: "alert_" finds nothing, while
        // the table name "alert_20240105" does.
        if (f.Prefix == Prefix) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<TDatedFamily> FamilyOf(const QString& TableName) {
    for (const TDatedFamily& f : Families()) {
        // The exact length leaves just the digits after the prefix: "MDS_20240105" has 4 + 8
        // characters, while "MDS_Tmp" has 7 and is no dated table. The digits are not checked as a
        // calendar date.
        if (TableName.size() == f.Prefix.size() + DigitsOf(f.Period) &&
            TableName.startsWith(f.Prefix, Qt::CaseInsensitive) &&
            AllDigits(QStringView(TableName).mid(f.Prefix.size()))) {
            return f;
        }
    }
    return std::nullopt;
}

QString Dated(const QString& Prefix, const QDate& Date) {
    const auto family = Family(Prefix);
    // Years outside 1 to 9999 would not give the four digits that FamilyOf counts on.
    if (!family || !Date.isValid() || Date.year() < 1 || Date.year() > 9999) {
        return {};
    }
    // For 5 January 2024 this gives "UserLog_2024", "SysRes_202401" and "Trf_20240105".
    switch (family->Period) {
    case TTablePeriod::Year:
        return Prefix + Date.toString(QStringLiteral("yyyy"));
    case TTablePeriod::Month:
        return Prefix + Date.toString(QStringLiteral("yyyyMM"));
    case TTablePeriod::Day:
        return Prefix + Date.toString(QStringLiteral("yyyyMMdd"));
    }
    return {};
}

std::optional<QString> Canonical(const QString& Name) {
    for (const QStringList* list : {&Fixed(), &Obsolete()}) {
        for (const QString& fixed : *list) {
            if (fixed.compare(Name, Qt::CaseInsensitive) == 0) {
                return fixed;
            }
        }
    }
    if (const auto family = FamilyOf(Name)) {
        // The prefix comes from the list and the digits from the caller, so "trf_20240105" becomes
        // "Trf_20240105".
        return family->Prefix + Name.mid(family->Prefix.size());
    }
    return std::nullopt;
}

} // namespace kro::TableNames
