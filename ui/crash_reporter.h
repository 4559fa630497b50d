// The crash reporter: every handler of a form runs inside RunGuarded. An exception that escapes a
// handler ends that handler; its class and message are appended as a report to "bugreport.txt" in
// the current directory (kept within 100000 bytes, the oldest reports giving way) and shown in the
// exception box. The window stays open and the program keeps running unless the operator chooses
// "Close application". Reports are never mailed: this platform has no mail host. User-interface
// thread only.
#ifndef UI_CRASH_REPORTER_H_
#define UI_CRASH_REPORTER_H_

#include <QByteArray>
#include <QString>
#include <functional>

class QWidget;

namespace ui {

inline constexpr char kBugReportFile[] = "bugreport.txt";
inline constexpr qint64 kBugReportLimit = 100000;
// First line of every report in the file.
inline constexpr char kReportMarker[] = "=== bug report ===\n";

// Runs `handler`; an exception that escapes it is reported over `form` and does not propagate.
void RunGuarded(QWidget* form, const std::function<void()>& handler);

// Writes the report, shows the exception box and acts on its answer.
void ReportException(QWidget* form, const QString& className, const QString& message);

// One report: the marker line, then time, program, exception class and message. Continuation
// lines of the message are indented so that no line of it can pass for a marker.
QByteArray ComposeBugReport(const QString& className, const QString& message);

// Appends `report` to the file at `path`, dropping the oldest reports so that the file stays
// within `limit` bytes; a report longer than `limit` is cut to it. Returns false when the file
// could not be written.
bool AppendBugReport(const QString& path, const QByteArray& report, qint64 limit);

}  // namespace ui

#endif  // UI_CRASH_REPORTER_H_
