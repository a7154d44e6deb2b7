// Process helpers of the server program: a machine-wide single-instance
// check, starting another program or opening a document, and the
// privilege switch that the platform does not need. Plain functions that
// keep no state of their own; they report by their results and never raise.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pv {

// Process privileges are not switched on this platform: always true.
bool SetPrivilege(std::string_view name, bool enable);

// Flags of ShellExecuteProgram (bits of one integer).
inline constexpr int seWait = 1;       // return only after the program has ended
inline constexpr int seUI = 2;         // the system may show its own error dialogs
inline constexpr int seHide = 4;       // start hidden
inline constexpr int seMaximize = 8;   // start maximized
inline constexpr int seMinimize = 16;  // start minimized
// Only seWait has an effect here: a started program chooses its own windows.

// Starts a program or opens a document or URL. command, parameters and
// directory are CP1250 text.
//
// The command, with leading and trailing blanks removed, is the program
// and its arguments. When it holds "%1", the first "%1" takes the
// parameters (as "%s" in Format: a malformed format, such as a "%" not
// followed by a format character, gives false) and the parameters are
// not passed besides. The command is then split into arguments at blanks,
// a double-quoted stretch being part of one argument (the quotes
// removed; a backslash before a quote makes it literal, as a Windows
// program splits its command line); the parameters are split the same way
// when they are passed on their own. What a "%1" received always stays
// inside the one argument where the "%1" stood: a file name with blanks,
// quotes or ";" is passed as written, and no shell ever sees it.
//
// The first argument names the program. An executable file (looked up in
// PATH when the name has no "/") is started directly; a document (an
// existing file that is not executable, or a folder), found relative to
// the directory, and a URL ("scheme:...") are handed to xdg-open instead,
// which takes the document alone (further arguments are dropped).
// The program starts in directory (empty: the current one).
//
// process (may be null) is set to 0 first; on success it receives the
// started process's id, and the caller then waits for it (waitpid) or
// the process stays a zombie after it ends. With seWait the call returns
// when the process has ended and sets *process back to 0. Without seWait
// and without process, the program is started detached, so nothing is
// left to wait for. False when the program could not be started.
bool ShellExecuteProgram(std::string_view command, std::string_view parameters, std::string_view directory,
                         pid_t* process, int flags);

// A machine-wide named lock that the kernel frees when its holder ends,
// however it ends: an abstract Unix socket bound to the name (at most 107
// bytes; it is seen by every process in the same network namespace, so by
// every user). True when another holder (another process, or an earlier
// call of this process without release) has the name. Otherwise this
// call takes it: with release it frees it again at once, without release
// it holds it until the process ends. False also when no socket could be
// made.
bool InstanceExists(std::string_view name, bool release);

// What this PID namespace tells of a process number: kill(pid, 0) and
// /proc/<pid>/stat.
struct TProcessIdentity {
  // A process has the number (also another user's, also one that ended and
  // was not waited for yet).
  bool Exists = false;
  // It has ended and waits for its parent (a zombie): it holds nothing.
  bool Ended = false;
  // What tells it apart from a later process given the same number: the
  // id of the boot and the clock tick it started at. Empty when /proc
  // does not show the process (it hides other users' under hidepid).
  std::string StartStamp;
};
TProcessIdentity ProcessIdentity(pid_t pid);
// The PID namespace of this process (the inode of /proc/self/ns/pid) as
// decimal text: process numbers mean one process only within one
// namespace. Empty when /proc cannot tell.
std::string OwnPidNamespace();

}  // namespace pv
