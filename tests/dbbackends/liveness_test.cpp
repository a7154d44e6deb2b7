// Sessions whose owner is alive keep their rows and locks; a session is
// removed only when its owner is proven gone. On the embedded engine (the
// owner is a process of this machine), on the SQLite ODBC store for the
// layout upgrade, and through a private Firebird server with an ordinary
// user (the owner is an attachment of a database user).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>

#include "fb_fixture.h"
#include "fb_server_fixture.h"
#include "foundation/process.h"
#include "odbc_fixture.h"
#include "tests/test_support.h"

namespace pv {
namespace {

using testing::NewDatabasePath;
using testing::NewStore;

bool HasSession(TSelvoStore& store, int32_t session) {
  return store.Exists("SELECT * FROM {slv.table.name(SESSIONS)} WHERE SESSIONID=%d", {TVariant(session)});
}
bool HasLock(TSelvoStore& store, const std::string& name) {
  return store.Exists("SELECT * FROM {slv.table.name(LOCKS)} WHERE LOCKNAME='%s'", {TVariant(name)});
}

// A session row of an owner, with a lock of its own.
void PlantSession(TSelvoStore& store, int32_t session, const TSessionOwner& owner, const std::string& lock) {
  store.Execute(
      "INSERT INTO {slv.table.name(SESSIONS)}(APPID, USERID, SESSIONID, ATTACHID, ATTACHPID, PROCSTART, PIDNS, DBUSER) "
      "VALUES ('SLV', 0, %d, %d, %d, '%s', '%s', '%s')",
      efNoResult,
      {TVariant(session), TVariant(static_cast<long long>(owner.Attachment)),
       TVariant(static_cast<long long>(owner.Process)), TVariant(owner.ProcessStart), TVariant(owner.PidNamespace),
       TVariant(owner.DatabaseUser)});
  store.Execute("INSERT INTO {slv.table.name(LOCKS)}(LOCKNAME, SESSIONID) VALUES ('%s', %d)", efNoResult,
                {TVariant(lock), TVariant(session)});
}

// A process number that no process has any more.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The log's lines as one text.
std::string Joined(const testing::LogCapture& log) {
  std::string text;
  for (const std::string& line : log.Lines()) text += line + "\n";
  return text;
}

TEST(SessionLiveness, EmbeddedOwnersAreJudgedByTheirProcess) {
  auto store = NewStore(NewDatabasePath("owners"));
  store->AcquireLock("warmup").reset();
  const std::string ns = OwnPidNamespace();
  ASSERT_FALSE(ns.empty()) << "/proc tells no PID namespace";
  const auto self = static_cast<int64_t>(::getpid());
  const std::string stamp = ProcessIdentity(::getpid()).StartStamp;
  ASSERT_FALSE(stamp.empty());
  const pid_t ended = EndedProcess();
  // A child that has ended and is not waited for yet.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  const std::string zombieStamp = ProcessIdentity(zombie).StartStamp;
  struct Case {
    const char* what;
    TSessionOwner owner;
    bool kept;
  } cases[] = {
      {"a live process", {1, self, stamp, ns, ""}, true},
      {"a process that ended", {2, ended, stamp, ns, ""}, false},
      {"a process that ended and is not waited for", {7, zombie, zombieStamp, ns, ""}, false},
      {"the number of a process that ended, now another process's (reused)", {3, self, "boot:1", ns, ""}, false},
      {"a process in another PID namespace", {4, ended, stamp, "1", ""}, true},
      {"a process whose namespace was not recorded (an older program)", {5, ended, "", "", ""}, true},
      {"an attachment in a server, judged from an embedded engine", {6, 0, "", "", "SYSDBA"}, true},
  };
  int32_t session = 9000;
  for (const Case& c : cases) {
    ++session;
    PlantSession(*store, session, c.owner, "LOCK" + std::to_string(session));
  }
  testing::LogCapture log;
  store->ClearDeadSessions();
  session = 9000;
  for (const Case& c : cases) {
    ++session;
    EXPECT_EQ(HasSession(*store, session), c.kept) << c.what;
    EXPECT_EQ(HasLock(*store, "LOCK" + std::to_string(session)), c.kept) << c.what;
    EXPECT_EQ(Joined(log).find("session " + std::to_string(session) + " ") == std::string::npos, c.kept)
        << c.what << "\n" << Joined(log);
  }
  EXPECT_TRUE(HasSession(*store, store->SessionID())) << "its own session stays";
  ::waitpid(zombie, nullptr, 0);
}

// Answers what the monitoring of an engine answered right after a kill: no
// other attachment at all.
class TBlindStore : public TSelvoIBStore {
 public:
  bool IsSoleConnection() override { return true; }
  std::optional<std::vector<int64_t>> VisibleAttachments() override { return std::vector<int64_t>{}; }
};

TEST(SessionLiveness, ALiveOwnerMissingFromTheMonitoringKeepsItsLocks) {
  const std::string path = NewDatabasePath("blind");
  auto owner = NewStore(path);
  auto held = owner->AcquireLock("job");
  TBlindStore blind;
  blind.DatabaseName = path;
  blind.Connect();  // the sweep at connect
  blind.LockTimeoutMs = 1200;
  blind.DeadSessionSweepMs = 100;
  EXPECT_THROW(blind.AcquireLock("job"), ESelvoError) << "the live holder keeps its lock";
  EXPECT_TRUE(HasLock(blind, "JOB"));
  EXPECT_TRUE(HasSession(blind, owner->SessionID()));
  held.reset();
  EXPECT_NE(blind.AcquireLock("job"), nullptr);
}

// Refuses to delete lock rows while `failing` is set, as a connection that
// broke for a moment would.
class TFailingReleaseStore : public TSelvoIBStore {
 public:
  std::unique_ptr<TDataSet> ExecuteSQL(const std::string& sql, uint8_t flags) override {
    if (failing && sql.rfind("DELETE FROM SLV$LOCKS", 0) == 0) throw ESelvoError("the connection is gone for a moment");
    return TSelvoIBStore::ExecuteSQL(sql, flags);
  }
  bool failing = false;
};

TEST(SessionLiveness, AFailedReleaseIsRetriedAndReleasedAtDisconnect) {
  const std::string path = NewDatabasePath("release");
  auto other = NewStore(path);
  TFailingReleaseStore store;
  store.DatabaseName = path;
  store.Connect();
  testing::LogCapture log;
  // Retried at the next lock.
  auto lock = store.AcquireLock("first");
  store.failing = true;
  lock.reset();
  EXPECT_NE(Joined(log).find("Releasing the database lock FIRST failed"), std::string::npos) << Joined(log);
  EXPECT_TRUE(HasLock(*other, "FIRST"));
  other->ClearDeadSessions();
  EXPECT_TRUE(HasLock(*other, "FIRST")) << "the holder is alive: nobody else removes its lock";
  store.failing = false;
  store.AcquireLock("second").reset();
  EXPECT_FALSE(HasLock(*other, "FIRST")) << "retried at the next lock";
  // Released at disconnect.
  lock = store.AcquireLock("third");
  store.failing = true;
  lock.reset();
  EXPECT_TRUE(HasLock(*other, "THIRD"));
  store.failing = false;
  store.Disconnect();
  EXPECT_FALSE(HasLock(*other, "THIRD"));
  EXPECT_NE(other->AcquireLock("third"), nullptr);
}

// The SESSIONS table of earlier versions: three columns (and no layout
// row), or five columns at layout 1. Connecting adds the owner columns and
// keeps the old rows, whose owners are unknown.
// (A store that opens the file exclusively removes the old rows at connect.)
template <typename TStore>
void OldSessionsLayoutIsUpgraded(TStore& store, const std::string& table, const std::string& apps) {
  const bool exclusive = store.OpensExclusively();
  struct Layout {
    const char* what;
    const char* columns;
    const char* row;
    int version;  // of the layout row, -1 none
  } layouts[] = {
      {"three columns", "APPID VARCHAR(30) NOT NULL, USERID INTEGER NOT NULL, SESSIONID INTEGER NOT NULL",
       "(APPID, USERID, SESSIONID) VALUES ('TODO', 0, 777)", -1},
      {"five columns",
       "APPID VARCHAR(30) NOT NULL, USERID INTEGER NOT NULL, SESSIONID INTEGER NOT NULL, ATTACHID INTEGER, "
       "ATTACHPID INTEGER",
       "(APPID, USERID, SESSIONID, ATTACHID, ATTACHPID) VALUES ('TODO', 0, 777, 5, 1)", 1},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    store.Connect();
    store.Execute("DROP TABLE " + table, efNoResult);
    store.Execute("CREATE TABLE " + table + " (" + layout.columns + ", PRIMARY KEY (APPID, SESSIONID))", efNoResult);
    store.Execute("INSERT INTO " + table + " " + layout.row, efNoResult);
    store.Execute("DELETE FROM " + apps + " WHERE APPID='SLV'", efNoResult);
    if (layout.version >= 0)
      store.Execute("INSERT INTO " + apps + " (APPID, VERSION) VALUES ('SLV', %d)", efNoResult,
                    {TVariant(layout.version)});
    store.Disconnect();
    ASSERT_NO_THROW(store.Connect());
    const std::vector<TSessionInfo> sessions = store.ReadSessions();
    ASSERT_EQ(sessions.size(), exclusive ? 1u : 2u);
    for (const TSessionInfo& s : sessions) {
      if (s.Session == 777) {
        EXPECT_EQ(s.Liveness, TOwnerLiveness::Unknown) << "an owner of an older program is not judged";
      } else {
        EXPECT_EQ(s.Owner.Process, store.AttachmentProcess());
        EXPECT_GT(s.Started, 0);
      }
    }
    EXPECT_EQ(store.ExecuteScalar("{slv.app.getversion}", {TVariant("SLV")}).AsInteger(),
              TSelvoSQLStore::kSystemTablesVersion);
    store.Disconnect();
  }
}

TEST(SessionLiveness, TheOldSessionsLayoutConnectsOnFirebird) {
  TSelvoIBStore store;
  store.DatabaseName = NewDatabasePath("layout");
  OldSessionsLayoutIsUpgraded(store, "SLV$SESSIONS", "SLV$APPS");
}

TEST(SessionLiveness, TheOldSessionsLayoutConnectsOnOdbc) {
  testing::TSqliteJetStore::Register();
  auto store = testing::NewSqliteStore(testing::NewOdbcPath("layout"));
  store->Disconnect();
  OldSessionsLayoutIsUpgraded(*store, "SLV_SESSIONS", "SLV_APPS");
}

// ---- Through a server ----

class ServerSessionLiveness : public testing::PrivateServer {
 protected:
  void SetUp() override {
    PrivateServer::SetUp();
    AddOrdinaryUser("WORKER", kWorkerPassword);
  }
  std::string As(const std::string& user, const std::string& password) const {
    return "db=" + Remote() + ";user=" + user + ";password=" + password;
  }
  static constexpr const char* kWorkerPassword = "Work-Pass.7";
};

TEST_F(ServerSessionLiveness, AttachmentsAreJudgedByTheirOwnUserOnly) {
  TSelvoIBStore worker, other;
  worker.DatabaseName = other.DatabaseName = As("WORKER", kWorkerPassword);
  worker.Connect();
  other.Connect();
  ASSERT_EQ(worker.DatabaseUser(), "WORKER");
  EXPECT_EQ(worker.AttachmentProcess(), 0);
  auto held = other.AcquireLock("live");
  struct Case {
    const char* what;
    TSessionOwner owner;
    bool keptByWorker;
  } cases[] = {
      {"an attachment of this user that the server no longer has", {999999, 0, "", "", "WORKER"}, false},
      {"an attachment of another user", {999998, 0, "", "", "SOMEONE"}, true},
      {"an attachment whose user was not recorded", {999997, 0, "", "", ""}, true},
      {"a process with an embedded engine", {999996, EndedProcess(), "", OwnPidNamespace(), ""}, true},
  };
  int32_t session = 8000;
  for (const Case& c : cases) {
    ++session;
    PlantSession(worker, session, c.owner, "LOCK" + std::to_string(session));
  }
  // SYSDBA sees every attachment, yet judges no other user's sessions.
  {
    TSelvoIBStore admin;
    admin.DatabaseName = As("SYSDBA", testing::kPassword);
    admin.Connect();
    admin.ClearDeadSessions();
    for (int32_t s = 8001; s <= session; ++s) EXPECT_TRUE(HasSession(admin, s)) << s;
  }
  worker.ClearDeadSessions();
  session = 8000;
  for (const Case& c : cases) {
    ++session;
    EXPECT_EQ(HasSession(worker, session), c.keptByWorker) << c.what;
    EXPECT_EQ(HasLock(worker, "LOCK" + std::to_string(session)), c.keptByWorker) << c.what;
  }
  EXPECT_TRUE(HasLock(worker, "LIVE")) << "a live attachment of the same user keeps its lock";
  EXPECT_TRUE(HasSession(worker, other.SessionID()));
}

}  // namespace
}  // namespace pv
