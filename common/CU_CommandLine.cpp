/*
 * Collects a program's options, switches and positional arguments, then checks the words of main
 * against them. The Add methods and SetPositionalCount must run before Parse, as the usage text
 * and the parsing both read those lists. Parse works in two passes: its own loop takes out the
 * switches, which QCommandLineParser does not know, and the parser then reads the words left over.
 * The results stay in the object for IsSet, Value and Positional until the next Parse clears them.
 */
#include "common/CU_CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace kro {

namespace {

const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kHome = QStringLiteral("home");

bool IsSwitchLead(QChar C) {
    return C == QLatin1Char('/') || C == QLatin1Char('-') || C == QLatin1Char('\\');
}

// "/word" or "\word" with no further separator has the form of a switch ("/?", "/h", "\help", "/tmp").
bool HasSwitchForm(const QString& Argument) {
    if (Argument.size() < 2 || (Argument[0] != QLatin1Char('/') && Argument[0] != QLatin1Char('\\'))) {
        return false;
    }
    const QStringView name = QStringView(Argument).mid(1);
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// QCommandLineParser reads a word that starts with "-" (but not "-" alone) as an option.
bool IsOptionForm(const QString& Argument) {
    return Argument.size() > 1 && Argument[0] == QLatin1Char('-');
}

} // namespace

TCommandLine::TCommandLine(QString Program, QString Description)
    : FProgram(std::move(Program)), FDescription(std::move(Description)) {
    // Entered first, so every program accepts "--home DIR" and its usage text lists it ahead of
    // the program's own options.
    FOptions.append({kHome,
                     QStringLiteral("the home folder (settings, Data, Log ...); else KRO_HOME, else the "
                                    "program's folder"),
                     QStringLiteral("DIR")});
}

void TCommandLine::AddOption(const QString& Name, const QString& Description, const QString& ValueName) {
    FOptions.append({Name, Description, ValueName});
}

void TCommandLine::AddSwitch(const QString& Name, const QString& Description) {
    FSwitches.append({Name, Description, QString()});
}

void TCommandLine::AddPositional(const QString& Name, const QString& Description, TArgumentKind Kind) {
    FPositionals.append({Name, Description, QString(), Kind});
}

bool TCommandLine::IsArgumentAt(const QString& Word, qsizetype Position) const {
    // An existing file or folder wins over the form of a switch, so the outcome can depend on the
    // disk and on the working directory.
    if (QFileInfo::exists(Word)) {
        return true;
    }
    // A position beyond the declared arguments counts as a Word, the strictest kind, where only an
    // existing path is accepted.
    switch (Position < FPositionals.size() ? FPositionals.at(Position).Kind : TArgumentKind::Word) {
    case TArgumentKind::Text:
        return true;
    case TArgumentKind::Path:
        // "/?" asks for help and a wildcard names no file to work on; "\word" is no path a user types here.
        return Word.startsWith(QLatin1Char('/')) && !Word.contains(QLatin1Char('?')) &&
               !Word.contains(QLatin1Char('*'));
    case TArgumentKind::Word:
        break;
    }
    return false;
}

void TCommandLine::SetPositionalCount(int Min, int Max) {
    FMinPositional = Min;
    FMaxPositional = Max;
}

QString TCommandLine::UsageText() const {
    QString usage = QStringLiteral("Usage: ") + FProgram + QStringLiteral(" [options]");
    for (const TEntry& s : FSwitches) {
        usage += QStringLiteral(" [/") + s.Name + QLatin1Char(']');
    }
    for (const TEntry& p : FPositionals) {
        usage += QLatin1Char(' ') + p.Name;
    }
    QStringList lines{usage, FDescription, QString(), QStringLiteral("Options:")};
    const auto line = [&lines](const QString& Head, const QString& Description) {
        lines << QStringLiteral("  ") + Head.leftJustified(24) + QLatin1Char(' ') + Description;
    };
    line(QStringLiteral("-h, --help"), QStringLiteral("shows this text and ends"));
    line(QStringLiteral("-v, --version"), QStringLiteral("shows the version and ends"));
    for (const TEntry& o : FOptions) {
        line(QStringLiteral("--") + o.Name + (o.ValueName.isEmpty() ? QString() : QLatin1Char(' ') + o.ValueName),
             o.Description);
    }
    if (!FSwitches.isEmpty()) {
        lines << QString() << QStringLiteral("Switches (\"/\", \"-\" or \"\\\" before the name, any letter case):");
        for (const TEntry& s : FSwitches) {
            line(QLatin1Char('/') + s.Name, s.Description);
        }
    }
    if (!FPositionals.isEmpty()) {
        lines << QString() << QStringLiteral("Arguments:");
        for (const TEntry& p : FPositionals) {
            line(p.Name, p.Description);
        }
        line(QStringLiteral("--"), QStringLiteral("ends the options and switches: each word after it is an argument"));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString TCommandLine::VersionText() const {
    return FProgram + QLatin1Char(' ') + QStringLiteral(KRO_VERSION) + QLatin1Char('\n');
}

std::optional<int> TCommandLine::Parse(const QStringList& Arguments, QTextStream& Out, QTextStream& Err) {
    FSetSwitches.clear();
    FSetOptions.clear();
    FValues.clear();
    FPositional.clear();
    // Every refusal goes through here, so the reason comes first, the usage text follows and the
    // exit code is the same.
    const auto refuse = [&](const QString& Reason) {
        Err << FProgram << ": " << Reason << "\n\n" << UsageText();
        Err.flush();
        return std::optional<int>(kExitUsage);
    };

    // The switches are taken out first; the value of an option, and every word after "--", is never read as one.
    QStringList rest{Arguments.value(0, FProgram)};
    bool valueNext = false;
    bool optionsEnded = false;
    qsizetype position = 0; // of the next positional argument
    for (qsizetype i = 1; i < Arguments.size(); ++i) {
        const QString& a = Arguments[i];
        // Must stand before all other tests: in "--restore /x.bak" the second word would otherwise
        // be refused as an unknown switch. Such words do not advance position, as an option's
        // value is no positional argument and after "--" the kind is no longer asked for.
        if (valueNext || optionsEnded) {
            valueNext = false;
            rest << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            // The "--" is passed on as well, since the parser needs it to treat the words behind
            // it as arguments.
            rest << a;
            continue;
        }
        bool taken = false;
        if (a.size() > 1 && IsSwitchLead(a[0])) {
            for (const TEntry& s : FSwitches) {
                // Only one lead character is dropped: for a switch INSTALL, "/install" and
                // "-Install" match, while "--install" leaves "-install" and goes on to the parser.
                if (QStringView(a).mid(1).compare(s.Name, Qt::CaseInsensitive) == 0) {
                    // A repeated switch is stored once, under its declared spelling.
                    if (!FSetSwitches.contains(s.Name)) {
                        FSetSwitches << s.Name;
                    }
                    taken = true;
                    break;
                }
            }
        }
        if (taken) {
            continue;
        }
        // Comes after the switch loop, so a declared switch wins even where a file of that name
        // exists. Words with a "-" lead do not have this form; the parser judges them.
        if (HasSwitchForm(a) && !IsArgumentAt(a, position)) {
            return refuse(QStringLiteral("unknown switch \"%1\"").arg(a));
        }
        for (const TEntry& o : FOptions) {
            // Only the exact "--home" claims the next word; "--home=DIR" already carries its value
            // and leaves the next word to be checked.
            if (!o.ValueName.isEmpty() && a == QLatin1String("--") + o.Name) {
                valueNext = true;
            }
        }
        // Counts the words the parser will return as positional, so that IsArgumentAt looks up the
        // right kind. In "--home /srv/kro /cfg" the value is skipped above and "/cfg" is judged at
        // position 0.
        if (!IsOptionForm(a)) {
            ++position;
        }
        rest << a;
    }

    QCommandLineParser parser;
    // Reads "-hv" as "-h -v" and not as one long option "hv".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), kHelp}));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("v"), kVersion}));
    for (const TEntry& o : FOptions) {
        parser.addOption(o.ValueName.isEmpty() ? QCommandLineOption(o.Name)
                                               : QCommandLineOption(o.Name, o.Description, o.ValueName));
    }
    if (!parser.parse(rest)) {
        return refuse(parser.errorText());
    }
    // Help and version are answered before the positional counts are checked, so "--help" works
    // without the required arguments. With both given, help wins.
    if (parser.isSet(kHelp)) {
        Out << UsageText();
        Out.flush();
        return 0;
    }
    if (parser.isSet(kVersion)) {
        Out << VersionText();
        Out.flush();
        return 0;
    }
    FPositional = parser.positionalArguments();
    if (FMaxPositional >= 0 && FPositional.size() > FMaxPositional) {
        // FMaxPositional is also the index of the first word too many: with a maximum of 1 and the
        // words "a b", "b" is named.
        return refuse(QStringLiteral("unexpected argument \"%1\"").arg(FPositional.at(FMaxPositional)));
    }
    if (FPositional.size() < FMinPositional) {
        // The number of words given is the index of the first missing one. value() yields an empty
        // entry where no description was added for that position.
        return refuse(QStringLiteral("missing argument %1").arg(FPositionals.value(FPositional.size()).Name));
    }
    for (const TEntry& o : FOptions) {
        if (parser.isSet(o.Name)) {
            FSetOptions << o.Name;
            if (!o.ValueName.isEmpty()) {
                // For an option given several times the parser returns the last value, so FValues
                // holds one entry per option.
                FValues.append({o.Name, parser.value(o.Name)});
            }
        }
    }
    return std::nullopt;
}

std::optional<int> TCommandLine::Parse(const QStringList& Arguments) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    return Parse(Arguments, out, err);
}

bool TCommandLine::IsSet(const QString& Name) const {
    // Option names must match in case, switch names need not.
    return FSetOptions.contains(Name) || FSetSwitches.contains(Name, Qt::CaseInsensitive);
}

QString TCommandLine::Value(const QString& Name) const {
    for (const auto& [name, value] : FValues) {
        if (name == Name) {
            return value;
        }
    }
    return QString();
}

QStringList ProgramArgumentsOf(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

bool HasDisplay() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    // A platform that needs no display server (offscreen, vnc, linuxfb ...); xcb and wayland need one.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0).trimmed();
    // Only the part before the first ":" was kept, so "vnc:size=800x600" is judged as "vnc". The
    // prefix test also covers names such as "wayland-egl".
    return !platform.isEmpty() && platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"));
}

} // namespace kro
