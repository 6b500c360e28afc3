#pragma once

#include "core/services/utf8_stream_decoder.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <mutex>

#include <sys/types.h>

// The log file of one session: appended to, block after block, in
// <logs>/<key>.log. A block is four start lines, the output as it arrived
// (decoded as UTF-8 across chunk boundaries, malformed bytes replaced),
// "[SENT] " lines for what the user typed, and an end marker:
//
//     === Session started: 2025-03-07T09:04:05.120 ===
//     Agent: Box  |  Host: example.org:22
//     Log file: /home/u/.quorvane/logs/Box.log
//     <empty line>
//     ...output...
//     [SENT] ls
//     ...output...
//     === Session ended: 2025-03-07T09:10:00.004 ===
//
// The directory is made with mode 700 and the file with mode 600, since
// typed text (passwords included) lands there; neither the directory nor the
// file may be a symbolic link. Writes go straight to the file; their errors
// are ignored (the session goes on unlogged). The start marker always begins
// a line. When the file is replaced by another one (a session deleted from
// it), the next write goes to the new file. When it is gone (its only session
// deleted, or all logs), the next write makes it again as a new log file,
// start lines first, so the rest of the session is kept and reads as a
// session; the end marker alone makes no file. The same holds when the
// session's own block was cut from a file that keeps others (blockRemoved).
//
// A session writes its output on its connection's worker thread and what the
// user sent on the UI thread. Every write of every log in the process goes
// under one lock, which whoever rewrites a log file takes too (writeLock), so
// nothing is written between its last read of the file and the new file's
// taking its place.
class SessionLog {
public:
    ~SessionLog();
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;

    // HOME, when set and not empty, otherwise the documents directory,
    // followed by "/.quorvane/logs".
    static QString directoryPath();
    // The directory, made (with its missing parents) when it does not exist.
    // Throws Error when that fails.
    static QString ensureDirectory();
    // The session key with everything but ASCII letters, digits, "_", "."
    // and "-" turned into "_", followed by ".log".
    static QString fileName(const QString &sessionKey);

    // Opens <directory>/<fileName(key)> for appending and writes the start
    // lines. Throws Error with the system's reason.
    static std::unique_ptr<SessionLog> open(const QString &directory, const QString &sessionKey,
                                            const QString &agentName, const QString &host, int port);

    // The lock of all log writes (recursive: blockRemoved may be called
    // under it).
    [[nodiscard]] static std::unique_lock<std::recursive_mutex> writeLock();

    QString path() const { return _path; }
    bool isOpen() const;

    void writeOutput(QByteArrayView chunk);
    // A line feed, "[SENT] ", the text and a line feed.
    void writeSent(const QString &text);
    // Writes the end marker and closes the file. Harmless when closed.
    void close();
    // Closes the file without an end marker (an attempt that failed after
    // opening it).
    void abandon();

    // Tells the live session writing to `path`, if there is one, that its
    // block was cut from the file (the file was rewritten without it): what it
    // writes next begins a new block with start lines of its own, so it is
    // not left hanging after the block before it.
    static void blockRemoved(const QString &path);

private:
    struct Origin {
        QString directory;
        QString name;
        QString agentName;
        QString host;
        int port = 0;
    };
    SessionLog(int fd, QString path, Origin origin)
        : _fd(fd), _path(std::move(path)), _origin(std::move(origin)) {}
    // Opens (creating when missing) the log file in `directory`, neither
    // followed through a link; tells whether its last line is left open.
    static int openFile(const QString &directory, const QString &name, bool *lineOpen);
    void writeStart(bool lineOpen);
    void remember();
    // Moves to the file now at the path: a replacement, or (when `recreate`)
    // a new file when there is none.
    void followFile(bool recreate);
    void _abandon();
    void write(QByteArrayView bytes, bool recreate = true);
    void write(const QString &text, bool recreate = true) { write(QByteArrayView(text.toUtf8()), recreate); }
    void append(QByteArrayView bytes);

    int _fd = -1;
    QString _path;
    Origin _origin;
    bool _restart = false;
    dev_t _device = 0;
    ino_t _inode = 0;
    Utf8StreamDecoder _decoder;
};
