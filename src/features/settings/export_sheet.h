#pragma once

#include "features/settings/transfer_model.h"
#include "features/settings/transfer_views.h"
#include "lib/state/query.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class AppContext;
class Button;

// The export sheet: local agents and projects to pick, a server to write them
// to, then progress and the outcome. Closing it at any step drops its state;
// an export that runs goes on with its own copies and its outcome is dropped.
class ConfigurationExportSheet : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurationExportSheet(AppContext &context, QWidget *parent = nullptr);
    ~ConfigurationExportSheet() override;

    const ExportSheetState &state() const { return _state; }
    Button *exportButton() const { return _button; }
    QList<CheckRow *> agentRows() const { return _agents->rows(); }
    CheckRow *agentRow(qint64 id) const { return _agents->row(id); }
    CheckRow *projectRow(qint64 id) const { return _projects->row(id); }
    TransferSelectAllTile *agentsSelectAll() const { return _agents->selectAll(); }
    TransferSelectAllTile *projectsSelectAll() const { return _projects->selectAll(); }
    TransferAgentSection *serverSection() const { return _servers; }
    // The progress or result view while one shows.
    QWidget *stepView() const { return _stepView; }

private:
    void render();
    void renderSelect(const QList<Agent> &agents, const QList<Project> &projects);
    void setStep(ExportStep step);
    QList<Agent> agents() const;
    QList<Project> projects() const;
    QCoro::Task<void> _doExport(QList<Agent> agents, QList<Project> projects);

    AppContext &_context;
    ExportSheetState _state;
    Watch<QList<Agent>> _agentsWatch;
    Watch<QList<Project>> _projectsWatch;

    QWidget *_selectPage;
    std::unique_ptr<TransferChecklist<qint64>> _agents;
    std::unique_ptr<TransferChecklist<qint64>> _projects;
    TransferAgentSection *_servers;
    Button *_button;
    QList<Agent> _shownAgents;
    QList<Project> _shownProjects;
    // The sheet's first control as last shown: while the focus is there,
    // rows that come above it take it over.
    QPointer<QWidget> _firstFocus;
    QWidget *_stepView = nullptr;
    std::optional<ExportStep> _shownStep;
    bool _running = false;
};

// Opens the export sheet over the overlay host nearest to `context`.
void showConfigurationExportSheet(QWidget *context, AppContext &app);
