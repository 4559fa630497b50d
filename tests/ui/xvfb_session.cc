/*
 * Starts Xvfb with `-displayfd 1`, so the server writes the display number it chose to standard
 * output. That number becomes DISPLAY, openbox is optionally started on it, and ok_ is set only
 * when every step succeeded. Run, WaitForWindow and Screenshot start helpers with Environment().
 * The destructor stops the window manager before the server.
 */
#include "tests/ui/xvfb_session.h"

#include <QElapsedTimer>
#include <QThread>

namespace testing_support {

XvfbSession::XvfbSession(bool withWindowManager) {
  xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
  xvfb_.start(QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
               QStringLiteral("1280x1024x24")});
  // Each early return leaves ok_ false, and display_ may still be empty.
  if (!xvfb_.waitForStarted(5000)) return;
  QByteArray number;
  QElapsedTimer clock;
  clock.start();
  // Output is read until a full line arrives, for at most 10 s or until Xvfb exits. For example,
  // "99\n" gives display_ ":99".
  while (!number.contains('\n') && clock.elapsed() < 10000 && xvfb_.state() == QProcess::Running) {
    xvfb_.waitForReadyRead(200);
    number += xvfb_.readAllStandardOutput();
  }
  if (!number.contains('\n')) return;
  display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
  if (withWindowManager) {
    // openbox gets the new DISPLAY, so it manages the private screen rather than the caller's.
    windowManager_.setProcessEnvironment(Environment());
    windowManager_.start(QStringLiteral("openbox"), {});
    if (!windowManager_.waitForStarted(5000)) return;
    // Give openbox a moment to take over the screen; a window mapped before that is managed
    // as soon as it has.
    QThread::msleep(500);
  }
  ok_ = true;
}

XvfbSession::~XvfbSession() {
  // The window manager is stopped first, before the server it is connected to. A process that
  // ignores terminate for 5 s is killed.
  for (QProcess* p : {&windowManager_, &xvfb_}) {
    if (p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(5000)) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
}

QProcessEnvironment XvfbSession::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
  // An existing value is kept and extended. For example, "halt_on_error=1" becomes
  // "halt_on_error=1:detect_leaks=0".
  const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                 ? QStringLiteral("detect_leaks=0")
                                                 : asan + QStringLiteral(":detect_leaks=0"));
  return env;
}

QString XvfbSession::Run(const QString& program, const QStringList& arguments,
                         int* exitCode) const {
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.start(program, arguments);
  p.waitForFinished(10000);
  // A crashed helper reports -1 rather than its exit code.
  if (exitCode != nullptr) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString XvfbSession::WaitForWindow(const QString& pattern, int timeoutMs) const {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    const QString ids =
        Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), pattern});
    // Several matches come one id per line; only the first is returned.
    if (!ids.isEmpty()) return ids.split(QLatin1Char('\n')).constFirst();
    QThread::msleep(50);
  }
  return QString();
}

bool XvfbSession::Screenshot(const QString& path) const {
  int status = -1;
  // Success means the grab program exited normally with status 0.
  Run(QStringLiteral(GRAB_SCREEN_PATH), {path}, &status);
  return status == 0;
}

}  // namespace testing_support
