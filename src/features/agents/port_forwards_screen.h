#pragma once

#include "core/models/agent.h"
#include "features/agents/port_forwards_model.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QList>
#include <QMetaObject>

class AppContext;
class Router;
class EmptyState;
class ProgressRing;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// Every agent's forwards at one glance: their live state while a session
// runs them, and every conflict among them. It only reads.
class PortForwardsScreen : public PageScaffold {
    Q_OBJECT
public:
    PortForwardsScreen(AppContext &context, Router &router, QWidget *parent = nullptr);
    ~PortForwardsScreen() override;

    // What the list shows now.
    const forwards_overview::Overview &overview() const { return _overview; }

private:
    void render();
    QWidget *buildGroup(const forwards_overview::Group &group);

    AppContext &_context;
    Router &_router;
    Watch<QList<Agent>> _listWatch;
    QMetaObject::Connection _statusConnection;
    forwards_overview::Overview _overview;

    QStackedWidget *_stack;
    QWidget *_loading;
    EmptyState *_failed;
    EmptyState *_empty;
    QScrollArea *_scroll;
    QWidget *_content = nullptr;
};
