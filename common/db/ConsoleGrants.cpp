#include "common/db/ConsoleGrants.h"

#include "common/db/ColumnOps.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/SqlDialect.h"
#include "common/db/TableNames.h"

#include <optional>

namespace kro::ConsoleGrants {

namespace {

// What the console's code does with a table: a fixed table by its name, a dated family by its prefix.
struct TConsoleRights {
    const char* Table;
    const char* Rights; // SELECT, INSERT, UPDATE, DELETE as the console's statements use them
};

// Derived from the console's statements (console/, dialogs/ and the data module). Tables that are not listed
// (KRO_INI, SL_AlertProfile, BackupLog_, SysRes_, SLog_) are the server's alone.
constexpr TConsoleRights kTables[] = {
    {"SiteInfo", "SELECT, UPDATE"},
    {"SNMPUserProfile", "SELECT, INSERT, UPDATE, DELETE"},
    {"MgmtGroup", "SELECT, INSERT, UPDATE, DELETE"},
    {"StartupCFG", "SELECT, INSERT"},
    {"Device", "SELECT, INSERT, UPDATE, DELETE"},
    // Operators: read without the password hash and the signature; the server writes every row (see
    // ManagerPrivileges).
    {"Manager", ""},
    {"Manager2", "SELECT, INSERT, UPDATE"},
    {"Schedule", "SELECT, INSERT, UPDATE, DELETE"},
    {"CurrentAlert", "SELECT, INSERT, UPDATE, DELETE"},
    {"MDS_Tmp", "SELECT, INSERT, DELETE"},
    {"IP_Users", "SELECT, INSERT, UPDATE, DELETE"},
    {"IPM_DATA", "SELECT, INSERT, UPDATE"},
    {"RegIP_DATA", "SELECT, INSERT, UPDATE, DELETE"},
    {"PermitRule", "SELECT, INSERT, UPDATE, DELETE"},
    {"PermitDevice", "SELECT, INSERT, UPDATE, DELETE"},
    {"FWUpgradeProfile", "SELECT, INSERT, UPDATE"},
    {"PortDescript", "SELECT, INSERT, UPDATE"},
    {"CONFIG", "SELECT"},
    {"CONFIG_9916", "SELECT"},
    // The operators' log takes rows; its numbering reads the highest number.
    {"UserLog_", "INSERT, SELECT (Log_ID)"},
    {"KROLog_", "SELECT"},
    // A ticket moves between CurrentAlert and its day's table.
    {"Alert_", "SELECT, INSERT, UPDATE, DELETE"},
    {"AlertMgmt_", "SELECT, INSERT, UPDATE"},
    {"MDS_", "SELECT"},
    {"MDSL_", "SELECT"},
    {"MDSS_", "SELECT"},
    {"Trf_", "SELECT"},
    {"TrfB_", "SELECT"},
};

// Manager's columns that no console reads: the password hash and the server's signature of the row.
const QStringList& HiddenManagerColumns() {
    static const QStringList hidden{QStringLiteral("PW"), QStringLiteral("AccountMAC")};
    return hidden;
}

QString ManagerPrivileges() {
    QStringList readable;
    if (const TTableDef* def = KroSchema::LayoutOf(QStringLiteral("Manager"))) {
        for (const TColumnDef& c : def->Columns) {
            if (!HiddenManagerColumns().contains(c.Name, Qt::CaseInsensitive)) {
                readable << c.Name;
            }
        }
    }
    return QStringLiteral("SELECT (%1)").arg(readable.join(QStringLiteral(", ")));
}

// Whether rights are to be given to Role: not when the database is not PostgreSQL, no role is named or the role
// does not exist; nothing, with Error, when Role is not a plain name or the roles cannot be read.
std::optional<bool> RoleToGrant(TKroDatabase& Database, const QString& Role, QString* Error) {
    if (Database.Engine() != TDbEngine::Postgres || Role.isEmpty()) {
        return false;
    }
    if (!IsPlainIdentifier(Role)) {
        *Error = QStringLiteral("\"%1\" is not a role name").arg(Role);
        return std::nullopt;
    }
    TKroQuery exists(Database, QStringLiteral("look for the consoles' role"));
    if (!exists.Prepare(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = :pRole")) ||
        !exists.Bind(QStringLiteral("pRole"), Role.toLower()) || !exists.Exec()) {
        *Error = exists.LastError();
        return std::nullopt;
    }
    return exists.Next();
}

// Runs Statements in one transaction; false, with Error, when one failed (none is kept then).
bool RunTogether(TKroDatabase& Database, const QStringList& Statements, QString* Error) {
    try {
        TColumnOps ops(Database, {});
        ops.InTransaction([&] {
            for (const QString& sql : Statements) {
                ops.Exec(sql);
            }
        });
    } catch (const EDbError& e) {
        *Error = e.Text();
        return false;
    }
    return true;
}

} // namespace

QString TablePrivileges(const QString& Table) {
    const QString name = TableNames::Canonical(Table).value_or(Table);
    const auto family = TableNames::FamilyOf(name);
    const QString key = family ? family->Prefix : name;
    for (const TConsoleRights& r : kTables) {
        if (key.compare(QLatin1String(r.Table), Qt::CaseInsensitive) == 0) {
            return key == QLatin1String("Manager") ? ManagerPrivileges() : QString::fromLatin1(r.Rights);
        }
    }
    return {};
}

QStringList Statements(const QString& Role, const QStringList& Tables) {
    if (!IsPlainIdentifier(Role)) {
        return {};
    }
    const QString role = QuoteIdentifier(Role, TDbEngine::Postgres);
    // What an earlier set-up gave the account (the rows of every table, the numbering, tables of its own, the
    // rights on tables made later) goes first. No right on a sequence is given back: the numbering trigger runs as
    // the tables' owner.
    QStringList out{
        QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %1").arg(role),
        QStringLiteral("REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM %1").arg(role),
        QStringLiteral("REVOKE CREATE ON SCHEMA public FROM %1").arg(role),
        QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA public REVOKE ALL ON TABLES FROM %1").arg(role),
        QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA public REVOKE ALL ON SEQUENCES FROM %1").arg(role),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role),
    };
    for (const QString& table : Tables) {
        const QString rights = TablePrivileges(table);
        const QString quoted = QuoteIdentifier(table, TDbEngine::Postgres);
        if (rights.isEmpty() || quoted.isEmpty()) {
            continue;
        }
        out << QStringLiteral("GRANT %1 ON %2 TO %3").arg(rights, quoted, role);
    }
    return out;
}

bool Apply(TKroDatabase& Database, const QString& Role, const QStringList& Tables, bool* Applied, QString* Error) {
    if (Applied != nullptr) {
        *Applied = false;
    }
    const std::optional<bool> grant = RoleToGrant(Database, Role, Error);
    if (!grant || !*grant) {
        return grant.has_value();
    }
    const QStringList statements = Statements(Role, Tables);
    if (!RunTogether(Database, statements, Error)) {
        return false;
    }
    if (Applied != nullptr) {
        *Applied = true;
    }
    return true;
}

QStringList DatabaseStatements(const QString& Role) {
    const QString role = QuoteIdentifier(Role, TDbEngine::Postgres);
    if (role.isEmpty()) {
        return {};
    }
    // The database is named by the engine itself (format's %I quotes it as it is spelled), never by our text.
    return {
        QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
        QStringLiteral("DO $kro$ BEGIN "
                       "EXECUTE format('REVOKE TEMPORARY, CONNECT ON DATABASE %I FROM PUBLIC', current_database()); "
                       "EXECUTE format('GRANT CONNECT ON DATABASE %I TO CURRENT_USER, %1', current_database()); "
                       "END $kro$")
            .arg(role),
    };
}

bool ApplyDatabaseRights(TKroDatabase& Database, const QString& Role, QStringList* Kept, QString* Error) {
    if (Kept != nullptr) {
        Kept->clear();
    }
    const std::optional<bool> grant = RoleToGrant(Database, Role, Error);
    if (!grant || !*grant) {
        return grant.has_value();
    }
    if (!RunTogether(Database, DatabaseStatements(Role), Error)) {
        return false;
    }
    TKroQuery left(Database, QStringLiteral("check the consoles' rights on the database"));
    if (!left.Prepare(QStringLiteral("SELECT has_database_privilege('public', current_database(), 'CONNECT'), "
                                     "has_database_privilege(:pRole, current_database(), 'TEMPORARY'), "
                                     "has_schema_privilege(:pRole, 'public', 'CREATE')")) ||
        !left.Bind(QStringLiteral("pRole"), Role.toLower()) || !left.Exec() || !left.Next()) {
        *Error = left.LastError();
        return false;
    }
    if (Kept != nullptr) {
        if (left.Value(0).toBool()) {
            *Kept << QStringLiteral("every account may connect");
        }
        if (left.Value(1).toBool()) {
            *Kept << QStringLiteral("%1 may make temporary tables").arg(Role);
        }
        if (left.Value(2).toBool()) {
            *Kept << QStringLiteral("%1 may create tables").arg(Role);
        }
    }
    return true;
}

} // namespace kro::ConsoleGrants
