/*
 * Checks an operating-system account's name and password through a PAM transaction. WindowsLogon
 * converts the CP1250 input to UTF-8 in a TCredentials, hands it to PAM as the data of the
 * Converse callback that answers PAM's prompts from it, and runs authentication and then account
 * management. CheckWindowsPassword calls WindowsLogon twice to tell a right password from an
 * account that accepts any.
 */
#include "foundation/accounts/accounts.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/process.h"
#include "foundation/text.h"

namespace pv {
namespace {

struct TCredentials {
  std::string user;      // UTF-8
  std::string password;  // UTF-8
};

// Answers PAM's prompts: the password where input is hidden, the user
// name where it is shown; messages need no answer.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto& credentials = *static_cast<const TCredentials*>(data);
  // calloc zeroes the array, so a message that needs no answer keeps a null resp; the array and
  // each strdup'd string go to PAM, which frees them after a successful return.
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* text = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        text = credentials.password.c_str();
        break;
      case PAM_PROMPT_ECHO_ON:
        text = credentials.user.c_str();
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        continue;
      default:
        text = nullptr;
        break;
    }
    if (text) answers[i].resp = ::strdup(text);
    if (!answers[i].resp) {
      for (int j = 0; j < i; ++j) {
        if (answers[j].resp) {
          ::explicit_bzero(answers[j].resp, std::strlen(answers[j].resp));
          std::free(answers[j].resp);
        }
      }
      std::free(answers);
      // A non-null text here means its copy failed for lack of memory; a null text means a message
      // style this callback cannot answer.
      return text ? PAM_BUF_ERR : PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// Takes the place of PAM's failure delay, which would stall the calling
// thread (and with it the whole server) for seconds after a wrong password.
void NoFailDelay(int, unsigned, void*) {}

}  // namespace

int WindowsLogon(std::string_view user, std::string_view password, std::string_view domain) {
  // A zero byte would end the C string that PAM sees early, so such input is refused before any
  // conversion.
  if (user.empty() || user.find('\0') != std::string_view::npos) return PAM_USER_UNKNOWN;
  if (password.empty() || password.find('\0') != std::string_view::npos) return PAM_AUTH_ERR;
  TCredentials credentials{Cp1250ToUtf8(user), Cp1250ToUtf8(password)};
  if (!domain.empty() && domain != ".") credentials.user += "@" + Cp1250ToUtf8(domain);

  const pam_conv conversation{&Converse, &credentials};
  pam_handle_t* handle = nullptr;
  int result = ::pam_start(kAccountService, credentials.user.c_str(), &conversation, &handle);
  if (result != PAM_SUCCESS) {
    if (handle) ::pam_end(handle, result);
    return result;
  }
  void (*delay)(int, unsigned, void*) = &NoFailDelay;
  // pam_set_item takes every item as a const void*, so the function pointer is passed through a
  // cast.
  result = ::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
  const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
  if (result == PAM_SUCCESS) result = ::pam_authenticate(handle, flags);
  // Account management runs only after authentication passed, and pam_end is given the last
  // status.
  if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, flags);
  ::pam_end(handle, result);
  ::explicit_bzero(credentials.password.data(), credentials.password.size());
  return result == PAM_SUCCESS ? 0 : result;
}

int CheckWindowsPassword(std::string_view user, std::string_view password, std::string_view domain) {
  SetPrivilege("SeTcbPrivilege", true);
  const int result = WindowsLogon(user, password, domain);
  if (result != 0) return result;
  // A second logon with a password that differs from the right one must fail; if it passes, the
  // account is taken to accept any password.
  std::string other = std::string(password) + "x";
  const int otherResult = WindowsLogon(user, other, domain);
  ::explicit_bzero(other.data(), other.size());
  return otherResult == 0 ? kAnyPasswordAccepted : 0;
}

}  // namespace pv
