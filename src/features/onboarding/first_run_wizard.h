#pragma once

#include "core/models/project.h"
#include "features/onboarding/first_run_wizard_model.h"
#include "lib/state/query.h"

#include <QList>
#include <QPointer>
#include <QSizePolicy>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class AppContext;
class Router;
class SshConnection;
class Button;
class CheckRow;
class ProgressRing;
class SegmentedButton;
class TextField;
class TextLabel;
class IconButton;
class IconView;
class QStackedWidget;
class QVBoxLayout;

// How long the wizard waits for each of its steps on the host; tests shorten
// them.
struct WizardLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds authenticate{std::chrono::seconds(15)};
    std::chrono::milliseconds command{std::chrono::seconds(20)};
    std::chrono::milliseconds projectsRead{std::chrono::seconds(20)};
    // The most a command's output or the projects file may hold.
    qint64 maxOutput = 16 * 1024 * 1024;
};

// Gets a new installation going: add an agent by hand, or connect to a host
// that holds exported configuration, pick agents and projects from it and
// import them. It keeps its own connection from a successful connect until
// the projects are imported or skipped, and closes it on every way out. It
// closes only through its own buttons.
class FirstRunWizard : public QWidget {
    Q_OBJECT
public:
    FirstRunWizard(AppContext &context, Router *router, WizardLimits limits = {}, QWidget *parent = nullptr);
    ~FirstRunWizard() override;

    wizard_model::Step step() const { return _step; }
    bool hasConnection() const { return _client != nullptr; }

    // The controls, for tests.
    TextField *hostField() const { return _host; }
    TextField *portField() const { return _port; }
    TextField *usernameField() const { return _username; }
    TextField *keyField() const { return _key; }
    TextField *passwordField() const { return _password; }
    SegmentedButton *authChoice() const { return _auth; }
    Button *connectButton() const { return _connect; }
    TextLabel *connectError() const { return _connectErrorLabel; }
    QList<CheckRow *> agentRows() const { return _agentRows; }
    CheckRow *copyCredentialsRow() const { return _copyRow; }
    Button *importAgentsButton() const { return _importAgents; }
    TextLabel *pickError() const { return _pickErrorLabel; }
    QList<CheckRow *> projectRows() const { return _projectRows; }
    Button *importProjectsButton() const { return _importProjects; }
    Button *skipButton() const { return _skip; }
    TextLabel *projectsError() const { return _projectsErrorLabel; }
    Button *doneButton() const { return _done; }

private:
    QWidget *buildChoice();
    QWidget *buildConnect();
    QWidget *buildPick();
    QWidget *buildPickProjects();
    QWidget *buildDone();
    void show(wizard_model::Step step);
    // Puts the keys on the step's first control (see show()).
    void focusFirstControl(wizard_model::Step step);
    void render();
    // Only the shown step counts for the card's size.
    void fitToCurrentPage();
    void renderPick();
    void renderProjects();
    void renderDone();
    void closeClient();
    void closeWizard();

    QCoro::Task<void> connectToHost();
    QCoro::Task<void> importAgents();
    QCoro::Task<void> importProjects();
    QCoro::Task<QList<Project>> fetchRemoteProjects(SshConnection *client);

    AppContext &_context;
    QPointer<Router> _router;
    WizardLimits _limits;

    wizard_model::Step _step = wizard_model::Step::choice;
    bool _useKey = false;
    bool _connecting = false;
    std::optional<QString> _connectError;
    std::unique_ptr<SshConnection> _client;
    wizard_model::ConnectForm _form;
    QStringList _agentNames;
    QStringList _selectedNames;
    bool _copyCredentials = false;
    bool _importingAgents = false;
    std::optional<QString> _pickError;
    QList<Project> _remoteProjects;
    QList<int> _selectedProjects;
    bool _importingProjects = false;
    std::optional<QString> _projectsError;

    QStackedWidget *_stack = nullptr;
    QList<QSizePolicy> _pagePolicies;
    TextField *_host = nullptr;
    TextField *_port = nullptr;
    TextField *_username = nullptr;
    TextField *_key = nullptr;
    TextField *_password = nullptr;
    SegmentedButton *_auth = nullptr;
    IconButton *_connectBack = nullptr;
    Button *_connect = nullptr;
    ProgressRing *_connectRing = nullptr;
    TextLabel *_connectErrorLabel = nullptr;

    IconButton *_pickBack = nullptr;
    QWidget *_agentList = nullptr;
    QVBoxLayout *_agentColumn = nullptr;
    TextLabel *_noAgents = nullptr;
    QList<CheckRow *> _agentRows;
    CheckRow *_copyRow = nullptr;
    TextLabel *_pickErrorLabel = nullptr;
    Button *_importAgents = nullptr;
    ProgressRing *_importAgentsRing = nullptr;

    TextLabel *_foundProjects = nullptr;
    QVBoxLayout *_projectColumn = nullptr;
    TextLabel *_noProjects = nullptr;
    QList<CheckRow *> _projectRows;
    TextLabel *_projectsErrorLabel = nullptr;
    Button *_importProjects = nullptr;
    ProgressRing *_importProjectsRing = nullptr;
    Button *_skip = nullptr;

    QWidget *_doneLoading = nullptr;
    QWidget *_doneContent = nullptr;
    IconView *_doneIcon = nullptr;
    TextLabel *_doneTitle = nullptr;
    TextLabel *_doneSummary = nullptr;
    Button *_done = nullptr;
    Watch<QList<class Agent>> _agentsWatch;
    Watch<QList<Project>> _projectsWatch;
};

// Shows the wizard over the overlay host nearest to `context` as a dialog
// that neither a click beside it nor Escape closes (but the going of
// `owner`, the page it was opened from, does), and resumes once it has
// closed (at once when there is no host).
QCoro::Task<void> showFirstRunWizard(QWidget *context, QWidget *owner, AppContext &app, Router *router,
                                     WizardLimits limits = {});
