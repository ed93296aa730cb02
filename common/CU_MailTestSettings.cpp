/*
 * Builds and reads the "name=value" text that describes a test mail. Write joins the fields into
 * lines; the constructor splits such a text again, and Value, MaskedLines and Missing all work on
 * the lines it kept. The object does not change after construction, so the password is looked up
 * once and stored.
 */
#include "common/CU_MailTestSettings.h"

namespace kro {
namespace {

const QLatin1String kPassword("Password");

// Equals is the position of "=" in Line, or -1 without one. A position of 0 means an empty name
// and matches nothing.
bool IsNamed(const QString& Line, qsizetype Equals, QLatin1String Name) {
    return Equals > 0 && Line.left(Equals).compare(Name, Qt::CaseInsensitive) == 0;
}

} // namespace

TMailTestSettings::TMailTestSettings(const QString& Text) {
    for (const QString& line : Text.split(QLatin1Char('\n'))) {
        QString l = line;
        if (l.endsWith(QLatin1Char('\r'))) {
            l.chop(1);
        }
        if (!l.isEmpty()) {
            FLines << l;
        }
    }
    // Must come after the loop, because Value searches FLines.
    FPassword = Value(kPassword);
}

QString TMailTestSettings::Write(const TMailTestFields& Fields) {
    // A value never spans lines: a line end typed into a box would start a setting of its own.
    const auto line = [](const char* Name, const QString& Value) {
        QString v = Value;
        v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return QLatin1String(Name) + QLatin1Char('=') + v;
    };
    return QStringList{line("FROM", Fields.From),
                       line("TO", Fields.To),
                       QStringLiteral("-----------SMTP-Server---------------"),
                       line("Server", Fields.Server),
                       line("Port", QString::number(Fields.Port)),
                       line("Authentication", Fields.Authentication),
                       line("Account", Fields.Account),
                       line("Password", Fields.Password)}
        .join(QLatin1Char('\n'));
}

// The first matching line wins, and only its first "=" separates: "Password=a=b" gives "a=b". An
// unknown name and an empty value both give an empty text.
QString TMailTestSettings::Value(const QString& Name) const {
    for (const QString& line : FLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).compare(Name, Qt::CaseInsensitive) == 0) {
            return line.mid(eq + 1);
        }
    }
    return {};
}

QStringList TMailTestSettings::MaskedLines() const {
    QStringList out;
    for (const QString& line : FLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (IsNamed(line, eq, kPassword)) {
            // For "Password=abc" the "=" is at 8 and the size is 12, so 12 - 8 - 1 = 3 stars
            // follow.
            out << line.left(eq + 1) + QString(line.size() - eq - 1, QLatin1Char('*'));
        } else {
            out << line;
        }
    }
    return out;
}

QStringList TMailTestSettings::Missing() const {
    QStringList missing;
    // A value of blanks alone counts as missing.
    const auto empty = [this](const char* Name) { return Value(QLatin1String(Name)).trimmed().isEmpty(); };
    for (const char* name : {"FROM", "TO", "Server", "Port", "Authentication"}) {
        if (empty(name)) {
            missing << QLatin1String(name);
        }
    }
    // An empty Authentication is not "None", so it also makes the account and password required.
    if (Value(QStringLiteral("Authentication")).trimmed().compare(QLatin1String("None"), Qt::CaseInsensitive) != 0) {
        for (const char* name : {"Account", "Password"}) {
            if (empty(name)) {
                missing << QLatin1String(name);
            }
        }
    }
    return missing;
}

} // namespace kro
