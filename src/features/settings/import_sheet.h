#pragma once

#include "features/settings/transfer_model.h"
#include "features/settings/transfer_views.h"
#include "lib/state/query.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class AppContext;
class Button;

// The import sheet: a server to read from, the agents and projects found
// there to pick, then progress and the outcome. Picked records are merged
// into the local ones by name. Closing it at any step drops its state; an
// operation that runs goes on and its outcome is dropped.
class ConfigurationImportSheet : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurationImportSheet(AppContext &context, QWidget *parent = nullptr);
    ~ConfigurationImportSheet() override;

    const ImportSheetState &state() const { return _state; }
    TransferAgentSection *serverSection() const { return _servers; }
    Button *fetchButton() const { return _fetchButton; }
    Button *importButton() const { return _importButton; }
    QList<CheckRow *> agentRows() const { return _agents->rows(); }
    QList<CheckRow *> projectRows() const { return _projects->rows(); }
    TransferSelectAllTile *agentsSelectAll() const { return _agents->selectAll(); }
    TransferSelectAllTile *projectsSelectAll() const { return _projects->selectAll(); }
    TextLabel *noneOnServer() const { return _noneOnServer; }
    QWidget *stepView() const { return _stepView; }

private:
    void render();
    void renderServer();
    void renderItems();
    void rebuildItems();
    QList<Agent> agents() const;
    QCoro::Task<void> _fetch();
    QCoro::Task<void> _doImport();

    AppContext &_context;
    ImportSheetState _state;
    Watch<QList<Agent>> _agentsWatch;

    QWidget *_serverPage;
    TransferAgentSection *_servers;
    Button *_fetchButton;

    QWidget *_itemsPage;
    TextLabel *_fromServer;
    TextLabel *_noneOnServer;
    QWidget *_itemsList;
    std::unique_ptr<TransferChecklist<int>> _agents;
    std::unique_ptr<TransferChecklist<int>> _projects;
    Button *_importButton;

    QWidget *_stepView = nullptr;
    std::optional<ImportStep> _shownStep;
    bool _running = false;
};

// Opens the import sheet over the overlay host nearest to `context`.
void showConfigurationImportSheet(QWidget *context, AppContext &app);
