#include "features/agents/agent_detail_screen.h"

#include "core/models/text_rules.h"
#include "core/providers/app_context.h"
#include "features/agents/agent_credentials_section.h"
#include "features/agents/port_forward_editor.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "lib/ssh/ssh_keys.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {

// A text set from code, without the handlers that react to typing.
void setFieldText(TextField *field, const QString &text, bool &guard) {
    const bool was = guard;
    guard = true;
    field->setText(text);
    guard = was;
}

void showNoticeReplacing(QWidget *context, const QString &text) {
    if (NoticeHost *host = NoticeHost::of(context)) {
        host->hideCurrent();
        host->post(text);
    }
}

// A label above a control that is not a text field (the type choice).
TextLabel *smallLabel() { return new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant); }

} // namespace

AgentDetailScreen::AgentDetailScreen(AppContext &context, Router &router, std::optional<qint64> id, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router), _id(id) {
    setObjectName(QStringLiteral("agentDetailScreen"));
    _pickFile = [](QWidget *owner) { return pickFile(owner, QString(), QString(), agent_form::kKeyFileLimit); };
    if (_id) {
        _deleteButton = new IconButton(MaterialIcon::delete_);
        _deleteButton->setObjectName(QStringLiteral("actionDelete"));
        _deleteButton->setColor(ColorRole::error);
        appBar()->addAction(_deleteButton);
        connect(_deleteButton, &QToolButton::clicked, this, [this] { deleteAgent(); });
    }
    buildForm();

    if (!_id) {
        setFieldText(_tool, agent_form::defaultToolFor(_agentType).value_or(QString()), _settingText);
        setFieldText(_envVars, Agent::defaultEnvVars(agent_form::systemLocaleTag()), _settingText);
    }

    _listWatch = _context.agentListProvider().watch([this] {
        const auto state = _listWatch.state();
        _forwardEditor->setAllAgents(state.hasValue() && !state.hasError() ? state.value() : QList<Agent>());
    });
    {
        const auto state = _listWatch.state();
        _forwardEditor->setAllAgents(state.hasValue() && !state.hasError() ? state.value() : QList<Agent>());
    }
    if (_id) {
        auto onDetail = [this] {
            const auto state = _detailWatch.state();
            if (!_populated && state.hasValue() && !state.hasError() && state.value()) {
                populate(*state.value());
            }
        };
        _detailWatch = _context.agentDetailProvider().watch(*_id, onDetail);
        onDetail();
        _loadCredentials(*_id);
    }
    onLocaleChange(this, [this] { retranslate(); });
}

AgentDetailScreen::~AgentDetailScreen() { _destroying = true; }

void AgentDetailScreen::showEvent(QShowEvent *event) {
    PageScaffold::showEvent(event);
    if (!_focusGiven) {
        _focusGiven = true;
        _name->focusEditor();
    }
}

QWidget *AgentDetailScreen::section(QVBoxLayout *column, std::function<QString()> title) {
    auto *header = new QWidget();
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 28, 0, 12);
    row->setSpacing(12);
    auto *label = new TextLabel();
    label->setStyleFunction([](const Theme &theme) { return sectionHeaderStyle(theme); });
    row->addWidget(label);
    row->addWidget(new Divider(), 1, Qt::AlignVCenter);
    column->addWidget(header);
    _retranslators.append([label, title] { label->setText(title().toUpper()); });
    return header;
}

void AgentDetailScreen::buildForm() {
    _scroll = new QScrollArea();
    _scroll->setObjectName(QStringLiteral("qaAgentFormList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    content->setProperty("kit", QStringLiteral("transparent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(12);
    auto *capped = new MaxWidth(MaxWidth::form, content);
    _scroll->setWidget(capped);
    setBody(_scroll);

    auto field = [this](const char *name, std::function<QString()> label) {
        auto *f = new TextField();
        f->setObjectName(QString::fromLatin1(name));
        _retranslators.append([f, label] { f->setLabel(label()); });
        return f;
    };

    // Connection.
    auto *first = section(column, [] { return l10n().agentSectionConnection(); });
    first->layout()->setContentsMargins(0, 16, 0, 12);
    _name = field("agentFieldName", [] { return l10n().agentFieldName(); });
    column->addWidget(_name);
    _typeLabel = smallLabel();
    column->addWidget(_typeLabel);
    _type = new Dropdown();
    _type->setObjectName(QStringLiteral("agentFieldType"));
    for (const agent_form::AgentTypeOption &option : agent_form::agentTypes()) {
        _type->addItem(option.label, option.value);
    }
    column->addWidget(_type);
    _retranslators.append([this] { _typeLabel->setText(l10n().agentFieldType()); });

    // Primary host and credentials.
    section(column, [] { return l10n().agentSectionPrimaryHost(); });
    _host = field("agentFieldHost", [] { return l10n().agentFieldHost(); });
    _retranslators.append([this] { _host->setHelper(l10n().agentFieldHostHint()); });
    column->addWidget(_host);
    auto *portRow = new QHBoxLayout();
    portRow->setSpacing(12);
    _port = field("agentFieldPort", [] { return l10n().agentFieldPort(); });
    _port->setFixedWidth(100);
    _username = field("agentFieldUsername", [] { return l10n().agentFieldUsername(); });
    portRow->addWidget(_port, 0, Qt::AlignTop);
    portRow->addWidget(_username, 1, Qt::AlignTop);
    column->addLayout(portRow);
    _credentials = new AgentCredentialsSection();
    column->addWidget(_credentials);

    // Session manager.
    section(column, [] { return l10n().agentSectionSessionManager(); });
    _sessionManagerChoice = new SegmentedButton(
        {{QStringLiteral("Screen"), std::nullopt}, {QStringLiteral("Tmux"), std::nullopt},
         {l10n().agentSessionManagerNone(), std::nullopt}});
    _sessionManagerChoice->setObjectName(QStringLiteral("agentSessionManager"));
    column->addWidget(_sessionManagerChoice);
    _screenName = field("agentFieldScreenSessionName", [] { return QString(); });
    _screenName->setHint(QStringLiteral("e.g. velmast-claude"));
    column->addWidget(_screenName);
    auto *legacyTile = new ListTile();
    legacyTile->setObjectName(QStringLiteral("agentLegacyScreenFix"));
    legacyTile->setContentPadding(0);
    _legacy = new Switch();
    legacyTile->setTrailing(_legacy);
    legacyTile->setClickable(true);
    connect(legacyTile, &ListTile::clicked, _legacy, &QAbstractButton::toggle);
    _legacyRow = legacyTile;
    _retranslators.append([legacyTile] {
        legacyTile->setTitle(l10n().agentLegacyScreenFix());
        legacyTile->setSubtitle(l10n().agentLegacyScreenFixSubtitle());
    });
    column->addWidget(_legacyRow);

    // Alternate host.
    section(column, [] { return l10n().agentSectionAlternateHost(); });
    _altHost = field("agentFieldAltHost", [] { return l10n().agentFieldAltHost(); });
    _retranslators.append([this] { _altHost->setHint(l10n().agentFieldAltHostHint()); });
    column->addWidget(_altHost);
    _altDetails = new QWidget();
    auto *altRow = new QHBoxLayout(_altDetails);
    altRow->setContentsMargins(0, 0, 0, 0);
    altRow->setSpacing(12);
    _altPort = field("agentFieldAltPort", [] { return l10n().agentFieldPort(); });
    _altPort->setFixedWidth(100);
    _altUsername = field("agentFieldAltUsername", [] { return l10n().agentFieldUsername(); });
    _retranslators.append([this] { _altUsername->setHint(l10n().agentFieldAltUsernameHint()); });
    altRow->addWidget(_altPort, 0, Qt::AlignTop);
    altRow->addWidget(_altUsername, 1, Qt::AlignTop);
    column->addWidget(_altDetails);

    // Forwards.
    section(column, [] { return l10n().agentSectionPortForwarding(); });
    _forwardEditor = new PortForwardEditor();
    _forwardEditor->setConflictSources([this] { return currentDraft(); }, _id);
    column->addWidget(_forwardEditor);

    // Tool, environment, scripts.
    section(column, [] { return l10n().agentSectionTool(); });
    _tool = field("agentFieldTool", [] { return l10n().agentFieldTool(); });
    _tool->setHint(QStringLiteral("e.g. claude --dangerously-skip-permissions"));
    _tool->setMonospace(true);
    column->addWidget(_tool);
    section(column, [] { return l10n().agentSectionEnvVars(); });
    _envVars = field("agentFieldEnvVars", [] { return l10n().agentFieldEnvVars(); });
    _envVars->setMultiline(5, 5);
    _envVars->setMonospace(true);
    _envVars->setHint(QStringLiteral("ANTHROPIC_API_KEY=sk-ant-\u2026\nANTHROPIC_MODEL=claude-sonnet-4-5"));
    column->addWidget(_envVars);
    section(column, [] { return l10n().agentSectionScripts(); });
    _startScript = field("agentFieldStartScript", [] { return l10n().agentFieldStartScript(); });
    _retranslators.append([this] { _startScript->setHint(l10n().agentFieldStartScriptHint()); });
    _startScript->setMultiline(4, 4);
    _startScript->setMonospace(true);
    column->addWidget(_startScript);
    _endScript = field("agentFieldEndScript", [] { return l10n().agentFieldEndScript(); });
    _retranslators.append([this] { _endScript->setHint(l10n().agentFieldEndScriptHint()); });
    _endScript->setMultiline(4, 4);
    _endScript->setMonospace(true);
    column->addWidget(_endScript);
    column->addStretch(1);

    // The save bar.
    auto *bar = new Card();
    bar->setObjectName(QStringLiteral("agentSaveBar"));
    bar->setRadius(0);
    auto *barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    barColumn->addWidget(new Divider());
    auto *barInner = new QWidget();
    auto *barRow = new QHBoxLayout(barInner);
    barRow->setContentsMargins(16, 16, 16, 16);
    _saveButton = new Button(QString(), ButtonVariant::filled, MaterialIcon::save);
    _saveButton->setObjectName(QStringLiteral("agentSave"));
    _saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _saveRing = new ProgressRing(32, 3);
    _saveRing->setObjectName(QStringLiteral("agentSaveProgress"));
    _saveRing->hide();
    barRow->addWidget(_saveButton, 1);
    barRow->addWidget(_saveRing, 0, Qt::AlignCenter);
    barColumn->addWidget(new MaxWidth(MaxWidth::form, barInner));
    setBottomBar(bar);

    // Reactions.
    connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(_name, &TextField::textChanged, this, [this](const QString &text) {
        if (!_id && !_screenNameEdited) {
            setFieldText(_screenName, agent_form::sessionNameFor(text), _settingText);
        }
        render();
    });
    connect(_type, &QComboBox::activated, this, [this](int index) { typeChosen(_type->itemData(index).toString()); });
    connect(_host, &TextField::textChanged, this, [this](const QString &text) { hostEdited(Side::primary, text); });
    connect(_altHost, &TextField::textChanged, this, [this](const QString &text) { hostEdited(Side::alternate, text); });
    for (TextField *f : {_port, _username}) {
        connect(f, &TextField::textChanged, this, [this] { render(); });
    }
    _host->editor()->installEventFilter(this);
    _altHost->editor()->installEventFilter(this);
    connect(_screenName, &TextField::textChanged, this, [this] {
        if (!_settingText) {
            _screenNameEdited = true;
        }
    });
    connect(_tool, &TextField::textChanged, this, [this] {
        if (!_settingText) {
            _toolEdited = true;
        }
    });
    connect(_sessionManagerChoice, &SegmentedButton::selected, this, [this](int index) {
        static const QString managers[] = {QStringLiteral("screen"), QStringLiteral("tmux"), QStringLiteral("none")};
        _sessionManager = managers[qBound(0, index, 2)];
        render();
    });
    connect(_legacy, &QAbstractButton::toggled, this, [this](bool on) { _legacyScreenColorFix = on; });
    connect(_forwardEditor, &PortForwardEditor::changed, this, [this](const QList<PortForward> &forwards) {
        _forwards = forwards;
        _forwardEditor->setForwards(_forwards);
    });
    connect(_credentials, &AgentCredentialsSection::copyRequested, this, [this] { copyPublicKey(); });
    connect(_credentials, &AgentCredentialsSection::importRequested, this, [this] { importKey(); });
    connect(_credentials, &AgentCredentialsSection::keyExchangeRequested, this, [this] { setUpKeyExchange(); });

    _name->setValidator(agent_form::validateRequired);
    _host->setValidator(agent_form::validateRequired);
    _port->setValidator(agent_form::validatePort);
    _username->setValidator(agent_form::validateRequired);
    _altPort->setValidator(agent_form::validatePort);
    setFieldText(_port, QStringLiteral("22"), _settingText);
    setFieldText(_altPort, QStringLiteral("22"), _settingText);
}

void AgentDetailScreen::retranslate() {
    appBar()->setTitle(_id ? l10n().agentEdit() : l10n().agentNew());
    if (_deleteButton) {
        _deleteButton->setToolTip(l10n().actionDelete());
    }
    for (const auto &update : std::as_const(_retranslators)) {
        update();
    }
    render();
}

agent_form::FormValues AgentDetailScreen::formValues() const {
    agent_form::FormValues form;
    form.name = _name->text();
    form.agentType = _agentType;
    form.host = _host->text();
    form.port = _port->text();
    form.username = _username->text();
    form.altHost = _altHost->text();
    form.altPort = _altPort->text();
    form.altUsername = _altUsername->text();
    form.sessionManager = _sessionManager;
    form.legacyScreenColorFix = _legacyScreenColorFix;
    form.screenName = _screenName->text();
    form.tool = _tool->text();
    form.forwards = _forwards;
    form.envVars = _envVars->text();
    form.startScript = _startScript->text();
    form.endScript = _endScript->text();
    return form;
}

Agent AgentDetailScreen::currentDraft() const {
    return agent_form::draftAgent(formValues(), _id ? _id : _savedId, _createdAt.value_or(Timestamp::now()));
}

void AgentDetailScreen::render() {
    const int managerIndex = _sessionManager == u"tmux" ? 1 : _sessionManager == u"none" ? 2 : 0;
    _sessionManagerChoice->setSelectedIndex(managerIndex);
    _screenName->setVisible(_sessionManager != u"none");
    _screenName->setLabel(_sessionManager == u"tmux" ? l10n().agentFieldTmuxSessionName()
                                                      : l10n().agentFieldScreenSessionName());
    _legacyRow->setVisible(_sessionManager == u"screen");
    if (_legacy->isChecked() != _legacyScreenColorFix) {
        const QSignalBlocker block(_legacy);
        _legacy->setChecked(_legacyScreenColorFix);
    }
    const bool altShown = !trimText(_altHost->text()).isEmpty();
    _altDetails->setVisible(altShown);
    if (!altShown) {
        _altPort->setError(std::nullopt);
    }
    const int typeIndex = _type->findData(_agentType);
    if (typeIndex >= 0) {
        _type->setCurrentIndex(typeIndex);
    } else {
        _type->addItem(_agentType, _agentType);
        _type->setCurrentIndex(_type->count() - 1);
    }
    _saveButton->setText(isNew() ? l10n().agentCreate() : l10n().agentSaveToDevice());
    _forwardEditor->refreshConflicts();
}

void AgentDetailScreen::setBusy(bool busy) {
    _busy = busy;
    _saveButton->setVisible(!busy);
    _saveRing->setVisible(busy);
    _credentials->setBusy(busy);
    if (_deleteButton) {
        _deleteButton->setEnabled(!busy);
    }
}

void AgentDetailScreen::populate(const Agent &agent) {
    _populated = true;
    _loadedAgent = agent;
    if (!_createdAt) {
        _createdAt = agent.createdAt;
    }
    const agent_form::FormValues form = agent_form::formFromAgent(agent);
    _lastHostText = form.host;
    _lastAltHostText = form.altHost;
    setFieldText(_name, form.name, _settingText);
    setFieldText(_host, form.host, _settingText);
    setFieldText(_port, form.port, _settingText);
    setFieldText(_username, form.username, _settingText);
    setFieldText(_altHost, form.altHost, _settingText);
    setFieldText(_altPort, form.altPort, _settingText);
    setFieldText(_altUsername, form.altUsername, _settingText);
    setFieldText(_screenName, form.screenName, _settingText);
    setFieldText(_tool, form.tool, _settingText);
    _toolEdited = !form.tool.isEmpty();
    setFieldText(_envVars, form.envVars, _settingText);
    setFieldText(_startScript, form.startScript, _settingText);
    setFieldText(_endScript, form.endScript, _settingText);
    _agentType = form.agentType;
    _sessionManager = form.sessionManager;
    _legacyScreenColorFix = form.legacyScreenColorFix;
    _forwards = form.forwards;
    _forwardEditor->setForwards(_forwards);
    render();
}

void AgentDetailScreen::typeChosen(const QString &type) {
    _agentType = type;
    if (!_toolEdited) {
        if (const auto tool = agent_form::defaultToolFor(type)) {
            setFieldText(_tool, *tool, _settingText);
        }
    }
    render();
}

void AgentDetailScreen::hostEdited(Side side, const QString &text) {
    if (_settingText) {
        return;
    }
    QString &last = side == Side::primary ? _lastHostText : _lastAltHostText;
    const bool pasted = agent_form::isPasteGrowth(last, text);
    last = text;
    if (pasted) {
        applyPaste(side);
    }
    render();
}

bool AgentDetailScreen::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusOut && !_destroying) {
        if (watched == _host->editor()) {
            applyPaste(Side::primary);
        } else if (watched == _altHost->editor()) {
            applyPaste(Side::alternate);
        }
    }
    return PageScaffold::eventFilter(watched, event);
}

void AgentDetailScreen::applyPaste(Side side) {
    TextField *host = side == Side::primary ? _host : _altHost;
    TextField *port = side == Side::primary ? _port : _altPort;
    TextField *user = side == Side::primary ? _username : _altUsername;
    const auto result = agent_form::applyPaste({host->text(), port->text(), user->text()}, _forwards);
    if (!result) {
        return;
    }
    (side == Side::primary ? _lastHostText : _lastAltHostText) = result->side.host;
    setFieldText(host, result->side.host, _settingText);
    setFieldText(port, result->side.port, _settingText);
    setFieldText(user, result->side.username, _settingText);
    _forwards = result->forwards;
    _forwardEditor->setForwards(_forwards);
    render();
    if (result->notify) {
        showNoticeReplacing(this, agent_form::pasteNotice(result->addedForwards));
    }
}

bool AgentDetailScreen::validateForm() {
    bool ok = true;
    for (TextField *f : {_name, _host, _port, _username}) {
        ok = f->validate() && ok;
    }
    if (!trimText(_altHost->text()).isEmpty()) {
        ok = _altPort->validate() && ok;
    } else {
        _altPort->setError(std::nullopt);
    }
    ok = _forwardEditor->validate() && ok;
    return ok;
}

void AgentDetailScreen::invalidateAfterWrite(qint64 id) {
    _context.agentListProvider().invalidate();
    _context.agentDetailProvider().invalidate(id);
}

void AgentDetailScreen::closeIfShown() {
    if (_router.currentPage() == this) {
        _router.pop();
    }
}

QCoro::Task<void> AgentDetailScreen::save() {
    if (_busy || !validateForm()) {
        co_return;
    }
    if (_id) {
        // Nothing is written before the agent and its credentials are known:
        // a save then could leave credentials without an agent, or lose them.
        const auto state = _detailWatch.state();
        if (state.hasError()) {
            showNotice(this, l10n().errorWithDetail(state.errorText()));
            co_return;
        }
        if (!state.hasValue()) {
            co_return; // still loading
        }
        if (!state.value()) {
            showNotice(this, l10n().agentNotFound());
            co_return;
        }
        if (_credentialsError) {
            showNotice(this, l10n().errorWithDetail(*_credentialsError));
            co_return;
        }
        if (!_credentialsLoaded) {
            co_return;
        }
    }
    setBusy(true);
    QPointer<AgentDetailScreen> self(this);
    AppContext &context = _context;
    const agent_form::StoredCredentials credentials = agent_form::credentialsToSave(_credentials->choice());
    const std::optional<qint64> existing = _id ? _id : _savedId;
    const Agent agent =
        agent_form::buildAgent(formValues(), existing, _createdAt.value_or(Timestamp::now()));
    const std::optional<Agent> loaded = _loadedAgent;
    const bool editing = _id.has_value();

    std::optional<qint64> id = existing;
    std::exception_ptr failure;
    try {
        if (existing) {
            QFuture<void> write = context.agentRepoProvider().update(agent);
            co_await write;
        } else {
            QFuture<qint64> write = context.agentRepoProvider().insert(agent);
            id = co_await write;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            SecureStorageService storage;
            co_await storage.saveSshCredentials(*id, credentials.privateKey, credentials.password);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Undo the agent's write: a new row goes, an edited one gets its
            // loaded values back.
            bool undone = false;
            try {
                if (editing && loaded) {
                    QFuture<void> undo = context.agentRepoProvider().update(*loaded);
                    co_await undo;
                } else if (!editing) {
                    QFuture<void> undo = context.agentRepoProvider().remove(*id);
                    co_await undo;
                }
                undone = true;
            } catch (...) {
                qDebug().noquote() << "Agent save: undoing the agent's write failed:" << errorText(std::current_exception());
            }
            if (self && !editing) {
                self->_savedId = undone ? std::nullopt : std::optional<qint64>(*id);
            }
        }
    }
    if (id) {
        context.agentListProvider().invalidate();
        context.agentDetailProvider().invalidate(*id);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        showNotice(this, l10n().errorWithDetail(errorText(failure)));
        setBusy(false);
        render();
        co_return;
    }
    closeIfShown();
    if (self) {
        setBusy(false);
    }
}

QCoro::Task<void> AgentDetailScreen::deleteAgent() {
    if (!_id || _busy) {
        co_return;
    }
    QPointer<AgentDetailScreen> self(this);
    // The dialog's texts live here: the dialog holds on to them while it waits.
    const QString title = l10n().agentDeleteConfirmTitle();
    const QString body = l10n().agentDeleteConfirmBody();
    const QString yesText = l10n().actionDelete();
    const QString noText = l10n().actionCancel();
    const bool yes = co_await confirm(this, title, body, yesText, noText, true);
    if (!self || !yes || _busy) {
        co_return;
    }
    setBusy(true);
    AppContext &context = _context;
    const qint64 id = *_id;
    context.sshServiceProvider().disconnectAgent(id);
    std::exception_ptr failure;
    try {
        QFuture<void> remove = context.agentRepoProvider().remove(id);
        co_await remove;
        SecureStorageService storage;
        co_await storage.deleteAllAgentData(id);
    } catch (...) {
        failure = std::current_exception();
    }
    context.agentListProvider().invalidate();
    context.agentDetailProvider().invalidate(id);
    if (!self) {
        co_return;
    }
    if (failure) {
        showNotice(this, l10n().errorWithDetail(errorText(failure)));
        setBusy(false);
        co_return;
    }
    closeIfShown();
    if (self) {
        setBusy(false);
    }
}

QCoro::Task<void> AgentDetailScreen::_loadCredentials(qint64 id) {
    QPointer<AgentDetailScreen> self(this);
    std::optional<QString> key;
    std::optional<QString> password;
    std::optional<QString> failure;
    try {
        SecureStorageService storage;
        key = co_await storage.getSshPrivateKey(id);
        password = co_await storage.getSshPassword(id);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        _credentialsError = failure;
        co_return;
    }
    _credentials->setChoice(agent_form::choiceFromStored(key, password));
    _credentialsLoaded = true;
}

QCoro::Task<std::optional<QString>> AgentDetailScreen::_resolvePublicKeyLine() {
    const agent_form::CredentialChoice choice = _credentials->choice();
    std::optional<QString> keyText = agent_form::chosenKeyText(choice);
    if (!keyText) {
        SecureStorageService storage;
        if (choice.keyFormat == u"ecdsa") {
            keyText = co_await storage.getDeviceEcdsaPrivateKey();
        } else {
            keyText = co_await storage.getDeviceRsaPrivateKey();
        }
    }
    if (!keyText || keyText->trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    co_return publicKeyLineFromPrivateKey(keyText->toUtf8());
}

QCoro::Task<void> AgentDetailScreen::copyPublicKey() {
    QPointer<AgentDetailScreen> self(this);
    std::optional<QString> line;
    try {
        line = co_await _resolvePublicKeyLine();
    } catch (...) {
        line.reset();
    }
    if (!self) {
        co_return;
    }
    if (!line) {
        showNotice(this, l10n().sshNoPublicKey());
        co_return;
    }
    QGuiApplication::clipboard()->setText(*line);
    showNotice(this, l10n().sshPublicKeyCopied());
}

QCoro::Task<void> AgentDetailScreen::importKey() {
    QPointer<AgentDetailScreen> self(this);
    FilePicker picker = _pickFile;
    PickedFile file;
    try {
        file = co_await picker(this);
    } catch (...) {
        file.outcome = PickedFile::Outcome::unreadable;
    }
    if (!self) {
        co_return;
    }
    const agent_form::ImportResult result = agent_form::importKeyFile(file);
    if (result.key) {
        setFieldText(_credentials->keyField(), QString(), _settingText);
        _credentials->holdKey(*result.key);
    } else if (!result.notice.isEmpty()) {
        showNotice(this, result.notice);
    }
}

QCoro::Task<void> AgentDetailScreen::setUpKeyExchange() {
    if (_busy) {
        co_return;
    }
    const QString host = trimText(_host->text());
    const QString user = trimText(_username->text());
    const QString password = _credentials->choice().password;
    if (host.isEmpty() || user.isEmpty() || password.isEmpty()) {
        showNotice(this, l10n().sshFillHostFirst());
        co_return;
    }
    setBusy(true);
    QPointer<AgentDetailScreen> self(this);
    const int port = parsePort(_port->text()).value_or(22);
    const KeyExchangeLimits limits = _keyExchangeLimits;
    std::optional<QString> failure;
    try {
        const std::optional<QString> line = co_await _resolvePublicKeyLine();
        if (!line) {
            throw AppError(QStringLiteral("No public key available to install"));
        }
        co_await installAuthorizedKey(host, port, user, password, *line, limits);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    showNotice(this, failure ? l10n().sshKeyExchangeFailed(*failure) : l10n().sshKeyExchangeSucceeded());
    setBusy(false);
}
