// Administration of a Vostrel database from the command line, without a
// window and without the web server, also while a server runs on the same
// database (the commands take no single-instance lock):
//
//   user list | add NAME | rename OLD NEW | enable NAME | disable NAME |
//        password NAME
//   group list | add [NAME] | rename OLD NEW | delete NAME |
//         export NAME FILE | import NAME FILE
//   db create    (the database the settings name, with the todo tables)
//   db sessions | unlock SESSION
//
// Names and file names arrive as UTF-8 from the terminal and are converted
// to code page 1250 here; output goes back as UTF-8. Passwords never come
// from the command line: "user add" and "user password" read them from the
// terminal without echo, or one line of standard input when that is not a
// terminal; so does "group import" for a file that has a password.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace pv {

class TVostrelServer;

// Exit codes of the administration commands.
inline constexpr int kAdminOk = 0;
inline constexpr int kAdminFailed = 1;  // the command could not be carried out
inline constexpr int kAdminUsage = 2;   // the command line is not a command

// Where a command reads its password and writes its answers.
struct TAdminIO {
  int PasswordInput;  // file descriptor: a terminal or a pipe/file
  std::ostream& Out;  // the answer (lists, confirmations)
  std::ostream& Err;  // prompts on a terminal, error messages
};

// Whether the arguments (without the program name) begin with a command
// word of the administration ("user", "group" or "db").
bool IsAdminCommand(const std::vector<std::string>& args);

// The usage text of the administration commands.
const char* AdminUsage();

// Runs one command on the database of the server's settings; the server
// core opens the database but not its web server. Answers an exit code;
// every failure is one clear line on Err.
int RunAdminCommand(TVostrelServer& server, const std::vector<std::string>& args, TAdminIO& io);

// Reads a password from `fd`. A terminal gets the prompt on `prompt`, its
// echo is switched off while the password is typed (and restored, also
// when the process is interrupted), and with `confirm` the password is
// asked twice and must match. Anything else gives its first line (without
// the line break). Empty when nothing could be read or the two entries
// differed; an empty line is an empty password.
std::optional<std::string> ReadPassword(int fd, std::ostream& prompt, const std::string& promptText, bool confirm);

}  // namespace pv
