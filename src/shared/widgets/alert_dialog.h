#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class TextLabel;
class Button;
class QHBoxLayout;
class QVBoxLayout;

// The content of an alert dialog for the overlay host: a title, a body (a
// plain text or any widget) and a row of actions at the end. An action
// either closes the dialog with its value or runs a handler that decides.
class AlertDialog : public QWidget {
    Q_OBJECT
public:
    explicit AlertDialog(const QString &title, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    void setBody(QWidget *body);
    // Adds an action; pressing it closes the dialog with `result`.
    Button *addAction(Button *button, const QVariant &result);
    // Adds an action that runs `handler` and leaves the dialog open (a Save
    // that writes first and closes the dialog itself once the write is done).
    Button *addHandlerAction(Button *button, std::function<void()> handler);
    TextLabel *titleLabel() const { return _title; }
    TextLabel *messageLabel() const { return _message; }

private:
    QVBoxLayout *_column;
    TextLabel *_title;
    TextLabel *_message = nullptr;
    QHBoxLayout *_actions;
};

// Asks a yes-or-no question over the overlay host nearest to `context`:
// true only when the user confirms; false when cancelled, dismissed or when
// there is no host. A destructive confirmation confirms with a filled button in
// the error colours.
QCoro::Task<bool> confirm(QWidget *context, const QString &title, const QString &message,
                          const QString &confirmLabel, const QString &cancelLabel, bool destructive = false);
