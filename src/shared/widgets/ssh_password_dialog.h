#pragma once

#include "core/models/agent.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class Button;
class TextField;
class TextLabel;

// The connection target the password prompt names: user "@" host, with
// ":" and the port unless it is 22 (always the primary host).
QString sshPasswordTarget(const Agent &agent);

// The dialog that asks for an agent's SSH password: the message naming the
// target, a hidden outlined field that has the focus, Cancel and Connect.
// Connect (and Enter in the field) closes the dialog with the text exactly
// as typed; it does nothing while the field is empty. The typed text is
// wiped when the dialog goes.
class SshPasswordDialog : public QWidget {
    Q_OBJECT
public:
    explicit SshPasswordDialog(const Agent &agent, QWidget *parent = nullptr);
    ~SshPasswordDialog() override;

    TextField *field() const { return _field; }
    Button *connectButton() const { return _connect; }
    Button *cancelButton() const { return _cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void submit();

    TextLabel *_title;
    TextLabel *_message;
    TextField *_field;
    Button *_cancel;
    Button *_connect;
    bool _submitted = false;
};

// Asks for the agent's password over the overlay host above `context` and
// stores a non-empty answer with SecureStorageService::saveSshPassword (the
// agent's stored key stays as it is). True when a password was stored; false
// when the dialog was cancelled or dismissed, when `context` went away while
// it was open, or when there is no overlay host. A failure to store reaches
// the caller as an exception.
QCoro::Task<bool> promptAndSaveSshPassword(QWidget *context, Agent agent);
