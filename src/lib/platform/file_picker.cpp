/*
 * Shows a window-modal file dialog, waits on a QFuture that the dialog's signals settle, then
 * reads the chosen file into memory with a cap. After open(), pickFile holds no pointer it must
 * free: the dialog deletes itself on close. The promise and the chosen path are shared pointers
 * owned by the lambdas. readPickedFile reports failures through Outcome instead of throwing.
 */
#include "lib/platform/file_picker.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

PickedFile readPickedFile(const QString &path, qint64 limit) {
    PickedFile result;
    result.path = path;
    // Every early return below therefore reports unreadable.
    result.outcome = PickedFile::Outcome::unreadable;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        qDebug() << "pickFile: cannot open" << path << strerror(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        qDebug() << "pickFile: not a regular file" << path;
        return result;
    }
    // The size the file claims is a hint only; what is read decides.
    QByteArray bytes;
    // Reading one byte past the limit tells a file of exactly limit bytes from a longer one.
    const qint64 cap = limit + 1;
    // One byte over the claimed size lets end of file show without growing. With limit 1 MiB and
    // st_size 2000, the buffer starts at 2001 bytes.
    bytes.resize(static_cast<qsizetype>(std::min<qint64>(cap, std::max<qint64>(info.st_size, 0) + 1)));
    qint64 filled = 0;
    while (filled < cap) {
        if (filled == bytes.size()) {
            // Growth runs 2001 to 8098 and so on, never past cap.
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(cap, bytes.size() * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            qDebug() << "pickFile: cannot read" << path << strerror(errno);
            return result;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    ::close(fd);
    // The contents stay empty here.
    if (filled > limit) {
        result.outcome = PickedFile::Outcome::tooLarge;
        return result;
    }
    bytes.truncate(static_cast<qsizetype>(filled));
    result.contents = std::move(bytes);
    result.outcome = PickedFile::Outcome::picked;
    return result;
}


QCoro::Task<PickedFile> pickFile(QWidget *parent, QString title, QString directory, qint64 limit) {
    auto *dialog = new QFileDialog(parent, title, directory);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The chosen path, or empty when cancelled, closed or destroyed with its
    // parent; whichever comes first settles it.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    auto chosen = std::make_shared<QString>();
    // Runs its body once: closing emits finished and then destroyed, and the second call finds the
    // future already finished.
    auto settle = [promise, chosen] {
        if (!promise->future().isFinished()) {
            promise->addResult(*chosen);
            promise->finish();
        }
    };
    // When no file is selected, chosen stays empty and settle reports a cancel.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &file) { *chosen = file; });
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    // With no context object this still runs while the dialog is being destroyed, for example with
    // its parent.
    QObject::connect(dialog, &QObject::destroyed, settle);
    QFuture<QString> future = promise->future();
    dialog->open();
    const QString path = co_await future;
    if (path.isEmpty()) {
        // A default PickedFile has outcome cancelled.
        co_return PickedFile{};
    }
    co_return readPickedFile(path, limit);
}
