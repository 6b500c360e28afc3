#include "lib/platform/file_picker.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>

QCoro::Task<std::optional<PickedFile>> pickFile(QWidget *parent, const QString &title, const QString &directory) {
    auto *dialog = new QFileDialog(parent, title, directory);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The chosen path, or empty when cancelled, closed or destroyed with its
    // parent; whichever comes first settles it.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    auto chosen = std::make_shared<QString>();
    auto settle = [promise, chosen] {
        if (!promise->future().isFinished()) {
            promise->addResult(*chosen);
            promise->finish();
        }
    };
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &file) { *chosen = file; });
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    QObject::connect(dialog, &QObject::destroyed, settle);
    QFuture<QString> future = promise->future();
    dialog->open();
    const QString path = co_await future;
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "pickFile: cannot read" << path << file.errorString();
        co_return std::nullopt;
    }
    if (file.size() > kPickedFileLimit) {
        qDebug() << "pickFile: file too large" << path;
        co_return std::nullopt;
    }
    co_return PickedFile{path, file.readAll()};
}
