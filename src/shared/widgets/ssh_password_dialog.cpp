/*
 * Builds the password prompt for an agent, plus the coroutine that shows it and stores the answer.
 * The dialog closes its overlay with the typed text as the result. promptAndSaveSshPassword awaits
 * that result through the overlay entry's future, then saves a non-empty password under the
 * agent's id.
 */
#include "shared/widgets/ssh_password_dialog.h"

#include "core/services/secure_storage_service.h"
#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorofuture.h>

QString sshPasswordTarget(const Agent &agent) {
    QString target = agent.username + QLatin1Char('@') + agent.host;
    // Example: port 2222 gives "user@host:2222", while port 22 gives "user@host".
    if (agent.port != 22) {
        target += QLatin1Char(':') + QString::number(agent.port);
    }
    return target;
}

SshPasswordDialog::SshPasswordDialog(const Agent &agent, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sshPasswordDialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _title = new TextLabel(l10n().sshPasswordPromptTitle(), TextRole::headlineSmall, ColorRole::onSurface, this);
    _title->setObjectName(QStringLiteral("sshPasswordPromptTitle"));
    _title->setWordWrap(true);
    column->addWidget(_title);
    column->addSpacing(16);
    // Control characters are stripped from the target before it is shown.
    _message = new TextLabel(l10n().sshPasswordPromptMessage(stripControlChars(sshPasswordTarget(agent))),
                             TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    _message->setObjectName(QStringLiteral("sshPasswordPromptMessage"));
    _message->setWordWrap(true);
    column->addWidget(_message);
    column->addSpacing(16);
    _field = new TextField(l10n().sshPasswordLabel(), this);
    _field->setObjectName(QStringLiteral("sshPasswordLabel"));
    _field->setOutlined(true);
    _field->setPassword(true, false);
    column->addWidget(_field);
    column->addSpacing(24);
    auto *actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    _cancel = new Button(l10n().actionCancel(), ButtonVariant::text);
    _cancel->setObjectName(QStringLiteral("actionCancel"));
    _connect = new Button(l10n().terminalConnect(), ButtonVariant::filled);
    _connect->setObjectName(QStringLiteral("terminalConnect"));
    // Enabled only while the field holds text, through the textChanged connection below.
    _connect->setEnabled(false);
    actions->addWidget(_cancel);
    actions->addWidget(_connect);
    column->addLayout(actions);

    connect(_field, &TextField::textChanged, this,
            [this](const QString &text) { _connect->setEnabled(!text.isEmpty()); });
    connect(_field, &TextField::submitted, this, &SshPasswordDialog::submit);
    connect(_connect, &QPushButton::clicked, this, &SshPasswordDialog::submit);
    // Cancel closes the overlay with no result.
    connect(_cancel, &QPushButton::clicked, this, [this] { closeOverlay(this); });
}

SshPasswordDialog::~SshPasswordDialog() {
    // Wipe the typed text from the editor (and its undo history).
    if (QLineEdit *line = _field->lineEdit()) {
        line->clear();
        line->setText(QString());
    }
}

void SshPasswordDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    QPointer<SshPasswordDialog> self(this);
    _field->focusEditor();
    // The overlay moves the focus into the dialog after it is shown; take it
    // for the field once more when that is done.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->_field->focusEditor();
        }
    });
}

void SshPasswordDialog::submit() {
    const QString text = _field->text();
    // _submitted stops a second close when Enter and a click both arrive.
    if (text.isEmpty() || _submitted) {
        return;
    }
    _submitted = true;
    closeOverlay(this, text);
}

// The agent is taken by value, so the coroutine keeps its own copy across its awaits.
QCoro::Task<bool> promptAndSaveSshPassword(QWidget *context, Agent agent) {
    OverlayHost *host = context ? OverlayHost::of(context) : nullptr;
    if (!host) {
        co_return false;
    }
    auto *dialog = new SshPasswordDialog(agent);
    OverlayOptions options;
    options.maxWidth = 480;
    // The dialog belongs to the screen that asked: it closes without a
    // result when that screen goes.
    options.owner = context;
    OverlayEntry *entry = host->open(dialog, options);
    QFuture<QVariant> future = entry->result();
    const QVariant answer = co_await future;
    // An invalid result means the dialog closed without an answer.
    if (!answer.isValid() || answer.toString().isEmpty()) {
        co_return false;
    }
    QString password = answer.toString();
    // An agent without an id has nowhere to store the password, so nothing is saved.
    if (!agent.id) {
        co_return false;
    }
    SecureStorageService storage;
    co_await storage.saveSshPassword(*agent.id, password);
    // Overwrites this local copy once it has been stored.
    password.fill(QChar(0));
    co_return true;
}
