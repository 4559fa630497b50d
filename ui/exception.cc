/*
 * Keeps a UTF-8 copy of the message next to the QString, so what() can return a stable pointer,
 * and turns a caught exception's runtime type into a short class name.
 */
#include "ui/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

Exception::Exception(const QString& message) : message_(message), what_(message.toUtf8()) {}

namespace ui {

QString ExceptionClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // If demangling fails (non-zero status or null result), the raw typeid name is used as it
  // stands.
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
  // Drop namespaces, but only outside template arguments.
  const qsizetype angle = name.indexOf('<');
  // Colons are searched only before the first '<', e.g. "std::vector<ns::X>" gives
  // "vector<ns::X>".
  const QString head = angle < 0 ? name : name.left(angle);
  const qsizetype colons = head.lastIndexOf(QLatin1String("::"));
  return colons < 0 ? name : name.mid(colons + 2);
}

}  // namespace ui
