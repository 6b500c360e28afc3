#include "features/settings/import_sheet.h"

#include "core/providers/app_context.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/project_transfer_service.h"
#include "features/settings/transfer_views.h"
#include "lib/async/errors.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QDebug>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {

QScrollArea *scrollingList(QWidget *list) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("transferList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    return scroll;
}

QString projectSubtitle(const Project &project) {
    return project.description && !project.description->isEmpty() ? *project.description : QString();
}

void clearRows(QList<CheckRow *> &rows) {
    for (CheckRow *row : rows) {
        row->hide();
        row->deleteLater();
    }
    rows.clear();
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
    serverColumn->addWidget(scrollingList(serverList), 1);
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
    column->addWidget(transferSectionLabel(l10n().configAgentsOnServer()));
    _noRemoteAgents = new TextLabel(l10n().configNoneFound(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noRemoteAgents->setContentsMargins(12, 4, 12, 4);
    column->addWidget(_noRemoteAgents);
    _agentsAll = new TransferSelectAllTile;
    column->addWidget(_agentsAll);
    _agentColumn = new QVBoxLayout;
    _agentColumn->setSpacing(0);
    column->addLayout(_agentColumn);
    column->addWidget(transferDivider());
    column->addWidget(transferSectionLabel(l10n().configProjectsOnServer()));
    _noRemoteProjects = new TextLabel(l10n().configNoneFound(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noRemoteProjects->setContentsMargins(12, 4, 12, 4);
    column->addWidget(_noRemoteProjects);
    _projectsAll = new TransferSelectAllTile;
    column->addWidget(_projectsAll);
    _projectColumn = new QVBoxLayout;
    _projectColumn->setSpacing(0);
    column->addLayout(_projectColumn);
    column->addSpacing(80);
    column->addStretch(1);
    _itemsList = scrollingList(list);
    itemsColumn->addWidget(_itemsList, 1);
    _importButton = new Button(l10n().configSelectToImport(), ButtonVariant::filled, MaterialIcon::download);
    _importButton->setObjectName(QStringLiteral("configImportButton"));
    itemsColumn->addWidget(_importButton);
    outer->addWidget(_itemsPage);

    connect(_servers, &TransferAgentSection::chosen, this, [this](const Agent &agent) {
        _state.server = agent;
        render();
    });
    connect(_fetchButton, &QPushButton::clicked, this, [this] {
        if (!_running && _state.step == ImportStep::selectServer && _state.server) {
            _fetch();
        }
    });
    connect(_importButton, &QPushButton::clicked, this, [this] {
        if (!_running && _state.step == ImportStep::selectItems && _state.selectedCount() > 0) {
            _doImport();
        }
    });
    connect(_agentsAll, &TransferSelectAllTile::changed, this, [this](bool all) {
        _state.selectedAgents.clear();
        if (all) {
            for (int i = 0; i < _state.remoteAgents.size(); ++i) {
                _state.selectedAgents.add(i);
            }
        }
        render();
    });
    connect(_projectsAll, &TransferSelectAllTile::changed, this, [this](bool all) {
        _state.selectedProjects.clear();
        if (all) {
            for (int i = 0; i < _state.remoteProjects.size(); ++i) {
                _state.selectedProjects.add(i);
            }
        }
        render();
    });

    _agentsWatch = _context.agentListProvider().watch([this] { render(); });
    render();
}

QList<Agent> ConfigurationImportSheet::agents() const {
    const auto state = _agentsWatch.state();
    return state.hasValue() && !state.hasError() ? state.value() : QList<Agent>{};
}

void ConfigurationImportSheet::render() {
    const bool stepChanged = _shownStep != _state.step;
    _shownStep = _state.step;
    OverlayEntry *entry = OverlayEntry::of(this);
    if (_state.step == ImportStep::selectServer || _state.step == ImportStep::selectItems) {
        if (_stepView) {
            _stepView->hide();
            _stepView->deleteLater();
            _stepView = nullptr;
        }
        const bool server = _state.step == ImportStep::selectServer;
        _serverPage->setVisible(server);
        _itemsPage->setVisible(!server);
        if (server) {
            renderServer();
        } else {
            if (stepChanged) {
                rebuildItems();
            }
            renderItems();
        }
        if (stepChanged && entry) {
            if (server) {
                entry->setSheetHeights(0.6, 0.4, 0.9);
            } else {
                entry->setSheetHeights(0.75, 0.4, 0.95);
            }
        }
        return;
    }
    if (!stepChanged) {
        return;
    }
    _serverPage->hide();
    _itemsPage->hide();
    if (_stepView) {
        _stepView->hide();
        _stepView->deleteLater();
    }
    QPointer<ConfigurationImportSheet> self(this);
    switch (_state.step) {
    case ImportStep::fetching:
        _stepView = new TransferProgressView(l10n().configFetching(transferServerName(_state.server)));
        break;
    case ImportStep::importing:
        _stepView = new TransferProgressView(l10n().configImporting(_state.selectedCount()));
        break;
    case ImportStep::done:
        _stepView = new TransferResultView(true, l10n().configImported(_state.selectedCount()), nullptr);
        break;
    case ImportStep::error:
    default:
        _stepView = new TransferResultView(false, _state.error.value_or(l10n().transferImportFailed()), [self] {
            if (self) {
                self->_state.retry();
                self->render();
            }
        });
        break;
    }
    layout()->addWidget(_stepView);
    if (entry) {
        entry->setSheetHeights(std::nullopt);
    }
}

void ConfigurationImportSheet::renderServer() {
    _servers->setAgents(agents(), _state.server ? _state.server->id : std::nullopt);
    _fetchButton->setEnabled(_state.server.has_value() && !_running);
}

void ConfigurationImportSheet::rebuildItems() {
    clearRows(_agentRows);
    clearRows(_projectRows);
    for (int i = 0; i < _state.remoteAgents.size(); ++i) {
        const Agent &agent = _state.remoteAgents[i];
        auto *row = new CheckRow(agent.name, agentAddressLine(agent));
        row->setObjectName(QStringLiteral("transferAgentRow"));
        connect(row, &CheckRow::toggled, this, [this, i](bool on) {
            _state.selectedAgents.set(i, on);
            render();
        });
        _agentColumn->addWidget(row);
        _agentRows.append(row);
    }
    for (int i = 0; i < _state.remoteProjects.size(); ++i) {
        const Project &project = _state.remoteProjects[i];
        auto *row = new CheckRow(project.name, projectSubtitle(project));
        row->setObjectName(QStringLiteral("transferProjectRow"));
        connect(row, &CheckRow::toggled, this, [this, i](bool on) {
            _state.selectedProjects.set(i, on);
            render();
        });
        _projectColumn->addWidget(row);
        _projectRows.append(row);
    }
}

void ConfigurationImportSheet::renderItems() {
    _fromServer->setText(l10n().configFromServer(transferServerName(_state.server)));
    const bool none = _state.remoteAgents.isEmpty() && _state.remoteProjects.isEmpty();
    _noneOnServer->setVisible(none);
    _itemsList->setVisible(!none);
    for (int i = 0; i < _agentRows.size(); ++i) {
        _agentRows[i]->setChecked(_state.selectedAgents.contains(i));
    }
    for (int i = 0; i < _projectRows.size(); ++i) {
        _projectRows[i]->setChecked(_state.selectedProjects.contains(i));
    }
    _noRemoteAgents->setVisible(_state.remoteAgents.isEmpty());
    _noRemoteProjects->setVisible(_state.remoteProjects.isEmpty());
    _agentsAll->setCounts(_state.selectedAgents.size(), static_cast<int>(_state.remoteAgents.size()));
    _projectsAll->setCounts(_state.selectedProjects.size(), static_cast<int>(_state.remoteProjects.size()));
    _importButton->setText(_state.buttonLabel());
    _importButton->setEnabled(_state.selectedCount() > 0 && !_running);
}

QCoro::Task<void> ConfigurationImportSheet::_fetch() {
    QPointer<ConfigurationImportSheet> self(this);
    _running = true;
    _state.step = ImportStep::fetching;
    render();
    const Agent server = *_state.server;
    std::optional<QString> failure;
    QList<Agent> remoteAgents;
    QList<Project> remoteProjects;
    try {
        ProjectTransferService service{SecureStorageService()};
        QCoro::Task<QList<Agent>> readingAgents = service.fetchRemoteAgents(server);
        remoteAgents = co_await std::move(readingAgents);
        QCoro::Task<QList<Project>> readingProjects = service.fetchRemoteProjects(server);
        remoteProjects = co_await std::move(readingProjects);
    } catch (...) {
        failure = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Configuration fetch failed: ") + *failure;
    }
    if (!self) {
        co_return;
    }
    _running = false;
    if (failure) {
        _state.error = failure->isEmpty() ? std::nullopt : failure;
        _state.step = ImportStep::error;
    } else {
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
    AppContext &context = _context;
    const AgentRepository &agentRepo = context.agentRepoProvider();
    const ProjectRepository &projectRepo = context.projectRepoProvider();
    std::optional<QString> failure;
    bool stored = false;
    try {
        ProjectTransferService service{SecureStorageService()};
        QFuture<QList<Agent>> readingAgents = agentRepo.getAll();
        QList<Agent> localAgents = co_await readingAgents;
        for (const Agent &agent : chosenAgents) {
            QCoro::Task<qint64> upserting = service.upsertAgentByName(agentRepo, agent, localAgents);
            co_await std::move(upserting);
            stored = true;
            // A later record of the same name updates the one just written.
            QFuture<QList<Agent>> rereading = agentRepo.getAll();
            localAgents = co_await rereading;
        }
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
        context.agentListProvider().invalidate();
        context.projectListProvider().invalidate();
    }
    if (!self) {
        co_return;
    }
    _running = false;
    if (failure) {
        _state.error = failure->isEmpty() ? std::nullopt : failure;
        _state.step = ImportStep::error;
    } else {
        _state.step = ImportStep::done;
    }
    render();
}

void showConfigurationImportSheet(QWidget *context, AppContext &app) {
    OverlayHost *host = OverlayHost::of(context);
    if (!host) {
        return;
    }
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    options.sheetHeight = 0.6;
    options.sheetMinHeight = 0.4;
    options.sheetMaxHeight = 0.9;
    options.owner = context;
    host->open(new ConfigurationImportSheet(app), options);
}
