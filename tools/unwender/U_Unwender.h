#pragma once
// The uninstall assistant's work, without widgets: stop each service of the product and have its program
// remove its unit. Nothing is killed by name: the units end their own processes (KillMode=control-group), and
// a service that does not stop stays installed and is reported.

#include <QString>

#include <functional>
#include <vector>

namespace kro {

// What became of one service.
struct TUninstallResult {
    QString Service;
    enum TOutcome { Removed, NotInstalled, Failed } Outcome = Failed;
    QString Line; // the text shown for it
};

struct TUnwenderEvents {
    std::function<void(const QString& Text)> Message;
    // The pauses of the run (one second after a stop); empty: the real pause.
    std::function<void(int Milliseconds)> Wait;
};

class TUnwender {
public:
    explicit TUnwender(QString Folder);

    void SetEvents(TUnwenderEvents Events) { FEvents = std::move(Events); }
    QString Prefix() const { return FPrefix; }
    // The text drawn into the window right after it is shown, and on every repaint.
    QString ShownText() const;
    QString RepaintText() const;

    // The support service (only when its unit exists), then the management server. The database service is
    // not touched: SQLite has none and a PostgreSQL server belongs to the system.
    std::vector<TUninstallResult> UninstallAll();
    TUninstallResult UninstallService(const QString& FirstMessage, const QString& ProgramPath,
                                      const QString& ServiceName);

private:
    void Show(const QString& Text);
    void Wait(int Milliseconds);
    bool RemoveService(const QString& ServiceName, const QString& ProgramPath, QString& Error);

    QString FFolder;
    QString FPrefix;
    TUnwenderEvents FEvents;
};

// The "--silent" run: prints each line; 0 when no service failed, else 1 with the reasons in the daily log.
int RunUnwenderSilent(const QString& Folder);

} // namespace kro
