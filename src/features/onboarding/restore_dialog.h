#pragma once

#include "core/services/backup_service.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AppContext;
class AlertDialog;
class Button;
class QStackedWidget;

// Offers backup files for restoring: one row per backup (its time, how many
// agents and projects it holds); a tap restores that backup through the
// backup service and closes the dialog. While a restore runs only a progress
// box shows and the dialog cannot be dismissed; a failure brings the list
// back with a notice, so another backup can be tried.
class RestoreDialog : public QWidget {
    Q_OBJECT
public:
    RestoreDialog(AppContext &context, QList<BackupFile> backups, QWidget *parent = nullptr);

    bool isRestoring() const { return _restoring; }
    // The rows, in the order given, for tests.
    QList<class ListTile *> rows() const { return _rows; }

private:
    QCoro::Task<void> restore(BackupFile backup);
    void setRestoring(bool restoring);

    AppContext &_context;
    QList<BackupFile> _backups;
    AlertDialog *_dialog;
    QStackedWidget *_pages;
    Button *_cancel;
    QList<ListTile *> _rows;
    bool _restoring = false;
};

// Shows the dialog over the overlay host nearest to `context`, closed with
// `owner` when that goes, and resumes once it has closed (at once when there
// is no host).
QCoro::Task<void> showRestoreDialog(QWidget *context, QWidget *owner, AppContext &app, QList<BackupFile> backups);
