#pragma once
// The install assistant's work, without widgets: first values of the two options files, the site tag, and the
// install and start of the services. The window (UF_Main) and the "--silent" command line both drive it.

#include "common/CU_Utils.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>

namespace kro {

// "KRO" when KRO_Server or KRO is present in Folder, else the customer edition's "iBWKR".
QString EditionPrefix(const QString& Folder);

// The system's three-letter abbreviation of the locale's language ("ENU" United States English, "ENG" British
// English, "JPN", "KOR" ...), upper case.
QString AbbrevLanguageName(const QLocale& Locale);
// 0 Korean, 1 ("ENG"), 2 ("JAP"), 3 anything else; from the first three letters of the abbreviation.
int LanguageOfAbbrev(const QString& Abbrev);
// The whois server for a language when the country gave none; empty for 3.
QString WhoisServerOfLanguage(int Language);

enum TInstallPanel : int { PanelDatabase = 1, PanelServer = 2 };

// What the window shows; every callback is optional.
struct TInwenderEvents {
    std::function<void(int Panel, const QString& Text, bool Bold)> Line;
    std::function<void(int Percent)> Progress;
    // The waits for a starting service; empty: the real pause.
    std::function<void(int Milliseconds)> Wait;
    // The pauses that let the window show a step; empty: the real pause.
    std::function<void(int Milliseconds)> Pause;
};

class TInwender {
public:
    // Folder: the program (home) folder. Arguments: the command line without the program and its "--home".
    TInwender(QString Folder, QStringList Arguments, QLocale Locale);

    void SetEvents(TInwenderEvents Events) { FEvents = std::move(Events); }
    QString Prefix() const { return FPrefix; }
    bool DisableSyslog() const { return FDisableSyslog; }
    QString Caption() const;
    QString InitialPanelText(int Panel) const;

    // First values of the options files (backup folder, WhoIS, MapMode); false with Error (and FailReason) when a
    // file cannot be written.
    bool PrepareIni(QString* Error);
    // The site tag or the syslog switch, then both services; true when both are installed and running.
    bool RunInstall();
    bool InstallService(int Panel, const QString& Name, const QString& ProgramFile, const QString& ServiceName);
    bool StartServiceAndWait(const QString& ServiceName);

    int Progress() const { return FProgress; }
    QString PanelText(int Panel) const { return Panel == PanelDatabase ? FLine1 : FLine2; }
    // The reason of the last failure, for the log line of the command line.
    QString FailReason() const { return FFailReason; }

private:
    QString ServerIniFile() const;
    QString ConsoleIniFile() const;
    void SetProgress(int Percent);
    void Show(int Panel, const QString& Text, bool Bold = false);
    void Wait(int Milliseconds);
    void Pause(int Milliseconds);
    bool WriteSiteSettings();
    bool DatabaseLine();
    bool DatabaseAnswers(QString& Where);
    void RemoveFailedInstall(const QString& ProgramFile, const QString& ServiceName);

    QString FFolder;
    QStringList FArguments;
    QLocale FLocale;
    QString FPrefix;
    bool FDisableSyslog = false;
    TInwenderEvents FEvents;
    int FProgress = 0;
    QString FLine1;
    QString FLine2;
    QString FFailReason;
};

// The "--silent" run: prints each line on standard output and returns 0 when both lines read OK, else 1
// (with the reason in the daily log and on standard error).
int RunInwenderSilent(const QString& Folder, const QStringList& Arguments, const QLocale& Locale);

} // namespace kro
