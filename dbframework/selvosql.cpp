#include "dbframework/selvosql.h"

#include <chrono>
#include <thread>

#include "dbframework/selvousers.h"
#include "foundation/log.h"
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
  TLock(TSelvoStore& store, std::string name, int32_t session)
      : store_(store), name_(std::move(name)), session_(session) {}
  ~TLock() override {
    try {
      if (store_.Connected())
        store_.Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE LOCKNAME='%s' AND SESSIONID=%d", efNoResult,
                       {TVariant(name_), TVariant(session_)});
    } catch (const std::exception& e) {
      LogError("Releasing the database lock " + name_ + " failed: " + e.what());
    }
  }

 private:
  TSelvoStore& store_;
  std::string name_;
  int32_t session_;
};

}  // namespace

void SplitScript(std::string_view input, std::vector<std::string>& list) {
  list.clear();
  if (input.find(';') == std::string_view::npos && input.find('/') == std::string_view::npos) {
    list.emplace_back(input);
    return;
  }
  const std::string text = RemoveComments(input);
  std::string terminator = ";";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = FindUnquoted(text, terminator, pos);
    std::string statement = Trim(std::string_view(text).substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? text.size() : end + terminator.size();
    if (statement.empty()) continue;
    if (statement.size() >= 9 && UpperCase(statement.substr(0, 9)) == "SET TERM ") {
      std::string next = Trim(std::string_view(statement).substr(9));
      if (!next.empty()) terminator = next;
      continue;
    }
    list.push_back(std::move(statement));
  }
}

void TSelvoSQLStore::SplitStatements(std::string_view text, std::vector<std::string>& list) { SplitScript(text, list); }

void TSelvoSQLStore::DefineKeywords() {
  TPropSet& d = *Dialect();
  d.SetElementByName("slv.app.getversion", 1,
                     "SELECT VERSION FROM {slv.table.name(APPS)} WHERE {db.operator.stricomp(APPID,'%s')}");
  d.SetElementByName("slv.app.setversion", 2,
                     "UPDATE {slv.table.name(APPS)} SET VERSION=%1:d WHERE {db.operator.stricomp(APPID,'%0:s')}");
  d.SetElementByName("slv.app.insert", 2,
                     "INSERT INTO {slv.table.name(APPS)}(APPID, VERSION) VALUES ({db.operator.upper}('%s'), %d)");
  d.SetElementByName("slv.app.sessions", 1,
                     "SELECT * FROM {slv.table.name(SESSIONS)} WHERE {db.operator.stricomp(APPID,'%s')}");
  d.SetElementByName("app.table.name", 1, "%s");
  d.SetElementByName("app.table.name", 2, "%1:s");
  d.SetElementByName("app.generator.name", 1, "%s");
}

void TSelvoSQLStore::AddAppKeywords(TSelvoApp& app) {
  TSelvoStore::AddAppKeywords(app);
  if (app.RuntimeKeys()) app.RuntimeKeys()->SetByName("app.sessions", "{slv.app.sessions({app.id})}");
}

void TSelvoSQLStore::CreateTableIfMissing(std::string_view name, std::string_view columns, const TSelvoArgs& args) {
  const std::string exists = "{db.table.exists(" + std::string(name) + ")}";
  std::string lastError;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (Exists(exists)) return;
    try {
      Execute("CREATE TABLE " + std::string(name) + "(" + std::string(columns) + ")", efNoResult, args);
    } catch (const std::exception& e) {
      lastError = e.what();  // another process may be creating it
    }
  }
  if (Exists(exists)) return;
  Error("Cannot create the table " + Expand(name) + ": " + lastError);
}

std::unique_ptr<TDataSet> TSelvoSQLStore::OneValueTable(std::string_view text) {
  auto table = CreateMemoryTable({TFieldDefinition{"HODNOTA", TFieldType::String, static_cast<int32_t>(text.size()) + 1}});
  table->Append();
  table->FieldByName("HODNOTA").SetAsString(text);
  table->Post();
  table->First();
  return table;
}

int32_t TSelvoSQLStore::GeneratorNext(const std::string& physical) {
  const TVariant value = ExecuteScalar("{db.generator.increment}", {TVariant(physical)});
  if (value.IsClear()) Error("The generator " + physical + " gave no value");
  return value.AsInteger();
}

void TSelvoSQLStore::GeneratorReset(const std::string& physical) {
  Execute("{db.generator.setValue}", efNoResult, {TVariant(physical), TVariant(0)});
}

std::unique_ptr<TSelvoLock> TSelvoSQLStore::DoLock(std::string_view lockName) {
  const std::string name = UpperCase(lockName).substr(0, kNameLength);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto watch = started;
  for (;;) {
    if (Clock::now() - watch > std::chrono::milliseconds(2000)) {
      try {
        if (IsSoleConnection()) ClearForeignSessions();
        ClearDeadSessions();
      } catch (const std::exception& e) {
        LogError(std::string("Clearing left-over database sessions failed: ") + e.what());
      }
      watch = Clock::now();
    }
    try {
      Execute("INSERT INTO {slv.table.name(LOCKS)}(LOCKNAME, SESSIONID) VALUES ('%s', %d)", efNoResult,
              {TVariant(name), TVariant(SessionID())});
      return std::make_unique<TLock>(*this, name, SessionID());
    } catch (const std::exception&) {
      // The primary key refuses a second holder: wait and try again.
    }
    if (LockTimeoutMs > 0 && Clock::now() - started > std::chrono::milliseconds(LockTimeoutMs))
      Error("The lock " + name + " is held by another connection");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TSelvoSQLStore::CreateLocksTable() {
  CreateTableIfMissing("{slv.table.name(LOCKS)}",
                       "LOCKNAME {db.type.string(%d)} NOT NULL PRIMARY KEY,SESSIONID {db.type.generator}",
                       {TVariant(kNameLength)});
}

void TSelvoSQLStore::CreateAppsTable() {
  CreateTableIfMissing("{slv.table.name(APPS)}", "APPID {db.type.string(30)} NOT NULL PRIMARY KEY,VERSION {db.type.generator}");
}

void TSelvoSQLStore::CreateSessionsTable() {
  CreateTableIfMissing("{slv.table.name(SESSIONS)}",
                       "APPID {db.type.string(30)} NOT NULL,USERID {db.type.generator} NOT NULL,"
                       "SESSIONID {db.type.generator} NOT NULL,ATTACHID {db.type.generator},"
                       "ATTACHPID {db.type.generator}, PRIMARY KEY (APPID, SESSIONID)");
}

void TSelvoSQLStore::AddSession(std::string_view appID, int32_t userID) {
  Execute(
      "INSERT INTO {slv.table.name(SESSIONS)}(APPID, USERID, SESSIONID, ATTACHID, ATTACHPID) "
      "VALUES ('%s', %d, %d, %d, %d)",
      efNoResult,
      {TVariant(appID), TVariant(userID), TVariant(SessionID()), TVariant(static_cast<long long>(AttachmentID())),
       TVariant(static_cast<long long>(AttachmentProcess()))});
}

void TSelvoSQLStore::RemoveSession(std::string_view appID) {
  Execute("DELETE FROM {slv.table.name(SESSIONS)} WHERE APPID='%s' AND SESSIONID=%d", efNoResult,
          {TVariant(appID), TVariant(SessionID())});
}

void TSelvoSQLStore::SetSessionUser(int32_t userID) {
  Execute("UPDATE {slv.table.name(SESSIONS)} SET USERID=%1:d WHERE SESSIONID=%0:d", efNoResult,
          {TVariant(SessionID()), TVariant(userID)});
}

void TSelvoSQLStore::ClearForeignSessions() {
  if (Exists("{db.table.exists({slv.table.name(LOCKS)})}"))
    Execute("DELETE FROM {slv.table.name(LOCKS)} WHERE SESSIONID <> %d", efNoResult, {TVariant(SessionID())});
  if (Exists("{db.table.exists({slv.table.name(SESSIONS)})}"))
    Execute("DELETE FROM {slv.table.name(SESSIONS)} WHERE SESSIONID <> %d", efNoResult, {TVariant(SessionID())});
}

void TSelvoSQLStore::CreatePropsTable() {
  CreateTableIfMissing("{slv.table.name(PROPS)}", "PROPID {db.type.string(30)} NOT NULL PRIMARY KEY,PROPDATA {db.type.blob}");
}

void TSelvoSQLStore::ReadProps(std::string_view id, TStream& stream) {
  auto lock = AcquireLock("slv.props");
  auto data = Execute("SELECT * FROM {slv.table.name(PROPS)} WHERE PROPID='%s'", efReadOnly | efForwardOnly, {TVariant(id)});
  stream.SetSize(0);
  stream.SetPosition(0);
  if (data && !data->Eof()) stream.WriteString(data->FieldByName("PROPDATA").AsString());
}

void TSelvoSQLStore::WriteProps(std::string_view id, TStream* stream) {
  auto lock = AcquireLock("slv.props");
  if (!stream || stream->Size() == 0) {
    Execute("DELETE FROM {slv.table.name(PROPS)} WHERE PROPID='%s'", efNoResult, {TVariant(id)});
    return;
  }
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
  CreateRegionsTable();
  auto lock = AcquireLock("slv.regions");
  const int32_t known = ExecuteScalar("SELECT REGIONID FROM {slv.table.name(REGIONS)} WHERE REGIONNAME = '%s'",
                                      {TVariant(name)}, TVariant(-1))
                            .AsInteger();
  if (known >= 0) return known;
  const int32_t id = NextValue("SLV.REGION");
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

std::unique_ptr<TSelvoWatch> TSelvoSQLStore::WatchRegion(int32_t, std::function<void(bool)> callback) {
  if (!StartTimer) return nullptr;
  auto event = std::make_unique<TRegionEvent>(std::move(callback));
  TRegionEvent* raw = event.get();
  event->Timer = StartTimer(2000, [raw] { raw->Tick(); });
  return event;
}

// ---- Region objects ----

TRegion::~TRegion() { watch_.reset(); }

void TRegion::SetOnChange(TChangeEvent handler) {
  if (onChange_) {
    onChange_ = std::move(handler);
    if (!onChange_) watch_.reset();
    return;
  }
  onChange_ = std::move(handler);
  if (onChange_) watch_ = store_.WatchRegion(id_, [this](bool known) { Notify(known); });
}

std::unique_ptr<TRegionCloser> TRegion::Enter(int mode) {
  lockName_ = "SLV.REGION" + std::to_string(id_);
  auto lock = store_.AcquireLock(lockName_);
  const int32_t age =
      store_.ExecuteScalar("SELECT REGIONAGE FROM {slv.table.name(REGIONS)} WHERE REGIONID=%d", {TVariant(id_)}, TVariant(-1))
          .AsInteger();
  changed_ = age != lastAge_;
  lastAge_ = age;
  return std::make_unique<TRegionCloser>(*this, std::move(lock), mode == 1 || mode == 2);
}

bool TRegion::CheckChanged() {
  if (changed_) return true;
  bool changed = false;
  {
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
      ++region_.lastAge_;
      region_.store_.Execute("UPDATE {slv.table.name(REGIONS)} SET REGIONAGE=%1:d WHERE REGIONID=%0:d", efNoResult,
                             {TVariant(region_.id_), TVariant(region_.lastAge_)});
    }
  } catch (const std::exception& e) {
    LogError(std::string("Leaving a database region failed: ") + e.what());
  }
  lock_.reset();
  region_.changed_ = false;
  try {
    if (write_) region_.store_.SignalRegion(region_.id_);
  } catch (const std::exception& e) {
    LogError(std::string("Signalling a database region failed: ") + e.what());
  }
}

// ---- Users ----

void TSelvoSQLStore::LoadUsers() {
  CreateTableIfMissing("{slv.table.name(USERS)}",
                       "USERID {db.type.generator} NOT NULL PRIMARY KEY,USERNAME {db.type.string(20)} NOT NULL,"
                       "USERPWD {db.type.string(33)} NOT NULL,USERFLAGS INTEGER NOT NULL");
  auto data = Execute("SELECT * FROM {slv.table.name(USERS)}", efReadOnly | efForwardOnly);
  if (!data) return;
  for (; !data->Eof(); data->Next())
    Users().AddUser(data->FieldByName("USERID").AsInteger(), data->FieldByName("USERNAME").AsString(),
                    data->FieldByName("USERFLAGS").AsInteger(), data->FieldByName("USERPWD").AsString());
}

void TSelvoSQLStore::SaveUser(TSelvoUser& user, bool isNew) {
  const TSelvoArgs args{TVariant(user.ID()), TVariant(user.Name()), TVariant(user.PasswordHash()), TVariant(user.Flags())};
  const char* insert =
      "INSERT INTO {slv.table.name(USERS)}(USERID, USERNAME, USERPWD, USERFLAGS) VALUES (%d, '%s', '%s', %d)";
  const char* update = "UPDATE {slv.table.name(USERS)} SET USERNAME='%1:s', USERPWD='%2:s', USERFLAGS=%3:d WHERE USERID=%0:d";
  auto stored = [&] { return Exists("SELECT USERID FROM {slv.table.name(USERS)} WHERE USERID=%d", {TVariant(user.ID())}); };
  // The first statement, and when it fails (or an update finds no row)
  // the other; a user that is not stored in the end is an error.
  std::string failure;
  bool firstFailed = false;
  try {
    Execute(isNew ? insert : update, efNoResult, args);
    if (isNew || stored()) return;
  } catch (const std::exception& e) {
    failure = e.what();
    firstFailed = true;
  }
  bool secondFailed = false;
  try {
    Execute(isNew ? update : insert, efNoResult, args);
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
    secondFailed = true;
  }
  if ((firstFailed && secondFailed) || !stored())
    Error("Cannot save the user " + user.Name() + (failure.empty() ? std::string() : ": " + failure));
}

}  // namespace pv
