#pragma once

#include "core/models/agent.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QHash>
#include <QList>

class AppContext;
class Router;
class QStackedWidget;
class QVBoxLayout;
class EmptyState;
class ListTile;

// The agents whose session logs can be read; a tap opens an agent's logs.
class LogAgentPickerScreen : public PageScaffold {
    Q_OBJECT
public:
    LogAgentPickerScreen(AppContext &context, Router &router, QWidget *parent = nullptr);

private:
    void render();

    AppContext &_context;
    Router &_router;
    Watch<QList<Agent>> _agents;
    QStackedWidget *_stack;
    QWidget *_spinner;
    EmptyState *_failed;
    EmptyState *_empty;
    QWidget *_list;
    QVBoxLayout *_cards;
    QHash<qint64, ListTile *> _tiles;
    bool _pushing = false;
};
