// Exception classes shared by every layer. Errors are exceptions; the
// message is the text a user sees (in a message box or an HTTP reply).
#pragma once

#include <stdexcept>
#include <string>

namespace pv {

// Base of every exception the system raises itself.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text could not be converted (number, date, enumeration text, format).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be opened or created; the message names the file.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// Reading or writing a stream failed or ran short.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// Record sets: wrong state, unknown field, key violation, damaged packet.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A wrong archive password ("Incorrect password") or, with an empty
// message, a failed log-on to a document. The web server answers it with
// a request for credentials.
class EBadPassword : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace pv
