// The Firebird client library and its embedded engine keep process-wide
// state (character set converters, the engine's instance) that they never
// free; LeakSanitizer would report it after every test program. So does the
// SQLite ODBC driver (its connection defaults).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\nleak:libEngine12.so\nleak:libqsqlibase.so\nleak:libsqlite3odbc\n";
}
