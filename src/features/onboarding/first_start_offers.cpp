/*
 * Runs the first-start sequence: list the backups and offer the restore dialog, re-read the agents
 * after it, then show the first-run wizard unless it is already complete, and finally mark it
 * complete. A file-level flag, held by a RunningMark for as long as the coroutine runs, keeps a
 * second call out. After every await the QPointer to the empty view is checked, so the sequence
 * stops as soon as that view is destroyed.
 */
#include "features/onboarding/first_start_offers.h"

#include "core/providers/app_context.h"
#include "features/onboarding/first_run_wizard.h"
#include "features/onboarding/restore_dialog.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"

#include <QDebug>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace {

// Shared by every call in the process; only RunningMark writes it.
bool running = false;

// Marks the one sequence of the application for as long as it runs.
struct RunningMark {
    // Set in the constructor and cleared in the destructor, so every co_return, including those
    // after caught exceptions, clears the flag.
    RunningMark() { running = true; }
    ~RunningMark() { running = false; }
    RunningMark(const RunningMark &) = delete;
    RunningMark &operator=(const RunningMark &) = delete;
};

} // namespace

bool firstStartOffersRunning() { return running; }

QCoro::Task<void> runFirstStartOffers(QWidget *emptyView, QWidget *page, AppContext &context, Router *router) {
    const WizardLimits limits;
    // The default limits live in this frame, because the other overload takes them by reference
    // and suspends.
    QCoro::Task<void> offers = runFirstStartOffers(emptyView, page, context, router, limits);
    co_await std::move(offers);
}

QCoro::Task<void> runFirstStartOffers(QWidget *emptyView, QWidget *page, AppContext &context, Router *router,
                                      const WizardLimits &limits) {
    // Checked before the mark is made, so a call while another runs leaves the flag alone.
    if (running || !emptyView) {
        co_return;
    }
    const RunningMark mark;
    // A copy, since the caller's limits need not outlive the suspensions below.
    const WizardLimits wizardLimits = limits;
    QPointer<QWidget> view(emptyView);
    QPointer<QWidget> owner(page);
    QPointer<Router> routerGuard(router);

    // The backups found, for restoring.
    QList<BackupFile> backups;
    try {
        QCoro::Task<QList<BackupFile>> listing = context.backupServiceProvider().listBackups();
        backups = co_await std::move(listing);
    } catch (...) {
        // A failed listing ends the whole sequence, so no wizard is offered either.
        qDebug().noquote() << "First start: listing the backups failed:" << errorText(std::current_exception());
        co_return;
    }
    if (!view) {
        co_return;
    }
    if (!backups.isEmpty()) {
        QCoro::Task<void> restoring = showRestoreDialog(view, owner, context, backups);
        co_await std::move(restoring);
        if (!view) {
            co_return;
        }
        // Invalidated once the dialog has closed so the fetch below reads what a restore stored
        // rather than a cached list.
        context.agentListProvider().invalidate();
        context.projectListProvider().invalidate();
        // The reload decides: agents restored means no wizard.
        try {
            QFuture<QList<Agent>> reload = context.agentListProvider().fetch();
            const QList<Agent> agents = co_await reload;
            if (!agents.isEmpty()) {
                co_return;
            }
        } catch (...) {
            qDebug().noquote() << "First start: reading the agents failed:" << errorText(std::current_exception());
            co_return;
        }
        if (!view) {
            co_return;
        }
    }

    // The first-run wizard, once.
    bool complete = false;
    try {
        QFuture<bool> reading = context.firstRunCompleteProvider().fetch();
        // A failed read leaves complete false, so the wizard is shown rather than skipped.
        complete = co_await reading;
    } catch (...) {
        qDebug().noquote() << "First start: reading first_run_complete failed:" << errorText(std::current_exception());
    }
    if (!view) {
        co_return;
    }
    if (!complete) {
        QCoro::Task<void> wizard = showFirstRunWizard(view, owner, context, routerGuard, wizardLimits);
        co_await std::move(wizard);
    }
    if (!view) {
        co_return;
    }
    try {
        // Reached whether the wizard ran or was already complete, as long as the view still
        // exists.
        QCoro::Task<void> marking = context.firstRunCompleteProvider().markComplete();
        co_await std::move(marking);
    } catch (...) {
        qDebug().noquote() << "First start: storing first_run_complete failed:" << errorText(std::current_exception());
    }
    // Refreshed so agents added by the wizard reach the list.
    context.agentListProvider().invalidate();
}
