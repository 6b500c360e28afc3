/*
 * Builds the restore dialog as an AlertDialog whose body is a two-page stack: page 0 holds one
 * clickable row per backup, page 1 a progress ring. A tap starts restore(), which switches to page
 * 1 and blocks dismissal through setRestoring, awaits the backup service and refreshes the agent
 * and project lists. Success then closes the overlay; failure returns to the list with a notice.
 * showRestoreDialog opens it on the outermost overlay host and resumes once it has closed.
 */
#include "features/onboarding/restore_dialog.h"

#include "core/providers/app_context.h"
#include "lib/async/errors.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"

#include <QBoxLayout>
#include <QDebug>
#include <QStackedWidget>

RestoreDialog::RestoreDialog(AppContext &context, QList<BackupFile> backups, QWidget *parent)
    : QWidget(parent), _context(context), _backups(std::move(backups)) {
    setObjectName(QStringLiteral("restoreDialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _dialog = new AlertDialog(l10n().restoreTitle());
    outer->addWidget(_dialog);

    _pages = new QStackedWidget();
    auto *choosing = new QWidget();
    auto *column = new QVBoxLayout(choosing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *intro = new TextLabel(l10n().restoreSelectBackup(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addSpacing(8);
    for (const BackupFile &backup : _backups) {
        auto *row = new ListTile(backup.displayName(), l10n().restoreBackupContents(backup.agentCount, backup.projectCount));
        row->setObjectName(QStringLiteral("restoreBackupRow"));
        row->setContentPadding(0);
        row->setTrailing(new IconView(MaterialIcon::restore));
        row->setClickable(true);
        // The backup is captured by value, so each row restores its own entry; taps while a
        // restore runs are ignored.
        connect(row, &ListTile::clicked, this, [this, backup] {
            if (!_restoring) {
                restore(backup);
            }
        });
        column->addWidget(row);
        _rows.append(row);
    }
    _pages->addWidget(choosing);

    auto *progress = new QWidget();
    progress->setObjectName(QStringLiteral("restoreProgress"));
    progress->setFixedHeight(80);
    auto *center = new QVBoxLayout(progress);
    center->addWidget(new ProgressRing(), 0, Qt::AlignCenter);
    _pages->addWidget(progress);
    _dialog->setBody(_pages);

    // Cancel is the dialog's only action; setRestoring hides it while a restore runs.
    _cancel = _dialog->addAction(new Button(l10n().actionCancel(), ButtonVariant::text), QVariant());
    _cancel->setObjectName(QStringLiteral("actionCancel"));
}

void RestoreDialog::setRestoring(bool restoring) {
    _restoring = restoring;
    // Index 1 is the progress page, added second in the constructor.
    _pages->setCurrentIndex(restoring ? 1 : 0);
    _cancel->setVisible(!restoring);
    // Outside an overlay there is no entry, and only the page and the cancel button change.
    if (OverlayEntry *entry = OverlayEntry::of(this)) {
        entry->setDismissible(!restoring);
    }
}

QCoro::Task<void> RestoreDialog::restore(BackupFile backup) {
    // context is bound to a local reference because after the await this, and _context with it,
    // may be gone.
    QPointer<RestoreDialog> self(this);
    AppContext &context = _context;
    setRestoring(true);
    std::exception_ptr failure;
    try {
        co_await context.backupServiceProvider().restore(backup);
    } catch (...) {
        failure = std::current_exception();
    }
    // What was stored shows, whether or not the dialog is still there and
    // whether or not the restore went through to its end.
    context.agentListProvider().invalidate();
    context.projectListProvider().invalidate();
    if (!self) {
        co_return;
    }
    // A failure keeps the dialog open; success closes it through the guarded pointer.
    if (!failure) {
        closeOverlay(self);
        co_return;
    }
    // Back to the list with cancel and dismissal restored, so another backup can be picked.
    self->setRestoring(false);
    showNotice(self, l10n().restoreFailed(errorText(failure)));
}

QCoro::Task<void> showRestoreDialog(QWidget *context, QWidget *owner, AppContext &app, QList<BackupFile> backups) {
    // Modal for the whole window: nothing beside it opens beneath it.
    OverlayHost *host = OverlayHost::outermost(context);
    // Without a host the dialog is never created and the caller resumes at once.
    if (!host) {
        co_return;
    }
    OverlayOptions options;
    options.owner = owner;
    auto *dialog = new RestoreDialog(app, std::move(backups));
    // options.owner ties the dialog to the page it was opened from; the await ends when the
    // overlay closes.
    co_await host->show(dialog, options);
}
