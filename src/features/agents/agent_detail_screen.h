#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"
#include "core/models/timestamp.h"
#include "core/services/key_exchange.h"
#include "core/services/secure_storage_service.h"
#include "features/agents/agent_form_model.h"
#include "lib/platform/file_picker.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppContext;
class Router;
class AgentCredentialsSection;
class Button;
class IconButton;
class PortForwardEditor;
class ProgressRing;
class SegmentedButton;
class Switch;
class TextField;
class TextLabel;
class QComboBox;
class QScrollArea;
class QVBoxLayout;

// The editor of one agent ("/agents/new" or "/agents/<id>"): its connection,
// credentials, session manager, alternate host, forwards, tool, environment
// and scripts. Save writes the agent and then its credentials, undoing the
// agent's write when the credentials cannot be stored, so nothing is ever
// half-saved.
class AgentDetailScreen : public PageScaffold {
    Q_OBJECT
public:
    AgentDetailScreen(AppContext &context, Router &router, std::optional<qint64> id, QWidget *parent = nullptr);
    ~AgentDetailScreen() override;

    // Tests shorten the key exchange and choose the files it trusts.
    void setKeyExchangeLimits(KeyExchangeLimits limits) { _keyExchangeLimits = std::move(limits); }
    // The file dialog of the key import; tests put a reader of a known path.
    using FilePicker = std::function<QCoro::Task<PickedFile>(QWidget *parent)>;
    void setFilePicker(FilePicker picker) { _pickFile = std::move(picker); }

    bool isBusy() const { return _busy; }
    bool isNew() const { return !_id.has_value() && !_savedId; }
    // The form as it stands.
    agent_form::FormValues formValues() const;

    // The actions, as the buttons run them.
    QCoro::Task<void> save();
    QCoro::Task<void> deleteAgent();
    QCoro::Task<void> copyPublicKey();
    QCoro::Task<void> importKey();
    QCoro::Task<void> setUpKeyExchange();

    TextField *nameField() const { return _name; }
    QComboBox *typeChoice() const { return _type; }
    TextField *hostField() const { return _host; }
    TextField *portField() const { return _port; }
    TextField *usernameField() const { return _username; }
    SegmentedButton *sessionManagerChoice() const { return _sessionManagerChoice; }
    TextField *screenNameField() const { return _screenName; }
    Switch *legacySwitch() const { return _legacy; }
    TextField *altHostField() const { return _altHost; }
    TextField *altPortField() const { return _altPort; }
    TextField *altUsernameField() const { return _altUsername; }
    PortForwardEditor *forwardEditor() const { return _forwardEditor; }
    TextField *toolField() const { return _tool; }
    TextField *envVarsField() const { return _envVars; }
    TextField *startScriptField() const { return _startScript; }
    TextField *endScriptField() const { return _endScript; }
    AgentCredentialsSection *credentials() const { return _credentials; }
    Button *saveButton() const { return _saveButton; }
    IconButton *deleteButton() const { return _deleteButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The form opens with the focus in its first field, once.
    bool _focusGiven = false;
    enum class Side { primary, alternate };

    void buildForm();
    QWidget *section(QVBoxLayout *column, std::function<QString()> title);
    void retranslate();
    void render();
    void setBusy(bool busy);
    void populate(const Agent &agent);
    void hostEdited(Side side, const QString &text);
    void applyPaste(Side side);
    void typeChosen(const QString &type);
    Agent currentDraft() const;
    bool validateForm();
    void invalidateAfterWrite(qint64 id);
    void closeIfShown();

    QCoro::Task<void> _loadCredentials(qint64 id);
    QCoro::Task<std::optional<QString>> _resolvePublicKeyLine();

    AppContext &_context;
    Router &_router;
    std::optional<qint64> _id;
    SecureStorageService _storage;
    KeyExchangeLimits _keyExchangeLimits;
    FilePicker _pickFile;

    Watch<std::optional<Agent>> _detailWatch;
    Watch<QList<Agent>> _listWatch;

    // Form state beside the fields.
    QString _agentType = QStringLiteral("claude-code");
    QString _sessionManager = QStringLiteral("screen");
    bool _legacyScreenColorFix = false;
    QList<PortForward> _forwards;
    QString _lastHostText;
    QString _lastAltHostText;
    bool _busy = false;
    bool _populated = false;
    bool _screenNameEdited = false;
    bool _toolEdited = false;
    bool _settingText = false;
    bool _destroying = false;
    std::optional<Timestamp> _createdAt;
    // Edit mode: the stored agent as loaded (written back when a save cannot
    // store the credentials), and whether the credentials were read.
    std::optional<Agent> _loadedAgent;
    bool _credentialsLoaded = false;
    std::optional<QString> _credentialsError;
    // New mode: the id of a row that a failed save could not remove, so the
    // next save updates it instead of inserting another.
    std::optional<qint64> _savedId;

    TextField *_name = nullptr;
    QComboBox *_type = nullptr;
    TextLabel *_typeLabel = nullptr;
    TextField *_host = nullptr;
    TextField *_port = nullptr;
    TextField *_username = nullptr;
    AgentCredentialsSection *_credentials = nullptr;
    SegmentedButton *_sessionManagerChoice = nullptr;
    TextField *_screenName = nullptr;
    QWidget *_legacyRow = nullptr;
    Switch *_legacy = nullptr;
    TextLabel *_legacyTitle = nullptr;
    TextLabel *_legacySubtitle = nullptr;
    TextField *_altHost = nullptr;
    QWidget *_altDetails = nullptr;
    TextField *_altPort = nullptr;
    TextField *_altUsername = nullptr;
    PortForwardEditor *_forwardEditor = nullptr;
    TextField *_tool = nullptr;
    TextField *_envVars = nullptr;
    TextField *_startScript = nullptr;
    TextField *_endScript = nullptr;
    Button *_saveButton = nullptr;
    ProgressRing *_saveRing = nullptr;
    IconButton *_deleteButton = nullptr;
    QScrollArea *_scroll = nullptr;
    QList<std::function<void()>> _retranslators;
};
