#pragma once
// The progress of filling a list from rows already read: the console's progress window over the row count when
// there are more rows than the options' ShowPrograssLimitCount, and the pending events run a few times a second,
// so a list of many thousand rows never holds the console for longer than a slice.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace kro {
class TKroDatabase;
class TKroQuery;
} // namespace kro

namespace kro::console {

class TFM_Prograss;

class TListLoadProgress {
public:
    TListLoadProgress(QString Caption, QWidget* Owner, int RowCount);
    ~TListLoadProgress();
    TListLoadProgress(const TListLoadProgress&) = delete;
    TListLoadProgress& operator=(const TListLoadProgress&) = delete;

    // The next read of the same load, under Caption over RowCount rows: a progress window shown stays and counts
    // again, or closes when the rows are too few for one.
    void Restart(QString Caption, int RowCount);
    // After each row. False once the operator cancelled through the progress window: the load stops there.
    bool Step();
    // Between two reads: lets other events run when the slice is over, without counting a row. False once cancelled.
    bool Pause();
    int Done() const { return FDone; }
    // The operator cancelled the load through its progress window.
    bool Cancelled() const;

private:
    void Yield();
    bool Going() const;

    QString FCaption;
    QPointer<QWidget> FOwner;
    int FRowCount;
    int FDone = 0;
    bool FShowsForm;
    // Kept once seen: the window closes when the load ends, and a restart may close it before.
    mutable bool FCancelled = false;
    QElapsedTimer FSince;
    QPointer<TFM_Prograss> FForm;
};

// What a list says of itself when a Cancel cut it short: "1,234 of 50,000 rows; cancelled".
QString CutShortText(qint64 Shown, qint64 Total);

// The number of rows a statement counts (its first column); none when it failed (Error set).
std::optional<int> RowCountOf(TKroDatabase& Database, const QString& Sql, QString* Error);

// Reads the rows of Sql a chunk at a time, so that a list of many thousand rows never holds the console for the whole
// read: Sql selects the row's 32-bit key first, takes only rows whose key is above :pLast, orders by that key
// and takes at most :pCount rows; Values are its other parameters. Between two chunks Progress may let other events
// run. Row is called for each row. False when a read failed (Error set) or the operator cancelled (Error empty).
bool ReadInChunks(TKroDatabase& Database, const QString& Sql, TListLoadProgress& Progress,
                  const std::function<void(const TKroQuery& Row)>& Row, QString* Error,
                  const std::vector<std::pair<QString, QVariant>>& Values = {});

} // namespace kro::console
