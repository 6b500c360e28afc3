/*
 * Builds the export sheet: a select page with agent and project checklists, a server picker and an
 * export button, and, for the later steps, a progress or result view swapped in over it. The agent
 * and project watches call render() whenever either list changes; so do checklist changes and a
 * server choice. On the select step render() hands the loaded lists to _state.preselect and
 * refreshes the page; on any other step it builds a new step view only when the step has just
 * changed. The export button starts _doExport, which moves the step to exporting, writes the
 * chosen agents and then the chosen projects to the server, and ends at done or error.
 */
#include "features/settings/export_sheet.h"

#include "core/providers/app_context.h"
#include "core/services/project_transfer_service.h"
#include "features/settings/transfer_views.h"
#include "lib/async/errors.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QApplication>
#include <QDebug>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A watched list once it has loaded; none while it loads or failed.
template <typename T>
std::optional<QList<T>> loadedList(const Watch<QList<T>> &watch) {
    const auto state = watch.state();
    // A state that holds both a value and an error counts as not loaded, so a stale list from
    // before a failed reload is not offered.
    return state.hasValue() && !state.hasError() ? std::optional(state.value()) : std::nullopt;
}

// The records that can be exported (those stored, with an id), by id.
template <typename Record>
QList<std::pair<qint64, Record>> byId(const QList<Record> &records) {
    QList<std::pair<qint64, Record>> keyed;
    for (const Record &record : records) {
        // Records without an id get no row and so can never be chosen for export.
        if (record.id) {
            keyed.append({*record.id, record});
        }
    }
    return keyed;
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

    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Every checklist change renders the whole sheet again, so the button's label and enabled
    // state follow the selection.
    auto changed = [this] { render(); };
    _agents = std::make_unique<TransferChecklist<qint64>>(column, l10n().navAgents(), l10n().configNoAgentsToExport(),
                                                          QStringLiteral("transferAgentRow"), _state.selectedAgentIds,
                                                          this, changed);
    column->addWidget(transferDivider());
    _projects = std::make_unique<TransferChecklist<qint64>>(
        column, l10n().navProjects(), l10n().configNoProjectsToExport(), QStringLiteral("transferProjectRow"),
        _state.selectedProjectIds, this, changed);
    column->addWidget(transferDivider());
    _servers = new TransferAgentSection;
    column->addWidget(_servers);
    column->addSpacing(80);
    column->addStretch(1);
    page->addWidget(transferScrollArea(list), 1);

    _button = new Button(l10n().configSelectToExport(), ButtonVariant::filled, MaterialIcon::upload);
    _button->setObjectName(QStringLiteral("configExportButton"));
    page->addWidget(_button);
    outer->addWidget(_selectPage);

    connect(_servers, &TransferAgentSection::chosen, this, [this](const Agent &agent) {
        _state.server = agent;
        render();
    });
    connect(_button, &QPushButton::clicked, this, [this] {
        // Checked again here even though the button is disabled in these cases, so a click while
        // an export runs starts nothing.
        if (_running || _state.step != ExportStep::select || !_state.canExport()) {
            return;
        }
        // The lists are passed as loaded at this moment; _doExport takes its own copies.
        _doExport(agents(), projects());
    });

    // The watches are set only after every widget exists, since their callbacks call render(),
    // which touches all of them.
    _agentsWatch = _context.agentListProvider().watch([this] { render(); });
    _projectsWatch = _context.projectListProvider().watch([this] { render(); });
    render();
}

ConfigurationExportSheet::~ConfigurationExportSheet() = default;

// An empty list while the agents load or after loading failed.
QList<Agent> ConfigurationExportSheet::agents() const { return loadedList(_agentsWatch).value_or(QList<Agent>()); }
QList<Project> ConfigurationExportSheet::projects() const {
    return loadedList(_projectsWatch).value_or(QList<Project>());
}

void ConfigurationExportSheet::setStep(ExportStep step) {
    _state.step = step;
    render();
}

void ConfigurationExportSheet::render() {
    const QList<Agent> agentList = agents();
    const QList<Project> projectList = projects();
    if (_state.step == ExportStep::select) {
        // A list still loading or failed is passed as none, not as an empty list.
        _state.preselect(loadedList(_agentsWatch), loadedList(_projectsWatch));
    }
    // _shownStep starts empty, so the first render always counts as a step change.
    const bool stepChanged = _shownStep != _state.step;
    _shownStep = _state.step;
    if (_state.step == ExportStep::select) {
        replaceTransferStepView(this, _stepView, nullptr);
        _selectPage->show();
        renderSelect(agentList, projectList);
        // The sheet heights are set only when the step has just been entered, not on each list
        // update.
        if (stepChanged) {
            if (OverlayEntry *entry = OverlayEntry::of(this)) {
                entry->setSheetHeights(0.75, 0.4, 0.95);
            }
        }
        return;
    }
    // Progress and result views are built once per step; renders from the list watches leave them
    // in place.
    if (!stepChanged) {
        return;
    }
    _selectPage->hide();
    // The retry callback holds a guarded pointer, so a click after the sheet is destroyed does
    // nothing.
    QPointer<ConfigurationExportSheet> self(this);
    QWidget *next = nullptr;
    switch (_state.step) {
    case ExportStep::exporting:
        next = new TransferProgressView(l10n().configExporting(transferServerName(_state.server)));
        break;
    case ExportStep::done:
        next = new TransferResultView(true, l10n().configExported(_state.selectedCount(), transferServerName(_state.server)),
                                      nullptr);
        break;
    case ExportStep::error:
    default:
        // Any step other than select, exporting or done falls to the error view; with no stored
        // text it shows the generic export failure.
        next = new TransferResultView(false, _state.error.value_or(l10n().transferExportFailed()), [self] {
            if (self) {
                self->_state.retry();
                self->render();
            }
        });
        break;
    }
    replaceTransferStepView(this, _stepView, next);
}

void ConfigurationExportSheet::renderSelect(const QList<Agent> &agentList, const QList<Project> &projectList) {
    // Rows are rebuilt only when a list differs from the one last shown, so a render caused by a
    // check change keeps the existing rows.
    if (agentList != _shownAgents) {
        _shownAgents = agentList;
        _agents->setRows(byId(agentList));
    }
    if (projectList != _shownProjects) {
        _shownProjects = projectList;
        _projects->setRows(byId(projectList));
    }
    _agents->show(static_cast<int>(agentList.size()));
    _projects->show(static_cast<int>(projectList.size()));
    _servers->setAgents(agentList, _state.server ? _state.server->id : std::nullopt);
    _button->setText(_state.buttonLabel());
    _button->setEnabled(_state.canExport() && !_running);
    // Rows made as the lists load join the Tab order where they show; while
    // nothing in the sheet holds the focus yet, its first control takes it.
    // The lists load in either order: while the focus is still on the first
    // control, rows that come above it (the agents after the projects) take
    // it over.
    const QList<QWidget *> stops = followLayoutInTabChain(_selectPage);
    QWidget *first = nullptr;
    for (QWidget *stop : stops) {
        if (stop->isVisibleTo(this) && stop->isEnabled()) {
            first = stop;
            break;
        }
    }
    OverlayEntry *entry = OverlayEntry::of(this);
    QWidget *focus = QApplication::focusWidget();
    // The focus moves only while it sits on the overlay entry itself or on the previous first
    // control. If projects load first, a project row takes the focus; when agents load later, an
    // agent row becomes first and takes it over. Focus placed anywhere else stays put.
    if (entry && first && first != focus && (focus == entry || (focus && focus == _firstFocus))) {
        first->setFocus(Qt::OtherFocusReason);
    }
    _firstFocus = first;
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
        // Empty groups are skipped; agents are written before projects, so a failure while writing
        // agents leaves every project unwritten.
        if (!chosenAgents.isEmpty()) {
            QCoro::Task<void> writing = service.exportAgents(server, chosenAgents);
            co_await std::move(writing);
        }
        if (!chosenProjects.isEmpty()) {
            QCoro::Task<void> writing = service.exportProjects(server, chosenProjects);
            co_await std::move(writing);
        }
    } catch (...) {
        // Any exception ends up as failure text.
        failure = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Configuration export failed: ") + *failure;
    }
    // If the sheet was destroyed while awaiting, no member may be touched.
    if (!self) {
        co_return;
    }
    _running = false;
    if (failure) {
        // Empty failure text is stored as none, so the error view falls back to the generic
        // message.
        _state.error = failure->isEmpty() ? std::nullopt : failure;
        setStep(ExportStep::error);
    } else {
        setStep(ExportStep::done);
    }
}

void showConfigurationExportSheet(QWidget *context, AppContext &app) {
    // Opens at the same heights render() sets for the select step.
    openTransferSheet(context, [&app] { return new ConfigurationExportSheet(app); }, 0.75, 0.4, 0.95);
}
