#pragma once

#include "core/models/agent.h"
#include "core/providers/list_sort.h"
#include "core/services/secure_storage_service.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class AppContext;
class Router;
class EmptyState;
class PopupMenuButton;
class ProgressRing;
class RecordListView;
class TextLabel;
class QStackedWidget;
template <typename Row>
class RecordListModel;

// The credentials store the agents list deletes through: a new instance.
SecureStorageService secureStorageProvider();

// What an agent's card shows.
struct AgentCardRow {
    qint64 id = 0;
    QString name;
    QString agentType;
    // "type · user@host"
    QString subtitle;
    bool operator==(const AgentCardRow &) const = default;
};

// The list of every stored agent, in the order the user chose, with a custom
// order by dragging, and from each agent its editor, a plain shell on its
// host, its session logs and its deletion.
class AgentsScreen : public PageScaffold {
    Q_OBJECT
public:
    AgentsScreen(AppContext &context, Router &router, QWidget *parent = nullptr);

    // The agents in the order shown.
    const QList<Agent> &shown() const { return _shown; }
    AgentSort sort() const;
    PopupMenuButton *sortButton() const { return _sortButton; }
    RecordListView *list() const { return _view; }
    // The ids of the cards in the order shown, and what the card of one shows.
    QList<qint64> shownIds() const;
    const AgentCardRow *rowFor(qint64 id) const;

    // The actions of a card.
    QCoro::Task<void> openOptions(qint64 id);
    QCoro::Task<void> connectViaSsh(qint64 id);
    QCoro::Task<void> deleteAgent(qint64 id);
    // A drop of the row at oldIndex at newIndex (counted with the row in place).
    QCoro::Task<void> reorder(int oldIndex, int newIndex);

private:
    void render();
    void retranslate();
    std::optional<Agent> agentById(qint64 id) const;

    AppContext &_context;
    Router &_router;
    Watch<QList<Agent>> _listWatch;
    Watch<AgentSort> _sortWatch;
    // The order shown after a drop, held until the list reloads.
    std::optional<QList<Agent>> _heldOrder;
    QList<Agent> _shown;
    QList<qint64> _deleting;

    PopupMenuButton *_sortButton;
    QStackedWidget *_stack;
    ProgressRing *_loading;
    TextLabel *_failed;
    EmptyState *_empty;
    RecordListView *_view;
    RecordListModel<AgentCardRow> *_model;
};
