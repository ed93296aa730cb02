/*
 * Sets up a world for testing the administration dialogs: a real database on a chosen engine, a
 * peer in place of the server, and a context whose callbacks record instead of opening windows.
 * Messages collect in Shown, questions in Asked and account requests in AccountRequests, while
 * Answer, AccountOutcome and OnExec steer the replies. AddOperator keeps the tables and the
 * operator list in memory alike, and LogInAs relies on the password it forms. The parts hold
 * pointers to one another, so they are built and destroyed in a fixed order.
 */
#include "console/admin/tests/AdminFixture.h"

#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "testing/TestSupport.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>

namespace kro::console::test {

// Stops at the first part that fails, leaving its text in FError and the context unfilled, so test
// Ok() before using the world.
TAdminWorld::TAdminWorld(const std::string& Engine) : Side(Peer.Port()) {
    Database = std::make_unique<TServerDatabase>(Engine, Side.Options());
    if (!Database->Ok()) {
        FError = Database->Error();
        return;
    }
    Sessions = TDMSessions::Open(Side.Options(), &FError);
    if (!Sessions) {
        return;
    }
    // Drops whatever text Open may have left, so that a world set up in full has no error.
    FError.clear();
    Link = std::make_unique<TManageSocket>(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
    Link->SetSpoolPace(1);
    Site = std::make_unique<TDMSite>(*Sessions, Side.Users(), Link.get());
    Site->Today = [] { return kToday; };
    // Site messages have no caption and are stored with an empty one: "Saved" becomes "|Saved".
    // They share one list and one format with the error and info boxes.
    Site->ShowMessage = [this](const QString& Text) { Shown << QStringLiteral("|") + Text; };
    // The schema seeds the built-in first operator; the tests make their own.
    Exec(QStringLiteral("DELETE FROM Manager2"));
    Exec(QStringLiteral("DELETE FROM Manager"));

    Context.Sessions = Sessions.get();
    Context.Users = &Side.Users();
    Context.Link = Link.get();
    Context.Site = Site.get();
    Context.Devices = &Devices;
    // Hands out consecutive keys without asking a server, and never reports an error.
    Context.NextUserKey = [this](QString*) -> std::optional<std::int32_t> { return NextKey++; };
    Context.SaveAccount = [this](const TAccountRequest& Request) { return StoreAccount(Request); };
    Context.LoadSNMPProfiles = [] {};
    Context.ShowError = [this](const QString& Caption, const QString& Text) { Shown << Caption + '|' + Text; };
    // A copy of the same recorder, so a test can tell an info box from an error box by its caption
    // alone.
    Context.ShowInfo = Context.ShowError;
    // Answer is read when the question comes, so a test can change it between two actions.
    Context.AskYesNo = [this](const QString& Caption, const QString& Text) {
        Asked << Caption + '|' + Text;
        return Answer;
    };
    Context.ChangePW = [](TUser_List&) { return false; };
    Context.MailSendTest = [this](const QString& Settings) { MailTests << Settings; };
    // The dialog is not run modally, which would block the test. OnExec plays the person at the
    // screen, and the result is what it set through accept or reject; an untouched dialog gives 0,
    // the same as Rejected.
    Context.Exec = [this](QDialog& Dialog) {
        if (OnExec) {
            OnExec(Dialog);
        }
        return Dialog.result();
    };
    Context.Today = [] { return kToday; };
}

// The column name must stay the one that OnCurrentEngine fetches. Call this from the data function
// of a test that uses it.
void TAdminWorld::EngineRows() {
    QTest::addColumn<QString>("engine");
    for (const std::string& e : kro::test::DatabaseEngines()) {
        QTest::newRow(e.c_str()) << QString::fromStdString(e);
    }
}

// Works only inside a data-driven test with an engine column. Returns null after a warning when
// the set-up failed, so the caller must check before use.
std::unique_ptr<TAdminWorld> TAdminWorld::OnCurrentEngine() {
    QFETCH(QString, engine);
    auto world = std::make_unique<TAdminWorld>(engine.toStdString());
    if (!world->Ok()) {
        qWarning("%s", qPrintable(world->Error()));
        return nullptr;
    }
    return world;
}

// Returns the questions of this action alone, since earlier ones are cleared first. Answer keeps
// the given reply afterwards.
QStringList TAdminWorld::AskedWhile(bool Reply, const std::function<void()>& Action) {
    Answer = Reply;
    Asked.clear();
    Action();
    return Asked;
}

// Site works with the link and the sessions, so it goes first, and the sessions are closed before
// the database members are destroyed.
TAdminWorld::~TAdminWorld() {
    Site.reset();
    Link.reset();
    Sessions.reset();
}

// Parameter names are given without the colon: pKey fills :pKey. A failure is a warning and false,
// not a failed test, so callers that depend on the result must look at it.
bool TAdminWorld::Exec(const QString& Sql, const TParams& Params) {
    TKroQuery q(Db(), QStringLiteral("test set-up"));
    if (!q.Prepare(Sql)) {
        qWarning("%s: %s", qPrintable(Sql), qPrintable(q.LastError()));
        return false;
    }
    for (const auto& [name, value] : Params) {
        q.Bind(name, value);
    }
    if (!q.Exec()) {
        qWarning("%s: %s", qPrintable(Sql), qPrintable(q.LastError()));
        return false;
    }
    return true;
}

// An invalid value stands both for a failed statement and for no row, without a warning. Count
// therefore gives 0 for a table that cannot be read.
QVariant TAdminWorld::Scalar(const QString& Sql, const TParams& Params) {
    TKroQuery q(Db(), QStringLiteral("test read"));
    if (!q.Prepare(Sql)) {
        return {};
    }
    for (const auto& [name, value] : Params) {
        q.Bind(name, value);
    }
    if (!q.Exec() || !q.Next()) {
        return {};
    }
    return q.Value(0);
}

int TAdminWorld::Count(const QString& Table) {
    return Scalar(QStringLiteral("SELECT COUNT(*) FROM ") + Table).toInt();
}

// Stands in for the server's account storage. The request is recorded before the outcome is
// chosen, so a test can inspect refused ones too; an AccountOutcome other than arrStored is
// returned with the tables untouched.
std::int32_t TAdminWorld::StoreAccount(const TAccountRequest& Request) {
    AccountRequests.push_back(Request);
    if (AccountOutcome != arrStored) {
        return AccountOutcome;
    }
    const TParams fields{{QStringLiteral("pKey"), static_cast<qint64>(Request.Key)},
                         {QStringLiteral("pID"), Request.UserID},
                         {QStringLiteral("pIDKey"), Request.UserID.toUpper()},
                         {QStringLiteral("pName"), Request.UserName},
                         {QStringLiteral("pPhone"), Request.PhoneNo},
                         {QStringLiteral("pMail"), Request.EMail},
                         {QStringLiteral("pDescript"), Request.Descript},
                         {QStringLiteral("pLevel"), Request.PowerLevel},
                         {QStringLiteral("pDate"), Request.PWChangeDate},
                         {QStringLiteral("pTerm"), Request.PWChangeTerm}};
    // The password is hashed and stored for a new account only. For other kinds the update below
    // leaves PW as it was, whatever password the request carries.
    if (Request.Kind == arkAdd) {
        TParams withPw = fields;
        withPw.append({QStringLiteral("pPW"), kro::test::QuickPasswordHash(Request.Password)});
        return Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PhoneNo, EMail, Descript, "
                                   "PowerLevel, PWChangeDate, PWChangeTerm, PW) VALUES (:pKey, :pID, :pIDKey, :pName, "
                                   ":pPhone, :pMail, :pDescript, :pLevel, :pDate, :pTerm, :pPW)"),
                    withPw)
                   ? arrStored
                   : arrNotStored;
    }
    // An update that matches no row still executes, so an unknown key also yields arrStored.
    return Exec(QStringLiteral("UPDATE Manager SET User_ID = :pID, IDKey = :pIDKey, UserName = :pName, PhoneNo = "
                               ":pPhone, EMail = :pMail, Descript = :pDescript, PowerLevel = :pLevel, PWChangeDate = "
                               ":pDate, PWChangeTerm = :pTerm WHERE UserIDX = :pKey"),
                fields)
               ? arrStored
               : arrNotStored;
}

// Everything but key, level and phone is derived from the ID, so tests can predict it: "kim" gets
// the name "kim Name", the password "pw of kim", and the mail addresses kim@from and kim@to.
TUserObj* TAdminWorld::AddOperator(int Key, const QString& ID, int Level, const QString& Phone) {
    Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PW, PhoneNo, EMail, PWChangeDate, "
                        "PWChangeTerm, PowerLevel, Descript) VALUES (:pKey, :pID, :pIDKey, :pName, :pPW, :pPhone, "
                        ":pTo, 0, 30, :pLevel, 'desk')"),
         {{QStringLiteral("pKey"), Key},
          {QStringLiteral("pID"), ID},
          {QStringLiteral("pIDKey"), ID.toUpper()},
          {QStringLiteral("pName"), ID + QStringLiteral(" Name")},
          {QStringLiteral("pPW"), kro::test::QuickPasswordHash(QStringLiteral("pw of ") + ID)},
          {QStringLiteral("pPhone"), Phone},
          {QStringLiteral("pTo"), ID + QStringLiteral("@to")},
          {QStringLiteral("pLevel"), Level}});
    Exec(QStringLiteral("INSERT INTO Manager2 (UserIDX, eMail_From, eMail_To) VALUES (:pKey, :pFrom, :pTo)"),
         {{QStringLiteral("pKey"), Key},
          {QStringLiteral("pFrom"), ID + QStringLiteral("@from")},
          {QStringLiteral("pTo"), ID + QStringLiteral("@to")}});
    // The object repeats the values written to the tables, because dialogs read operators from the
    // list in memory. A change to one side needs the same change on the other.
    auto user = std::make_unique<TUserObj>();
    user->UserKey = Key;
    user->UserID = ID;
    user->UserName = ID + QStringLiteral(" Name");
    user->PhoneNo = Phone;
    user->eMail_From = ID + QStringLiteral("@from");
    user->eMail_To = ID + QStringLiteral("@to");
    user->Level = Level;
    user->PWChangeTerm = 30;
    user->Descript = QStringLiteral("desk");
    TUserObj* added = Side.Users().Add(std::move(user));
    // Runs after Add and with the level already set, so that the new operator is included in the
    // count.
    Side.Users().RecountAdmins();
    return added;
}

// The password must be formed exactly as in AddOperator, or it no longer matches the stored hash.
void TAdminWorld::LogInAs(TUserObj* Operator) {
    Side.Users().SetLogInUser(Operator, QStringLiteral("pw of ") + Operator->UserID);
}

// The peer must know the account before the link connects. The second Connect is tried only if the
// first succeeds, and both must succeed for true.
bool TAdminWorld::LogInOverLink(TUserObj* Operator, const QString& Password, std::int32_t Level) {
    Peer.AddAccount(static_cast<std::uint32_t>(Operator->UserKey), Operator->UserID, Password, Level);
    Side.Users().SetLogInUser(Operator, Password);
    return Link->Connect(true) && Link->Connect(false);
}

bool TAdminWorld::Flush() {
    // The spy is created before the flush starts, or a signal sent during FlushSpool would be
    // missed.
    QSignalSpy flushed(Link.get(), &TManageSocket::SpoolFlushed);
    Link->FlushSpool();
    const QDeadlineTimer deadline(20000);
    // Waiting runs the event loop the flush may need. The short waits let the loop notice a flush
    // that ended without the signal, and the deadline stops it after 20 seconds.
    while (flushed.isEmpty() && Link->FlushRunning() && !deadline.hasExpired()) {
        flushed.wait(100);
    }
    // The signal alone is not taken as success: the flush must have ended and the spool must be
    // empty, so a timeout or messages left over give false.
    return !Link->FlushRunning() && Link->Spool().Count() == 0;
}

} // namespace kro::console::test
