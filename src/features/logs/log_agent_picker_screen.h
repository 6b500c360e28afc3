#pragma once

#include "core/models/agent.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"
#include "shared/widgets/record_list.h"

#include <QList>
#include <QString>

class AppContext;
class Router;
class QStackedWidget;
class EmptyState;

// One agent in the picker: what its card shows.
struct LogAgentRow {
    qint64 id = -1;
    QString name;
    QString agentType;
    QString destination; // user@host
    bool operator==(const LogAgentRow &) const = default;
};

// The agents whose session logs can be read; a tap (or Enter on the focused
// card) opens an agent's logs. The cards are painted rows of one list view,
// so a long agent list costs only the cards in sight.
class LogAgentPickerScreen : public PageScaffold {
    Q_OBJECT
public:
    LogAgentPickerScreen(AppContext &context, Router &router, QWidget *parent = nullptr);

    RecordListView *listView() const { return _view; }
    const RecordListModel<LogAgentRow> &rows() const { return *_model; }

private:
    void render();
    void open(qint64 id);

    AppContext &_context;
    Router &_router;
    Watch<QList<Agent>> _agents;
    QStackedWidget *_stack;
    QWidget *_spinner;
    EmptyState *_failed;
    EmptyState *_empty;
    RecordListView *_view;
    RecordListModel<LogAgentRow> *_model;
    bool _pushing = false;
};
