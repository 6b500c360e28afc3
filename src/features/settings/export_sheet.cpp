#include "features/settings/export_sheet.h"

#include "core/providers/app_context.h"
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

namespace {

template <typename T>
QList<T> listOf(const Watch<QList<T>> &watch) {
    const auto state = watch.state();
    return state.hasValue() && !state.hasError() ? state.value() : QList<T>{};
}

QString projectSubtitle(const Project &project) {
    return project.description && !project.description->isEmpty() ? *project.description : QString();
}

} // namespace

ConfigurationExportSheet::ConfigurationExportSheet(AppContext &context, QWidget *parent)
    : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("configurationExportSheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    _selectPage = new QWidget;
    auto *page = new QVBoxLayout(_selectPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(8);
    page->addWidget(transferSheetHeader(l10n().configExportTitle(), MaterialIcon::upload));

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("transferList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(transferSectionLabel(l10n().navAgents()));
    _noAgents = new TextLabel(l10n().configNoAgentsToExport(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noAgents->setContentsMargins(12, 4, 12, 4);
    column->addWidget(_noAgents);
    _agentsAll = new TransferSelectAllTile;
    column->addWidget(_agentsAll);
    _agentColumn = new QVBoxLayout;
    _agentColumn->setSpacing(0);
    column->addLayout(_agentColumn);
    column->addWidget(transferDivider());

    column->addWidget(transferSectionLabel(l10n().navProjects()));
    _noProjects = new TextLabel(l10n().configNoProjectsToExport(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noProjects->setContentsMargins(12, 4, 12, 4);
    column->addWidget(_noProjects);
    _projectsAll = new TransferSelectAllTile;
    column->addWidget(_projectsAll);
    _projectColumn = new QVBoxLayout;
    _projectColumn->setSpacing(0);
    column->addLayout(_projectColumn);
    column->addWidget(transferDivider());

    _servers = new TransferAgentSection;
    column->addWidget(_servers);
    column->addSpacing(80);
    column->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    page->addWidget(scroll, 1);

    _button = new Button(l10n().configSelectToExport(), ButtonVariant::filled, MaterialIcon::upload);
    _button->setObjectName(QStringLiteral("configExportButton"));
    page->addWidget(_button);
    outer->addWidget(_selectPage);

    connect(_agentsAll, &TransferSelectAllTile::changed, this, [this](bool all) {
        _state.selectedAgentIds.clear();
        if (all) {
            for (const Agent &agent : agents()) {
                if (agent.id) {
                    _state.selectedAgentIds.add(*agent.id);
                }
            }
        }
        render();
    });
    connect(_projectsAll, &TransferSelectAllTile::changed, this, [this](bool all) {
        _state.selectedProjectIds.clear();
        if (all) {
            for (const Project &project : projects()) {
                if (project.id) {
                    _state.selectedProjectIds.add(*project.id);
                }
            }
        }
        render();
    });
    connect(_servers, &TransferAgentSection::chosen, this, [this](const Agent &agent) {
        _state.server = agent;
        render();
    });
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_running || _state.step != ExportStep::select || !_state.canExport()) {
            return;
        }
        _doExport(agents(), projects());
    });

    _agentsWatch = _context.agentListProvider().watch([this] { render(); });
    _projectsWatch = _context.projectListProvider().watch([this] { render(); });
    render();
}

QList<Agent> ConfigurationExportSheet::agents() const { return listOf(_agentsWatch); }
QList<Project> ConfigurationExportSheet::projects() const { return listOf(_projectsWatch); }

void ConfigurationExportSheet::setStep(ExportStep step) {
    _state.step = step;
    render();
}

void ConfigurationExportSheet::render() {
    const QList<Agent> agentList = agents();
    const QList<Project> projectList = projects();
    if (_state.step == ExportStep::select) {
        _state.preselectAll(agentList, projectList);
    }
    const bool stepChanged = _shownStep != _state.step;
    _shownStep = _state.step;
    if (_state.step == ExportStep::select) {
        if (_stepView) {
            _stepView->deleteLater();
            _stepView->hide();
            _stepView = nullptr;
        }
        _selectPage->show();
        renderSelect(agentList, projectList);
        if (stepChanged) {
            if (OverlayEntry *entry = OverlayEntry::of(this)) {
                entry->setSheetHeights(0.75, 0.4, 0.95);
            }
        }
        return;
    }
    if (!stepChanged) {
        return;
    }
    _selectPage->hide();
    if (_stepView) {
        _stepView->deleteLater();
        _stepView->hide();
    }
    QPointer<ConfigurationExportSheet> self(this);
    switch (_state.step) {
    case ExportStep::exporting:
        _stepView = new TransferProgressView(l10n().configExporting(transferServerName(_state.server)));
        break;
    case ExportStep::done:
        _stepView = new TransferResultView(true, l10n().configExported(_state.selectedCount(), transferServerName(_state.server)),
                                           nullptr);
        break;
    case ExportStep::error:
    default:
        _stepView = new TransferResultView(false, _state.error.value_or(l10n().transferExportFailed()), [self] {
            if (self) {
                self->_state.retry();
                self->render();
            }
        });
        break;
    }
    layout()->addWidget(_stepView);
    if (OverlayEntry *entry = OverlayEntry::of(this)) {
        entry->setSheetHeights(std::nullopt);
    }
}

void ConfigurationExportSheet::renderSelect(const QList<Agent> &agentList, const QList<Project> &projectList) {
    if (agentList != _shownAgents) {
        for (CheckRow *row : std::as_const(_agentRows)) {
            row->hide();
            row->deleteLater();
        }
        _agentRows.clear();
        _shownAgents = agentList;
        for (const Agent &agent : agentList) {
            if (!agent.id) {
                continue;
            }
            auto *row = new CheckRow(agent.name, agentAddressLine(agent));
            row->setObjectName(QStringLiteral("transferAgentRow"));
            const qint64 id = *agent.id;
            connect(row, &CheckRow::toggled, this, [this, id](bool on) {
                _state.selectedAgentIds.set(id, on);
                render();
            });
            _agentColumn->addWidget(row);
            _agentRows.insert(id, row);
        }
    }
    if (projectList != _shownProjects) {
        for (CheckRow *row : std::as_const(_projectRows)) {
            row->hide();
            row->deleteLater();
        }
        _projectRows.clear();
        _shownProjects = projectList;
        for (const Project &project : projectList) {
            if (!project.id) {
                continue;
            }
            auto *row = new CheckRow(project.name, projectSubtitle(project));
            row->setObjectName(QStringLiteral("transferProjectRow"));
            const qint64 id = *project.id;
            connect(row, &CheckRow::toggled, this, [this, id](bool on) {
                _state.selectedProjectIds.set(id, on);
                render();
            });
            _projectColumn->addWidget(row);
            _projectRows.insert(id, row);
        }
    }
    for (auto it = _agentRows.cbegin(); it != _agentRows.cend(); ++it) {
        it.value()->setChecked(_state.selectedAgentIds.contains(it.key()));
    }
    for (auto it = _projectRows.cbegin(); it != _projectRows.cend(); ++it) {
        it.value()->setChecked(_state.selectedProjectIds.contains(it.key()));
    }
    _noAgents->setVisible(agentList.isEmpty());
    _noProjects->setVisible(projectList.isEmpty());
    _agentsAll->setCounts(_state.selectedAgentIds.size(), static_cast<int>(agentList.size()));
    _projectsAll->setCounts(_state.selectedProjectIds.size(), static_cast<int>(projectList.size()));
    _servers->setAgents(agentList, _state.server ? _state.server->id : std::nullopt);
    _button->setText(_state.buttonLabel());
    _button->setEnabled(_state.canExport() && !_running);
}

QCoro::Task<void> ConfigurationExportSheet::_doExport(QList<Agent> agentList, QList<Project> projectList) {
    QPointer<ConfigurationExportSheet> self(this);
    _running = true;
    setStep(ExportStep::exporting);
    // The operation's own copies: a closed sheet leaves them alone.
    const QList<Agent> chosenAgents = _state.chosenAgents(agentList);
    const QList<Project> chosenProjects = _state.chosenProjects(projectList);
    const Agent server = *_state.server;
    std::optional<QString> failure;
    try {
        ProjectTransferService service{SecureStorageService()};
        if (!chosenAgents.isEmpty()) {
            QCoro::Task<void> writing = service.exportAgents(server, chosenAgents);
            co_await std::move(writing);
        }
        if (!chosenProjects.isEmpty()) {
            QCoro::Task<void> writing = service.exportProjects(server, chosenProjects);
            co_await std::move(writing);
        }
    } catch (...) {
        failure = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Configuration export failed: ") + *failure;
    }
    if (!self) {
        co_return;
    }
    _running = false;
    if (failure) {
        _state.error = failure->isEmpty() ? std::nullopt : failure;
        setStep(ExportStep::error);
    } else {
        setStep(ExportStep::done);
    }
}

void showConfigurationExportSheet(QWidget *context, AppContext &app) {
    OverlayHost *host = OverlayHost::of(context);
    if (!host) {
        return;
    }
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    options.sheetHeight = 0.75;
    options.sheetMinHeight = 0.4;
    options.sheetMaxHeight = 0.95;
    options.owner = context;
    host->open(new ConfigurationExportSheet(app), options);
}
