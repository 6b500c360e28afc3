#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/timestamp.h"
#include "features/current_work/current_work_cards_column.h"
#include "features/current_work/current_work_model.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class AppContext;
class Router;
class AgentCard;
class AgentCardColumn;
class Button;
class EmptyState;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TextLabel;
class PullToRefresh;

// The clock of the list (elapsed times, bell fades); tests set their own.
using NowFunction = std::function<Timestamp()>;

// The home page: every agent as a card with its running jobs, a way to start
// a new session on each, and the copy of every live session's summary into
// its running job every refresh interval. Cards and rows are keyed by record
// id and updated in place on every render; only the cards in view exist.
class CurrentWorkScreen : public PageScaffold {
    Q_OBJECT
public:
    CurrentWorkScreen(AppContext &context, Router &router, QWidget *parent = nullptr);
    ~CurrentWorkScreen() override;

    void setNow(NowFunction now);
    Timestamp now() const { return _now(); }

    // The interval the refresh timer runs with, in seconds (0 before the
    // first frame).
    int timerInterval() const { return _timer.isActive() ? _interval : 0; }
    // One refresh tick: the summary copy, then a render (both from one look
    // at the live sessions).
    void tick();
    // Copies the live summaries into the running jobs (see summaryUpdates);
    // gives how many writes were started.
    int syncSummaries();
    // Renders done since the screen was made (a hidden screen renders
    // nothing until it is shown again).
    int renderCount() const { return _renders; }
    // What pulling the list down does.
    QCoro::Task<void> refresh();

    // The card of an agent, while it exists (in view or next to it).
    AgentCard *cardFor(qint64 agentId) const;
    AgentCardColumn *column() const { return _column; }
    // The empty view, while it is shown (it is made afresh each time).
    QWidget *emptyView() const;
    QWidget *listView() const;
    // True from a start or row tap until the list shows again (its insert,
    // then the page that covers it).
    bool isNavigating() const { return _navigating; }

    // Starts a new session of the agent (a job without a project), or opens
    // the running job that already holds that session.
    void startJob(const Agent &agent);
    void openJob(qint64 jobId);

signals:
    // A new empty view (no agent yet) has shown its first frame; the
    // first-start offers hang on this and end when that view goes.
    void emptyAgentsFirstFrame(QWidget *emptyView);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Jobs grouped per turn while a long list of running jobs is grouped.
    static constexpr qsizetype groupingSlice = 8000;

    // Shows what the providers hold; `live`: the live summaries when the
    // caller has them already (else they are read from the sessions).
    void render(const LiveSummaries *live = nullptr);
    // The running jobs grouped by agent, or none while a long list is still
    // being grouped (the next slice is then on its way).
    std::optional<QHash<qint64, QList<Job>>> groupRunning(const QList<Job> &running);
    int syncSummaries(const LiveSummaries &live);
    LiveSummaries liveNow();
    // Switches the stack to `view`; leaving the empty view deletes it.
    void showView(QWidget *view);
    void showEmptyView();
    void setEmptyTexts();
    void startTimer();
    // Whether the window has shown its first picture; until it has, the
    // screen waits for it (and renders in the turn after).
    bool windowHasShown();
    QCoro::Task<void> _startJob(Agent agent);
    QList<LiveSession> sessionsSnapshot();

    AppContext &_context;
    Router &_router;
    NowFunction _now;
    Watch<QList<Agent>> _agents;
    Watch<QList<Job>> _running;
    Watch<QHash<qint64, Timestamp>> _lastConnected;
    Watch<int> _intervalWatch;
    QTimer _timer;
    int _interval = 5;
    bool _firstFrame = false;
    bool _navigating = false;
    // A render was asked for while the screen was hidden.
    bool _stale = false;
    bool _windowShown = false;
    QPointer<QWindow> _exposeWatched;
    int _renders = 0;
    // The cards as last built, and what they were built from: a render whose
    // agents, connection times and running jobs are the same reuses them.
    QList<Agent> _builtAgents;
    QHash<qint64, Timestamp> _builtLast;
    QList<Job> _builtRunning;
    QList<Agent> _sorted; // the agents in the cards' order
    QList<CardContent> _builtCards;
    bool _built = false;
    // A long list of running jobs is grouped a slice per turn; the cards as
    // built stay until it is whole.
    std::optional<RunningJobsGrouping> _grouping;
    bool _groupingPosted = false;

    QStackedWidget *_stack;
    QWidget *_loading;
    TextLabel *_failure;
    QPointer<EmptyState> _empty;
    Button *_emptyAction = nullptr;
    PullToRefresh *_pull = nullptr;
    QScrollArea *_scroll;
    AgentCardColumn *_column;
};
