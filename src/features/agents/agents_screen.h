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
class ReorderableColumn;
class TextLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The credentials store the agents list deletes through: a new instance.
SecureStorageService secureStorageProvider();

class AgentListCard;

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
    QList<AgentListCard *> cards() const;
    AgentListCard *cardFor(qint64 id) const { return _cards.value(id); }
    PopupMenuButton *sortButton() const { return _sortButton; }
    ReorderableColumn *column() const { return _column; }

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
    QScrollArea *_scroll;
    ReorderableColumn *_column;
    QHash<qint64, AgentListCard *> _cards;
};

// One agent of the list: avatar, name, type and destination, the options
// button, and in the custom order a drag handle.
class AgentListCard : public QWidget {
    Q_OBJECT
public:
    explicit AgentListCard(const Agent &agent, QWidget *parent = nullptr);

    void setAgent(const Agent &agent);
    const Agent &agent() const { return _agent; }
    void setHandleShown(bool shown);
    bool isHandleShown() const;
    QWidget *handle() const { return _handle; }
    class IconButton *optionsButton() const { return _options; }
    TextLabel *nameLabel() const { return _name; }
    TextLabel *subtitleLabel() const { return _subtitle; }

signals:
    void tapped();
    void optionsRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Agent _agent;
    class AgentAvatar *_avatar;
    TextLabel *_name;
    TextLabel *_subtitle;
    class IconButton *_options;
    QWidget *_handle;
};
