/*
 * Catches exceptions that escape form handlers, appends a report of each to a size-capped file,
 * shows the exception box and ends the event loop with status 1 when the operator chooses to
 * close.
 */
#include "ui/crash_reporter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/exception.h"

namespace ui {

// The first matching handler wins: Exception, then std::exception, then anything else, reported
// with an empty message.
void RunGuarded(QWidget* form, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    ReportException(form, ExceptionClassName(e), e.Message());
  } catch (const std::exception& e) {
    ReportException(form, ExceptionClassName(e), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportException(form, QStringLiteral("unknown exception"), QString());
  }
}

void ReportException(QWidget* form, const QString& className, const QString& message) {
  // The report is saved before the box appears.
  const bool saved = AppendBugReport(QLatin1String(kBugReportFile),
                                     ComposeBugReport(className, message), kBugReportLimit);
  QString text =
      QStringLiteral("An error occurred in the application.\n\n%1: %2\n\n").arg(className, message);
  text += saved ? QStringLiteral("A bug report has been saved to %1.").arg(kBugReportFile)
                : QStringLiteral("The bug report could not be saved to %1.").arg(kBugReportFile);
  if (ShowExceptionBox(form, text) == BoxAnswer::kCloseApplication) QCoreApplication::exit(1);
}

QByteArray ComposeBugReport(const QString& className, const QString& message) {
  QString indented = message;
  indented.replace(QLatin1Char('\n'), QLatin1String("\n  "));
  QByteArray report(kReportMarker);
  report += QStringLiteral("date/time         : %1\n")
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                .toUtf8();
  report += QStringLiteral("application       : %1\n").arg(ApplicationTitle()).toUtf8();
  report += QStringLiteral("program file      : %1\n")
                .arg(QCoreApplication::applicationFilePath())
                .toUtf8();
  report += QStringLiteral("exception class   : %1\n").arg(className).toUtf8();
  report += QStringLiteral("exception message : %1\n").arg(indented).toUtf8();
  return report;
}

bool AppendBugReport(const QString& path, const QByteArray& report, qint64 limit) {
  QByteArray kept;
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly)) kept = existing.readAll();
  existing.close();

  // A report longer than the limit is cut, e.g. 120000 bytes to 100000, and then every earlier
  // report goes.
  QByteArray fresh = report.left(limit);
  // Drop whole reports from the front until the new one fits. Text before the first marker
  // (a file written by someone else) counts as the oldest report.
  const QByteArray marker = QByteArray("\n") + kReportMarker;
  // Each pass drops text up to the next marker that follows a newline; with none left, everything
  // kept goes. With 99000 bytes kept, a 2000-byte report and a limit of 100000, the oldest report
  // goes, then more while the total is still over.
  while (!kept.isEmpty() && kept.size() + fresh.size() > limit) {
    const qsizetype next = kept.indexOf(marker, 0);
    kept = next < 0 ? QByteArray() : kept.mid(next + 1);
  }

  // QSaveFile replaces the old file only on commit, so a failed write leaves it unchanged.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(kept);
  out.write(fresh);
  return out.commit();
}

}  // namespace ui
