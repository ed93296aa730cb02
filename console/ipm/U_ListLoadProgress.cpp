/*
 * Keeps the console responsive while a list is read and filled. Step and Pause compare the time
 * since the last yield with the slice; once it is used up, Yield shows or advances the progress
 * window, or just runs pending events. ReadInChunks fetches by ascending key and pauses between
 * statements. A cancel is remembered in the progress object, so one object can serve several reads
 * of a load through Restart.
 */
#include "console/ipm/U_ListLoadProgress.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/services/FM_Prograss.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdint>
#include <limits>

#include <utility>

namespace kro::console {
namespace {

// How long the console works on a list before it lets other events run: well under what an operator notices.
constexpr qint64 kSliceMs = 20;
// Rows read by one statement of a chunked read: a few milliseconds of work.
constexpr int kChunkRows = 1000;

// The comparison with this limit is strict: at 300, a list of 300 rows shows no window and one of
// 301 may.
int ProgressLimit() {
    const TAppOptions* options = AppOptions();
    return options != nullptr ? options->ShowPrograssLimitCount : 300;
}

} // namespace

TListLoadProgress::TListLoadProgress(QString Caption, QWidget* Owner, int RowCount)
    : FCaption(std::move(Caption)), FOwner(Owner), FRowCount(RowCount), FShowsForm(RowCount > ProgressLimit()) {
    FSince.start();
}

TListLoadProgress::~TListLoadProgress() {
    TFM_Prograss* form = FForm.data();
    CloseProgressForm(form);
}

void TListLoadProgress::Restart(QString Caption, int RowCount) {
    FCaption = std::move(Caption);
    FRowCount = RowCount;
    FDone = 0;
    FShowsForm = RowCount > ProgressLimit();
    if (FForm == nullptr) {
        return;
    }
    if (!FShowsForm) {
        // Called for its side effect: it stores a cancel in FCancelled before the window that
        // knows of it is closed.
        Cancelled();
        TFM_Prograss* form = FForm.data();
        CloseProgressForm(form);
        return;
    }
    FForm->SetCaption(FCaption);
    FForm->SetMaxValue(FRowCount);
    FForm->SetValue(0);
}

bool TListLoadProgress::Step() {
    ++FDone;
    return Pause();
}

bool TListLoadProgress::Pause() {
    if (FSince.elapsed() >= kSliceMs) {
        Yield();
        FSince.restart();
    }
    // Asked after the yield, so a cancel clicked during those events stops the load at once.
    return Going();
}

bool TListLoadProgress::Going() const {
    return !Cancelled();
}

bool TListLoadProgress::Cancelled() const {
    // Only this load's own window stops it.
    FCancelled = FCancelled || (FForm != nullptr && FForm->Cancelled());
    return FCancelled;
}

QString CutShortText(qint64 Shown, qint64 Total) {
    const QLocale english(QLocale::English);
    return QStringLiteral("%1 of %2 rows; cancelled").arg(english.toString(Shown), english.toString(Total));
}

std::optional<int> RowCountOf(TKroDatabase& Database, const QString& Sql, QString* Error) {
    TKroQuery q(Database, QStringLiteral("count the rows of a list"));
    // A statement that runs but returns no row also counts as failed.
    if (!q.Exec(Sql) || !q.Next()) {
        *Error = q.LastError();
        return std::nullopt;
    }
    return q.Value(0).toInt();
}

bool ReadInChunks(TKroDatabase& Database, const QString& Sql, TListLoadProgress& Progress,
                  const std::function<void(const TKroQuery& Row)>& Row, QString* Error,
                  const std::vector<std::pair<QString, QVariant>>& Values) {
    // The keys are 32-bit columns: PostgreSQL takes :pLast as one, and refuses a lower start.
    qint64 last = std::numeric_limits<std::int32_t>::min();
    for (;;) {
        int read = 0;
        {
            TKroQuery q(Database, QStringLiteral("read the rows of a list"));
            bool ok =
                q.Prepare(Sql) && q.Bind(QStringLiteral("pLast"), last) && q.Bind(QStringLiteral("pCount"), kChunkRows);
            for (const auto& [name, value] : Values) {
                ok = ok && q.Bind(name, value);
            }
            if (!ok || !q.Exec()) {
                *Error = q.LastError();
                return false;
            }
            while (q.Next()) {
                // The last key read is where the next chunk starts, so rows must arrive in key
                // order or some would be skipped.
                last = q.Value(0).toLongLong();
                // Runs while the statement is still open, so Row should not call Step or Pause,
                // which may let other events use the connection.
                Row(q);
                ++read;
            }
        }
        // The chunk's statement is done with before other events run: they may use the connection.
        if (read < kChunkRows) {
            // A chunk that is not full is the last: 2,500 rows come as 1,000, 1,000 and 500, while
            // exactly 2,000 need a third, empty read.
            return true;
        }
        if (!Progress.Pause()) {
            Error->clear();
            return false;
        }
    }
}

void TListLoadProgress::Yield() {
    // The window is first made when a slice runs out, so a long list that loads within one slice
    // never shows it.
    if (FShowsForm && FForm == nullptr) {
        TeDM* dm = eDM();
        FForm = ShowProgressForm(FCaption, FOwner.data(), FRowCount, dm != nullptr ? dm->Bus() : nullptr);
    }
    if (FForm != nullptr) {
        FForm->SetValue(FDone - 1);
        FForm->StepIt();
        return;
    }
    QCoreApplication::processEvents();
}

} // namespace kro::console
