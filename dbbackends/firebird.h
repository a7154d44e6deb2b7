// Firebird specifics below the store: the connection settings, the
// embedded engine's environment (its configuration and lock folders),
// creating a database through the client API, recognising a database file
// by its header, and counting attachments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QSqlDatabase;

namespace pv {

// The settings of a Firebird connection, from a DatabaseName that is a file
// name or "key=value;..." lines. Keys (any case): protocol, host, port, db,
// user, password. An empty value takes the default.
struct TFirebirdSettings {
  std::string Protocol = "firebird-1.0";
  std::string Host;  // empty: the embedded engine opens the file itself
  int Port = 0;      // 0: the server's default port
  std::string Path;
  std::string User = "SYSDBA";
  // The default password of the connection. The embedded engine checks
  // none; a server does. Never put it into a message or a log.
  std::string Password = "lanterned";
};

// Parses the settings. Without a "host" key a host in the path is taken
// from its forms "host:C:\path", "host:\\path", "host:/path",
// "host/port:/path" and "host:alias" (no slash after the colon: an alias
// of the server's databases.conf); a host has at least two letters, so
// "C:\path", "C:x.fdb" and "/path" stay local.
TFirebirdSettings ParseFirebirdSettings(std::string_view databaseName);

// The lock folder of a database file for the embedded engine:
// ".firebird-lock" in the database's own folder, so every process on one
// file uses the same folder whoever runs it. The engine reads the folder
// (FIREBIRD_LOCK) once per process: PrepareEmbeddedEngine sets it before
// the first embedded connection and raises ESelvoError for a database in
// another folder afterwards (its locks would land in the wrong place), and
// for an inherited FIREBIRD_LOCK that names another folder than the
// database's (two lock folders on one file corrupt it), naming both.
// Creates the folder (0770).
std::string EmbeddedLockFolder(const std::string& databasePath);
void PrepareEmbeddedEngine(const std::string& databasePath);

// The engine's environment. The engine reads its configuration folder
// (FIREBIRD) and its lock folder (FIREBIRD_LOCK) once per process, at its
// first use; this file alone changes them: UseSharedDatabaseEngine sets the
// first, PrepareEmbeddedEngine the second, ForgetEngineEnvironment removes
// both.
//
// Makes the embedded engine of this process share database files with
// other processes: a configuration folder of its own (SuperClassic mode,
// DeadlockTimeout = 1, the engine's character sets copied in) in `folder`.
// The programs call it before their first database call; it does nothing
// when the environment names an engine configuration already (FIREBIRD).
// Raises ESelvoError when the folder cannot be prepared.
void UseSharedDatabaseEngine(const std::string& folder);
// Removes FIREBIRD and FIREBIRD_LOCK from the environment, before the
// engine's first use: a process that takes on another account's database
// takes no engine folders its caller named.
void ForgetEngineEnvironment();

// Creates an empty database (page size 8192, character set WIN1250) through
// the client API. Raises ESelvoError with the engine's message.
void CreateFirebirdDatabase(const TFirebirdSettings& settings);

// Whether bytes begin a database header page: page type 1, flags 0 and the
// fixed checksum 12345 (older structures), or, from Firebird 3 on, a zero
// checksum followed by a plausible page size and structure version.
bool IsFirebirdHeader(std::string_view bytes);

// Attachments to the connection's database: the user names the client
// library reports for the native handle (all attachments in Super mode and
// through a server, only the caller's own in SuperClassic and Classic), -1
// when they cannot be read; a truncated reply counts as two.
int InfoAttachmentCount(QSqlDatabase& db);

}  // namespace pv
