#pragma once
// The command line of every program: "--help", "--version" and "--home DIR" for all, the program's own options,
// its switches (a name after "/", "-" or "\", any letter case: "/INSTALL", "-KRO_INSTALL", "\silent") and a
// bounded number of positional arguments. Parsed by QCommandLineParser; anything it does not understand is refused
// with the usage text and exit code 2 before the program acts on any argument.
//
// A word of the form "/word" or "\word" (no further "/" or "\" in it; "/opt/kro" is always an argument) is one of
// the program's switches when it names one. Otherwise it is an argument when it is the value of an option
// ("--restore /x.bak"), follows "--", names a file or folder that exists ("/tmp"), or stands where the program
// takes a path ("Confarch /cfg ...": a "/" word without "?" or "*") or any text (Tabwright's user and password);
// what is left ("/?", "\help", "/bogus") is refused as an unknown switch.

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

namespace kro {

// Exit code of a command line that is refused.
inline constexpr int kExitUsage = 2;

class TCommandLine {
public:
    // Program: the name in the usage line and the version line; Description: one line on what the program does.
    explicit TCommandLine(QString Program, QString Description);

    // "--Name" alone, or "--Name VALUE" (also "--Name=VALUE") when ValueName is given.
    void AddOption(const QString& Name, const QString& Description, const QString& ValueName = QString());
    // A switch: "/Name", "-Name" or "\Name", any letter case.
    void AddSwitch(const QString& Name, const QString& Description);
    // What a positional argument holds: a Word (a number, a host, a tag ...), a Path (a file or folder) or Text
    // taken as it stands (a user name, a password ...); it decides whether "/word" or "\word" there is a switch.
    enum class TArgumentKind { Word, Path, Text };
    // A positional argument of the usage text, in order.
    void AddPositional(const QString& Name, const QString& Description, TArgumentKind Kind = TArgumentKind::Word);
    // How many positional arguments are accepted (Max below 0: any number). Default 0 to 0.
    void SetPositionalCount(int Min, int Max);

    // Parses Arguments (the program first). An exit code when the program is to end at once: 0 after the help
    // or version text (on Out), kExitUsage after a refusal (the reason and the usage text on Err); nothing when
    // the program goes on.
    std::optional<int> Parse(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);
    // The same on standard output and standard error.
    std::optional<int> Parse(const QStringList& Arguments);

    // An option or switch of that name was given.
    bool IsSet(const QString& Name) const;
    // The value of an option; empty when not given.
    QString Value(const QString& Name) const;
    const QStringList& Positional() const { return FPositional; }
    // "--home DIR"; empty when not given.
    QString Home() const { return Value(QStringLiteral("home")); }

    QString UsageText() const;
    QString VersionText() const;

private:
    struct TEntry {
        QString Name;
        QString Description;
        QString ValueName;
        TArgumentKind Kind = TArgumentKind::Word;
    };
    // Word, of the form of a switch but none of the program's, is an argument at Position (0 the first).
    bool IsArgumentAt(const QString& Word, qsizetype Position) const;
    QString FProgram;
    QString FDescription;
    QList<TEntry> FOptions;
    QList<TEntry> FSwitches;
    QList<TEntry> FPositionals;
    int FMinPositional = 0;
    int FMaxPositional = 0;

    QStringList FSetSwitches;
    QStringList FSetOptions;
    QList<QPair<QString, QString>> FValues;
    QStringList FPositional;
};

// The arguments of main as texts, the program first; no QCoreApplication is needed.
QStringList ProgramArgumentsOf(int argc, const char* const* argv);

// A window can be shown: a display server is named (DISPLAY, WAYLAND_DISPLAY) or QT_QPA_PLATFORM chooses a
// platform that needs none (such as offscreen).
bool HasDisplay();

} // namespace kro
