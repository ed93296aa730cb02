#pragma once
// The world of the administration dialogs' tests: the server's tables on a test engine (made by the server's own
// schema code), the console's database sessions, link, device list and site part over them, the server's own
// listener and sessions as the link's peer, and a dialog context whose boxes and questions are recorded.

#include "console/admin/U_AdminContext.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;

namespace kro::console::test {

class TAdminWorld {
public:
    using TParams = QList<QPair<QString, QVariant>>;
    static inline const QDate kToday = QDate(2026, 6, 15);

    explicit TAdminWorld(const std::string& Engine);
    ~TAdminWorld();

    // The rows of a data-driven test over every database engine (column "engine").
    static void EngineRows();
    // A world on the engine of the current test row; nothing, with the reason logged, when it could not be made.
    static std::unique_ptr<TAdminWorld> OnCurrentEngine();

    bool Ok() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }

    // The server's side of the database: sets rows up and reads what the console wrote.
    TKroDatabase& Db() { return Database->Db(); }
    bool Exec(const QString& Sql, const TParams& Params = {});
    QVariant Scalar(const QString& Sql, const TParams& Params = {});
    int Count(const QString& Table);

    // An operator row (with its mail row) and his account in the operator list.
    TUserObj* AddOperator(int Key, const QString& ID, int Level, const QString& Phone = QStringLiteral("0100"));
    // Makes the operator the logged-in one.
    void LogInAs(TUserObj* Operator);
    // The operator as an account of the peer, logged in over the link; false when the link refused.
    bool LogInOverLink(TUserObj* Operator, const QString& Password, std::int32_t Level);
    // Sends the spool and waits until it is out; false when it did not empty.
    bool Flush();
    // Runs Action with Reply as the answer to its questions; the questions it asked.
    QStringList AskedWhile(bool Reply, const std::function<void()>& Action);

    TServerPeer Peer;
    TConsoleSide Side;
    std::unique_ptr<TServerDatabase> Database;
    std::unique_ptr<TDMSessions> Sessions;
    std::unique_ptr<TManageSocket> Link;
    TDeviceList Devices;
    std::unique_ptr<TDMSite> Site;
    TAdminContext Context;

    // "Caption|Text" of every box shown, the questions asked, and the answer to the next ones.
    QStringList Shown;
    QStringList Asked;
    bool Answer = true;
    QStringList MailTests;
    int NextKey = 100;
    // The operators' rows the editor asked the server for, and the server's answer: a stand-in for the server,
    // which writes the row as asked unless AccountOutcome says otherwise.
    std::vector<TAccountRequest> AccountRequests;
    std::int32_t AccountOutcome = arrStored;
    std::int32_t StoreAccount(const TAccountRequest& Request);
    // What a modal dialog does when it is shown; none: it is cancelled.
    std::function<void(QDialog& Dialog)> OnExec;

private:
    QString FError;
};

} // namespace kro::console::test
