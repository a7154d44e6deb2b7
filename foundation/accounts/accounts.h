// The check of an operating-system account's password, through PAM with
// the service "vostrel" (/etc/pam.d/vostrel, which the install script
// provides). A library of its own beside foundation, so that only the
// programs that check accounts link PAM. See docs/accounts.md for which
// accounts a server that does not run as root can check.
//
// Plain functions without state of their own; they may be called from any
// thread and report by their result, never by raising.
#pragma once

#include <string_view>

namespace pv {

// The PAM service every check goes through.
inline constexpr const char* kAccountService = "vostrel";

// CheckWindowsPassword's answer for an account that accepts any password.
inline constexpr int kAnyPasswordAccepted = 2202;

// Checks user and password (CP1250) with PAM: authentication and then the
// account's own checks (expired or locked accounts fail). 0 when both
// pass, else PAM's error code (never 0). An empty password is always
// refused, as is a user name or password holding a zero byte. domain
// empty or "." means the accounts of this computer; any other domain is
// given to PAM as "user@domain", the form of directory accounts (SSSD,
// winbind). A failed check does not wait PAM's failure delay: the caller
// gets its answer at once.
int WindowsLogon(std::string_view user, std::string_view password, std::string_view domain);

// 0 when the password is right. An account that also accepts the password
// with an "x" appended accepts any password and gives 2202 even with the
// right one; any other failure gives WindowsLogon's code.
int CheckWindowsPassword(std::string_view user, std::string_view password, std::string_view domain);

}  // namespace pv
