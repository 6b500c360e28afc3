#pragma once

#include "features/settings/transfer_model.h"
#include "lib/state/query.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AppContext;
class Button;
class CheckRow;
class OverlayEntry;
class QScrollArea;
class QVBoxLayout;
class TextLabel;
class TransferAgentSection;
class TransferSelectAllTile;

// The export sheet: local agents and projects to pick, a server to write them
// to, then progress and the outcome. Closing it at any step drops its state;
// an export that runs goes on with its own copies and its outcome is dropped.
class ConfigurationExportSheet : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurationExportSheet(AppContext &context, QWidget *parent = nullptr);

    const ExportSheetState &state() const { return _state; }
    Button *exportButton() const { return _button; }
    QList<CheckRow *> agentRows() const { return _agentRows.values(); }
    CheckRow *agentRow(qint64 id) const { return _agentRows.value(id); }
    CheckRow *projectRow(qint64 id) const { return _projectRows.value(id); }
    TransferSelectAllTile *agentsSelectAll() const { return _agentsAll; }
    TransferSelectAllTile *projectsSelectAll() const { return _projectsAll; }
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
    QVBoxLayout *_agentColumn;
    QVBoxLayout *_projectColumn;
    TextLabel *_noAgents;
    TextLabel *_noProjects;
    TransferSelectAllTile *_agentsAll;
    TransferSelectAllTile *_projectsAll;
    TransferAgentSection *_servers;
    Button *_button;
    QHash<qint64, CheckRow *> _agentRows;
    QHash<qint64, CheckRow *> _projectRows;
    QList<Agent> _shownAgents;
    QList<Project> _shownProjects;
    QWidget *_stepView = nullptr;
    std::optional<ExportStep> _shownStep;
    bool _running = false;
};

// Opens the export sheet over the overlay host nearest to `context`.
void showConfigurationExportSheet(QWidget *context, AppContext &app);
