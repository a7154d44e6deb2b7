/*
 * Runs the store on an SQL back end: splits scripts, defines the dialect keywords its own
 * statements use, and keeps the tables LOCKS, SESSIONS, APPS, PROPS, REGIONS and USERS. A lock is
 * a LOCKS row whose primary key refuses a second holder; TLock deletes it when destroyed, and
 * failed deletions are retried before the next lock. Session rows record their owner, a process or
 * an attachment, so rows of owners proved gone can be cleared while a lock is awaited. Writers
 * raise a region's age on leaving; polling watches compare it with the age last seen.
 * UpgradeSystemTables runs numbered steps once per database.
 */
#include "dbframework/selvosql.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "dbframework/selvousers.h"
#include "foundation/log.h"
#include "foundation/passwordhash.h"
#include "foundation/process.h"
#include "foundation/text.h"

namespace pv {

namespace {

// Length of lock and region names.
constexpr int kNameLength = 50;
// Attempts of CreateTableIfMissing before it reports the last error.
constexpr int kCreateAttempts = 20;

// The position of the first `what` in text that stands outside quotes
// (apostrophes or double quotation marks), from pos; npos when none.
size_t FindUnquoted(std::string_view text, std::string_view what, size_t pos = 0) {
  // Inside a quote only the matching closing character counts, so a doubled apostrophe closes and
  // reopens the literal; in a';'b;c the first unquoted ";" is at position 5.
  char quote = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (text.compare(i, what.size(), what) == 0) return i;
    if (c == '\'' || c == '"') quote = c;
  }
  return std::string_view::npos;
}

std::string RemoveComments(std::string_view text) {
  // Line comments, with the quote state starting afresh on each line.
  std::string joined;
  size_t pos = 0;
  // Each line loses its "//" tail and is joined with "\r\n", one added after the last line too; an
  // empty text becomes a single "\r\n".
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    const size_t comment = FindUnquoted(line, "//");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    joined += line;
    joined += "\r\n";
    if (end >= text.size()) break;
    pos = end + 1;
    // "\r\n" counts as one break; a lone "\r" or "\n" counts as one each.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  // Block comments over the whole text.
  for (;;) {
    const size_t open = FindUnquoted(joined, "/*");
    if (open == std::string::npos) break;
    const size_t close = joined.find("*/", open + 2);
    if (close == std::string::npos) break;
    joined.erase(open, close + 2 - open);
  }
  return joined;
}

// A held row of the LOCKS table; deleting it releases the lock.
class TLock : public TSelvoLock {
 public:
  TLock(TSelvoSQLStore& store, std::string name, int32_t session)
      : store_(store), name_(std::move(name)), session_(session) {}
  // Destroying the lock releases its row; ReleaseLockRow catches its own errors, so they do not
  // leave the destructor.
  ~TLock() override { store_.ReleaseLockRow(name_, session_); }

 private:
  TSelvoSQLStore& store_;
  std::string name_;
  int32_t session_;
};

// The time as SESSIONS.STARTED keeps it (UTC) and back; 0 for a text that
// is no such time.
std::string SessionTimeText(std::time_t when) {
  std::tm utc{};
  char text[32] = "";
  // An empty text when the time cannot be converted; the 19 characters of the form fit the buffer.
  if (!::gmtime_r(&when, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) == 0) return {};
  return text;
}

int64_t SessionTimeValue(const std::string& text) {
  std::tm utc{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &utc);
  // Anything left after the time, or a text that does not parse, an empty one included, gives 0.
  if (!end || *end) return 0;
  return static_cast<int64_t>(::timegm(&utc));
}

// The value of a column of the current row as text, "" when the result has
// no such column (an older layout) or the value is NULL.
std::string ColumnText(TDataSet& data, const char* name) {
  TField* field = data.FindField(name);
  return field && !field->IsNull() ? Trim(field->AsString()) : std::string();
}

int64_t ColumnNumber(TDataSet& data, const char* name) {
  TField* field = data.FindField(name);
  return field && !field->IsNull() ? field->AsInt64() : 0;
}

}  // namespace

void SplitScript(std::string_view input, std::vector<std::string>& list) {
  list.clear();
  // Without ";" and without "/" there is neither terminator nor comment: the input is one
  // statement, kept untrimmed, and an empty input still gives one empty statement.
  if (input.find(';') == std::string_view::npos && input.find('/') == std::string_view::npos) {
    list.emplace_back(input);
    return;
  }
  const std::string text = RemoveComments(input);
  std::string terminator = ";";
  size_t pos = 0;
  while (pos < text.size()) {
    // end is npos when the last statement has no terminator; it then runs to the end of the text.
    size_t end = FindUnquoted(text, terminator, pos);
    std::string statement = Trim(std::string_view(text).substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? text.size() : end + terminator.size();
    if (statement.empty()) continue;
    // "SET TERM" changes the terminator and is itself dropped: in "SET TERM ^ ;" the statement
    // "SET TERM ^" ends at ";", the following ones end at "^", and "SET TERM ;^" restores ";".
    if (statement.size() >= 9 && UpperCase(statement.substr(0, 9)) == "SET TERM ") {
      std::string next = Trim(std::string_view(statement).substr(9));
      // A SET TERM without a new terminator keeps the old one.
      if (!next.empty()) terminator = next;
      continue;
    }
    list.push_back(std::move(statement));
  }
}

void TSelvoSQLStore::SplitStatements(std::string_view text, std::vector<std::string>& list) { SplitScript(text, list); }

void TSelvoSQLStore::DefineKeywords() {
  TPropSet& d = *Dialect();
  // The element number is the count of keyword arguments; a reference with none, as
  // "{slv.app.getversion}", takes element 1 unformatted, so its "%s" is left for the caller's
  // arguments.
  d.SetElementByName("slv.app.getversion", 1,
                     "SELECT VERSION FROM {slv.table.name(APPS)} WHERE {db.operator.stricomp(APPID,'%s')}");
  d.SetElementByName("slv.app.setversion", 2,
                     "UPDATE {slv.table.name(APPS)} SET VERSION=%1:d WHERE {db.operator.stricomp(APPID,'%0:s')}");
  d.SetElementByName("slv.app.insert", 2,
                     "INSERT INTO {slv.table.name(APPS)}(APPID, VERSION) VALUES ({db.operator.upper}('%s'), %d)");
  d.SetElementByName("slv.app.sessions", 1,
                     "SELECT * FROM {slv.table.name(SESSIONS)} WHERE {db.operator.stricomp(APPID,'%s')}");
  // With one argument the name is the argument itself, with two the second one.
  d.SetElementByName("app.table.name", 1, "%s");
  d.SetElementByName("app.table.name", 2, "%1:s");
  d.SetElementByName("app.generator.name", 1, "%s");
  // Schema changes of the applications' upgrade scripts that the SQL
  // dialects write differently: adding and dropping a column
  // ("ALTER TABLE t {db.column.add} c type"), and setting the column
  // {update.column} of every row of table 0 to that column of the row of
  // table 1 with the same {update.key} (both keywords defined by the script).
  d.SetByName("db.column.add", "ADD");
  d.SetByName("db.column.drop", "DROP");
  // With two arguments the first fills %0:s and the second %1:s: the table updated and the table
  // looked up.
  d.SetElementByName("db.update.lookup", 2,
                     "UPDATE %0:s SET {update.column} = (SELECT s.{update.column} FROM %1:s s "
                     "WHERE s.{update.key} = %0:s.{update.key})");
}

void TSelvoSQLStore::AddAppKeywords(TSelvoApp& app) {
  TSelvoStore::AddAppKeywords(app);
  // Only applications that have runtime keys get app.sessions.
  if (app.RuntimeKeys()) app.RuntimeKeys()->SetByName("app.sessions", "{slv.app.sessions({app.id})}");
}

void TSelvoSQLStore::CreateTableIfMissing(std::string_view name, std::string_view columns, const TSelvoArgs& args) {
  const std::string exists = "{db.table.exists(" + std::string(name) + ")}";
  std::string lastError;
  // Each round checks first, so a table another process made meanwhile ends the loop; a failed
  // CREATE is remembered and tried again up to kCreateAttempts times, and existence is checked
  // once more before reporting.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (Exists(exists)) return;
    try {
      // args fill directives in columns, such as the width in "{db.type.string(%d)}".
      Execute("CREATE TABLE " + std::string(name) + "(" + std::string(columns) + ")", efNoResult, args);
    } catch (const std::exception& e) {
      lastError = e.what();  // another process may be creating it
    }
  }
  if (Exists(exists)) return;
  // The message names the table as expanded from name.
  Error("Cannot create the table " + Expand(name) + ": " + lastError);
}

std::unique_ptr<TDataSet> TSelvoSQLStore::OneValueTable(std::string_view text) {
  // The one column is just wide enough for text plus one.
  auto table = CreateMemoryTable({TFieldDefinition{"HODNOTA", TFieldType::String, static_cast<int32_t>(text.size()) + 1}});
  table->Append();
  table->FieldByName("HODNOTA").SetAsString(text);
  table->Post();
  table->First();
  return table;
}

int32_t TSelvoSQLStore::GeneratorNext(const std::string& physical) {
  // The physical generator name is the caller argument of the keyword; a clear value is reported
  // as an error.
  const TVariant value = ExecuteScalar("{db.generator.increment}", {TVariant(physical)});
  if (value.IsClear()) Error("The generator " + physical + " gave no value");
  return value.AsInteger();
}

void TSelvoSQLStore::GeneratorReset(const std::string& physical) {
  Execute("{db.generator.setValue}", efNoResult, {TVariant(physical), TVariant(0)});
}

std::unique_ptr<TSelvoLock> TSelvoSQLStore::DoLock(std::string_view lockName) {
  // Lock names are compared in upper case and cut to kNameLength, the width of LOCKNAME.
  const std::string name = UpperCase(lockName).substr(0, kNameLength);
  // Releases that failed earlier are tried again before a new lock is taken.
  RetryReleases();
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto swept = started;
  for (;;) {
    // While waiting, left-over sessions are cleared every DeadSessionSweepMs, so a lock held by a
    // process that ended can be freed; a failing sweep is only logged.
    if (Clock::now() - swept >= std::chrono::milliseconds(DeadSessionSweepMs)) {
      try {
        ClearDeadSessions();
      } catch (const std::exception& e) {
        LogError(std::string("Clearing left-over database sessions failed: ") + e.what());
      }
      swept = Clock::now();
    }
    try {
      // Inserting the row is the lock: any failure of the insert is read as the name being held.
      Execute("INSERT INTO {slv.table.name(LOCKS)}(LOCKNAME, SESSIONID) VALUES ('%s', %d)", efNoResult,
              {TVariant(name), TVariant(SessionID())});
      return std::make_unique<TLock>(*this, name, SessionID());
    } catch (const std::exception&) {
      // The primary key refuses a second holder: wait and try again.
    }
    // A LockTimeoutMs of zero or less waits without limit; past the limit the holder's session
    // number is looked up for the message.
    if (LockTimeoutMs > 0 && Clock::now() - started > std::chrono::milliseconds(LockTimeoutMs)) {
      std::string holder;
      try {
        const TVariant session =
            ExecuteScalar("SELECT SESSIONID FROM {slv.table.name(LOCKS)} WHERE LOCKNAME='%s'", {TVariant(name)});
        if (!session.IsClear()) holder = " (session " + VarToStr(session) + ")";
      } catch (const std::exception&) {
        // The message goes without the holder's number.
      }
      Error("The lock " + name + " is held by another connection" + holder);
    }
    // Polls every 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TSelvoSQLStore::ReleaseLockRow(const std::string& name, int32_t session) noexcept {
  try {
    // Only the session that took the lock deletes its row; after a reconnect the session number
    // differs and nothing is deleted.
    if (!Connected() || session != SessionID()) return;  // the session's rows went with it
    Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE LOCKNAME='%s' AND SESSIONID=%d", efNoResult,
            {TVariant(name), TVariant(session)});
  } catch (const std::exception& e) {
    LogError("Releasing the database lock " + name + " failed (tried again later): " + e.what());
    try {
      // Queued for RetryReleases; if even the queue cannot grow, the error is swallowed to keep
      // the function noexcept.
      unreleased_.push_back(name);
    } catch (...) {
      // Released at disconnect with the session's other locks.
    }
  }
}

// Takes names from the back; a failed release pushes the name back on, so finding it at the back
// again stops the loop. With [A, B], a failing B leaves [A, B] and returns.
void TSelvoSQLStore::RetryReleases() {
  while (!unreleased_.empty()) {
    const std::string name = unreleased_.back();
    unreleased_.pop_back();
    ReleaseLockRow(name, SessionID());
    if (!unreleased_.empty() && unreleased_.back() == name) return;  // failed again: later
  }
}

void TSelvoSQLStore::ReleaseSessionLocks() {
  // The queue is dropped first: the DELETE below removes every row of this session anyway.
  unreleased_.clear();
  if (Exists("{db.table.exists({slv.table.name(LOCKS)})}"))
    Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE SESSIONID=%d", efNoResult, {TVariant(SessionID())});
}

void TSelvoSQLStore::CreateLocksTable() {
  // The "%d" inside the keyword reference survives expansion and receives kNameLength when the
  // statement is bound, matching the truncation in DoLock and RegionID.
  CreateTableIfMissing("{slv.table.name(LOCKS)}",
                       "LOCKNAME {db.type.string(%d)} NOT NULL PRIMARY KEY,SESSIONID {db.type.generator}",
                       {TVariant(kNameLength)});
}

void TSelvoSQLStore::CreateAppsTable() {
  CreateTableIfMissing("{slv.table.name(APPS)}", "APPID {db.type.string(30)} NOT NULL PRIMARY KEY,VERSION {db.type.generator}");
}

namespace {

// The columns of SESSIONS after the first three, as this program writes
// them; the upgrade of the system tables adds those a database lacks.
struct TSessionColumn {
  const char* Name;
  const char* Type;
};
// Used both for creating SESSIONS and by upgrade step 2, which adds whichever of these a table
// lacks.
constexpr TSessionColumn kSessionOwnerColumns[] = {
    {"ATTACHID", "{db.type.generator}"},   {"ATTACHPID", "{db.type.generator}"}, {"PROCSTART", "{db.type.string(60)}"},
    {"PIDNS", "{db.type.string(20)}"},     {"DBUSER", "{db.type.string(63)}"},   {"STARTED", "{db.type.string(20)}"},
};

}  // namespace

void TSelvoSQLStore::CreateSessionsTable() {
  std::string columns = "APPID {db.type.string(30)} NOT NULL,USERID {db.type.generator} NOT NULL,"
                        "SESSIONID {db.type.generator} NOT NULL";
  for (const TSessionColumn& c : kSessionOwnerColumns) columns += std::string(",") + c.Name + " " + c.Type;
  // The key is application and session together: one session has a row for each application it
  // runs, which ReadSessions joins back into one entry.
  CreateTableIfMissing("{slv.table.name(SESSIONS)}", columns + ", PRIMARY KEY (APPID, SESSIONID)");
}

TSessionOwner TSelvoSQLStore::OwnOwner() {
  TSessionOwner owner;
  owner.Attachment = AttachmentID();
  owner.Process = AttachmentProcess();
  // A connection with a process number records how to recognise that process (start stamp and pid
  // namespace); otherwise it records the database user, for the attachment check in OwnerLiveness.
  if (owner.Process > 0) {
    owner.ProcessStart = ProcessIdentity(static_cast<pid_t>(owner.Process)).StartStamp;
    owner.PidNamespace = OwnPidNamespace();
  } else {
    owner.DatabaseUser = DatabaseUser();
  }
  return owner;
}

void TSelvoSQLStore::AddSession(std::string_view appID, int32_t userID) {
  const TSessionOwner owner = OwnOwner();
  // Empty texts are stored as empty literals; ReadSessions reads them, like NULL, as empty.
  Execute(
      "INSERT INTO {slv.table.name(SESSIONS)}(APPID, USERID, SESSIONID, ATTACHID, ATTACHPID, PROCSTART, PIDNS, DBUSER, "
      "STARTED) VALUES ('%s', %d, %d, %d, %d, '%s', '%s', '%s', '%s')",
      efNoResult,
      {TVariant(appID), TVariant(userID), TVariant(SessionID()), TVariant(static_cast<long long>(owner.Attachment)),
       TVariant(static_cast<long long>(owner.Process)), TVariant(owner.ProcessStart), TVariant(owner.PidNamespace),
       TVariant(owner.DatabaseUser), TVariant(SessionTimeText(std::time(nullptr)))});
}

void TSelvoSQLStore::RemoveSession(std::string_view appID) {
  Execute("DELETE FROM {slv.table.name(SESSIONS)} WHERE APPID='%s' AND SESSIONID=%d", efNoResult,
          {TVariant(appID), TVariant(SessionID())});
}

void TSelvoSQLStore::SetSessionUser(int32_t userID) {
  // Updates every row of this session, one per application.
  Execute("UPDATE {slv.table.name(SESSIONS)} SET USERID=%1:d WHERE SESSIONID=%0:d", efNoResult,
          {TVariant(SessionID()), TVariant(userID)});
}

void TSelvoSQLStore::ClearForeignSessions() {
  // Every other session's locks and rows go, whether its owner is alive or not.
  if (Exists("{db.table.exists({slv.table.name(LOCKS)})}"))
    Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE SESSIONID <> %d", efNoResult, {TVariant(SessionID())});
  if (Exists("{db.table.exists({slv.table.name(SESSIONS)})}"))
    Execute("DELETE FROM {slv.table.name(SESSIONS)} WHERE SESSIONID <> %d", efNoResult, {TVariant(SessionID())});
}

// ---- Liveness of sessions ----

TOwnerLiveness TSelvoSQLStore::OwnerLiveness(const TSessionOwner& owner, const TSessionOwner& self,
                                             const std::vector<int64_t>* visible) {
  // Gone is returned only when a check proves it; whenever the owner cannot be judged from here
  // the answer is Unknown.
  if (owner.Process > 0) {
    // Process numbers mean something only on this machine and in this
    // namespace: the embedded engine opens only local files, so an embedded
    // connection shares the machine with every embedded owner of the file.
    if (self.Process <= 0 || self.PidNamespace.empty() || owner.PidNamespace != self.PidNamespace)
      return TOwnerLiveness::Unknown;
    const TProcessIdentity process = ProcessIdentity(static_cast<pid_t>(owner.Process));
    if (!process.Exists || process.Ended) return TOwnerLiveness::Gone;
    // A process number may be reused: the start stamp recorded at AddSession must match the
    // running process's, else the owner is Gone.
    if (process.StartStamp.empty() || owner.ProcessStart.empty()) return TOwnerLiveness::Unknown;
    return process.StartStamp == owner.ProcessStart ? TOwnerLiveness::Alive : TOwnerLiveness::Gone;
  }
  if (owner.Attachment > 0) {
    // A server lists to a user the attachments of that user: only the same
    // user can tell that one is missing.
    if (self.Process > 0 || owner.DatabaseUser.empty() || owner.DatabaseUser != self.DatabaseUser || !visible)
      return TOwnerLiveness::Unknown;
    return std::find(visible->begin(), visible->end(), owner.Attachment) != visible->end() ? TOwnerLiveness::Alive
                                                                                            : TOwnerLiveness::Gone;
  }
  // An owner with neither a process nor an attachment recorded, such as a row of an older layout,
  // is Unknown.
  return TOwnerLiveness::Unknown;
}

std::vector<TSessionInfo> TSelvoSQLStore::ReadSessions() {
  std::vector<TSessionInfo> sessions;
  if (!Exists("{db.table.exists({slv.table.name(SESSIONS)})}")) return sessions;
  // SELECT *: a database of an older layout lacks some columns until the
  // upgrade at connect has run; their owners are unknown.
  auto data = Execute("SELECT * FROM {slv.table.name(SESSIONS)} ORDER BY SESSIONID", efReadOnly | efForwardOnly);
  // Rows come ordered by SESSIONID, so the rows of one session are adjacent and only the last
  // entry needs comparing.
  for (; data && !data->Eof(); data->Next()) {
    const auto id = static_cast<int32_t>(ColumnNumber(*data, "SESSIONID"));
    if (sessions.empty() || sessions.back().Session != id) {
      TSessionInfo info;
      info.Session = id;
      info.User = static_cast<int32_t>(ColumnNumber(*data, "USERID"));
      // Missing columns read as 0 or empty, which OwnerLiveness turns into Unknown.
      info.Owner.Attachment = ColumnNumber(*data, "ATTACHID");
      info.Owner.Process = ColumnNumber(*data, "ATTACHPID");
      info.Owner.ProcessStart = ColumnText(*data, "PROCSTART");
      info.Owner.PidNamespace = ColumnText(*data, "PIDNS");
      info.Owner.DatabaseUser = ColumnText(*data, "DBUSER");
      info.Started = SessionTimeValue(ColumnText(*data, "STARTED"));
      sessions.push_back(std::move(info));
    }
    sessions.back().Apps.push_back(ColumnText(*data, "APPID"));
  }
  data.reset();
  if (Exists("{db.table.exists({slv.table.name(LOCKS)})}")) {
    auto locks = Execute("SELECT LOCKNAME, SESSIONID FROM {slv.table.name(LOCKS)} ORDER BY LOCKNAME",
                         efReadOnly | efForwardOnly);
    for (; locks && !locks->Eof(); locks->Next()) {
      const int32_t id = locks->Fields(1).AsInteger();
      auto it = std::find_if(sessions.begin(), sessions.end(), [id](const TSessionInfo& s) { return s.Session == id; });
      if (it == sessions.end()) {  // a lock without a session row: its owner is unknown
        TSessionInfo orphan;
        orphan.Session = id;
        // Inserted at its sorted place, so sessions stays ordered by session number.
        it = sessions.insert(std::upper_bound(sessions.begin(), sessions.end(), id,
                                              [](int32_t n, const TSessionInfo& s) { return n < s.Session; }),
                             std::move(orphan));
      }
      it->Locks.push_back(Trim(locks->Fields(0).AsString()));
    }
  }
  const std::optional<std::vector<int64_t>> visible = VisibleAttachments();
  const TSessionOwner self = OwnOwner();
  for (TSessionInfo& s : sessions)
    s.Liveness = Connected() && s.Session == SessionID() ? TOwnerLiveness::Alive
                                                          : OwnerLiveness(s.Owner, self, visible ? &*visible : nullptr);
  return sessions;
}

namespace {

std::string OwnerText(const TSessionOwner& owner) {
  if (owner.Process > 0) return "process " + std::to_string(owner.Process);
  if (owner.Attachment > 0) return "attachment " + std::to_string(owner.Attachment) + " of " + owner.DatabaseUser;
  return "an owner not recorded";
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

}  // namespace

void TSelvoSQLStore::ClearDeadSessions() {
  for (const TSessionInfo& s : ReadSessions()) {
    // Only owners proved gone are cleared; Unknown ones stay.
    if (s.Liveness != TOwnerLiveness::Gone) continue;
    LogError("Removing the database session " + std::to_string(s.Session) + " of " + OwnerText(s.Owner) +
             ", which no longer exists" + (s.Locks.empty() ? std::string() : ", with its locks " + JoinNames(s.Locks)));
    // The session's locks are deleted before its rows.
    if (!s.Locks.empty())
      Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE SESSIONID=%d", efNoResult, {TVariant(s.Session)});
    Execute("DELETE FROM {slv.table.name(SESSIONS)} WHERE SESSIONID=%d", efNoResult, {TVariant(s.Session)});
  }
}

void TSelvoSQLStore::RemoveSessionRows(int32_t session) {
  // Refused for this connection's session, for a session not found and for a live owner; an
  // Unknown owner can be removed this way.
  if (Connected() && session == SessionID()) Error("Session " + std::to_string(session) + " is this connection");
  const std::vector<TSessionInfo> sessions = ReadSessions();
  auto it = std::find_if(sessions.begin(), sessions.end(), [session](const TSessionInfo& s) { return s.Session == session; });
  if (it == sessions.end()) Error("There is no session " + std::to_string(session));
  if (it->Liveness == TOwnerLiveness::Alive)
    Error("Session " + std::to_string(session) + " belongs to " + OwnerText(it->Owner) + ", which is alive");
  if (Exists("{db.table.exists({slv.table.name(LOCKS)})}"))
    Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE SESSIONID=%d", efNoResult, {TVariant(session)});
  Execute("DELETE FROM {slv.table.name(SESSIONS)} WHERE SESSIONID=%d", efNoResult, {TVariant(session)});
}

void TSelvoSQLStore::AddColumn(const std::string& table, const std::string& column, const std::string& type) {
  Execute("ALTER TABLE " + table + " ADD COLUMN " + column + " " + type, efNoResult);
}

void TSelvoSQLStore::CreatePropsTable() {
  CreateTableIfMissing("{slv.table.name(PROPS)}", "PROPID {db.type.string(30)} NOT NULL PRIMARY KEY,PROPDATA {db.type.blob}");
}

void TSelvoSQLStore::ReadProps(std::string_view id, TStream& stream) {
  // Reading and writing take the same lock, so neither runs between the other's statements.
  auto lock = AcquireLock("slv.props");
  auto data = Execute("SELECT * FROM {slv.table.name(PROPS)} WHERE PROPID='%s'", efReadOnly | efForwardOnly, {TVariant(id)});
  // The stream is emptied even when there is no row, so a missing entry reads as an empty stream.
  stream.SetSize(0);
  stream.SetPosition(0);
  if (data && !data->Eof()) stream.WriteString(data->FieldByName("PROPDATA").AsString());
}

void TSelvoSQLStore::WriteProps(std::string_view id, TStream* stream) {
  auto lock = AcquireLock("slv.props");
  // No stream, or an empty one, deletes the entry instead of storing it.
  if (!stream || stream->Size() == 0) {
    Execute("DELETE FROM {slv.table.name(PROPS)} WHERE PROPID='%s'", efNoResult, {TVariant(id)});
    return;
  }
  // Flags 0 asks for an editable result; the row is appended when missing and edited otherwise.
  auto data = Execute("SELECT * FROM {slv.table.name(PROPS)} WHERE PROPID='%s'", 0, {TVariant(id)});
  if (!data) Error("The back end gave no editable result for the properties");
  if (data->Eof()) {
    data->Append();
    data->FieldByName("PROPID").SetAsString(id);
  } else {
    data->Edit();
  }
  stream->SetPosition(0);
  data->FieldByName("PROPDATA").SetAsString(stream->ReadRest());
  data->Post();
}

// ---- Regions ----

void TSelvoSQLStore::CreateRegionsTable() {
  CreateTableIfMissing("{slv.table.name(REGIONS)}",
                       "REGIONNAME {db.type.string(%d)} NOT NULL PRIMARY KEY,REGIONID {db.type.generator},"
                       "REGIONAGE {db.type.generator}",
                       {TVariant(kNameLength)});
}

int32_t TSelvoSQLStore::RegionID(std::string_view regionName, std::string* normalised) {
  const std::string name = UpperCase(regionName).substr(0, kNameLength);
  if (normalised) *normalised = name;
  // The table is made on first use.
  CreateRegionsTable();
  // Looking up and inserting under one lock keeps two processes from adding the same name twice;
  // -1 stands for no row.
  auto lock = AcquireLock("slv.regions");
  const int32_t known = ExecuteScalar("SELECT REGIONID FROM {slv.table.name(REGIONS)} WHERE REGIONNAME = '%s'",
                                      {TVariant(name)}, TVariant(-1))
                            .AsInteger();
  if (known >= 0) return known;
  const int32_t id = NextValue("SLV.REGION");
  // A new region's age starts at 0 while a TRegion's lastAge_ starts at -1, so its first Enter
  // reports a change.
  Execute("INSERT INTO {slv.table.name(REGIONS)}(REGIONNAME,REGIONID,REGIONAGE) VALUES ('%s', %d, 0)", efNoResult,
          {TVariant(name), TVariant(id)});
  return id;
}

std::unique_ptr<TRegion> TSelvoSQLStore::CreateRegion(int32_t id) { return std::make_unique<TRegion>(*this, id); }

namespace {

// A poll of a region on a timer: a tick that comes while the callback still
// runs is skipped, and an error of the callback is logged.
class TRegionEvent : public TSelvoWatch {
 public:
  explicit TRegionEvent(std::function<void(bool)> callback) : callback_(std::move(callback)) {}
  // A tick arriving while the callback runs is dropped rather than nested.
  void Tick() {
    if (running_) return;
    running_ = true;
    try {
      callback_(false);
    } catch (const std::exception& e) {
      LogError(std::string("Watching a database region failed: ") + e.what());
    }
    running_ = false;
  }
  std::unique_ptr<TSelvoWatch> Timer;

 private:
  std::function<void(bool)> callback_;
  bool running_ = false;
};

}  // namespace

// The region id is not used: every poll calls back with known false, so Notify reads the age to
// decide. Without StartTimer no watch is made.
std::unique_ptr<TSelvoWatch> TSelvoSQLStore::WatchRegion(int32_t, std::function<void(bool)> callback) {
  if (!StartTimer) return nullptr;
  auto event = std::make_unique<TRegionEvent>(std::move(callback));
  TRegionEvent* raw = event.get();
  // The timer calls through a raw pointer to the event, which holds the timer in its Timer member.
  event->Timer = StartTimer(2000, [raw] { raw->Tick(); });
  return event;
}

// ---- Region objects ----

TRegion::~TRegion() { watch_.reset(); }

void TRegion::SetOnChange(TChangeEvent handler) {
  // With a handler already set, only the handler changes and the running watch stays; an empty one
  // stops it.
  if (onChange_) {
    onChange_ = std::move(handler);
    if (!onChange_) watch_.reset();
    return;
  }
  onChange_ = std::move(handler);
  // Only a non-empty handler set while none was starts a watch.
  if (onChange_) watch_ = store_.WatchRegion(id_, [this](bool known) { Notify(known); });
}

std::unique_ptr<TRegionCloser> TRegion::Enter(int mode) {
  lockName_ = "SLV.REGION" + std::to_string(id_);
  auto lock = store_.AcquireLock(lockName_);
  const int32_t age =
      store_.ExecuteScalar("SELECT REGIONAGE FROM {slv.table.name(REGIONS)} WHERE REGIONID=%d", {TVariant(id_)}, TVariant(-1))
          .AsInteger();
  // The region counts as changed when the stored age differs from the one last seen: a new TRegion
  // (lastAge_ -1) meeting age 0 is changed, a missing row (-1) is not.
  changed_ = age != lastAge_;
  lastAge_ = age;
  return std::make_unique<TRegionCloser>(*this, std::move(lock), mode == 1 || mode == 2);
}

bool TRegion::CheckChanged() {
  if (changed_) return true;
  bool changed = false;
  {
    // Enter(0) reads the age without writing; leaving resets changed_, so the value is taken while
    // the closer lives and restored after.
    auto closer = Enter(0);
    changed = changed_;
  }
  changed_ = changed;
  return changed_;
}

void TRegion::Notify(bool known) {
  if (changed_) return;
  if (known) {
    changed_ = true;
  } else {
    CheckChanged();
  }
  if (changed_ && onChange_) onChange_(*this);
}

TRegionCloser::TRegionCloser(TRegion& region, std::unique_ptr<TSelvoLock> lock, bool write)
    : region_(region), lock_(std::move(lock)), write_(write) {}

TRegionCloser::~TRegionCloser() {
  try {
    if (write_) {
      // The age read at Enter, raised by one under the region's lock: a stored 4 becomes 5, and
      // lastAge_ then equals the stored age, so this process does not see its own write as a
      // change.
      ++region_.lastAge_;
      region_.store_.Execute("UPDATE {slv.table.name(REGIONS)} SET REGIONAGE=%1:d WHERE REGIONID=%0:d", efNoResult,
                             {TVariant(region_.id_), TVariant(region_.lastAge_)});
    }
  } catch (const std::exception& e) {
    LogError(std::string("Leaving a database region failed: ") + e.what());
  }
  // The lock goes after the age is written and before the signal, so a process woken by the signal
  // does not wait on it.
  lock_.reset();
  region_.changed_ = false;
  try {
    if (write_) region_.store_.SignalRegion(region_.id_);
  } catch (const std::exception& e) {
    LogError(std::string("Signalling a database region failed: ") + e.what());
  }
}

// ---- Users ----

void TSelvoSQLStore::EnsureUsersTable() {
  // Checked once per session; a session number of 0 is never cached.
  if (usersTableSession_ == SessionID() && SessionID() != 0) return;
  CreateTableIfMissing("{slv.table.name(USERS)}",
                       "USERID {db.type.generator} NOT NULL PRIMARY KEY,USERNAME {db.type.string(20)} NOT NULL,"
                       "USERPWD {db.type.string(%d)} NOT NULL,USERFLAGS INTEGER NOT NULL",
                       {TVariant(kUserPasswordWidth)});
  usersTableSession_ = SessionID();
}

namespace {

TSelvoUserRow UserRowOf(TDataSet& data) {
  // Reads columns 0, 1, 3 and then 2 (the password hash, trimmed), for results selecting USERID,
  // USERNAME, USERPWD, USERFLAGS in that order.
  return TSelvoUserRow{data.Fields(0).AsInteger(), data.Fields(1).AsString(), data.Fields(3).AsInteger(),
                       Trim(data.Fields(2).AsString())};
}

}  // namespace

std::vector<TSelvoUserRow> TSelvoSQLStore::ReadUserRows() {
  EnsureUsersTable();
  std::vector<TSelvoUserRow> rows;
  auto data = Execute("SELECT USERID, USERNAME, USERPWD, USERFLAGS FROM {slv.table.name(USERS)} ORDER BY USERID",
                      efReadOnly | efForwardOnly);
  for (; data && !data->Eof(); data->Next()) rows.push_back(UserRowOf(*data));
  return rows;
}

std::optional<TSelvoUserRow> TSelvoSQLStore::ReadUserRow(const std::string& name, int32_t id,
                                                         const std::vector<std::string>& extra,
                                                         std::vector<TVariant>* extraValues, int32_t* usersAge) {
  EnsureUsersTable();
  // One statement: the row, the users' region age and the caller's
  // expressions (the server reads the ages of the regions a page needs).
  std::string sql = "SELECT USERID, USERNAME, USERPWD, USERFLAGS";
  // Each column gets a name of its own (a result holds no two of one name).
  if (usersAge)
    sql += ", " + RegionAgeExpression(UsersRegion().ID()) + " AS SLVUSERSAGE";
  if (extraValues)
    for (size_t i = 0; i < extra.size(); ++i) sql += ", " + extra[i] + " AS SLVEXTRA" + std::to_string(i);
  sql += " FROM {slv.table.name(USERS)} WHERE ";
  // An empty name looks the user up by id; the one argument at index 0 serves either form.
  sql += name.empty() ? "USERID=%d" : "{db.operator.stricomp(USERNAME,'%s')}";
  // The last of several rows of one name, as the list finds it.
  sql += " ORDER BY USERID DESC";
  auto data = Execute(sql, efReadOnly | efForwardOnly, {name.empty() ? TVariant(id) : TVariant(name)});
  // Defaults are set before the row check, so a missing user leaves -1 and an empty list.
  if (usersAge) *usersAge = -1;
  if (extraValues) extraValues->clear();
  if (!data || data->Eof()) return std::nullopt;
  // Added columns follow the four user columns, the age first when asked for.
  int column = 4;
  if (usersAge) {
    *usersAge = data->Fields(column).IsNull() ? -1 : data->Fields(column).AsInteger();
    ++column;
  }
  if (extraValues)
    for (size_t i = 0; i < extra.size(); ++i, ++column) extraValues->push_back(data->Fields(column).Value());
  return UserRowOf(*data);
}

void TSelvoSQLStore::InsertUserRow(const TSelvoUserRow& row) {
  EnsureUsersTable();
  Execute("INSERT INTO {slv.table.name(USERS)}(USERID, USERNAME, USERPWD, USERFLAGS) VALUES (%d, '%s', '%s', %d)",
          efNoResult, {TVariant(row.ID), TVariant(row.Name), TVariant(row.PasswordHash), TVariant(row.Flags)});
}

void TSelvoSQLStore::UpdateUserRow(const TSelvoUserRow& row, unsigned columns) {
  EnsureUsersTable();
  // Only the columns edited: a change another process made to the others
  // stays.
  std::string set;
  // Argument indices are fixed, so the values of columns left out stay unused: ucName with ucFlags
  // gives "USERNAME='%1:s', USERFLAGS=%3:d".
  auto add = [&set](const char* assignment) { set += (set.empty() ? "" : ", ") + std::string(assignment); };
  if (columns & ucName) add("USERNAME='%1:s'");
  if (columns & ucPassword) add("USERPWD='%2:s'");
  if (columns & ucFlags) add("USERFLAGS=%3:d");
  // No column chosen: nothing is written.
  if (set.empty()) return;
  Execute("UPDATE {slv.table.name(USERS)} SET " + set + " WHERE USERID=%0:d", efNoResult,
          {TVariant(row.ID), TVariant(row.Name), TVariant(row.PasswordHash), TVariant(row.Flags)});
}

TRegion& TSelvoSQLStore::UsersRegion() {
  // Made again after a reconnect, when the session number differs.
  if (!usersRegion_ || usersRegionSession_ != SessionID()) {
    usersRegion_ = CreateRegion(RegionID("SLV.USERS"));
    usersRegionSession_ = SessionID();
  }
  return *usersRegion_;
}

std::string TSelvoSQLStore::RegionAgeExpression(int32_t id) {
  // The id goes in as a number, so the text can sit inside a larger statement without an argument
  // of its own.
  return "(SELECT REGIONAGE FROM {slv.table.name(REGIONS)} WHERE REGIONID=" + std::to_string(id) + ")";
}

std::vector<int32_t> TSelvoSQLStore::ReadRegionAges(const std::vector<int32_t>& ids) {
  // -1 for each id without a row; an id listed twice gets the age in both places.
  std::vector<int32_t> ages(ids.size(), -1);
  if (ids.empty()) return ages;
  std::string list;
  for (int32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
  auto rows = Execute("SELECT REGIONID, REGIONAGE FROM {slv.table.name(REGIONS)} WHERE REGIONID IN (" + list + ")",
                      efReadOnly | efForwardOnly);
  for (; rows && !rows->Eof(); rows->Next()) {
    const int32_t id = rows->Fields(0).AsInteger();
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) ages[i] = rows->Fields(1).AsInteger();
  }
  return ages;
}

// Mode 1: leaving raises the users' age.
std::unique_ptr<TRegionCloser> TSelvoSQLStore::EnterUsersRegion() { return UsersRegion().Enter(1); }

int32_t TSelvoSQLStore::UsersRegionAge() {
  return ExecuteScalar("SELECT REGIONAGE FROM {slv.table.name(REGIONS)} WHERE REGIONID=%d", {TVariant(UsersRegion().ID())},
                       TVariant(-1))
      .AsInteger();
}

// ---- The store's own tables ----

namespace {

// One change of the store's own tables: run once per database, in
// order, by the first process of a newer program that connects. A step
// must hold on a database where its table does not exist yet (the table
// is then made in the new layout when first used).
struct TSystemTablesStep {
  int32_t Version;
  const char* What;
  void (*Run)(TSelvoSQLStore& store);
};

constexpr TSystemTablesStep kSystemTablesSteps[] = {
    {1, "widening USERS.USERPWD for today's password form",
     [](TSelvoSQLStore& store) {
       // Skipped when USERS does not exist yet.
       if (!store.Exists("{db.table.exists({slv.table.name(USERS)})}")) return;
       store.WidenStringColumn(store.Expand("{slv.table.name(USERS)}"), "USERPWD", TSelvoSQLStore::kUserPasswordWidth);
     }},
    {2, "adding the owner of a session to SESSIONS",
     [](TSelvoSQLStore& store) {
       if (!store.Exists("{db.table.exists({slv.table.name(SESSIONS)})}")) return;
       const std::string table = store.Expand("{slv.table.name(SESSIONS)}");
       // WHERE 1=0 returns the columns without rows, so FindField shows which owner columns are
       // missing.
       auto data = store.Execute("SELECT * FROM " + table + " WHERE 1=0", efReadOnly | efForwardOnly);
       for (const TSessionColumn& c : kSessionOwnerColumns)
         if (!data || !data->FindField(c.Name)) store.AddColumn(table, c.Name, c.Type);
     }},
};
// The last step must carry kSystemTablesVersion, so a step cannot be added without raising the
// version.
static_assert(std::size(kSystemTablesSteps) > 0 &&
              kSystemTablesSteps[std::size(kSystemTablesSteps) - 1].Version == TSelvoSQLStore::kSystemTablesVersion);
// The password column must hold the longest stored hash.
static_assert(kMaxStoredPasswordHash <= static_cast<size_t>(TSelvoSQLStore::kUserPasswordWidth));

}  // namespace

void TSelvoSQLStore::WidenStringColumn(const std::string& table, const std::string& column, int length) {
  Execute("ALTER TABLE " + table + " ALTER COLUMN " + column + " {db.type.string(" + std::to_string(length) + ")}",
          efNoResult);
}

void TSelvoSQLStore::UpgradeSystemTables() {
  CreateAppsTable();
  // -1 when APPS has no row for SLV.
  auto version = [this] { return ExecuteScalar("{slv.app.getversion}", {TVariant("SLV")}, TVariant(-1)).AsInteger(); };
  // First checked without the lock, so an up-to-date database costs one query.
  if (version() >= kSystemTablesVersion) return;
  // Under the lock, and read again: another process may have run the
  // steps meanwhile.
  auto lock = AcquireLock("slv.apps");
  const int32_t stored = version();
  if (stored >= kSystemTablesVersion) return;
  for (const TSystemTablesStep& step : kSystemTablesSteps) {
    // Only steps newer than the stored version run, in array order.
    if (step.Version <= stored) continue;
    try {
      step.Run(*this);
    } catch (const std::exception& e) {
      Error(std::string("Upgrading the system tables (") + step.What + ") failed: " + e.what());
    }
  }
  // No SLV row yet: it is inserted; otherwise its version is updated.
  if (stored < 0)
    Execute("{slv.app.insert}", efNoResult, {TVariant("SLV"), TVariant(kSystemTablesVersion)});
  else
    Execute("{slv.app.setversion}", efNoResult, {TVariant("SLV"), TVariant(kSystemTablesVersion)});
}

}  // namespace pv
