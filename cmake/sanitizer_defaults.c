/* Defaults of the sanitizer runtimes, built into every program and test of
 * a sanitized build (PV_SANITIZE), so that they hold however a program is
 * started; ASAN_OPTIONS and UBSAN_OPTIONS still override them flag by flag.
 *
 * intercept_tls_get_addr=0: up to GCC 13 the runtime's __tls_get_addr
 * interceptor takes a dynamic TLS block whose start happens to sit 16 bytes
 * into a page for one with an old glibc header and reads the two words
 * before it as an address and a length. The leak check at exit then
 * crashes in its thread tracer ("Tracer caught signal 11") after all tests
 * passed. The Firebird engine and Qt's plugins are loaded with dlopen and
 * use dynamic TLS, so it strikes now and then under load. Without the
 * interceptor the leak check scans static TLS and the threads' stacks only,
 * which is enough for this code: nothing is kept only in a dlopen'ed
 * library's thread_local. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
