#pragma once

#include "features/agents/agent_form_model.h"

#include <QWidget>

class Button;
class IconButton;
class SegmentedButton;
class TextField;
class TextLabel;
class QVBoxLayout;

// The credentials part of the agent editor: password or private key, the
// held key's public description, the device key format, and the buttons for
// copying the public key and installing it on the host. It holds the choice;
// the editor runs the actions it asks for.
class AgentCredentialsSection : public QWidget {
    Q_OBJECT
public:
    explicit AgentCredentialsSection(QWidget *parent = nullptr);

    const agent_form::CredentialChoice &choice() const { return _choice; }
    // The choice loaded for an agent (a held key is never put in a field).
    void setChoice(const agent_form::CredentialChoice &choice);
    // A key read from a file: held, not shown.
    void holdKey(const QString &key);
    void setBusy(bool busy);

    TextField *passwordField() const { return _password; }
    TextField *keyField() const { return _key; }
    SegmentedButton *modeChoice() const { return _mode; }
    SegmentedButton *formatChoice() const { return _format; }
    TextLabel *heldKeyLabel() const { return _heldLabel; }
    IconButton *removeHeldKeyButton() const { return _removeHeld; }
    IconButton *importButton() const { return _import; }
    Button *copyButton() const { return _copy; }
    Button *keyExchangeButton() const { return _exchange; }
    TextLabel *infoLabel() const { return _info; }

signals:
    void importRequested();
    void copyRequested();
    void keyExchangeRequested();

private:
    void render();
    void retranslate();

    agent_form::CredentialChoice _choice;
    bool _busy = false;
    TextLabel *_heading;
    SegmentedButton *_mode;
    TextField *_password;
    QWidget *_keyBox;
    TextField *_key;
    IconButton *_import;
    QWidget *_heldRow;
    TextLabel *_heldLabel;
    IconButton *_removeHeld;
    TextLabel *_info;
    QWidget *_formatRow;
    TextLabel *_formatLabel;
    SegmentedButton *_format;
    Button *_copy;
    Button *_exchange;
};
