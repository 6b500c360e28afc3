#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class AppContext;
class Router;
struct WizardLimits;

// What the empty current-work list offers after its first frame while no
// agent exists: the backup files found, for restoring, and then, until it
// has been offered once, the first-run wizard. `emptyView` is the empty view
// the offers belong to: once it is gone, nothing more is offered. `page`, the
// page that shows the empty view, owns the dialogs: leaving it closes them
// (the wizard stays while its imports replace the empty view by the list).
// One sequence runs at a time in the application; a second start while one
// runs does nothing.
QCoro::Task<void> runFirstStartOffers(QWidget *emptyView, QWidget *page, AppContext &context, Router *router);
// With the wizard's limits, for tests.
QCoro::Task<void> runFirstStartOffers(QWidget *emptyView, QWidget *page, AppContext &context, Router *router,
                                      const WizardLimits &limits);
// True while a sequence runs.
bool firstStartOffersRunning();
