/*
 * Builds the import sheet: a server page with the local agents as servers and a fetch button, an
 * items page with checklists of the records found there and an import button, and a progress or
 * result view for every other step. _fetch and _doImport set _state.step and call render(), which
 * shows one of the two pages or, only when the step has just changed, replaces the step view. The
 * fetched records are kept in _state and their rows are keyed by position in what was read. A
 * successful fetch hands the records to _state.fetched; an import writes each chosen record
 * locally, then invalidates the local agent and project lists.
 */
#include "features/settings/import_sheet.h"

#include "core/providers/app_context.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/project_transfer_service.h"
#include "features/settings/transfer_views.h"
#include "lib/async/errors.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QDebug>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {

// The records read from the host, by their position in what was read.
template <typename Record>
QList<std::pair<int, Record>> byPosition(const QList<Record> &records) {
    // Key i is the record's index in the fetched list, so two records with the same name still get
    // separate rows.
    QList<std::pair<int, Record>> keyed;
    for (int i = 0; i < records.size(); ++i) {
        keyed.append({i, records[i]});
    }
    return keyed;
}

} // namespace

ConfigurationImportSheet::ConfigurationImportSheet(AppContext &context, QWidget *parent)
    : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("configurationImportSheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The server list.
    _serverPage = new QWidget;
    auto *serverColumn = new QVBoxLayout(_serverPage);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->setSpacing(8);
    serverColumn->addWidget(transferSheetHeader(l10n().configImportTitle(), MaterialIcon::download));
    auto *serverList = new QWidget;
    auto *serverListColumn = new QVBoxLayout(serverList);
    serverListColumn->setContentsMargins(0, 0, 0, 0);
    _servers = new TransferAgentSection;
    serverListColumn->addWidget(_servers);
    serverListColumn->addSpacing(80);
    serverListColumn->addStretch(1);
    serverColumn->addWidget(transferScrollArea(serverList), 1);
    _fetchButton = new Button(l10n().configFetchFromServer(), ButtonVariant::filled, MaterialIcon::search);
    _fetchButton->setObjectName(QStringLiteral("configFetchFromServer"));
    serverColumn->addWidget(_fetchButton);
    outer->addWidget(_serverPage);

    // The records found on the server.
    _itemsPage = new QWidget;
    auto *itemsColumn = new QVBoxLayout(_itemsPage);
    itemsColumn->setContentsMargins(0, 0, 0, 0);
    itemsColumn->setSpacing(8);
    itemsColumn->addWidget(transferSheetHeader(l10n().configImportTitle(), MaterialIcon::download));
    _fromServer = new TextLabel(QString(), TextRole::bodySmall, ColorRole::primary);
    _fromServer->setObjectName(QStringLiteral("configFromServer"));
    itemsColumn->addWidget(_fromServer);
    _noneOnServer = new TextLabel(l10n().configNoneOnServer(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noneOnServer->setObjectName(QStringLiteral("configNoneOnServer"));
    _noneOnServer->setAlignment(Qt::AlignCenter);
    _noneOnServer->setWordWrap(true);
    itemsColumn->addWidget(_noneOnServer, 1);
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Any check change renders again, so the import button follows the selection count.
    auto changed = [this] { render(); };
    _agents = std::make_unique<TransferChecklist<int>>(column, l10n().configAgentsOnServer(), l10n().configNoneFound(),
                                                       QStringLiteral("transferAgentRow"), _state.selectedAgents, this,
                                                       changed);
    column->addWidget(transferDivider());
    _projects = std::make_unique<TransferChecklist<int>>(column, l10n().configProjectsOnServer(),
                                                         l10n().configNoneFound(), QStringLiteral("transferProjectRow"),
                                                         _state.selectedProjects, this, changed);
    column->addSpacing(80);
    column->addStretch(1);
    _itemsList = transferScrollArea(list);
    itemsColumn->addWidget(_itemsList, 1);
    _importButton = new Button(l10n().configSelectToImport(), ButtonVariant::filled, MaterialIcon::download);
    _importButton->setObjectName(QStringLiteral("configImportButton"));
    itemsColumn->addWidget(_importButton);
    outer->addWidget(_itemsPage);

    // Choosing a server only records it; nothing is fetched until the fetch button is pressed.
    connect(_servers, &TransferAgentSection::chosen, this, [this](const Agent &agent) {
        _state.server = agent;
        render();
    });
    connect(_fetchButton, &QPushButton::clicked, this, [this] {
        // A fetch needs no run in progress, the server step, and a chosen server; the button's
        // disabled state alone is not relied on.
        if (!_running && _state.step == ImportStep::selectServer && _state.server) {
            _fetch();
        }
    });
    connect(_importButton, &QPushButton::clicked, this, [this] {
        // At least one record must be selected for the import to start.
        if (!_running && _state.step == ImportStep::selectItems && _state.selectedCount() > 0) {
            _doImport();
        }
    });

    // Only local agents are watched: they fill the server list.
    _agentsWatch = _context.agentListProvider().watch([this] { render(); });
    render();
}

ConfigurationImportSheet::~ConfigurationImportSheet() = default;

QList<Agent> ConfigurationImportSheet::agents() const {
    const auto state = _agentsWatch.state();
    // An empty list while the agents load or after loading failed; a state holding both a value
    // and an error counts as failed.
    return state.hasValue() && !state.hasError() ? state.value() : QList<Agent>{};
}

void ConfigurationImportSheet::render() {
    // _shownStep starts empty, so the first render counts as a step change and sets the heights.
    const bool stepChanged = _shownStep != _state.step;
    _shownStep = _state.step;
    OverlayEntry *entry = OverlayEntry::of(this);
    if (_state.step == ImportStep::selectServer || _state.step == ImportStep::selectItems) {
        // Both select steps drop any progress or result view, for example when coming back through
        // retry.
        replaceTransferStepView(this, _stepView, nullptr);
        const bool server = _state.step == ImportStep::selectServer;
        _serverPage->setVisible(server);
        _itemsPage->setVisible(!server);
        if (server) {
            renderServer();
        } else {
            // Rows are rebuilt only on entering the items step, so check changes on that step keep
            // the existing rows.
            if (stepChanged) {
                rebuildItems();
            }
            renderItems();
        }
        // The server page uses the same heights the sheet opens with; the items page is taller.
        if (stepChanged && entry) {
            if (server) {
                entry->setSheetHeights(0.6, 0.4, 0.9);
            } else {
                entry->setSheetHeights(0.75, 0.4, 0.95);
            }
        }
        return;
    }
    // Progress and result views are built once per step; later renders, such as from the agents
    // watch, leave them alone.
    if (!stepChanged) {
        return;
    }
    _serverPage->hide();
    _itemsPage->hide();
    QPointer<ConfigurationImportSheet> self(this);
    QWidget *next = nullptr;
    switch (_state.step) {
    case ImportStep::fetching:
        next = new TransferProgressView(l10n().configFetching(transferServerName(_state.server)));
        break;
    case ImportStep::importing:
        // The count comes from the selection as it stands when importing starts.
        next = new TransferProgressView(l10n().configImporting(_state.selectedCount()));
        break;
    case ImportStep::done:
        next = new TransferResultView(true, l10n().configImported(_state.selectedCount()), nullptr);
        break;
    case ImportStep::error:
    default:
        // Any step not handled above falls to the error view; the retry callback does nothing once
        // the sheet is gone.
        next = new TransferResultView(false, _state.error.value_or(l10n().transferImportFailed()), [self] {
            if (self) {
                self->_state.retry();
                self->render();
            }
        });
        break;
    }
    replaceTransferStepView(this, _stepView, next);
}

void ConfigurationImportSheet::renderServer() {
    _servers->setAgents(agents(), _state.server ? _state.server->id : std::nullopt);
    // Fetching needs a chosen server and no operation running.
    _fetchButton->setEnabled(_state.server.has_value() && !_running);
}

void ConfigurationImportSheet::rebuildItems() {
    _agents->setRows(byPosition(_state.remoteAgents));
    _projects->setRows(byPosition(_state.remoteProjects));
}

void ConfigurationImportSheet::renderItems() {
    _fromServer->setText(l10n().configFromServer(transferServerName(_state.server)));
    // With nothing on the server, a message takes the place of the checklists.
    const bool none = _state.remoteAgents.isEmpty() && _state.remoteProjects.isEmpty();
    _noneOnServer->setVisible(none);
    _itemsList->setVisible(!none);
    _agents->show(static_cast<int>(_state.remoteAgents.size()));
    _projects->show(static_cast<int>(_state.remoteProjects.size()));
    _importButton->setText(_state.buttonLabel());
    _importButton->setEnabled(_state.selectedCount() > 0 && !_running);
}

QCoro::Task<void> ConfigurationImportSheet::_fetch() {
    QPointer<ConfigurationImportSheet> self(this);
    _running = true;
    _state.step = ImportStep::fetching;
    render();
    // Relies on the click handler having checked that a server is chosen.
    const Agent server = *_state.server;
    std::optional<QString> failure;
    QList<Agent> remoteAgents;
    QList<Project> remoteProjects;
    try {
        ProjectTransferService service{SecureStorageService()};
        // Agents are read before projects; if either read fails, nothing that was read is kept,
        // since failure leads only to the error step.
        QCoro::Task<QList<Agent>> readingAgents = service.fetchRemoteAgents(server);
        remoteAgents = co_await std::move(readingAgents);
        QCoro::Task<QList<Project>> readingProjects = service.fetchRemoteProjects(server);
        remoteProjects = co_await std::move(readingProjects);
    } catch (...) {
        failure = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Configuration fetch failed: ") + *failure;
    }
    // If the sheet was destroyed while awaiting, no member may be touched.
    if (!self) {
        co_return;
    }
    _running = false;
    if (failure) {
        // Empty failure text is stored as none, so the error view falls back to the generic import
        // message.
        _state.error = failure->isEmpty() ? std::nullopt : failure;
        _state.step = ImportStep::error;
    } else {
        // Only a fetch without failure hands the records to _state.
        _state.fetched(std::move(remoteAgents), std::move(remoteProjects));
    }
    render();
}

QCoro::Task<void> ConfigurationImportSheet::_doImport() {
    QPointer<ConfigurationImportSheet> self(this);
    _running = true;
    _state.step = ImportStep::importing;
    render();
    // The operation's own copies of the selection and of what it needs from
    // the context: the sheet may close while it runs.
    const QList<Agent> chosenAgents = _state.chosenAgents();
    const QList<Project> chosenProjects = _state.chosenProjects();
    // Everything used after the awaits is held in locals, since the invalidations below run even
    // when the sheet is gone; the context itself must outlive the operation.
    AppContext &context = _context;
    const AgentRepository &agentRepo = context.agentRepoProvider();
    const ProjectRepository &projectRepo = context.projectRepoProvider();
    std::optional<QString> failure;
    bool stored = false;
    try {
        ProjectTransferService service{SecureStorageService()};
        // The local agents are read once before the loop, so each upsert sees what is stored.
        QFuture<QList<Agent>> readingAgents = agentRepo.getAll();
        QList<Agent> localAgents = co_await readingAgents;
        for (const Agent &agent : chosenAgents) {
            QCoro::Task<qint64> upserting = service.upsertAgentByName(agentRepo, agent, localAgents);
            co_await std::move(upserting);
            // Set after the first upsert that completes, so a failure later on still refreshes the
            // lists.
            stored = true;
            // A later record of the same name updates the one just written.
            QFuture<QList<Agent>> rereading = agentRepo.getAll();
            localAgents = co_await rereading;
        }
        // Projects come only after every agent; a failure among the agents leaves all projects
        // unwritten.
        QFuture<QList<Project>> readingProjects = projectRepo.getAll();
        QList<Project> localProjects = co_await readingProjects;
        for (const Project &project : chosenProjects) {
            QCoro::Task<qint64> upserting = service.upsertProjectByName(projectRepo, project, localProjects);
            co_await std::move(upserting);
            stored = true;
            QFuture<QList<Project>> rereading = projectRepo.getAll();
            localProjects = co_await rereading;
        }
    } catch (...) {
        failure = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Configuration import failed: ") + *failure;
    }
    // What was stored shows, also after a failure half-way.
    if (!failure || stored) {
        // Invalidation happens before the check for a closed sheet, so the lists refresh even if
        // the sheet was closed mid-import.
        context.agentListProvider().invalidate();
        context.projectListProvider().invalidate();
    }
    if (!self) {
        co_return;
    }
    _running = false;
    if (failure) {
        // Empty failure text is stored as none, so the generic import failure shows.
        _state.error = failure->isEmpty() ? std::nullopt : failure;
        _state.step = ImportStep::error;
    } else {
        _state.step = ImportStep::done;
    }
    render();
}

void showConfigurationImportSheet(QWidget *context, AppContext &app) {
    // Opens at the server page's heights, matching what render() sets for that step.
    openTransferSheet(context, [&app] { return new ConfigurationImportSheet(app); }, 0.6, 0.4, 0.9);
}
