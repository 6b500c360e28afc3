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

class AppContext;
class Router;
class PopupMenuButton;
class PullToRefresh;
class ReorderableColumn;
class QStackedWidget;
class QScrollArea;
class TextLabel;
class EmptyState;
class FloatingActionButton;
class ProjectCard;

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
    ReorderableColumn *cardColumn() const { return _column; }
    QList<qint64> shownIds() const;
    QWidget *cardFor(qint64 projectId) const;

private:
    friend class ProjectCard;
    void retranslate();
    void render();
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
    QScrollArea *_scroll;
    PullToRefresh *_pull;
    ReorderableColumn *_column;
    QHash<qint64, ProjectCard *> _cards;
    QList<Project> _shown;
    bool _renderPending = false;
    std::optional<ProjectSort> _shownSort;

    ProjectListWatch _list;
};
