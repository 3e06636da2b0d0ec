// The framework's exception: a result code (result_codes.h) and a message of
// at most 255 characters. Thrown and caught by value; catch sites that carry
// on copy it and call Report, which writes it with a stack dump to the
// debugger output.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace diag {

class CISException : public std::exception {
 public:
  static constexpr size_t kMaxMessage = 255;

  CISException(int code, std::string_view message);
  ~CISException() override = default;

  // The code and message, a stack dump of the calling thread, framed by
  // separator lines, one TraceDebug call per line.
  virtual void Report() const;
  virtual const char* Text() const { return message_.c_str(); }

  int Code() const { return code_; }

 private:
  std::string message_;
  int code_;
};

}  // namespace diag
