#include "features/current_work/current_work_screen.h"

#include "core/providers/app_context.h"
#include "features/current_work/current_work_cards.h"
#include "features/current_work/current_work_cards_column.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/pull_to_refresh.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QDebug>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorofuture.h>

CurrentWorkScreen::CurrentWorkScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router), _now([] { return Timestamp::now(); }) {
    setObjectName(QStringLiteral("currentWorkScreen"));
    _stack = new QStackedWidget(this);

    _loading = new QWidget(_stack);
    auto *loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new ProgressRing(40, 4, _loading), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    _stack->addWidget(_loading);

    _failure = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurface, _stack);
    _failure->setObjectName(QStringLiteral("currentWorkError"));
    _failure->setAlignment(Qt::AlignCenter);
    _failure->setWordWrap(true);
    _stack->addWidget(_failure);

    _scroll = new QScrollArea();
    _scroll->setObjectName(QStringLiteral("currentWorkList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _column = new AgentCardColumn(_context.bellStateProvider(), [this] { return _now(); }, _scroll);
    connect(_column, &AgentCardColumn::startRequested, this, &CurrentWorkScreen::startJob);
    connect(_column, &AgentCardColumn::jobClicked, this, &CurrentWorkScreen::openJob);
    auto *capped = new MaxWidth(MaxWidth::list, _column);
    _scroll->setWidget(capped);
    _scroll->viewport()->setAutoFillBackground(false);
    capped->setAutoFillBackground(false);
    _pull = new PullToRefresh(_scroll, _stack);
    _pull->setObjectName(QStringLiteral("currentWorkPull"));
    _pull->setOnRefresh([this] { return refresh(); });
    _stack->addWidget(_pull);
    setBody(_stack);

    auto rerender = [this] { render(); };
    _agents = _context.agentListProvider().watch(rerender);
    _running = _context.runningJobsProvider().watch(rerender);
    _lastConnected = _context.agentLastConnectedProvider().watch(rerender);
    _intervalWatch = _context.refreshIntervalProvider().watch(rerender);
    connect(&_timer, &QTimer::timeout, this, &CurrentWorkScreen::tick);
    onLocaleChange(this, [this] {
        appBar()->setTitle(l10n().navCurrentWork());
        if (_empty) {
            setEmptyTexts();
        }
        render();
    });
}

CurrentWorkScreen::~CurrentWorkScreen() { _timer.stop(); }

void CurrentWorkScreen::setNow(NowFunction now) {
    _now = std::move(now);
    render();
}

void CurrentWorkScreen::showView(QWidget *view) {
    if (_stack->currentWidget() == view) {
        return;
    }
    _stack->setCurrentWidget(view);
    if (_empty && view != _empty) {
        // The empty view lives only while it is shown: what it started after
        // its first frame ends with it.
        _stack->removeWidget(_empty);
        delete _empty;
        _emptyAction = nullptr;
    }
}

void CurrentWorkScreen::showEmptyView() {
    if (_empty) {
        showView(_empty);
        return;
    }
    _emptyAction = new Button(QString(), ButtonVariant::tonal, MaterialIcon::add);
    _emptyAction->setObjectName(QStringLiteral("currentWorkEmptyAction"));
    _empty = new EmptyState(MaterialIcon::smart_toy, QString(), QString(), _emptyAction);
    _empty->setObjectName(QStringLiteral("currentWorkEmpty"));
    setEmptyTexts();
    connect(_emptyAction, &QPushButton::clicked, this, [this] { _router.go(QStringLiteral("/agents")); });
    _stack->addWidget(_empty);
    showView(_empty);
    // After the new view's first frame, if it is still the one shown.
    QPointer<EmptyState> view(_empty);
    QTimer::singleShot(0, this, [this, view] {
        if (view && _stack->currentWidget() == view) {
            emit emptyAgentsFirstFrame(view);
        }
    });
}

void CurrentWorkScreen::setEmptyTexts() {
    _empty->setTitle(l10n().currentWorkEmptyTitle());
    _empty->setMessage(l10n().currentWorkEmptyMessage());
    _emptyAction->setText(l10n().currentWorkEmptyAction());
}

void CurrentWorkScreen::showEvent(QShowEvent *event) {
    PageScaffold::showEvent(event);
    // Back on top: the navigation that covered the list is over.
    _navigating = false;
    if (_firstFrame) {
        // What changed while hidden shows in this frame.
        if (_stale) {
            render();
        }
        return;
    }
    _firstFrame = true;
    // A window that is not on the screen yet is watched from now on, so
    // that its first picture is known when the data comes with it.
    (void)windowHasShown();
    QPointer<CurrentWorkScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->startTimer();
            self->render();
        }
    });
}

bool CurrentWorkScreen::windowHasShown() {
    if (_windowShown) {
        return true;
    }
    QWindow *handle = window()->windowHandle();
    if (!handle || (!_exposeWatched && handle->isExposed())) {
        _windowShown = true;
        return true;
    }
    if (_exposeWatched != handle) {
        if (_exposeWatched) {
            _exposeWatched->removeEventFilter(this);
        }
        _exposeWatched = handle;
        handle->installEventFilter(this);
    }
    return false;
}

bool CurrentWorkScreen::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Expose && watched == _exposeWatched && _exposeWatched->isExposed()) {
        // The window paints this exposure now, and what was posted before
        // it runs right after it, before the event loop reads the X server
        // again (a load that ended meanwhile). The cards wait a turn more:
        // the first picture and the first cards in one turn would hold the
        // event loop for both.
        _exposeWatched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            QTimer::singleShot(0, this, [this] {
                _exposeWatched = nullptr;
                _windowShown = true;
                if (_stale) {
                    render();
                }
            });
        });
    }
    return PageScaffold::eventFilter(watched, event);
}

void CurrentWorkScreen::startTimer() {
    _timer.stop();
    const AsyncValue<int> state = _context.refreshIntervalProvider().state();
    _interval = effectiveRefreshInterval(state.optionalValue());
    _timer.start(_interval * 1000);
}

void CurrentWorkScreen::tick() {
    const LiveSummaries live = liveNow();
    syncSummaries(live);
    render(&live);
}

LiveSummaries CurrentWorkScreen::liveNow() { return liveSummaries(sessionsSnapshot()); }

QList<LiveSession> CurrentWorkScreen::sessionsSnapshot() {
    QList<LiveSession> out;
    const auto sessions = _context.sshServiceProvider().sessions();
    out.reserve(sessions.size());
    for (const auto &[key, session] : sessions) {
        Q_UNUSED(key);
        if (session) {
            out.append(LiveSession{session->agentId(), session->projectId(), session->summary()});
        }
    }
    return out;
}

int CurrentWorkScreen::syncSummaries() {
    const AsyncValue<QList<Job>> running = _context.runningJobsProvider().state();
    if (!running.hasValue() || running.value().isEmpty()) {
        return 0;
    }
    return syncSummaries(liveNow());
}

int CurrentWorkScreen::syncSummaries(const LiveSummaries &live) {
    const AsyncValue<QList<Job>> running = _context.runningJobsProvider().state();
    if (!running.hasValue() || running.value().isEmpty()) {
        return 0;
    }
    const QList<SummaryUpdate> updates = summaryUpdates(running.value(), live);
    if (updates.isEmpty()) {
        return 0;
    }
    // One transaction for all of them, not waited for; a failure is tried
    // again on the next tick. The reloads queue behind it.
    QList<JobRepository::StatusUpdate> writes;
    writes.reserve(updates.size());
    for (const SummaryUpdate &update : updates) {
        writes.append(JobRepository::StatusUpdate{update.jobId, update.status, update.summary});
    }
    _context.jobRepoProvider().updateStatuses(std::move(writes));
    _context.jobsChanged();
    return int(updates.size());
}

QCoro::Task<void> CurrentWorkScreen::refresh() {
    _context.agentListProvider().invalidate();
    _context.runningJobsProvider().invalidate();
    _context.agentLastConnectedProvider().invalidate();
    syncSummaries();
    co_return;
}

void CurrentWorkScreen::render(const LiveSummaries *live) {
    // A changed interval takes effect at once.
    if (_firstFrame) {
        const int wanted = effectiveRefreshInterval(_intervalWatch.state().optionalValue());
        if (wanted != _interval || !_timer.isActive()) {
            startTimer();
        }
    }
    // Nobody sees a hidden list: it renders when it shows again.
    if (!isVisible()) {
        _stale = true;
        return;
    }
    _stale = false;
    ++_renders;
    const AsyncValue<QList<Agent>> agents = _agents.state();
    if (!agents.hasValue()) {
        if (agents.hasError()) {
            _failure->setText(l10n().errorWithDetail(agents.errorText()));
            showView(_failure);
        } else {
            showView(_loading);
        }
        return;
    }
    if (agents.value().isEmpty()) {
        showEmptyView();
        _column->setCards({}, {}, 0);
        return;
    }
    // The cards come with their order and their jobs: until the connection
    // times and the running jobs are known (or failed) the list is loading,
    // so that it is not shown in one order and then in another.
    const AsyncValue<QList<Job>> runningState = _running.state();
    const AsyncValue<QHash<qint64, Timestamp>> lastState = _lastConnected.state();
    if ((!runningState.hasValue() && !runningState.hasError()) ||
        (!lastState.hasValue() && !lastState.hasError())) {
        showView(_loading);
        return;
    }
    if (!windowHasShown()) {
        // The window goes out first with the list loading; the cards follow
        // in the turn after its first picture.
        showView(_loading);
        _stale = true;
        return;
    }

    const QList<Job> running = runningState.hasValue() ? runningState.value() : QList<Job>();
    const QHash<qint64, Timestamp> last = lastState.hasValue() ? lastState.value() : QHash<qint64, Timestamp>();
    // A tick between two reloads changes only the live summaries and the
    // elapsed times: the cards stay as built (the lists compare by their
    // shared data first).
    // A reload of the running jobs keeps the agents' order.
    const bool sameOrder = _built && agents.value() == _builtAgents && last == _builtLast;
    std::optional<QHash<qint64, QList<Job>>> groups;
    if (!sameOrder || running != _builtRunning) {
        groups = groupRunning(running);
        if (!groups && !_built) {
            // The first cards come whole.
            showView(_loading);
            return;
        }
    } else {
        _grouping.reset();
    }
    showView(_pull);
    if (groups) {
        if (!sameOrder) {
            _sorted = sortByLastConnected(agents.value(), last);
        }
        QList<CardContent> cards;
        cards.reserve(_sorted.size());
        for (const Agent &agent : std::as_const(_sorted)) {
            if (agent.id) {
                cards.append(CardContent{agent, groups->value(*agent.id)});
            }
        }
        _builtAgents = agents.value();
        _builtLast = last;
        _builtRunning = running;
        _builtCards = std::move(cards);
        _built = true;
    }
    const qint64 nowUs = _now().microsecondsSinceEpoch();
    _column->setCards(_builtCards, live ? *live : liveNow(), nowUs);
}

std::optional<QHash<qint64, QList<Job>>> CurrentWorkScreen::groupRunning(const QList<Job> &running) {
    if (running.size() <= groupingSlice) {
        _grouping.reset();
        return groupByAgent(running);
    }
    if (!_grouping || _grouping->running() != running) {
        _grouping.emplace(running);
    }
    if (_grouping->step(groupingSlice)) {
        QHash<qint64, QList<Job>> groups = _grouping->takeGroups();
        _grouping.reset();
        return groups;
    }
    if (!_groupingPosted) {
        _groupingPosted = true;
        QTimer::singleShot(0, this, [this] {
            _groupingPosted = false;
            if (_grouping) {
                render();
            }
        });
    }
    return std::nullopt;
}

AgentCard *CurrentWorkScreen::cardFor(qint64 agentId) const { return _column->cardFor(agentId); }

QWidget *CurrentWorkScreen::emptyView() const { return _empty; }

QWidget *CurrentWorkScreen::listView() const { return _stack->currentWidget() == _pull ? _scroll : nullptr; }

void CurrentWorkScreen::startJob(const Agent &agent) {
    if (_navigating) {
        return;
    }
    // The agent's session without a project runs already: a second job
    // would show the same session.
    const AsyncValue<QList<Job>> running = _running.state();
    if (agent.id && running.hasValue()) {
        if (const std::optional<qint64> existing = runningJobWithoutProject(running.value(), *agent.id)) {
            openJob(*existing);
            return;
        }
    }
    _navigating = true;
    _startJob(agent);
}

void CurrentWorkScreen::openJob(qint64 jobId) {
    if (_navigating) {
        return;
    }
    // Until the list shows again: a second tap that came with the first
    // opens nothing more.
    _navigating = true;
    _router.push(jobLocation(jobId));
}

QCoro::Task<void> CurrentWorkScreen::_startJob(Agent agent) {
    QPointer<CurrentWorkScreen> self(this);
    AppContext &context = _context;
    const Job job = newSessionJob(agent, l10n().jobSummaryStarting(), Timestamp::now());
    std::optional<qint64> id;
    QString failure;
    try {
        QFuture<qint64> insert = context.jobRepoProvider().insert(job);
        id = co_await insert;
    } catch (const std::exception &error) {
        failure = errorText(error);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (id) {
        context.runningJobsProvider().invalidate();
    }
    if (!self) {
        co_return;
    }
    if (!id) {
        self->_navigating = false;
        showNotice(self, l10n().errorWithDetail(failure));
        co_return;
    }
    // Still navigating until the list shows again (showEvent): a click that
    // arrives after an insert that finished at once starts nothing more.
    self->_router.push(jobLocation(*id));
}
