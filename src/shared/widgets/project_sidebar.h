#pragma once

#include "core/models/job.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"
#include "core/providers/list_sort.h"
#include "lib/state/query.h"
#include "shared/widgets/project_list.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class AppContext;
class Router;
class OverlayHost;
class QStackedWidget;
class QAbstractButton;
class ListTile;
class RecordListView;
struct SidebarProjectRow;
template <typename Row>
class RecordListModel;

// The custom order after a drag moved the row at `oldIndex` of `displayed`
// to `newIndex` (which, as list drags report it, counts the moved row
// itself): the ids of the whole list. Out-of-range indexes change nothing.
QList<qint64> reorderedProjectIds(const QList<Project> &displayed, int oldIndex, int newIndex);

// Where a project's tile leads: its newest job (jobs come newest update
// first), else the project's page.
QString sidebarTarget(const QList<Job> &jobs, qint64 projectId);

// The sidebar of a wide window: the four main destinations, the projects in
// the user's order and a row that creates a project. It stands beside the
// pages (outside the router's stack) and follows the router's location and
// the providers of projects, sorts, last connections and running jobs.
//
// A tile opens the newest job of its project, or the project's page; in the
// custom order tiles carry a handle that reorders them.
class ProjectSidebar : public QWidget {
    Q_OBJECT
public:
    // Opens the new project sheet (the screens provide it; this view knows
    // no screen).
    using NewProjectOpener = std::function<void()>;

    ProjectSidebar(AppContext &context, Router &router, OverlayHost *overlays, NewProjectOpener openNewProject,
                   QWidget *parent = nullptr);
    ~ProjectSidebar() override;

    int selectedIndex() const { return _selected; }
    // The projects in the order shown, and the list that shows them.
    QList<qint64> shownIds() const;
    RecordListView *projectList() const { return _view; }
    QAbstractButton *navRow(int index) const { return _navRows.value(index); }
    ListTile *newProjectRow() const { return _newProjectRow; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void select(int index);
    void render();
    void onReorder(int oldIndex, int newIndex);
    QCoro::Task<void> _storeOrder(QList<qint64> ids);
    QCoro::Task<void> _open(qint64 projectId);

    AppContext &_context;
    Router &_router;
    QPointer<OverlayHost> _overlays;
    NewProjectOpener _openNewProject;

    QList<QAbstractButton *> _navRows;
    int _selected = 0;
    class TextLabel *_header;
    QStackedWidget *_states;
    class TextLabel *_errorLabel;
    class TextLabel *_emptyLabel;
    RecordListView *_view;
    RecordListModel<SidebarProjectRow> *_model;
    ListTile *_newProjectRow;

    QList<Project> _shown;
    QSet<qint64> _opening;
    bool _renderPending = false;

    ProjectListWatch _list;
};
