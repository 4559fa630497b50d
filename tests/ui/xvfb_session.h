// XvfbSession: a private X display for end-to-end tests that run a real program as an operator
// would. It starts Xvfb on a display number that Xvfb itself finds free, optionally the openbox
// window manager, and stops both (its own processes only) when it goes. Tests that use it must
// run one at a time (CTest RESOURCE_LOCK "xvfb"): on one display, parallel tests steal each
// other's focus. User-interface thread only.
#ifndef TESTS_UI_XVFB_SESSION_H_
#define TESTS_UI_XVFB_SESSION_H_

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testing_support {

class XvfbSession {
 public:
  explicit XvfbSession(bool withWindowManager);
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;
  ~XvfbSession();

  bool Ok() const { return ok_; }
  QString Display() const { return display_; }
  // For programs started on the display: DISPLAY, the xcb platform, a private runtime
  // directory, and no leak report at exit from sanitizer builds (system libraries keep memory).
  QProcessEnvironment Environment() const;

  // Runs a helper (xdotool, ...) on the display and returns its standard output.
  QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) const;
  // Waits until a window whose name matches `pattern` (a regular expression) is mapped; returns
  // its id, or an empty text after `timeoutMs`.
  QString WaitForWindow(const QString& pattern, int timeoutMs) const;
  // Saves a picture of the whole screen as PNG.
  bool Screenshot(const QString& path) const;

 private:
  QTemporaryDir runtime_;
  QProcess xvfb_;
  QProcess windowManager_;
  QString display_;
  bool ok_ = false;
};

}  // namespace testing_support

#endif  // TESTS_UI_XVFB_SESSION_H_
