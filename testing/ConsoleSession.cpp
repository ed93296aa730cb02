/*
 * Builds a site for console tests and runs a console against it. The constructor works in a fixed
 * order: server and operators, seeded Device rows, server start, fake agents, and last the
 * console's home with its KRO.INI. FError keeps the text of the first failure, and Run then
 * refuses to start a console. Run answers the login dialog through a driver, hands the main window
 * to the test's body and closes it afterwards. Tests check results in two ways: straight from the
 * Device table, or through a second console login that asks the server for the states it holds.
 * Agents and their device identifiers are kept by name in FAgents and FAgentIDs.
 */
#include "testing/ConsoleSession.h"

#include "console/core/U_Call_DLL.h"
#include "console/core/U_ManageSocket.h"

#include "common/CU_Secret.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/PgConsoleAccount.h"
#include "testing/TestBlocks.h"
#include "testing/TestConsole.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <cstring>

namespace kro::test {

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

// Messages of the agent frames: the short hardware status (fan, two auxiliary bytes, temperature).
constexpr std::uint8_t kHardwareStatusKind = 5;

QString ShortList(const QStringList& Items) {
    return Items.join(QStringLiteral(", "));
}

} // namespace

const QString ConsoleSession::kOperPassword = QStringLiteral("Pa55 word");
const QString ConsoleSession::kViewerPassword = QStringLiteral("look only");

// ---- the console's home ----------------------------------------------------------------------------------------

ConsoleHome::ConsoleHome(const QString& Folder, int Port, const QByteArray& DatabaseIni) : Home(Folder), Port(Port) {
    QFile ini(QDir(Folder).filePath(QStringLiteral("KRO.INI")));
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // DatabaseIni is appended as it is behind the [Port] section, so it has to open with a
        // section header of its own; otherwise its keys would be read as part of [Port].
        ini.write("[Init]\nHost=127.0.0.1\n[Port]\nMgmtPort=" + QByteArray::number(Port) + "\n" + DatabaseIni);
    }
    Setup.Home = Folder;
    Setup.Arguments = {QStringLiteral("KRO")};
    // The destructor removes blocks by this same prefix, so it must differ from the prefix of any
    // console that is still running.
    Setup.Options.BlockPrefix = UniqueBlockPrefix("KROTEST");
    Setup.Options.UserIniFile = UserFolder.filePath(QStringLiteral("KRO.INI"));
    Setup.Options.ListenForMessages = false;
    // The console's waits are noted instead of slept through. The lambda holds this object's
    // address, and copies of Setup hold it too, so the object must stay in place while any of them
    // is in use.
    Setup.Wait = [this](int Milliseconds) { Waits << Milliseconds; };
}

ConsoleHome::~ConsoleHome() {
    // A console that did not end in order leaves its instance block and its lock: every block named with the prefix
    // goes.
    RemoveBlocksWithPrefix(Setup.Options.BlockPrefix);
}

// The steps follow the order in which the form is filled: pick the user, type the password, press
// the button. They only describe the work; a DialogDriver made from them has to exist before the
// dialog opens.
std::vector<DialogDriver::Step> LoginSteps(const QString& ID, const QString& Password) {
    return {DialogDriver::Inspect(QStringLiteral("FM_Login"),
                                  [ID](QWidget* Form) {
                                      auto* box = Form->findChild<QComboBox*>(QStringLiteral("CB_User"));
                                      QVERIFY(box != nullptr);
                                      const int index = box->findText(ID);
                                      // A failed check marks the test as failed and leaves this
                                      // lambda only, with the box still at its former entry.
                                      QVERIFY2(index >= 0, qPrintable(ID));
                                      box->setCurrentIndex(index);
                                  }),
            DialogDriver::Type(QStringLiteral("FM_Login"), QStringLiteral("EB_PW"), Password),
            DialogDriver::Click(QStringLiteral("FM_Login"), QStringLiteral("BTN_Login"))};
}

// ---- the seeded site -------------------------------------------------------------------------------------------

const std::vector<SeededObject>& ConsoleSession::SeededSite() {
    // The groups sit differently in the three trees: "Server Room" lies below "Head Office" in the logical tree,
    // below "Core Network" in the network-class tree and below "Engineering" in the department tree.
    static const std::vector<SeededObject> site{
        {1, QStringLiteral("Head Office"), 0, 0, 0, 0, true, {}, {}},
        {2, QStringLiteral("Server Room"), 0, 1, 4, 5, true, {}, {}},
        {3, QStringLiteral("Branch Office"), 0, 0, 0, 0, true, {}, {}},
        {4, QStringLiteral("Core Network"), 0, 0, 0, 0, true, {}, {}},
        {5, QStringLiteral("Engineering"), 0, 0, 0, 0, true, {}, {}},
        {6, QStringLiteral("Sales"), 0, 0, 0, 0, true, {}, {}},
        {1001, QStringLiteral("gw-router"), 2, 1, 4, 5, true, QStringLiteral("RT-900"), QStringLiteral("127.0.0.21")},
        {1002, QStringLiteral("dist-switch"), 3, 2, 4, 5, true, QStringLiteral("SW-48"), QStringLiteral("127.0.0.22")},
        {1003, QStringLiteral("lobby-ap"), 7, 3, 0, 6, true, QStringLiteral("AP-2"), QStringLiteral("127.0.0.23")},
        {1004, QStringLiteral("edge-fw"), 5, 1, 4, 0, true, QStringLiteral("FW-1"), QStringLiteral("127.0.0.24")},
        {1005, QStringLiteral("old-server"), 6, 3, 0, 6, false, QStringLiteral("SRV"), QStringLiteral("127.0.0.25")},
        // A chassis switch of the maker's own kind that never connected.
        {1006, QStringLiteral("core-chassis"), 1, 2, 4, 5, true, QStringLiteral("KQ169"), QStringLiteral("127.0.0.26")},
    };
    // The list is built once and lives until the program ends, so references into it stay valid.
    // Its order is not parents first: "Server Room" (2) names groups 4 and 5, which Seed inserts
    // after it.
    return site;
}

// Searches the fixed list only, not the rows a test adds through ExtraSeeded. An unknown name
// yields a default-made object instead of a failure, so a misspelt name shows up only in the
// values the caller compares.
const SeededObject& ConsoleSession::Seeded(const QString& Name) {
    for (const SeededObject& o : SeededSite()) {
        if (o.Name == Name) {
            return o;
        }
    }
    static const SeededObject none;
    return none;
}

// One agent for each final state that ConnectAgents tells apart. The state is where the agent ends
// up: all three register normally first, "gone-sw" included.
const std::vector<SessionAgent>& ConsoleSession::SessionAgents() {
    static const std::vector<SessionAgent> agents{
        {1, QStringLiteral("core-sw"), SessionAgent::State::Running},
        {2, QStringLiteral("edge-sw"), SessionAgent::State::FanAlarm},
        {3, QStringLiteral("gone-sw"), SessionAgent::State::Gone},
    };
    return agents;
}

// ---- the session -----------------------------------------------------------------------------------------------

ConsoleSession::ConsoleSession(const std::string& Engine, ConsoleSessionOptions Options)
    : FEngine(Engine), FOptions(std::move(Options)) {
    // Each step below relies on the ones before it. A step that fails records its reason and
    // returns, which leaves FHome null.
    SharedTestHome();
    // The dialog library is found beside the program; a test program has none there unless one was copied.
    if (!QFileInfo::exists(console::DialogLibraryFile())) {
        console::SetDialogLibraryFile(QStringLiteral(KRO01_FILE));
    }
    FServer = std::make_unique<ServerProcess>(Engine);
    // On PostgreSQL the console logs in to the database with the consoles' account, holding only the rights the
    // server gives that account.
    if (FServer->Ok() && FServer->Database().Engine == TDbEngine::Postgres) {
        const std::optional<PgServer> pg = PostgresFromEnv();
        if (!pg) {
            Fail(QStringLiteral("no PostgreSQL fixture"));
            return;
        }
        // The account is made for this server's database, so the database must exist by now; its
        // name is then passed on as the console role before the server starts.
        FConsoleAccount = std::make_unique<PgConsoleAccount>(*pg, FServer->Database().Name);
        if (!FConsoleAccount->Ok()) {
            Fail(QStringLiteral("the consoles' account: %1").arg(FConsoleAccount->Error()));
            return;
        }
        FServer->SetConsoleRole(FConsoleAccount->Name());
    }
    if (!FServer->Ok() ||
        !FServer->AddOperator({kOperKey, QStringLiteral("oper"), kOperPassword, 1, QStringLiteral("Operator")}) ||
        !FServer->AddOperator({kViewerKey, QStringLiteral("viewer"), kViewerPassword, 2, QStringLiteral("Viewer")})) {
        Fail(QStringLiteral("server set-up: %1").arg(FServer->Error()));
        return;
    }
    // The rows are written before the server starts, so it finds them in the database when it
    // comes up. BeforeStart runs after this and therefore sees the seeded rows, but no agents yet.
    if (FOptions.SeedSite && !Seed()) {
        return;
    }
    if (FOptions.BeforeStart) {
        FOptions.BeforeStart(*FServer);
    }
    if (!FServer->Start()) {
        Fail(QStringLiteral("server start: %1").arg(FServer->Error()));
        return;
    }
    if (FOptions.ConnectAgents && !ConnectAgents()) {
        return;
    }
    // Made last, so a null FHome tells Run that the set-up ended early.
    FHome = std::make_unique<ConsoleHome>(FServer->Home(), FServer->MgmtPort(), ConsoleDatabaseIni());
}

// Without a separate account the server's own client settings serve. With one, host, port and
// database name are the server's, while user and password are the account's. The password is
// written encrypted with the site key, and the text names the key file so that the console can
// decrypt it. On a key failure the result is empty and the reason is in FError.
QByteArray ConsoleSession::ConsoleDatabaseIni() {
    if (!FConsoleAccount) {
        return FServer->ClientIni();
    }
    QString error;
    const std::optional<TSiteKey> key = TSiteKey::LoadOrCreate(FServer->SiteKeyFile(), error);
    if (!key) {
        Fail(QStringLiteral("site key: %1").arg(error));
        return {};
    }
    const TDbSettings& db = FServer->Database();
    // The last arg call fills %3 to %6 in a single pass, so a percent sign followed by a digit
    // inside one of those values is not taken for a place still to be filled.
    return QStringLiteral("[Database]\nDriver=postgres\nHost=%1\nPort=%2\nName=%3\nUser=%4\nPassword=%5\n"
                          "SslMode=disable\n[Security]\nSiteKeyFile=%6\n")
        .arg(db.Host)
        .arg(db.Port)
        .arg(db.Name, FConsoleAccount->Name(), key->Encrypt(FConsoleAccount->Password()), FServer->SiteKeyFile())
        .toUtf8();
}

ConsoleSession::~ConsoleSession() {
    // The agents go while the server still exists, whatever order the members are declared in.
    FAgents.clear();
}

// Keeps the first reason only, since later failures tend to follow from it. The result is false in
// each case, so a caller can record and return in one statement.
bool ConsoleSession::Fail(const QString& Text) {
    if (FError.isEmpty()) {
        FError = Text;
    }
    return false;
}

// Writes straight to the database, past the server, and so has to run before the server starts.
// The test's extra rows follow the fixed ones and need identifiers of their own.
bool ConsoleSession::Seed() {
    TKroDatabase db(FServer->Database());
    std::vector<SeededObject> rows = SeededSite();
    rows.insert(rows.end(), FOptions.ExtraSeeded.begin(), FOptions.ExtraSeeded.end());
    for (const SeededObject& o : rows) {
        TKroQuery q(db, QStringLiteral("seed the site"));
        // pID is bound once and fills both DEVICE_ID and SortIDX, so rows sort by identifier. A
        // group (type 0) gets its name in the IP column. "core-chassis" has type 1 and ID 1006:
        // 1006 % 100 is 6, giving the MAC 02-00-AA-00-00-06 and SNMP 0. "gw-router" has type 2, so
        // it gets no MAC and SNMP 1. Two type 1 rows whose identifiers share the last two digits,
        // such as 1006 and 1106, would get the same MAC.
        const bool ok =
            q.Prepare(QStringLiteral(
                "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, DeviceType, "
                "IPMGMTMODE, ActiveDevice, IP, MAC, SUPPORTSNMP, SNMP_Ver, MODELNAME, Is_PoE, DELETED, SortIDX) "
                "VALUES (:pID, :pName, :pLogical, :pNetClass, :pDepartment, :pType, 0, :pActive, :pIP, :pMAC, "
                ":pSNMP, 1, :pModel, 0, 0, :pID)")) &&
            q.Bind(QStringLiteral("pID"), o.ID) && q.Bind(QStringLiteral("pName"), o.Name) &&
            q.Bind(QStringLiteral("pLogical"), o.PIDLogical) && q.Bind(QStringLiteral("pNetClass"), o.PIDNetClass) &&
            q.Bind(QStringLiteral("pDepartment"), o.PIDDepartment) && q.Bind(QStringLiteral("pType"), o.Type) &&
            q.Bind(QStringLiteral("pActive"), o.Active ? 1 : 0) &&
            q.Bind(QStringLiteral("pIP"), o.Type == 0 ? o.Name : o.IP) &&
            // Own switches are known by their MAC; this one lies outside the agents' test range.
            q.Bind(QStringLiteral("pMAC"),
                   o.Type == 1 ? QStringLiteral("02-00-AA-00-00-%1").arg(o.ID % 100, 2, 10, QLatin1Char('0'))
                               : QString()) &&
            q.Bind(QStringLiteral("pSNMP"), o.Type >= 2 ? 1 : 0) && q.Bind(QStringLiteral("pModel"), o.Model) &&
            q.Exec();
        if (!ok) {
            return Fail(QStringLiteral("cannot seed %1: %2").arg(o.Name, q.LastError()));
        }
    }
    if (FOptions.SeededCommunity.isEmpty()) {
        return true;
    }
    QString error;
    const std::optional<TSiteKey> key = TSiteKey::LoadOrCreate(FServer->SiteKeyFile(), error);
    if (!key) {
        return Fail(QStringLiteral("site key: %1").arg(error));
    }
    TKroQuery q(db, QStringLiteral("seed the switches' SNMP"));
    // Reaches the seeded rows of type 1 and turns on the SNMP flag that the insert left at 0 for
    // them. The agents' rows do not exist yet, because they register only after the server has
    // started.
    if (!q.Prepare(
            QStringLiteral("UPDATE Device SET COMUNITY_R = :pCommunity, SUPPORTSNMP = 1 WHERE DeviceType = 1")) ||
        !q.Bind(QStringLiteral("pCommunity"), key->Encrypt(FOptions.SeededCommunity)) || !q.Exec()) {
        return Fail(QStringLiteral("cannot seed the community: %1").arg(q.LastError()));
    }
    // The root's communities are the ones the server gives a switch that registers.
    TKroQuery root(db, QStringLiteral("seed the root's SNMP"));
    // Seed does not insert row 0, so it must already be in the database: an UPDATE that matches no
    // row is no error in SQL.
    if (!root.Prepare(QStringLiteral("UPDATE Device SET COMUNITY_R = :pCommunity, COMUNITY_W = :pCommunity "
                                     "WHERE DEVICE_ID = 0")) ||
        !root.Bind(QStringLiteral("pCommunity"), key->Encrypt(FOptions.SeededCommunity)) || !root.Exec()) {
        return Fail(QStringLiteral("cannot seed the root's community: %1").arg(root.LastError()));
    }
    return true;
}

// Counts by name because seeded switches such as "core-chassis" are of type 1 too, though no agent
// stands behind them. A failed query gives -1, which is below any expected count, so the wait in
// ConnectAgents simply tries again.
int ConsoleSession::StoredAgents() const {
    TKroDatabase db(FServer->Database());
    TKroQuery q(db, QStringLiteral("read the stored switches"));
    if (!q.Exec(QStringLiteral("SELECT DEVICE_ID, MANAGE_NAME FROM Device WHERE DELETED = 0 AND DeviceType = 1"))) {
        return -1;
    }
    int stored = 0;
    while (q.Next()) {
        const QString name = q.Value(1).toString();
        for (const SessionAgent& a : AllAgents()) {
            if (a.Name == name) {
                ++stored;
            }
        }
    }
    return stored;
}

// The names must differ across both lists, since FAgents and FAgentIDs are keyed by name and a
// second agent of the same name would replace the first.
std::vector<SessionAgent> ConsoleSession::AllAgents() const {
    std::vector<SessionAgent> all = SessionAgents();
    all.insert(all.end(), FOptions.ExtraAgents.begin(), FOptions.ExtraAgents.end());
    return all;
}

// Works in phases: register all agents, wait until their rows are stored, read their identifiers,
// bring each to its final state, then wait until the server shows those states. An agent that is
// to be gone must get through the first phases too, or it would have no row and no identifier.
bool ConsoleSession::ConnectAgents() {
    const std::vector<SessionAgent> all = AllAgents();
    for (const SessionAgent& a : all) {
        auto agent = std::make_unique<FakeSwitchAgent>(TestMac(a.N));
        agent->SetLocalAddress(a.Address);
        if (!agent->Connect(FServer->MgmtPort()) || !agent->Register(a.Name, a.Model, a.AgentBytes) || !agent->Echo()) {
            return Fail(QStringLiteral("agent %1 did not register").arg(a.Name));
        }
        FAgents[a.Name] = std::move(agent);
    }
    // The server stores a registration with its next drain; the console loads what is stored.
    const int expected = static_cast<int>(all.size());
    if (!WaitUntil([&] { return StoredAgents() >= expected; })) {
        return Fail(QStringLiteral("the server stored %1 of %2 agents").arg(StoredAgents()).arg(expected));
    }
    {
        TKroDatabase db(FServer->Database());
        TKroQuery q(db, QStringLiteral("read the agents' identifiers"));
        if (!q.Exec(QStringLiteral("SELECT DEVICE_ID, MANAGE_NAME FROM Device WHERE DELETED = 0 AND DeviceType = 1"))) {
            return Fail(q.LastError());
        }
        while (q.Next()) {
            // Takes in every type 1 row, so AgentDeviceID also finds a seeded switch:
            // "core-chassis" gives 1006 when the site was seeded.
            FAgentIDs[q.Value(1).toString()] = q.Value(0).toInt();
        }
    }
    for (const SessionAgent& a : all) {
        if (a.Final == SessionAgent::State::FanAlarm) {
            // The fan reported off: the switch's state record carries the alarm.
            if (!FAgents[a.Name]->SendMessage(kHardwareStatusKind, 0) || !FAgents[a.Name]->Echo()) {
                return Fail(QStringLiteral("agent %1 did not take its alarm").arg(a.Name));
            }
        } else if (a.Final == SessionAgent::State::Gone) {
            FAgents[a.Name]->Disconnect();
            // From here on Agent() gives null for this name, while its identifier stays known for
            // the check below.
            FAgents.erase(a.Name);
        }
    }
    // The states as the server keeps them: running, alarmed, gone.
    QStringList pending;
    // The list is rebuilt in each round, so a time-out reports only what was still open in the
    // last one. Each round logs in to the server anew through ServerDeviceStates.
    const bool settled = WaitUntil([&] {
        pending.clear();
        const auto states = ServerDeviceStates();
        if (!states) {
            pending << QStringLiteral("no state block");
            return false;
        }
        for (const SessionAgent& a : all) {
            const auto it = states->find(AgentDeviceID(a.Name));
            if (it == states->end()) {
                pending << a.Name + QStringLiteral(" missing");
                continue;
            }
            const TDeviceStateRec& r = it->second;
            const bool running = r.AgentState == 4;
            // State 4 counts as running. "edge-sw" with state 4 and a fan value of 1 stays pending
            // until the fan reads 0; "gone-sw" is settled by any state other than 4. For a plain
            // running agent the fan is not looked at.
            const bool ok = a.Final == SessionAgent::State::Gone       ? !running
                            : a.Final == SessionAgent::State::FanAlarm ? running && r.FanState[0] == 0
                                                                       : running;
            if (!ok) {
                pending << QStringLiteral("%1 state %2 fan %3").arg(a.Name).arg(r.AgentState).arg(r.FanState[0]);
            }
        }
        return pending.isEmpty();
    });
    if (!settled) {
        return Fail(QStringLiteral("the agents' states did not settle: %1").arg(ShortList(pending)));
    }
    return true;
}

// The session keeps ownership; the pointer is good while the agent is in FAgents. Null for an
// unknown name and for an agent already taken down.
FakeSwitchAgent* ConsoleSession::Agent(const QString& Name) const {
    const auto it = FAgents.find(Name);
    return it != FAgents.end() ? it->second.get() : nullptr;
}

// Gives 0 for an unknown name. That is also the root's DEVICE_ID, so a caller should check for 0
// before using it in a query.
int ConsoleSession::AgentDeviceID(const QString& Name) const {
    const auto it = FAgentIDs.find(Name);
    return it != FAgentIDs.end() ? it->second : 0;
}

// Needs a set-up that got as far as FHome. Run copies the setup when it begins, so changes made
// here count only for runs started afterwards.
console::TKROStartSetup& ConsoleSession::Setup() {
    return FHome->Setup;
}

// Needs FHome as well. The copies of the setup that Run makes write into this same list, so the
// waits of several runs gather in it.
const QList<int>& ConsoleSession::Waits() const {
    return FHome->Waits;
}

console::TKROStartEnd ConsoleSession::Run(const TBody& Body) {
    if (!Ok() || FHome == nullptr) {
        // QFAIL and QVERIFY contain a plain return and cannot be used in a function that returns a
        // value, hence the direct call.
        QTest::qFail(qPrintable(QStringLiteral("no session: %1").arg(FError)), __FILE__, __LINE__);
        return console::TKROStartEnd::DataModuleFailed;
    }
    // Any operator other than "viewer" is given oper's password.
    const QString password = FOptions.OperatorID == QLatin1String("viewer") ? kViewerPassword : kOperPassword;
    DialogDriver driver(LoginSteps(FOptions.OperatorID, password));
    // The callback set below refers to locals of this call. It goes into a copy so that
    // FHome->Setup never holds references that are dead once Run returns.
    console::TKROStartSetup setup = FHome->Setup;
    // The callback has to be in the setup before the console object is made from it, so it reaches
    // that object through this pointer, which is filled in before start.Run().
    console::TKROStart* running = nullptr;
    setup.MainWindowShown = [&](QWidget* Window) {
        if (running != nullptr && Body) {
            Body(Window, *running);
        }
        if (Window->isVisible()) {
            // The close is queued so that it happens after this callback has returned. With Window
            // as the timer's context, it is dropped if the window is destroyed first. A body that
            // already closed or hid the window gets no second close.
            QTimer::singleShot(0, Window, &QWidget::close);
        }
    };
    console::TKROStart start(setup);
    running = &start;
    const console::TKROStartEnd end = start.Run();
    // Kept in the session because start is destroyed when this function returns.
    FLoginReply = start.LoginReply();
    if (!driver.Finished()) {
        // Only a warning, so a test whose console ends before or during the login can still check
        // the returned end.
        qWarning("the login dialog was not answered in full (%zu steps done)", driver.Done());
    }
    return end;
}

// Meant to be called from a test's _data function: the test then runs once for each database
// engine and fetches its name as "engine".
void ConsoleSession::EngineRows() {
    QTest::addColumn<QString>("engine");
    for (const std::string& e : DatabaseEngines()) {
        QTest::newRow(e.c_str()) << QString::fromStdString(e);
    }
}

// The condition is tried before the clock is looked at, so it runs at least once, even with a
// time-out of 0. With 120 ms and a quick condition it is tried at about 0, 50, 100 and 150 ms, so
// the call may last somewhat longer than asked. QTest::qWait keeps handling events, which lets
// timers and sockets of this thread go on between tries.
bool ConsoleSession::WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    const QDeadlineTimer deadline(TimeoutMs);
    while (!Condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

// Lists each node before its children, in row order and by column 0 only, for example "Head
// Office" and then "Head Office/Server Room". A slash inside a name is not escaped.
QStringList ConsoleSession::TreePaths(const QAbstractItemModel& Model) {
    QStringList paths;
    // A std::function because the lambda calls itself by name, which an auto variable does not
    // allow.
    const std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& Parent,
                                                                             const QString& Prefix) {
        for (int row = 0; row < Model.rowCount(Parent); ++row) {
            const QModelIndex index = Model.index(row, 0, Parent);
            const QString path = Prefix + index.data().toString();
            paths << path;
            walk(index, path + QLatin1Char('/'));
        }
    };
    walk(QModelIndex(), QString());
    return paths;
}

// Reads what is stored, which may lag behind what the server holds in memory. A column name cannot
// be a bound value, so it is quoted into the text, while the identifier is bound. A failed query
// and a missing row both give an invalid QVariant.
QVariant ConsoleSession::DeviceColumn(int DeviceID, const QString& Column) const {
    TKroDatabase db(FServer->Database());
    TKroQuery q(db, QStringLiteral("read a device column"));
    if (!q.Prepare(QStringLiteral("SELECT %1 FROM Device WHERE DEVICE_ID = :pID").arg(db.Quote(Column))) ||
        !q.Bind(QStringLiteral("pID"), DeviceID) || !q.Exec() || !q.Next()) {
        return {};
    }
    return q.Value(0);
}

// Key and ID are set only once the connection stands; after a success the caller needs them for
// OtherLogout. With a session run as "oper" this logs in as "viewer", and the other way round.
bool ConsoleSession::OtherLogin(TTestConsole& TheConsole, std::uint32_t& Key, QString& ID) const {
    if (!TheConsole.Connect(kLoopback, static_cast<std::uint16_t>(FServer->MgmtPort()), 10000) ||
        !TheConsole.SessionConnect(30000)) {
        return false;
    }
    // The operator the session's console does not use, so that neither login takes the other over.
    const bool asOper = FOptions.OperatorID == QLatin1String("viewer");
    Key = asOper ? kOperKey : kViewerKey;
    ID = asOper ? QStringLiteral("oper") : QStringLiteral("viewer");
    const std::optional<TMgmtPacket> login = TheConsole.Login(Key, ID, asOper ? kOperPassword : kViewerPassword, 30000);
    // As the console takes it: a login that took the operator over from a session not yet logged out is logged in
    // as well.
    return login && console::TManageSocket::IsLoginAccepted(login->Text());
}

void ConsoleSession::OtherLogout(TTestConsole& TheConsole, std::uint32_t Key, const QString& ID) {
    TheConsole.Request(TMgmtPacket::Standard(cmdLogout, 0, static_cast<std::int32_t>(Key), 0, ID), 30000, cmdLogout);
}

// Logs in and out around a single request, and logs out whether or not an answer came. The answer
// is awaited under the request's code plus 10. An empty result means that either the login or the
// request failed.
std::optional<TMgmtPacket> ConsoleSession::ServerDeviceData(std::int32_t Code, int DeviceID) const {
    TTestConsole other;
    std::uint32_t key = 0;
    QString id;
    if (!OtherLogin(other, key, id)) {
        return std::nullopt;
    }
    std::optional<TMgmtPacket> reply = other.Request(TMgmtPacket::Short(Code, DeviceID, 0, 0, 8), 30000, Code + 10);
    OtherLogout(other, key, id);
    return reply;
}

std::optional<std::map<int, TDeviceStateRec>> ConsoleSession::ServerDeviceStates() const {
    TTestConsole other;
    std::uint32_t key = 0;
    QString id;
    if (!OtherLogin(other, key, id)) {
        return std::nullopt;
    }
    const std::optional<TMgmtPacket> block =
        other.Request(TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 1), 30000, 1132);
    if (!block) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = block->Inflate();
    if (!bytes) {
        return std::nullopt;
    }
    std::map<int, TDeviceStateRec> states;
    // Only whole records are read; leftover bytes at the end are ignored. The step is
    // kDeviceStateSize while the copy takes sizeof r, so the two must stay equal or records would
    // be read out of place.
    for (qsizetype at = 0; at + static_cast<qsizetype>(kDeviceStateSize) <= bytes->size(); at += kDeviceStateSize) {
        TDeviceStateRec r;
        // Copied instead of cast, since the bytes of the block need not be aligned for the record.
        std::memcpy(&r, bytes->constData() + at, sizeof r);
        // If an identifier occurs twice, the later record wins.
        states[r.DeviceID] = r;
    }
    OtherLogout(other, key, id);
    return states;
}

} // namespace kro::test
