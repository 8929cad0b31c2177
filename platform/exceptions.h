// The failures a user can meet, as typed exceptions that carry their message.
//
// Error convention for the whole program: the core throws one of these kinds
// with its complete message (UTF-8); nothing below the application object
// shows, logs or retries anything. The application object (or the command-line
// tool) turns the message into the report text with ReportText(). A refused
// allocation stays std::bad_alloc on its way up; FailureMessage() is the one
// place that gives it the out-of-memory text of EOutOfMemory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, std::vector<std::string> arguments = {})
      : std::runtime_error(message), arguments_(std::move(arguments)) {}
  std::string Message() const { return what(); }
  // The parts filled into the message (a path, a system text, a code), in
  // their order there, so that another wording can be given the same facts.
  const std::vector<std::string>& Arguments() const { return arguments_; }

 private:
  std::vector<std::string> arguments_;
};

// A field's text is not an integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  static EConvertError NotAnInteger(const std::string& text);
};

// A period or colour width of 0.
class EDivByZero : public Exception {
 public:
  EDivByZero();
};

// A file cannot be opened for reading.
class EFOpenError : public Exception {
 public:
  EFOpenError(const std::string& path, const std::string& system_text);
};

// A file ends inside a part that must be read whole.
class EReadError : public Exception {
 public:
  EReadError();
};

// Not a picture that can be made: no "BM", planes not 1, refused header.
class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic();
};

// The system refused to make a picture and gave an error code.
class EOSError : public Exception {
 public:
  explicit EOSError(int code);
};

// A file cannot be created for writing.
class EFCreateError : public Exception {
 public:
  EFCreateError(const std::string& path, const std::string& system_text);
};

// A write failed part way. The system's error code, where known, is kept as
// its system text in Arguments() for reports that name the reason; the
// message is the same either way.
class EWriteError : public Exception {
 public:
  explicit EWriteError(int code = 0);
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
};

// A drawing resource (a picture's own copy of its pixels) cannot be had.
class EOutOfResources : public Exception {
 public:
  // The system text of the error, or the generic text when there is none.
  explicit EOutOfResources(const std::string& system_text = {});
};

}  // namespace platform
