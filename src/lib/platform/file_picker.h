#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

// Files larger than this are not read by default (a private key is a few
// kilobytes).
inline constexpr qint64 kPickedFileLimit = 1024 * 1024;

// What came of picking a file.
struct PickedFile {
    enum class Outcome {
        picked,     // path and contents are set
        cancelled,  // the user closed the dialog without a choice
        tooLarge,   // more bytes than the limit
        unreadable, // not a regular file, or it could not be opened or read
    };
    Outcome outcome = Outcome::cancelled;
    QString path;
    QByteArray contents;

    bool picked() const { return outcome == Outcome::picked; }
};

// The desktop's file-open dialog for one file of any type, shown without a
// nested event loop, then the file read (at most `limit` bytes). Callers check
// that they still exist after the wait.
QCoro::Task<PickedFile> pickFile(QWidget *parent, QString title = QString(), QString directory = QString(),
                                 qint64 limit = kPickedFileLimit);

// The reading half of pickFile: only a regular file is read (opened without
// blocking, so a FIFO or a device never hangs the caller, and checked on the
// open descriptor), and never more than limit + 1 bytes.
PickedFile readPickedFile(const QString &path, qint64 limit = kPickedFileLimit);
