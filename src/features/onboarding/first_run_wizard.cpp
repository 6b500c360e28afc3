/*
 * A first-run wizard of five steps, kept as pages of a stacked widget: choice, connect, pick
 * agents, pick projects and done. connectToHost() opens an SSH connection, lists the agent names
 * and keeps the connection in _client. importAgents() reads each chosen agent file over that
 * connection, stores the agents and then reads projects.json over SFTP. importProjects() stores
 * the chosen projects and closes the connection, and the done step watches both lists to sum up
 * the result. The render functions redraw everything from the state fields, and each awaiting
 * coroutine checks a QPointer before touching the wizard again.
 */
#include "features/onboarding/first_run_wizard.h"

#include "core/providers/app_context.h"
#include "core/services/project_transfer_service.h"
#include "core/services/secure_storage_service.h"
#include "core/services/ssh_service.h"
#include "features/onboarding/cross_fade.h"
#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/router/router.h"
#include "lib/ssh/ssh_connection.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/fitting_scroll_area.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_sidebar_layout.h"
#include "shared/widgets/text_field.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <qcoro/qcorofuture.h>

using namespace wizard_model;

namespace {

// The message that withTimeout() uses when a remote command or the projects read takes too long.
const QString kCommandTimedOut = QStringLiteral("Remote command timed out");

// A filled button that shows a small progress ring in place of its text
// while its work runs.
Button *busyButton(ProgressRing **ring, const char *name) {
    auto *button = new Button(QString(), ButtonVariant::filled);
    button->setObjectName(QString::fromLatin1(name));
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    *ring = new ProgressRing(20, 2);
    (*ring)->setColor(ColorRole::onSurfaceVariant);
    (*ring)->hide();
    layout->addWidget(*ring, 0, Qt::AlignCenter);
    return button;
}

// The text is cleared while busy, so the ring sits alone in the button.
void setBusy(Button *button, ProgressRing *ring, bool busy, const QString &text) {
    button->setText(busy ? QString() : text);
    ring->setVisible(busy);
}

TextLabel *errorLabel(const char *name) {
    auto *label = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::error);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// No error hides the label and empties it; an error shows its text.
void showError(TextLabel *label, const std::optional<QString> &error) {
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

// The step's title row: an optional back arrow and the title.
QHBoxLayout *titleRow(IconButton **back, TextLabel *title) {
    // With a null back pointer the row holds only the title.
    auto *row = new QHBoxLayout();
    row->setSpacing(4);
    if (back) {
        *back = new IconButton(MaterialIcon::arrow_back);
        (*back)->setObjectName(QStringLiteral("wizardBack"));
        row->addWidget(*back);
    }
    row->addWidget(title, 1);
    return row;
}

// A scrolling page part that asks for its content's whole height, so the
// card grows with it (an error line, more rows) up to the card's maximum.
QScrollArea *scrolling(QWidget *content) {
    // Horizontal scrolling is off, so the content is laid out to the card's width and only scrolls
    // vertically.
    auto *scroll = new FittingScrollArea(content);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

// The application's icon, 64 × 64 with rounded corners.
class AppIcon : public QWidget {
public:
    AppIcon() { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent *) override {
        // Loaded once on the first paint and shared by every icon after that.
        static const QPixmap icon(QStringLiteral(":/assets/icons/icon.png"));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // The clip rounds the corners with a radius of 14.
        clip.addRoundedRect(QRectF(rect()), 14, 14);
        p.setClipPath(clip);
        p.drawPixmap(rect(), icon);
    }
};

// The projects file read over its own SFTP channel. The state outlives a
// caller that stopped waiting; the file and the channel are closed whatever
// happens.
struct ProjectsRead {
    std::unique_ptr<SftpClient> sftp;
    std::shared_ptr<SftpFile> file;
};

// Opens an SFTP channel, resolves "." to the login directory, appends the projects file's path
// there and reads the whole file up to `limit`. Any failure is held until the file and the channel
// are closed, then thrown again. The state lives in a shared_ptr, so the handles stay owned here
// after a timeout stops the caller from waiting.
QCoro::Task<QByteArray> readProjectsFile(std::shared_ptr<ProjectsRead> state, SshConnection *client, qint64 limit) {
    QByteArray data;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::unique_ptr<SftpClient>> opening = client->openSftp();
        state->sftp = co_await std::move(opening);
        QCoro::Task<QString> home = state->sftp->realPath(QStringLiteral("."));
        const QString path = co_await std::move(home) + QStringLiteral("/.quorvane/projects.json");
        QCoro::Task<std::shared_ptr<SftpFile>> opened = state->sftp->open(path, SftpOpenMode::Read);
        state->file = co_await std::move(opened);
        QCoro::Task<QByteArray> all = state->sftp->readAll(state->file, limit);
        data = co_await std::move(all);
    } catch (...) {
        failure = std::current_exception();
    }
    // A file is closed only when both the channel and the file were opened. A close error is
    // ignored, so it never hides the read's own failure.
    if (state->sftp && state->file) {
        try {
            QCoro::Task<void> closing = state->sftp->close(state->file);
            co_await std::move(closing);
        } catch (...) {
        }
    }
    // The channel is released on every path before the result or the failure goes to the caller.
    state->sftp.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return data;
}

// The projects of the projects file, read as the transfer reads them.
QList<Project> projectsFromFile(const QByteArray &data) {
    // Throws unless the JSON is an object holding a "projects" array and every element is an
    // object. All projects are built with the same `now`.
    const nlohmann::ordered_json value = ProjectTransferService::parseRemoteJson(data, QStringLiteral("projects.json"));
    if (!value.is_object() || !value.contains("projects") || !value["projects"].is_array()) {
        throw AppError(QStringLiteral("projects.json does not hold a list of projects"));
    }
    const Timestamp now = Timestamp::now();
    QList<Project> projects;
    for (const nlohmann::ordered_json &element : value["projects"]) {
        if (!element.is_object()) {
            throw AppError(QStringLiteral("projects.json holds an entry that is not a project"));
        }
        projects.append(ProjectTransferService::projectFromExportJson(element, now));
    }
    return projects;
}

} // namespace

// show() uses int(step) as the page index, so pages must be added in the order of the Step values.
FirstRunWizard::FirstRunWizard(AppContext &context, Router *router, WizardLimits limits, QWidget *parent)
    : QWidget(parent), _context(context), _router(router), _limits(limits) {
    setObjectName(QStringLiteral("firstRunWizard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget();
    _stack->addWidget(buildChoice());
    _stack->addWidget(buildConnect());
    _stack->addWidget(buildPick());
    _stack->addWidget(buildPickProjects());
    _stack->addWidget(buildDone());
    outer->addWidget(_stack);
    // The card fits the step it shows, not the tallest of them.
    for (int i = 0; i < _stack->count(); ++i) {
        _pagePolicies.append(_stack->widget(i)->sizePolicy());
    }
    connect(_stack, &QStackedWidget::currentChanged, this, [this] { fitToCurrentPage(); });
    fitToCurrentPage();
    render();
}

// Hidden pages get Ignored policies so their size hints do not count; the stack then asks only for
// the current page's size, and the card fits that step.
void FirstRunWizard::fitToCurrentPage() {
    for (int i = 0; i < _stack->count(); ++i) {
        QWidget *page = _stack->widget(i);
        page->setSizePolicy(i == _stack->currentIndex() ? _pagePolicies.value(i)
                                                        : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    }
    _stack->updateGeometry();
}

// An open SSH connection is closed when the wizard goes away.
FirstRunWizard::~FirstRunWizard() { closeClient(); }

QWidget *FirstRunWizard::buildChoice() {
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("wizardChoice"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(new AppIcon(), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *welcome = new TextLabel(l10n().wizardWelcome(), TextRole::titleLarge);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setWordWrap(true);
    column->addWidget(welcome);
    column->addSpacing(8);
    auto *how = new TextLabel(l10n().wizardHowToStart(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    how->setAlignment(Qt::AlignCenter);
    how->setWordWrap(true);
    column->addWidget(how);
    column->addSpacing(32);
    auto *retrieve = new Button(l10n().wizardRetrieveConfigs(), ButtonVariant::filled, MaterialIcon::download);
    retrieve->setObjectName(QStringLiteral("wizardRetrieveConfigs"));
    column->addWidget(retrieve);
    column->addSpacing(12);
    auto *manual = new Button(l10n().wizardAddManually(), ButtonVariant::outlined, MaterialIcon::add);
    manual->setObjectName(QStringLiteral("wizardAddManually"));
    column->addWidget(manual);
    column->addStretch(1);
    connect(retrieve, &QPushButton::clicked, this, [this] { show(Step::connect); });
    connect(manual, &QPushButton::clicked, this, [this] {
        // The router is held in a local guard before closeWizard(), so the push uses neither the
        // wizard nor its members afterwards.
        QPointer<Router> router = _router;
        closeWizard();
        if (router) {
            router->push(QStringLiteral("/agents/new"));
        }
    });
    return page;
}

QWidget *FirstRunWizard::buildConnect() {
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("wizardConnect"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(titleRow(&_connectBack, new TextLabel(l10n().wizardConnectToHost(), TextRole::titleMedium)));
    // Going back to the choice step drops the connect error, so the form opens clean the next
    // time.
    connect(_connectBack, &QToolButton::clicked, this, [this] {
        _connectError.reset();
        show(Step::choice);
    });

    auto *hostRow = new QHBoxLayout();
    hostRow->setSpacing(8);
    _host = new TextField(l10n().wizardFieldHost());
    _host->setObjectName(QStringLiteral("wizardFieldHost"));
    _port = new TextField(l10n().agentFieldPort());
    _port->setObjectName(QStringLiteral("agentFieldPort"));
    // Port 22 is filled in as the default.
    _port->setText(QStringLiteral("22"));
    _port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    hostRow->addWidget(_host, 3);
    hostRow->addWidget(_port, 1);
    column->addLayout(hostRow);
    _username = new TextField(l10n().agentFieldUsername());
    _username->setObjectName(QStringLiteral("agentFieldUsername"));
    column->addWidget(_username);
    for (TextField *field : {_host, _username}) {
        field->lineEdit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    }

    // Index 0 is password and index 1 is key. The choice only sets _useKey; render() shows the
    // matching field.
    _auth = new SegmentedButton({{l10n().sshAuthPassword(), MaterialIcon::password}, {l10n().sshAuthKey(), MaterialIcon::key}});
    _auth->setObjectName(QStringLiteral("wizardAuth"));
    connect(_auth, &SegmentedButton::selected, this, [this](int index) {
        _useKey = index == 1;
        render();
    });
    column->addWidget(_auth);
    _key = new TextField(l10n().wizardFieldPrivateKey());
    _key->setObjectName(QStringLiteral("wizardFieldPrivateKey"));
    _key->setMultiline(5, 5);
    _key->setMonospace(true);
    column->addWidget(_key);
    _password = new TextField(l10n().sshAuthPassword());
    _password->setObjectName(QStringLiteral("wizardFieldPassword"));
    _password->setPassword(true, false);
    column->addWidget(_password);
    _connectErrorLabel = errorLabel("wizardConnectError");
    column->addWidget(_connectErrorLabel);
    _connect = busyButton(&_connectRing, "terminalConnect");
    column->addWidget(_connect);
    column->addStretch(1);
    connect(_connect, &QPushButton::clicked, this, [this] { connectToHost(); });
    // Enter in the host, port, username or password field connects, unless a connection attempt is
    // already running. The multi-line key field is not in this list.
    for (TextField *field : {_host, _port, _username, _password}) {
        connect(field, &TextField::submitted, this, [this] {
            if (!_connecting) {
                connectToHost();
            }
        });
    }
    return scrolling(content);
}

QWidget *FirstRunWizard::buildPick() {
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("wizardPick"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(titleRow(&_pickBack, new TextLabel(l10n().wizardSelectAgentsTitle(), TextRole::titleMedium)));
    // Going back drops the open connection; the next connect builds a new one and lists the agents
    // again.
    connect(_pickBack, &QToolButton::clicked, this, [this] {
        closeClient();
        _pickError.reset();
        show(Step::connect);
    });
    _agentList = new QWidget();
    _agentColumn = new QVBoxLayout(_agentList);
    _agentColumn->setContentsMargins(0, 0, 0, 0);
    _agentColumn->setSpacing(0);
    _noAgents = new TextLabel(l10n().wizardNoAgentsOnHost(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noAgents->setObjectName(QStringLiteral("wizardNoAgentsOnHost"));
    _noAgents->setAlignment(Qt::AlignCenter);
    _noAgents->setWordWrap(true);
    // The stretch stays last: agent rows are inserted at count() - 1, just above it.
    _agentColumn->addWidget(_noAgents);
    _agentColumn->addStretch(1);
    column->addWidget(scrolling(_agentList), 1);
    _copyRow = new CheckRow(l10n().wizardSaveCredentials());
    _copyRow->setObjectName(QStringLiteral("wizardSaveCredentials"));
    _copyRow->setContentPadding(0);
    // The option is a sentence: one too long for the card goes on over a
    // second line rather than ending in an ellipsis.
    TextLabel *copyTitle = _copyRow->titleLabel();
    copyTitle->setElided(false);
    copyTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    copyTitle->setWordWrap(true);
    copyTitle->setText(l10n().wizardSaveCredentials());
    connect(_copyRow, &CheckRow::toggled, this, [this](bool on) { _copyCredentials = on; });
    column->addWidget(_copyRow);
    _pickErrorLabel = errorLabel("wizardPickError");
    column->addWidget(_pickErrorLabel);
    _importAgents = busyButton(&_importAgentsRing, "wizardImportAgents");
    connect(_importAgents, &QPushButton::clicked, this, [this] { importAgents(); });
    column->addWidget(_importAgents);
    return page;
}

QWidget *FirstRunWizard::buildPickProjects() {
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("wizardPickProjects"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new TextLabel(l10n().wizardImportProjectsTitle(), TextRole::titleMedium));
    _foundProjects = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    column->addWidget(_foundProjects);
    column->addSpacing(4);
    auto *list = new QWidget();
    _projectColumn = new QVBoxLayout(list);
    _projectColumn->setContentsMargins(0, 0, 0, 0);
    _projectColumn->setSpacing(0);
    _noProjects = new TextLabel(l10n().wizardNoProjectsOnHost(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noProjects->setObjectName(QStringLiteral("wizardNoProjectsOnHost"));
    _noProjects->setAlignment(Qt::AlignCenter);
    _noProjects->setWordWrap(true);
    _projectColumn->addWidget(_noProjects);
    _projectColumn->addStretch(1);
    column->addWidget(scrolling(list), 1);
    _projectsErrorLabel = errorLabel("wizardProjectsError");
    column->addWidget(_projectsErrorLabel);
    column->addSpacing(4);
    _importProjects = busyButton(&_importProjectsRing, "wizardImportProjects");
    connect(_importProjects, &QPushButton::clicked, this, [this] { importProjects(); });
    column->addWidget(_importProjects);
    _skip = new Button(l10n().wizardSkip(), ButtonVariant::text);
    _skip->setObjectName(QStringLiteral("wizardSkip"));
    // Skipping the projects ends the remote work, so the connection is closed before the done step
    // shows.
    connect(_skip, &QPushButton::clicked, this, [this] {
        closeClient();
        show(Step::done);
    });
    column->addWidget(_skip);
    return page;
}

QWidget *FirstRunWizard::buildDone() {
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("wizardDone"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    _doneLoading = new QWidget();
    auto *loading = new QVBoxLayout(_doneLoading);
    loading->setContentsMargins(0, 40, 0, 40);
    loading->addWidget(new ProgressRing(), 0, Qt::AlignCenter);
    column->addWidget(_doneLoading);
    _doneContent = new QWidget();
    auto *content = new QVBoxLayout(_doneContent);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    _doneIcon = new IconView(MaterialIcon::check_circle, 56, ColorRole::primary);
    content->addWidget(_doneIcon, 0, Qt::AlignHCenter);
    content->addSpacing(16);
    _doneTitle = new TextLabel(QString(), TextRole::titleLarge);
    _doneTitle->setAlignment(Qt::AlignCenter);
    _doneTitle->setWordWrap(true);
    content->addWidget(_doneTitle);
    content->addSpacing(8);
    _doneSummary = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _doneSummary->setAlignment(Qt::AlignCenter);
    _doneSummary->setWordWrap(true);
    content->addWidget(_doneSummary);
    content->addSpacing(32);
    _done = new Button(QString(), ButtonVariant::filled);
    _done->setObjectName(QStringLiteral("wizardDoneButton"));
    content->addWidget(_done);
    column->addWidget(_doneContent);
    column->addStretch(1);
    // The target is read from a property that renderDone() sets, so the click goes where the
    // button's text says.
    connect(_done, &QPushButton::clicked, this, [this] {
        const bool toProjects = _done->property("goesToProjects").toBool();
        QPointer<Router> router = _router;
        closeWizard();
        if (toProjects && router) {
            router->go(QStringLiteral("/projects"));
        }
    });
    return page;
}

// On the first arrival at the done step, watches on both lists start; each later change redraws
// the summary. A repeated show() of the current step renders again but neither fades nor moves the
// focus.
void FirstRunWizard::show(Step step) {
    const Step before = _step;
    _step = step;
    if (step == Step::done && !_agentsWatch.isActive()) {
        _agentsWatch = _context.agentListProvider().watch([this] { renderDone(); });
        _projectsWatch = _context.projectListProvider().watch([this] { renderDone(); });
    }
    render();
    if (before != step) {
        crossFadeTo(_stack, int(step));
        focusFirstControl(step);
    }
}

// The connect step puts the focus in the host field. Other steps walk the page's controls in
// layout order and give the focus to the first one that is visible and enabled, skipping the pick
// step's back arrow.
void FirstRunWizard::focusFirstControl(Step step) {
    if (step == Step::connect) {
        // The form opens with the focus in its first field.
        _host->focusEditor();
        return;
    }
    // The rows of the lists are made when their step comes, after the rest
    // of the wizard: Tab reads them where they stand. The step then opens on
    // its first row (or its first button), past the back arrow, as the
    // connect step opens on its first field; the control that had the keys
    // belongs to the step that went.
    QWidget *page = _stack->widget(int(step));
    for (QWidget *stop : followLayoutInTabChain(page)) {
        if (stop != _pickBack && stop->isVisibleTo(page) && stop->isEnabled()) {
            stop->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// Redraws the connect step from the state fields and then every other step. While connecting, all
// of its controls are disabled.
void FirstRunWizard::render() {
    // Connect step.
    _auth->setSelectedIndex(_useKey ? 1 : 0);
    _key->setVisible(_useKey);
    _password->setVisible(!_useKey);
    for (QWidget *control : std::initializer_list<QWidget *>{_host, _port, _username, _key, _password, _auth}) {
        control->setEnabled(!_connecting);
    }
    _connectBack->setEnabled(!_connecting);
    _connect->setEnabled(!_connecting);
    setBusy(_connect, _connectRing, _connecting, l10n().terminalConnect());
    showError(_connectErrorLabel, _connectError);
    renderPick();
    renderProjects();
    renderDone();
}

// Each row's check mark follows _selectedNames, matched by the row's full title text, so a redraw
// keeps the choices the user made.
void FirstRunWizard::renderPick() {
    _pickBack->setEnabled(!_importingAgents);
    _noAgents->setVisible(_agentNames.isEmpty());
    for (CheckRow *row : _agentRows) {
        row->setChecked(_selectedNames.contains(row->titleLabel()->fullText()));
        row->setEnabled(!_importingAgents);
    }
    _copyRow->setChecked(_copyCredentials);
    _copyRow->setEnabled(!_importingAgents);
    showError(_pickErrorLabel, _pickError);
    _importAgents->setEnabled(!_importingAgents && !_agentNames.isEmpty());
    // The button's label counts the selected agents; the button is disabled during an import or
    // when the host listed no agents.
    setBusy(_importAgents, _importAgentsRing, _importingAgents, l10n().wizardImportAgents(_selectedNames.size()));
}

// _selectedProjects holds indices into _remoteProjects, which are also the row indices, so row i
// is checked when i is selected.
void FirstRunWizard::renderProjects() {
    _foundProjects->setText(l10n().wizardFoundProjects(_remoteProjects.size()));
    _noProjects->setVisible(_remoteProjects.isEmpty());
    for (int i = 0; i < _projectRows.size(); ++i) {
        _projectRows[i]->setChecked(_selectedProjects.contains(i));
        _projectRows[i]->setEnabled(!_importingProjects);
    }
    showError(_projectsErrorLabel, _projectsError);
    _importProjects->setEnabled(!_importingProjects && !_remoteProjects.isEmpty());
    setBusy(_importProjects, _importProjectsRing, _importingProjects,
            l10n().wizardImportProjects(_selectedProjects.size()));
    _skip->setEnabled(!_importingProjects);
}

// Runs only on the done step. A list still loading counts as unknown, and doneView() then shows
// the loading ring. A failed or missing list counts as 0.
void FirstRunWizard::renderDone() {
    if (_step != Step::done) {
        return;
    }
    const auto count = [](const auto &state) -> std::optional<int> {
        if (state.isLoading()) {
            return std::nullopt;
        }
        return state.hasValue() && !state.hasError() ? int(state.value().size()) : 0;
    };
    const DoneView view = doneView(count(_agentsWatch.state()), count(_projectsWatch.state()),
                                   ProjectSidebarLayout::shouldShow(this));
    _doneLoading->setVisible(view.action == DoneAction::loading);
    _doneContent->setVisible(view.action != DoneAction::loading);
    if (view.action == DoneAction::loading) {
        return;
    }
    _doneIcon->setIcon(view.ready ? MaterialIcon::check_circle : MaterialIcon::info);
    _doneIcon->setColor(view.ready ? ColorRole::primary : ColorRole::secondary);
    _doneTitle->setText(view.ready ? l10n().wizardAllSet() : l10n().wizardAlmostThere());
    _doneSummary->setText(view.ready ? l10n().wizardReadySummary(_agentsWatch.state().value().size(),
                                                                 _projectsWatch.state().value().size())
                                     : l10n().wizardNeedOneEach());
    const bool toProjects = view.action == DoneAction::goToProjects;
    // The choice of target is stored on the button for its click handler.
    _done->setProperty("goesToProjects", toProjects);
    _done->setText(toProjects ? l10n().wizardGoToProjects() : l10n().actionDone());
}

// The connection is moved out of _client before close(), so _client is already null while the
// close runs.
void FirstRunWizard::closeClient() {
    if (_client) {
        std::unique_ptr<SshConnection> client = std::move(_client);
        client->close();
    }
}

void FirstRunWizard::closeWizard() {
    closeClient();
    closeOverlay(this);
}

// The form is checked before any network work; an invalid form only shows its error. The new
// connection stays local until the listing succeeds, so a failed attempt leaves the earlier
// _client untouched and is closed.
QCoro::Task<void> FirstRunWizard::connectToHost() {
    if (_connecting) {
        co_return;
    }
    const ConnectForm form =
        readConnectForm(_host->text(), _port->text(), _username->text(), _key->text(), _password->text(), _useKey);
    if (auto error = connectFormError(form)) {
        _connectError = *error;
        render();
        co_return;
    }
    _connecting = true;
    _connectError.reset();
    render();
    QPointer<FirstRunWizard> self(this);
    const WizardLimits limits = _limits;
    auto client = std::make_unique<SshConnection>();
    QStringList names;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> tcp = client->connectTo(form.host, quint16(form.port), limits.connect);
        co_await std::move(tcp);
        SshCredentials credentials;
        if (form.useKey) {
            credentials.privateKey = form.key.toUtf8();
        } else {
            credentials.password = form.password;
        }
        QCoro::Task<void> login = client->authenticate(form.username, credentials, limits.authenticate);
        co_await std::move(login);
        const QString command = agentListingCommand();
        QCoro::Task<SshExecResult> listing =
            withTimeout(client->exec(command, limits.maxOutput), limits.command, kCommandTimedOut);
        const SshExecResult result = co_await std::move(listing);
        // Output cut at limits.maxOutput is refused as too large, rather than parsed in part.
        if (result.truncated) {
            throw AppError(SshService::fileTooLargeText(limits.maxOutput));
        }
        names = agentNamesFromListing(result.output);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the wizard was destroyed while waiting, the new connection is closed and nothing else is
    // done.
    if (!self) {
        client->close();
        co_return;
    }
    _connecting = false;
    if (failure) {
        client->close();
        _connectError = errorText(failure);
        render();
        co_return;
    }
    // Any earlier connection is closed before the new one takes its place.
    closeClient();
    _client = std::move(client);
    _form = form;
    _agentNames = names;
    // Every agent found starts selected, and the rows from any earlier connection are replaced.
    _selectedNames = names;
    qDeleteAll(_agentRows);
    _agentRows.clear();
    for (const QString &name : names) {
        auto *row = new CheckRow(name);
        row->setObjectName(QStringLiteral("wizardAgentRow"));
        connect(row, &CheckRow::toggled, this, [this, name](bool on) {
            if (on && !_selectedNames.contains(name)) {
                _selectedNames.append(name);
            } else if (!on) {
                _selectedNames.removeAll(name);
            }
            renderPick();
        });
        // Inserted before the closing stretch, so rows follow each other in listing order.
        _agentColumn->insertWidget(_agentColumn->count() - 1, row);
        _agentRows.append(row);
    }
    _pickError.reset();
    show(Step::pick);
}

QCoro::Task<void> FirstRunWizard::importAgents() {
    // Needs an open connection; a second click while importing does nothing.
    if (_importingAgents || !_client) {
        co_return;
    }
    if (_selectedNames.isEmpty()) {
        _pickError = l10n().wizardSelectAgent();
        renderPick();
        co_return;
    }
    _importingAgents = true;
    _pickError.reset();
    renderPick();
    QPointer<FirstRunWizard> self(this);
    // The values used after the awaits are copied into locals first, because the wizard can be
    // destroyed while one of them runs.
    AppContext &context = _context;
    SshConnection *client = _client.get();
    const WizardLimits limits = _limits;
    const ConnectForm form = _form;
    const QStringList names = _selectedNames;
    const bool copyCredentials = _copyCredentials;
    // Set once an agent is stored, so a later failure still refreshes the agent list with what got
    // in.
    bool stored = false;
    try {
        // Every chosen file is read and understood before anything is
        // stored, so a bad file leaves nothing half imported.
        QList<Agent> agents;
        for (const QString &name : names) {
            const QString command = agentFileCommand(name);
            QCoro::Task<SshExecResult> read =
                withTimeout(client->exec(command, limits.maxOutput), limits.command, kCommandTimedOut);
            const SshExecResult result = co_await std::move(read);
            if (!self) {
                co_return;
            }
            if (result.truncated) {
                throw AppError(SshService::fileTooLargeText(limits.maxOutput));
            }
            // A non-zero exit status runs a second command that tells a missing file from an
            // unreadable one; either way the import stops with that message.
            if (result.exitStatus && *result.exitStatus != 0) {
                // The read failed: say whether the file is gone or cannot be
                // read, rather than what its empty output does not parse as.
                QCoro::Task<SshExecResult> probe =
                    withTimeout(client->exec(agentFileExistsCommand(name), limits.maxOutput), limits.command,
                                kCommandTimedOut);
                const SshExecResult found = co_await std::move(probe);
                if (!self) {
                    co_return;
                }
                const QString file = ProjectTransferService::agentFileName(name);
                throw AppError(found.exitStatus == 0 ? l10n().wizardAgentFileUnreadable(file)
                                                     : l10n().wizardAgentFileNotFound(file));
            }
            const nlohmann::ordered_json value =
                ProjectTransferService::parseRemoteJson(result.output, ProjectTransferService::agentFileName(name));
            // A parsed file that is not a JSON object adds no agent and raises no error.
            if (value.is_object()) {
                agents.append(ProjectTransferService::agentFromExportJson(value, form.host, name, form.username));
            }
        }
        // The local agents are read once and passed to every upsert, which matches an agent by
        // name.
        QFuture<QList<Agent>> localFuture = context.agentRepoProvider().getAll();
        const QList<Agent> locals = co_await localFuture;
        ProjectTransferService transfer;
        SecureStorageService secrets;
        for (const Agent &agent : agents) {
            QCoro::Task<qint64> upsert = transfer.upsertAgentByName(context.agentRepoProvider(), agent, locals);
            const qint64 id = co_await std::move(upsert);
            stored = true;
            // Credentials are copied only when asked: the key when the form used one, otherwise
            // the password, and that only for agents that passwordFitsAgent() accepts.
            if (!copyCredentials) {
                continue;
            }
            if (!form.key.isEmpty()) {
                QCoro::Task<void> save = secrets.saveSshPrivateKey(id, form.key);
                co_await std::move(save);
            } else if (!form.password.isEmpty() && passwordFitsAgent(form, agent)) {
                QCoro::Task<void> save = secrets.saveSshPassword(id, form.password);
                co_await std::move(save);
            }
        }
        context.agentListProvider().invalidate();
        // Reset after the invalidation, so a failure in the projects read below does not
        // invalidate the list a second time.
        stored = false;
        if (!self) {
            co_return;
        }
        // A timeout here fails the import with an error; any other read or parse problem yields an
        // empty list.
        QCoro::Task<QList<Project>> fetch = fetchRemoteProjects(client);
        QList<Project> projects = co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        _remoteProjects = projects;
        _selectedProjects.clear();
        qDeleteAll(_projectRows);
        _projectRows.clear();
        // Every project starts selected. Each row holds its index, which is the same index into
        // _remoteProjects.
        for (int i = 0; i < projects.size(); ++i) {
            _selectedProjects.append(i);
            const QString description = projects[i].description.value_or(QString());
            auto *row = new CheckRow(projects[i].name, description);
            row->setObjectName(QStringLiteral("wizardProjectRow"));
            row->subtitleLabel()->setWordWrap(false);
            row->subtitleLabel()->setElided(true);
            connect(row, &CheckRow::toggled, this, [this, i](bool on) {
                if (on && !_selectedProjects.contains(i)) {
                    _selectedProjects.append(i);
                } else if (!on) {
                    _selectedProjects.removeAll(i);
                }
                renderProjects();
            });
            _projectColumn->insertWidget(_projectColumn->count() - 1, row);
            _projectRows.append(row);
        }
        _importingAgents = false;
        _projectsError.reset();
        show(Step::pickProjects);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (stored) {
            // What was stored before the failure shows in the lists.
            context.agentListProvider().invalidate();
        }
        if (self) {
            _importingAgents = false;
            _pickError = errorText(failure);
            renderPick();
        }
    }
}

// Only a timeout reaches the caller. A missing or malformed projects file is logged and gives an
// empty list, so the step still shows, telling that no projects were found.
QCoro::Task<QList<Project>> FirstRunWizard::fetchRemoteProjects(SshConnection *client) {
    auto state = std::make_shared<ProjectsRead>();
    QCoro::Task<QByteArray> reading =
        withTimeout(readProjectsFile(state, client, _limits.maxOutput), _limits.projectsRead, kCommandTimedOut);
    QList<Project> projects;
    try {
        const QByteArray data = co_await std::move(reading);
        projects = projectsFromFile(data);
    } catch (const TimeoutError &) {
        throw;
    } catch (...) {
        // No projects file, or one that is not the expected JSON: no projects.
        qDebug().noquote() << "Wizard: no projects read:" << errorText(std::current_exception());
    }
    co_return projects;
}

// The chosen projects are copied before the first await, in the order in which they were selected.
QCoro::Task<void> FirstRunWizard::importProjects() {
    if (_importingProjects) {
        co_return;
    }
    _importingProjects = true;
    _projectsError.reset();
    renderProjects();
    QPointer<FirstRunWizard> self(this);
    AppContext &context = _context;
    QList<Project> chosen;
    for (int index : _selectedProjects) {
        chosen.append(_remoteProjects[index]);
    }
    bool stored = false;
    try {
        QFuture<QList<Project>> localFuture = context.projectRepoProvider().getAll();
        // After each upsert, locals is rebuilt with the stored project in place of any local of
        // the same name. For example, two projects named A: the first is stored with id 7, and the
        // second then upserts onto the record with id 7.
        QList<Project> locals = co_await localFuture;
        ProjectTransferService transfer;
        for (const Project &project : chosen) {
            QCoro::Task<qint64> upsert = transfer.upsertProjectByName(context.projectRepoProvider(), project, locals);
            const qint64 id = co_await std::move(upsert);
            stored = true;
            // A later project of the same name updates this one's record.
            QList<Project> next;
            for (const Project &local : locals) {
                if (local.name != project.name) {
                    next.append(local);
                }
            }
            Project kept = project;
            kept.id = id;
            next.append(kept);
            locals = next;
        }
        context.projectListProvider().invalidate();
        stored = false;
        if (!self) {
            co_return;
        }
        _importingProjects = false;
        // All remote work is done, so the connection is closed before the done step.
        closeClient();
        show(Step::done);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (stored) {
            context.projectListProvider().invalidate();
        }
        if (self) {
            _importingProjects = false;
            _projectsError = errorText(failure);
            renderProjects();
        }
    }
}

// The wizard is shown on the outermost overlay host and cannot be dismissed from outside, within
// 480 × 640 and margins of 24 and 40. Without a host nothing is shown.
QCoro::Task<void> showFirstRunWizard(QWidget *context, QWidget *owner, AppContext &app, Router *router,
                                     WizardLimits limits) {
    // Modal for the whole window: nothing beside it opens beneath it.
    OverlayHost *host = OverlayHost::outermost(context);
    if (!host) {
        co_return;
    }
    OverlayOptions options;
    options.dismissible = false;
    options.maxWidth = 480;
    options.maxHeight = 640;
    options.margin = 24;
    options.verticalMargin = 40;
    options.owner = owner;
    auto *wizard = new FirstRunWizard(app, router, limits);
    co_await host->show(wizard, options);
}
