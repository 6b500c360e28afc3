#pragma once

#include "core/models/job.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"
#include "core/providers/list_sort.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"
#include "shared/widgets/project_list.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>
#include <unordered_map>

class AppContext;
class Router;
class PopupMenuButton;
class PullToRefresh;
class RecordListView;
class QStackedWidget;
class TextLabel;
class EmptyState;
class FloatingActionButton;
template <typename Row>
class RecordListModel;

// What a project's card shows.
struct ProjectCardRow {
    qint64 id = 0;
    QString name;
    // The description, else the directory (in the mono style), else nothing.
    QString detail;
    bool detailIsPath = false;
    // The job count (once known) and the age of the last update.
    QString meta;
    bool active = true;
    bool running = false;
    bool operator==(const ProjectCardRow &) const = default;
};

// The "/projects" tab: every project as a card in the order chosen from the
// sort menu; in the custom order the cards are reordered by their handles,
// in every other order the list refreshes when pulled. A card opens the
// project's page; the add button opens the new project sheet.
class ProjectsScreen : public PageScaffold {
    Q_OBJECT
public:
    ProjectsScreen(AppContext &context, Router &router, QWidget *parent = nullptr);
    ~ProjectsScreen() override;

    PopupMenuButton *sortButton() const { return _sortButton; }
    FloatingActionButton *addButton() const { return _add; }
    PullToRefresh *pullToRefresh() const { return _pull; }
    RecordListView *list() const { return _view; }
    QList<qint64> shownIds() const;
    // What the card of a project shows (none when it is not shown).
    const ProjectCardRow *rowFor(qint64 projectId) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();
    void render();
    // A render in the next turn of the event loop (the cards' job counts
    // arrive one by one).
    void scheduleRender();
    // The job counts followed are those of the cards in or near view (a
    // screen above and below): followed again after a render, a scroll or a
    // resize, in the next turn, once the list has laid its rows out.
    void scheduleFollowJobs();
    void followJobsNearView();
    void renderMenu(ProjectSort sort);
    void onSortChosen(ProjectSort chosen);
    void onReorder(int oldIndex, int newIndex);
    void openProject(qint64 projectId);
    QCoro::Task<void> _writeOrder(std::optional<QList<qint64>> order, std::optional<ProjectSort> sort);

    AppContext &_context;
    Router &_router;
    PopupMenuButton *_sortButton;
    FloatingActionButton *_add;
    QStackedWidget *_states;
    TextLabel *_errorLabel;
    EmptyState *_empty;
    RecordListView *_view;
    RecordListModel<ProjectCardRow> *_model;
    class ProjectCardDelegate *_delegate;
    PullToRefresh *_pull;
    std::unordered_map<qint64, Watch<QList<Job>>> _jobs;
    QList<Project> _shown;
    bool _renderPending = false;
    bool _renderQueued = false;
    bool _followQueued = false;
    std::optional<ProjectSort> _shownSort;

    ProjectListWatch _list;
};
