#include "features/agents/agent_credentials_section.h"

#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

AgentCredentialsSection::AgentCredentialsSection(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("agentCredentials"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);

    _heading = new TextLabel(QString(), TextRole::titleSmall, ColorRole::onSurface);
    column->addWidget(_heading);
    _mode = new SegmentedButton({{l10n().sshAuthPassword(), MaterialIcon::lock},
                                 {l10n().sshAuthKey(), MaterialIcon::key}});
    _mode->setObjectName(QStringLiteral("sshAuthMode"));
    column->addWidget(_mode);

    _password = new TextField();
    _password->setObjectName(QStringLiteral("sshPasswordLabel"));
    _password->setPassword(true, false);
    column->addWidget(_password);

    _keyBox = new QWidget();
    auto *keyColumn = new QVBoxLayout(_keyBox);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(8);
    auto *keyRow = new QHBoxLayout();
    keyRow->setSpacing(8);
    _key = new TextField();
    _key->setObjectName(QStringLiteral("sshPrivateKeyLabel"));
    _key->setMultiline(5, 5);
    _key->setMonospace(true);
    _key->setHint(QStringLiteral("Leave blank to use the key this app created for this device"));
    _import = new IconButton(MaterialIcon::folder_open);
    _import->setObjectName(QStringLiteral("sshImportFromFile"));
    _import->setVariant(IconButtonVariant::tonal);
    keyRow->addWidget(_key, 1);
    keyRow->addWidget(_import, 0, Qt::AlignTop);
    keyColumn->addLayout(keyRow);

    _heldRow = new QWidget();
    auto *held = new QHBoxLayout(_heldRow);
    held->setContentsMargins(0, 0, 0, 0);
    held->addWidget(new IconView(MaterialIcon::vpn_key, 18, ColorRole::primary));
    _heldLabel = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurface);
    _heldLabel->setObjectName(QStringLiteral("sshHeldKey"));
    _heldLabel->setStyleFunction([](const Theme &) { return monoStyle(12); });
    _heldLabel->setWordWrap(true);
    _removeHeld = new IconButton(MaterialIcon::close);
    _removeHeld->setObjectName(QStringLiteral("sshRemoveHeldKey"));
    held->addWidget(_heldLabel, 1);
    held->addWidget(_removeHeld);
    keyColumn->addWidget(_heldRow);

    auto *infoRow = new QHBoxLayout();
    infoRow->addWidget(new IconView(MaterialIcon::info_outline, 16, ColorRole::onSurfaceVariant), 0, Qt::AlignTop);
    _info = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _info->setObjectName(QStringLiteral("sshKeyInfo"));
    _info->setWordWrap(true);
    infoRow->addWidget(_info, 1);
    keyColumn->addLayout(infoRow);

    _formatRow = new QWidget();
    auto *format = new QHBoxLayout(_formatRow);
    format->setContentsMargins(0, 0, 0, 0);
    _formatLabel = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _format = new SegmentedButton({{QStringLiteral("RSA"), std::nullopt}, {QStringLiteral("ECDSA"), std::nullopt}});
    _format->setObjectName(QStringLiteral("sshDefaultKeyFormat"));
    _format->setDense(true);
    format->addWidget(_formatLabel);
    format->addWidget(_format);
    format->addStretch(1);
    keyColumn->addWidget(_formatRow);

    auto *actions = new QHBoxLayout();
    _copy = new Button(QString(), ButtonVariant::text, MaterialIcon::content_copy);
    _copy->setObjectName(QStringLiteral("sshCopyPublicKey"));
    _exchange = new Button(QString(), ButtonVariant::text, MaterialIcon::key);
    _exchange->setObjectName(QStringLiteral("sshSetUpKeyExchange"));
    actions->addWidget(_copy);
    actions->addWidget(_exchange);
    actions->addStretch(1);
    keyColumn->addLayout(actions);
    column->addWidget(_keyBox);

    connect(_mode, &SegmentedButton::selected, this, [this](int index) {
        _choice.useKey = index == 1;
        render();
    });
    connect(_password, &TextField::textChanged, this, [this](const QString &text) {
        _choice.password = text;
        render();
    });
    connect(_key, &TextField::textChanged, this, [this](const QString &text) {
        _choice.keyField = text;
        render();
    });
    connect(_format, &SegmentedButton::selected, this, [this](int index) {
        _choice.keyFormat = index == 1 ? QStringLiteral("ecdsa") : QStringLiteral("rsa");
        render();
    });
    connect(_removeHeld, &QToolButton::clicked, this, [this] {
        _choice.heldKey.reset();
        render();
    });
    connect(_import, &QToolButton::clicked, this, &AgentCredentialsSection::importRequested);
    connect(_copy, &QPushButton::clicked, this, &AgentCredentialsSection::copyRequested);
    connect(_exchange, &QPushButton::clicked, this, [this] {
        if (!_busy) {
            emit keyExchangeRequested();
        }
    });
    onLocaleChange(this, [this] { retranslate(); });
}

void AgentCredentialsSection::retranslate() {
    _heading->setText(l10n().sshAuthenticationFor(l10n().agentHostPrimary()));
    _password->setLabel(l10n().sshPasswordLabel());
    _key->setLabel(l10n().sshPrivateKeyLabel());
    _import->setToolTip(l10n().sshImportFromFile());
    _removeHeld->setToolTip(l10n().actionDelete());
    _formatLabel->setText(l10n().sshDefaultKeyFormat());
    _copy->setText(l10n().sshCopyPublicKey());
    _exchange->setText(l10n().sshSetUpKeyExchange());
    render();
}

void AgentCredentialsSection::setChoice(const agent_form::CredentialChoice &choice) {
    _choice = choice;
    {
        const QSignalBlocker a(_password);
        const QSignalBlocker b(_key);
        _password->setText(choice.password);
        _key->setText(choice.keyField);
    }
    render();
}

void AgentCredentialsSection::holdKey(const QString &key) {
    _choice.heldKey = key;
    render();
}

void AgentCredentialsSection::setBusy(bool busy) {
    _busy = busy;
    render();
}

void AgentCredentialsSection::render() {
    _mode->setSelectedIndex(_choice.useKey ? 1 : 0);
    _password->setVisible(!_choice.useKey);
    _keyBox->setVisible(_choice.useKey);
    const bool pasted = !_choice.keyField.trimmed().isEmpty();
    const bool held = _choice.heldKey.has_value();
    _heldRow->setVisible(held);
    if (held) {
        _heldLabel->setText(agent_form::heldKeyDescription(*_choice.heldKey));
    }
    _info->setText(pasted || held
                       ? QStringLiteral("This agent will use the imported private key above.")
                       : QStringLiteral("This agent will use the default private key Quorvane generated for this "
                                        "device. Import a different key with the folder icon."));
    _formatRow->setVisible(!pasted && !held);
    _format->setSelectedIndex(_choice.keyFormat == u"ecdsa" ? 1 : 0);
    _exchange->setVisible(!_choice.password.isEmpty());
    _exchange->setEnabled(!_busy);
}
