// Exception: the general exception class of the form layer and the tools. It carries a message
// text; the crash reporter shows it together with the exception's class name. Classes derived
// from it (EDLLLoadError, EInvalidOperation) add nothing but their name. Exceptions are plain
// values and may be used from any thread; the form layer raises them on the user-interface thread.
#ifndef UI_EXCEPTION_H_
#define UI_EXCEPTION_H_

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
 public:
  explicit Exception(const QString& message);

  const QString& Message() const { return message_; }
  // The message in UTF-8.
  const char* what() const noexcept override { return what_.constData(); }

 private:
  QString message_;
  QByteArray what_;
};

// Raised by a control when a property is given a value outside its range, for example a progress
// bar's maximum below its minimum; the control keeps its old value.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

namespace ui {

// The class name of the dynamic type of `e`, without namespace qualifiers
// (e.g. "EDLLLoadError", "runtime_error").
QString ExceptionClassName(const std::exception& e);

}  // namespace ui

#endif  // UI_EXCEPTION_H_
