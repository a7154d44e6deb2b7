/*
 * Helpers of the Firebird back end: they split a settings list into connection settings, prepare
 * the process environment that the engine reads at its first use, create a database, recognise a
 * database file by its first page and count a database's attachments. PrepareEmbeddedEngine and
 * UseSharedDatabaseEngine set FIREBIRD_LOCK and FIREBIRD, so they must run before the first
 * connection. The lock folder chosen first is kept for the whole process in EngineLockFolder, and
 * later calls must agree with it.
 */
#include "dbbackends/firebird.h"

#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dbbackends/sqlquery.h"
#include "dbframework/selvolang.h"
#include "foundation/text.h"
#include "foundation/xdgfolders.h"

namespace pv {

namespace {

// Anything outside letters, digits, '.', '-' and '_', a backslash for instance, makes the prefix a
// non-host.
bool IsHostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// "host" or "host/port"; a single letter is a drive, not a host.
bool SplitHost(std::string_view prefix, std::string& host, int& port) {
  // Example: "srv/3051" gives host "srv" and port 3051, while "C" fails. A port that is not a
  // number or lies outside 1..65535 rejects the whole prefix. host is written only on success.
  const size_t slash = prefix.find('/');
  const std::string_view name = prefix.substr(0, slash);
  if (name.size() < 2) return false;
  for (char c : name)
    if (!IsHostChar(c)) return false;
  port = 0;
  if (slash != std::string_view::npos) {
    int32_t value = 0;
    if (!TryStrToInt(prefix.substr(slash + 1), value) || value <= 0 || value > 65535) return false;
    port = value;
  }
  host = std::string(name);
  return true;
}

// fb_interpret moves p along the status vector and yields one message per call. The messages are
// joined with "; " and converted from UTF-8 to Cp1250.
std::string EngineMessage(const ISC_STATUS* status) {
  std::string message;
  char buffer[512];
  const ISC_STATUS* p = status;
  while (fb_interpret(buffer, sizeof buffer, &p) > 0) {
    if (!message.empty()) message += "; ";
    message += buffer;
  }
  return Utf8ToCp1250(message);
}

// The folder of the engine's character sets that Debian installs.
std::string EngineIntlFolder() {
  // The first candidate holding libfbintl.so wins. Errors are swallowed, so an unreadable
  // candidate counts as missing.
  std::error_code ec;
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/firebird/3.0/intl", "/usr/lib/aarch64-linux-gnu/firebird/3.0/intl",
                                "/usr/lib/firebird/3.0/intl", "/usr/lib64/firebird/intl"})
    if (std::filesystem::exists(std::string(candidate) + "/libfbintl.so", ec)) return candidate;
  throw ESelvoError("The Firebird character sets (intl/libfbintl.so) are not installed");
}

// Writes a file under a temporary name and renames it, so a process that
// starts at the same moment never reads half of it.
void WriteWhole(const std::filesystem::path& target, const std::string& text) {
  // The pid in the temporary name keeps two processes from writing one temporary file. The block
  // closes the stream before the rename, so the whole text is on disk when the name appears.
  const std::filesystem::path temporary = target.string() + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw ESelvoError("Cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, target);
}

void CopyWhole(const std::filesystem::path& from, const std::filesystem::path& target) {
  std::error_code ec;
  // A target of the source's size counts as copied already and is left alone.
  if (std::filesystem::exists(target, ec) && std::filesystem::file_size(target, ec) == std::filesystem::file_size(from, ec))
    return;
  const std::filesystem::path temporary = target.string() + "." + std::to_string(::getpid()) + ".tmp";
  std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(temporary, target);
}

// Sets a variable of the engine's environment: the one place the process's
// environment is changed for the engine, which reads it at its first use.
void SetEngineVariable(const char* name, const std::string& value) {
  // The last argument 1 overwrites an existing value.
  if (::setenv(name, value.c_str(), 1) != 0)
    throw ESelvoError(std::string("Cannot set ") + name + ": " + std::strerror(errno));
}

// The lock folder the engine of this process was given: the engine reads
// it once, at its first use.
struct TEngineLockFolder {
  // Empty until PrepareEmbeddedEngine succeeds once in this process.
  std::string Folder;
};
TEngineLockFolder& EngineLockFolder() {
  static TEngineLockFolder folder;
  return folder;
}

// Example: "db/x.fdb" with working folder /home/u gives "/home/u/db". If canonicalising fails, the
// plain absolute parent is returned.
std::string AbsoluteFolderOf(const std::string& databasePath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(databasePath), ec);
  fs::path folder = path.parent_path();
  fs::path canonical = fs::weakly_canonical(folder, ec);
  return (ec ? folder : canonical).string();
}

// Whether two spellings name one folder ("/a/b", "/a/./b/", a link).
bool SameFolder(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec1, ec2;
  // If either side cannot be resolved, only the exact spellings are compared.
  const fs::path x = fs::weakly_canonical(fs::absolute(fs::path(a), ec1), ec1);
  const fs::path y = fs::weakly_canonical(fs::absolute(fs::path(b), ec2), ec2);
  if (ec1 || ec2) return a == b;
  auto text = [](const fs::path& p) {
    std::string t = p.string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
  };
  return text(x) == text(y);
}

}  // namespace

// Keys match without regard to case, and a later duplicate wins. Empty values are skipped, so
// "port=" keeps the default. A port that is not a number becomes 0.
TFirebirdSettings ParseFirebirdSettings(std::string_view databaseName) {
  TFirebirdSettings s;
  bool hostGiven = false;
  for (const TSetting& setting : ParseSettingsList(databaseName)) {
    const std::string& key = setting.Key;
    const std::string& value = setting.Value;
    if (value.empty()) continue;
    if (SameText(key, "protocol")) {
      s.Protocol = value;
    } else if (SameText(key, "host")) {
      s.Host = value;
      hostGiven = true;
    } else if (SameText(key, "port")) {
      s.Port = StrToIntDef(value, 0);
    } else if (SameText(key, "db")) {
      s.Path = value;
    } else if (SameText(key, "user")) {
      s.User = value;
    } else if (SameText(key, "password")) {
      s.Password = value;
    }
  }
  // Without a host key, the db path may carry the host.
  if (!hostGiven) {
    const size_t colon = s.Path.find(':');
    // A colon in first place leaves the path as it is.
    if (colon != std::string::npos && colon > 0) {
      const std::string prefix = s.Path.substr(0, colon);
      const std::string rest = s.Path.substr(colon + 1);
      // Example: "winsrv:D:\db\x.fdb" gives Host "winsrv" and Path "D:\db\x.fdb". This branch
      // neither checks the host's characters nor splits off a port.
      const bool windowsRemote = rest.starts_with("\\\\") || (rest.size() > 1 && rest.substr(1).starts_with(":\\"));
      std::string host;
      int port = 0;
      if (windowsRemote && prefix.find_first_of("\\/") == std::string::npos) {
        s.Host = prefix;
        s.Path = rest;
      } else if (!rest.empty() && (rest[0] == '/' || rest.find_first_of("/\\") == std::string::npos) &&
                 SplitHost(prefix, host, port)) {
        // "host:/path" or "host:alias", an alias of the server's
        // databases.conf.
        s.Host = host;
        // A port from the prefix overrides a port key; otherwise the key's port stays.
        if (port) s.Port = port;
        s.Path = rest;
      }
    }
  }
  return s;
}

// Every process opening files of one folder uses one lock folder, so they see each other's locks.
std::string EmbeddedLockFolder(const std::string& databasePath) {
  return AbsoluteFolderOf(databasePath) + "/.firebird-lock";
}

// Calls for the same folder return early, and calls for another folder throw. The folder is
// recorded only after FIREBIRD_LOCK is set, so a call that throws can be repeated.
void PrepareEmbeddedEngine(const std::string& databasePath) {
  TEngineLockFolder& engine = EngineLockFolder();
  const std::string folder = EmbeddedLockFolder(databasePath);
  if (!engine.Folder.empty()) {
    if (engine.Folder != folder)
      throw ESelvoError("The database engine of this process keeps its locks in " + engine.Folder + "; " +
                        databasePath + " lies in another folder and must be opened by another process");
    return;
  }
  // The engine takes its lock folder from FIREBIRD_LOCK. One inherited from
  // another program must name this database's folder: two processes on one
  // file with two lock folders would not see each other's locks.
  if (const char* env = std::getenv("FIREBIRD_LOCK"); env && *env && !SameFolder(env, folder))
    throw ESelvoError("FIREBIRD_LOCK names the lock folder " + std::string(env) + ", but the database " + databasePath +
                      " keeps its locks in " + folder + "; remove FIREBIRD_LOCK from the environment");
  // An existing folder is accepted; a new one is readable and writable by owner and group.
  if (::mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST)
    throw ESelvoError("Cannot create the database lock folder " + folder + ": " + std::strerror(errno));
  // The engine must both create files there and search the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw ESelvoError("The database lock folder " + folder + " is not writable: " + std::strerror(errno));
  SetEngineVariable("FIREBIRD_LOCK", folder);
  engine.Folder = folder;
}

// A non-empty FIREBIRD from the environment is kept, and then no file is written.
void UseSharedDatabaseEngine(const std::string& folder) {
  const char* configured = std::getenv("FIREBIRD");
  if (configured && *configured) return;
  const std::string& target = folder;
  try {
    EnsureFolder(target + "/intl");
    // A process that died holding engine locks stalls the others for the
    // deadlock time-out (10 s by default) before the engine notices.
    const std::string conf =
        "# Written by Vostrel: processes share database files.\nServerMode = SuperClassic\nDeadlockTimeout = 1\n";
    std::ifstream current(target + "/firebird.conf", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    // A missing file reads as empty and so is rewritten; an equal one is left untouched.
    if (written != conf) WriteWhole(target + "/firebird.conf", conf);
    // The engine refuses a link to its character sets: they are copied.
    const std::filesystem::path intl = EngineIntlFolder();
    for (const char* name : {"libfbintl.so", "fbintl.conf"}) CopyWhole(intl / name, std::filesystem::path(target) / "intl" / name);
  } catch (const std::exception& e) {
    // Filesystem errors from the copies surface here with the folder named.
    throw ESelvoError("Cannot prepare the shared database engine in " + target + ": " + e.what());
  }
  // FIREBIRD is set only after the configuration and character sets are in place.
  SetEngineVariable("FIREBIRD", Cp1250ToUtf8(target));
}

// Only the environment is cleared; the folder recorded by PrepareEmbeddedEngine stays.
void ForgetEngineEnvironment() {
  ::unsetenv("FIREBIRD");
  ::unsetenv("FIREBIRD_LOCK");
}

void CreateFirebirdDatabase(const TFirebirdSettings& settings) {
  // Quote marks are doubled after conversion to UTF-8: O'Brien becomes 'O''Brien'.
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : Cp1250ToUtf8(text)) {
      out += c;
      if (c == '\'') out += c;
    }
    return out + "'";
  };
  std::string target = settings.Path;
  // The remote target is "host/port:path", the form ParseFirebirdSettings splits.
  if (!settings.Host.empty())
    target = settings.Host + (settings.Port ? "/" + std::to_string(settings.Port) : std::string()) + ":" + target;
  const std::string sql = "CREATE DATABASE " + quoted(target) + " USER " + quoted(settings.User) + " PASSWORD " +
                          quoted(settings.Password) + " PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250";
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // CREATE DATABASE fills the zero handle db, which is detached right after. The result of the
  // detach is not checked.
  if (isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr))
    throw ESelvoError("Cannot create the database " + settings.Path + ": " + EngineMessage(status));
  isc_detach_database(status, &db);
}

bool IsFirebirdHeader(std::string_view bytes) {
  // Byte 0 must be 1 and byte 1 must be 0; the checksum is read from bytes 2 and 3.
  if (bytes.size() < 4 || bytes[0] != '\x01' || bytes[1] != '\x00') return false;
  // Older on-disk structures carry the fixed checksum 12345.
  if (bytes[2] == '\x39' && bytes[3] == '\x30') return true;
  // Firebird 3 and later write 0 there; then check the page size and the
  // structure version that follow the page header.
  if (bytes[2] != 0 || bytes[3] != 0 || bytes.size() < 20) return false;
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  // The fields are little-endian: bytes 0x00 0x20 at 16 give a page size of 8192. The top bit of
  // the version word is masked off.
  const unsigned pageSize = word(16);
  const unsigned ods = word(18) & 0x7FFF;
  const bool powerOfTwo = pageSize >= 1024 && pageSize <= 32768 && (pageSize & (pageSize - 1)) == 0;
  return powerOfTwo && ods >= 8 && ods <= 13;
}

// Returns -1 when the driver's handle is not a Firebird handle or the query fails.
int InfoAttachmentCount(QSqlDatabase& db) {
  const QVariant handle = db.driver()->handle();
  if (handle.metaType() != QMetaType::fromType<isc_db_handle>()) return -1;
  isc_db_handle native = handle.value<isc_db_handle>();
  ISC_STATUS_ARRAY status{};
  const char items[] = {isc_info_user_names, isc_info_end};
  char reply[512];
  if (isc_database_info(status, &native, sizeof items, items, sizeof reply, reply)) return -1;
  int count = 0;
  size_t pos = 0;
  while (pos < sizeof reply) {
    const unsigned char item = static_cast<unsigned char>(reply[pos]);
    if (item == isc_info_end) return count;
    // When the reply is cut short, the count is raised to at least 2.
    if (item == isc_info_truncated || pos + 3 > sizeof reply) return std::max(count, 2);
    // Each item is a tag byte, a two-byte little-endian length and its data. Every user-names item
    // counts one attachment.
    const int length = isc_vax_integer(reply + pos + 1, 2);
    if (item == isc_info_user_names) ++count;
    pos += 3 + static_cast<size_t>(length);
  }
  return std::max(count, 2);
}

}  // namespace pv
