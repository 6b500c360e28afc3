/*
 * Builds alert dialog content as one column: title, optional message and body widgets, then a
 * right-aligned action row. An action either closes the overlay with its value through
 * closeOverlay or runs a handler that leaves closing to it. confirm() shows such a dialog on the
 * nearest OverlayHost and awaits the value.
 */
#include "shared/widgets/alert_dialog.h"

#include "shared/widgets/buttons.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QPointer>

AlertDialog::AlertDialog(const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("alertDialog"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(16);
    _title = new TextLabel(title, TextRole::headlineSmall, ColorRole::onSurface, this);
    _title->setObjectName(QStringLiteral("alertTitle"));
    _title->setWordWrap(true);
    // An empty title only hides the label; it stays at index 0, so the message always goes in at
    // index 1.
    _title->setVisible(!title.isEmpty());
    _column->addWidget(_title);
    _actions = new QHBoxLayout();
    _actions->setSpacing(8);
    // The leading stretch pushes every added button to the right end of the row.
    _actions->addStretch(1);
    _column->addSpacing(8);
    _column->addLayout(_actions);
}

void AlertDialog::setMessage(const QString &message) {
    if (!_message) {
        _message = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
        _message->setObjectName(QStringLiteral("alertMessage"));
        _message->setWordWrap(true);
        _column->insertWidget(1, _message);
    }
    _message->setText(message);
}

void AlertDialog::setBody(QWidget *body) {
    body->setParent(this);
    // A body goes below the message if one exists, else at index 1. A message set later still goes
    // in at 1, above the body, and each further body lands above the earlier ones.
    _column->insertWidget(_message ? 2 : 1, body);
}

Button *AlertDialog::addAction(Button *button, const QVariant &result) {
    button->setParent(this);
    _actions->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, result] { closeOverlay(this, result); });
    return button;
}

Button *AlertDialog::addHandlerAction(Button *button, std::function<void()> handler) {
    button->setParent(this);
    _actions->addWidget(button);
    connect(button, &QPushButton::clicked, this, [handler = std::move(handler)] {
        if (handler) {
            handler();
        }
    });
    return button;
}

QCoro::Task<bool> confirm(QWidget *context, const QString &title, const QString &message,
                          const QString &confirmLabel, const QString &cancelLabel, bool destructive) {
    QPointer<OverlayHost> host = OverlayHost::of(context);
    if (!host) {
        // With no host, no dialog is created and the answer is false.
        co_return false;
    }
    auto *dialog = new AlertDialog(title);
    dialog->setMessage(message);
    dialog->addAction(new Button(cancelLabel, ButtonVariant::text), false)->setObjectName(QStringLiteral("alertCancel"));
    dialog->addAction(new Button(confirmLabel, destructive ? ButtonVariant::dangerFilled : ButtonVariant::text), true)
        ->setObjectName(QStringLiteral("alertConfirm"));
    OverlayOptions options;
    options.maxWidth = 480;
    const QVariant answer = co_await host->show(dialog, options);
    // An invalid answer counts as false, the same as the cancel action's false.
    co_return answer.isValid() && answer.toBool();
}
