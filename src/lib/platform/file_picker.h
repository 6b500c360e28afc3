#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

struct PickedFile {
    QString path;
    QByteArray contents;
};

// The desktop's file-open dialog for one file of any type, shown without a
// nested event loop. Resumes with the file and its contents, or nothing when
// the user cancels or the file cannot be read. Callers check that they still
// exist after the wait.
QCoro::Task<std::optional<PickedFile>> pickFile(QWidget *parent, const QString &title = QString(),
                                                const QString &directory = QString());

// Files larger than this are not read (a private key is a few kilobytes).
inline constexpr qint64 kPickedFileLimit = 1024 * 1024;
