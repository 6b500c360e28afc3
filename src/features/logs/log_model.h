#pragma once

#include "core/models/agent.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

// What the session log viewer decides, without widgets: which files belong
// to an agent, how a file splits into sessions, how a body is cleaned for
// reading and how one session is cut out of its file.

// One recorded session of a log file.
struct LogSession {
    Timestamp start;
    std::optional<Timestamp> end;
    std::optional<QString> projectName;
    std::optional<QString> projectSlug; // the file's slug part
    QString fileName;                   // without directory
    // The recorded lines between the header and the end marker, trimmed.
    // Filled by parseSessions(); a streamed read leaves it empty and keeps
    // the byte range instead.
    QString body;
    qint64 bodyBegin = 0; // byte offsets of the body's lines in the file
    qint64 bodyEnd = 0;
};

// The name rule of the log files: everything but ASCII letters, digits, "_",
// "." and "-" becomes "_".
QString logSanitizeName(const QString &name);
// The sanitised session key of the agent without a project.
QString logOwnBase(const Agent &agent);

// The base the file belongs to: the longest non-empty base for which the
// name without ".log" equals it or starts with it and "-". None when the
// name does not end with ".log" or no base fits.
std::optional<QString> logFileOwnerBase(const QString &fileName, const QSet<QString> &bases);
// The part between "<ownBase>-" and ".log"; none for "<ownBase>.log".
std::optional<QString> logSlugPart(const QString &fileName, const QString &ownBase);
// The name of the first project whose slug, sanitised, equals the slug part.
std::optional<QString> logProjectName(const std::optional<QString> &slugPart, const QList<Project> &projects);

// "=== Session started: X ===" and "=== Session ended: X ===": the X, or
// none for any other line.
std::optional<QStringView> logStartMarkerTime(QStringView line);
std::optional<QStringView> logEndMarkerTime(QStringView line);

// Splits a log file into sessions line by line. Lines are fed without their
// line feed, each with the byte offset at which it starts and the offset
// after its line feed (or after its last byte for a final line without one).
class LogSessionParser {
public:
    LogSessionParser(QString fileName, std::optional<QString> slugPart, std::optional<QString> projectName,
                     bool keepBodies);

    void feedLine(QByteArrayView line, qint64 begin, qint64 end);
    // Closes the open session; gives every session found.
    QList<LogSession> finish();

private:
    void close(std::optional<Timestamp> end);

    QString _fileName;
    std::optional<QString> _slugPart;
    std::optional<QString> _projectName;
    bool _keepBodies;
    std::optional<Timestamp> _openStart;
    bool _headerMode = false;
    bool _bodyStarted = false;
    qint64 _bodyBegin = 0;
    qint64 _bodyEnd = 0;
    QString _body;
    QList<LogSession> _sessions;
};

// The sessions of a whole file's text, with their bodies.
QList<LogSession> parseLogSessions(const QString &text, const QString &fileName,
                                   const std::optional<QString> &slugPart,
                                   const std::optional<QString> &projectName);

// Recorded terminal output made readable: window titles become a line of
// their own, escape sequences go, CR LF and bare CR become LF, other control
// characters go and runs of empty lines shrink to one.
QString cleanLogBody(QStringView body);

// Drops every session that starts at `start` (to the microsecond) from its
// start marker through its end marker, or up to the next start marker. Fed
// line by line like the parser; the kept lines come out joined by LF.
class LogSessionRemover {
public:
    explicit LogSessionRemover(Timestamp start) : _start(start) {}

    // Feeds bytes in any pieces; complete lines are judged as they come.
    void feed(QByteArrayView bytes);
    // Judges the last piece (the text after the final LF, possibly empty).
    void finish();
    // Kept output produced so far; take it to write it out.
    QByteArray takeOutput() { return std::exchange(_output, QByteArray()); }

    bool found() const { return _found; }
    // Whether anything but white space was kept.
    bool keptText() const { return _keptText; }
    // After finish(): whether a removed session ran to the end of the text
    // (it had no end marker and nothing followed it).
    bool removedToEnd() const { return _skipping; }

private:
    void line(QByteArrayView line);

    Timestamp _start;
    QByteArray _partial;
    QByteArray _output;
    bool _skipping = false;
    bool _found = false;
    bool _first = true;
    bool _keptText = false;
};

// The text without the sessions that start at `start`; empty when nothing
// but white space is left; none when no such session is in the text.
std::optional<QString> removeSessionFromLog(const QString &text, const Timestamp &start);

// Local time as "yyyy-MM-dd HH:mm:ss" (the year in as many digits as it has).
QString formatLogDateTime(const Timestamp &time);

// The placeholder shown for a session without output.
QString emptyLogBodyText();
