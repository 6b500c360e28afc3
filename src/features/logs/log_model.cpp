/*
 * Holds the non-widget rules for session log files: which agent and project a file name belongs
 * to, how a file splits into sessions, how a session is removed, and how bodies and times are
 * shown. parseLogSessions cuts the text into lines with UTF-8 byte offsets and feeds each one to
 * LogSessionParser. The parser opens a session at each start marker, skips its header, records the
 * body range and, optionally, the body text, and closes the session at an end marker, at the next
 * start marker or at finish. LogSessionRemover applies the same marker tests to byte chunks and
 * drops the lines of sessions whose start time matches.
 */
#include "features/logs/log_model.h"

#include "core/services/session_command.h"
#include "core/services/session_log.h"
#include "core/services/strip_ansi.h"

#include <QRegularExpression>

namespace {

const QLatin1StringView startPrefix("=== Session started: ");
const QLatin1StringView endPrefix("=== Session ended: ");
const QLatin1StringView markerSuffix(" ===");

std::optional<QStringView> markerTime(QStringView line, QLatin1StringView prefix) {
    // The line must have at least one character between prefix and suffix. "=== Session ended:
    // ===" is 22 characters and starts and ends right only because prefix and suffix overlap;
    // since 22 ≤ 19 + 4, it is rejected.
    if (line.size() <= prefix.size() + markerSuffix.size() || !line.startsWith(prefix) ||
        !line.endsWith(markerSuffix)) {
        return std::nullopt;
    }
    return line.mid(prefix.size(), line.size() - prefix.size() - markerSuffix.size());
}

// Markers are ASCII; only lines that start like one are decoded.
bool mayBeMarker(QByteArrayView line) { return line.startsWith("=== Session "); }

// Empty input counts as blank.
bool isBlank(QByteArrayView bytes) {
    for (char c : bytes) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            return false;
        }
    }
    return true;
}

} // namespace

QString logSanitizeName(const QString &name) {
    QString file = SessionLog::fileName(name);
    file.chop(4); // ".log"
    return file;
}

QString logOwnBase(const Agent &agent) { return logSanitizeName(sessionBaseName(agent)); }

// With bases {"a", "a-b"}, the file "a-b-c.log" has stem "a-b-c". Both bases fit, and the longer
// one, "a-b", is returned.
std::optional<QString> logFileOwnerBase(const QString &fileName, const QSet<QString> &bases) {
    if (!fileName.endsWith(QLatin1StringView(".log"))) {
        return std::nullopt;
    }
    const QStringView stem = QStringView(fileName).chopped(4);
    std::optional<QString> owner;
    for (const QString &base : bases) {
        // An empty base is skipped; otherwise it would match any stem that starts with "-".
        if (base.isEmpty()) {
            continue;
        }
        // The size test comes before indexing, so stem[base.size()] is always inside the stem.
        const bool fits = stem == base || (stem.size() > base.size() && stem.startsWith(base) &&
                                           stem[base.size()] == QLatin1Char('-'));
        // Equal lengths cannot both fit; the longest wins.
        if (fits && (!owner || base.size() > owner->size())) {
            owner = base;
        }
    }
    return owner;
}

std::optional<QString> logSlugPart(const QString &fileName, const QString &ownBase) {
    // The agent's own file has no slug part. "a-x.log" with base "a" gives "x", while "a-.log"
    // gives an empty string rather than none.
    if (fileName == ownBase + QStringLiteral(".log")) {
        return std::nullopt;
    }
    const QString prefix = ownBase + QLatin1Char('-');
    if (!fileName.startsWith(prefix) || !fileName.endsWith(QLatin1StringView(".log"))) {
        return std::nullopt;
    }
    return fileName.mid(prefix.size(), fileName.size() - prefix.size() - 4);
}

std::optional<QString> logProjectName(const std::optional<QString> &slugPart, const QList<Project> &projects) {
    if (!slugPart) {
        return std::nullopt;
    }
    for (const Project &project : projects) {
        // The slug is sanitised the same way as file names before comparing. Projects without a
        // slug are skipped, and the first match in list order wins.
        if (project.projectSlug && logSanitizeName(*project.projectSlug) == *slugPart) {
            return project.name;
        }
    }
    return std::nullopt;
}

std::optional<QStringView> logStartMarkerTime(QStringView line) { return markerTime(line, startPrefix); }
std::optional<QStringView> logEndMarkerTime(QStringView line) { return markerTime(line, endPrefix); }

// ---- parsing ---------------------------------------------------------------

LogSessionParser::LogSessionParser(QString fileName, std::optional<QString> slugPart,
                                   std::optional<QString> projectName, bool keepBodies)
    : _fileName(std::move(fileName)), _slugPart(std::move(slugPart)), _projectName(std::move(projectName)),
      _keepBodies(keepBodies) {}

void LogSessionParser::feedLine(QByteArrayView line, qint64 begin, qint64 end) {
    // Only lines that begin with "=== Session " are decoded to look for markers.
    if (mayBeMarker(line)) {
        const QString text = QString::fromUtf8(line);
        if (const auto time = logStartMarkerTime(text)) {
            // A start marker closes any open session without an end time. If its time fails to
            // parse, no session is open afterwards, so the lines up to the next start marker are
            // ignored.
            close(std::nullopt);
            _openStart = Timestamp::tryParse(*time);
            _headerMode = true;
            return;
        }
        if (const auto time = logEndMarkerTime(text)) {
            // An end marker with no session open is dropped and changes nothing but header mode.
            if (_openStart) {
                close(Timestamp::tryParse(*time));
            }
            _headerMode = false;
            return;
        }
    }
    if (!_openStart) {
        return;
    }
    if (_headerMode) {
        // Header lines are skipped. The first other line ends the header: if blank it is dropped;
        // otherwise it is the first body line.
        if (line.startsWith("Agent: ") || line.startsWith("Log file: ")) {
            return;
        }
        _headerMode = false;
        if (isBlank(line)) {
            return;
        }
    }
    if (!_bodyStarted) {
        _bodyStarted = true;
        // The body range runs from the first body line's start to just after the last one,
        // including any blank lines between them.
        _bodyBegin = begin;
    }
    _bodyEnd = end;
    if (_keepBodies) {
        // Body text is kept only for full parses, with lines rejoined by LF.
        _body += QString::fromUtf8(line);
        _body += QLatin1Char('\n');
    }
}

void LogSessionParser::close(std::optional<Timestamp> end) {
    // Without an open session nothing is appended, but the body state is still reset. The begin
    // and end offsets are 0 when the session had no body line.
    if (_openStart) {
        LogSession session;
        session.start = *_openStart;
        session.end = end;
        session.projectName = _projectName;
        session.projectSlug = _slugPart;
        session.fileName = _fileName;
        session.body = _body.trimmed();
        session.bodyBegin = _bodyStarted ? _bodyBegin : 0;
        session.bodyEnd = _bodyStarted ? _bodyEnd : 0;
        _sessions.append(std::move(session));
    }
    _openStart.reset();
    _body.clear();
    _bodyStarted = false;
}

QList<LogSession> LogSessionParser::finish() {
    close(std::nullopt);
    // The list is moved out, so a second finish returns only sessions found after the first.
    return std::exchange(_sessions, {});
}

QList<LogSession> parseLogSessions(const QString &text, const QString &fileName,
                                   const std::optional<QString> &slugPart,
                                   const std::optional<QString> &projectName) {
    LogSessionParser parser(fileName, slugPart, projectName, true);
    const QByteArray bytes = text.toUtf8();
    qint64 begin = 0;
    // Offsets are UTF-8 byte positions. "ab\ncd" feeds ("ab", 0, 3) and then ("cd", 3, 5). "ab\n"
    // feeds only ("ab", 0, 3), because the empty piece after the final LF is not fed.
    while (begin <= bytes.size()) {
        qint64 lf = bytes.indexOf('\n', begin);
        if (lf < 0) {
            if (begin < bytes.size()) {
                parser.feedLine(QByteArrayView(bytes).sliced(begin), begin, bytes.size());
            }
            break;
        }
        parser.feedLine(QByteArrayView(bytes).sliced(begin, lf - begin), begin, lf + 1);
        begin = lf + 1;
    }
    return parser.finish();
}

// ---- cleaning --------------------------------------------------------------

QString cleanLogBody(QStringView body) {
    static const QRegularExpression oscTitle(QStringLiteral("\\x1B\\][012];([^\\x07\\x1B]*)(?:\\x07|\\x1B\\\\)"));
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F]"));
    static const QRegularExpression emptyRuns(QStringLiteral("\\n{3,}"));
    QString text = body.toString();
    if (text.contains(QChar(0x1B))) {
        text.replace(oscTitle, QStringLiteral("\\1\n"));
        text = stripAnsi(text);
    }
    // CR LF is replaced before bare CR, so each CR LF turns into one line feed, not two.
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The control class leaves out tab, LF and CR, so tabs and line feeds survive.
    text.remove(control);
    // Three or more line feeds become two, which leaves at most one empty line.
    text.replace(emptyRuns, QStringLiteral("\n\n"));
    return text;
}

// ---- removing a session ------------------------------------------------------

void LogSessionRemover::feed(QByteArrayView bytes) {
    // A line split across chunks collects in _partial. With the chunks "ab" and "c\nd", the first
    // is held, the second completes "abc", and "d" is held for later.
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0) {
            _partial.append(bytes);
            return;
        }
        if (_partial.isEmpty()) {
            line(bytes.first(lf));
        } else {
            _partial.append(bytes.first(lf));
            line(_partial);
            _partial.clear();
        }
        bytes = bytes.sliced(lf + 1);
    }
}

void LogSessionRemover::finish() {
    // The last piece is judged even when empty. For "a\n" the lines are "a" and "", so the kept
    // output is "a\n" again.
    line(_partial);
    _partial.clear();
}

void LogSessionRemover::line(QByteArrayView text) {
    bool keep = true;
    if (mayBeMarker(text)) {
        const QString decoded = QString::fromUtf8(text);
        if (const auto time = logStartMarkerTime(decoded)) {
            const auto parsed = Timestamp::tryParse(*time);
            // Skipping starts only when the start time parses and matches to the microsecond. Any
            // other start marker stops skipping and is kept, so an unended session ends there.
            _skipping = parsed && parsed->microsecondsSinceEpoch() == _start.microsecondsSinceEpoch();
            if (_skipping) {
                _found = true;
            }
            keep = !_skipping;
        } else if (logEndMarkerTime(decoded)) {
            // The matching end marker is dropped with its session, and skipping stops after it.
            keep = !_skipping;
            _skipping = false;
        } else {
            keep = !_skipping;
        }
    } else {
        keep = !_skipping;
    }
    if (!keep) {
        return;
    }
    // An LF goes before every kept line except the first, so kept lines come out joined exactly as
    // they were fed.
    if (!_first) {
        _output.append('\n');
    }
    _first = false;
    _output.append(text);
    if (!_keptText && !isBlank(text)) {
        _keptText = true;
    }
}

std::optional<QString> removeSessionFromLog(const QString &text, const Timestamp &start) {
    LogSessionRemover remover(start);
    remover.feed(text.toUtf8());
    remover.finish();
    // No matching session gives none; a result of only white space gives an empty string.
    if (!remover.found()) {
        return std::nullopt;
    }
    if (!remover.keptText()) {
        return QString();
    }
    return QString::fromUtf8(remover.takeOutput());
}

QString formatLogDateTime(const Timestamp &time) {
    const Timestamp local = time.toLocal();
    const QDate date = local.date();
    // The year is not padded. The other five fields are zero-padded to two digits.
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(local.hour(), 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'))
        .arg(local.second(), 2, 10, QLatin1Char('0'));
}

QString emptyLogBodyText() { return QStringLiteral("(no output captured for this session)"); }
