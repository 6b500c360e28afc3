#pragma once

#include "core/models/agent.h"
#include "features/agents/port_forwards_model.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QList>
#include <QMetaObject>
#include <QStringList>

#include <optional>

class AppContext;
class Router;
class EmptyState;
class RecordListView;
class QStackedWidget;
template <typename Row>
class RecordListModel;

// One row of the overview's list: the conflict banner, an agent's header
// (the first row of its card) or one of its forwards (the card's other rows).
struct ForwardsListRow {
    enum class Kind { banner, agent, forward };

    Kind kind = Kind::forward;
    qint64 id = 0;
    qint64 agentId = -1;
    // The banner's text, the agent's name or the forward's description.
    QString text;
    // The agent: its type and user@host.
    QString agentType;
    QString destination;
    // The forward: its direction, its chip (the live state, none for the
    // outlined look), the error of its status and a note per conflict.
    bool local = true;
    QString chipText;
    std::optional<ForwardState> chipState;
    QString error;
    QStringList conflictNotes;
    // The last forward of its agent closes the card.
    bool lastOfGroup = false;

    bool operator==(const ForwardsListRow &) const = default;
};

// Every agent's forwards at one glance: their live state while a session
// runs them, and every conflict among them. It only reads; an agent's header
// opens its editor.
class PortForwardsScreen : public PageScaffold {
    Q_OBJECT
public:
    // The ids of the rows: the banner, an agent's header, the forward at a
    // position of an agent's list.
    static constexpr qint64 bannerRowId = -2;
    static qint64 agentRowId(qint64 agentId);
    static qint64 forwardRowId(qint64 agentId, int index);

    PortForwardsScreen(AppContext &context, Router &router, QWidget *parent = nullptr);
    ~PortForwardsScreen() override;

    // What the list shows now.
    const forwards_overview::Overview &overview() const { return _overview; }
    RecordListView *list() const { return _view; }
    QList<qint64> shownIds() const;
    const ForwardsListRow *rowFor(qint64 id) const;

private:
    void render();

    AppContext &_context;
    Router &_router;
    Watch<QList<Agent>> _listWatch;
    QMetaObject::Connection _statusConnection;
    forwards_overview::Overview _overview;
    // The conflicts of the agent list they were found for.
    QList<Agent> _conflictsOf;
    QList<ForwardConflict> _conflicts;

    QStackedWidget *_stack;
    QWidget *_loading;
    EmptyState *_failed;
    EmptyState *_empty;
    RecordListView *_view;
    RecordListModel<ForwardsListRow> *_model;
};
