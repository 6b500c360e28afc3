#pragma once

#include "core/models/agent.h"
#include "shared/icons.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class Button;
class CheckRow;
class QVBoxLayout;
class RadioRow;
class TextLabel;

// The views the export and import sheets share.

// A box 200 high: a spinning ring and, 16 below it, the message.
class TransferProgressView : public QWidget {
    Q_OBJECT
public:
    explicit TransferProgressView(const QString &message, QWidget *parent = nullptr);
    TextLabel *messageLabel() const { return _message; }

private:
    TextLabel *_message;
};

// A box 240 high: a success or error icon, the message, and one button:
// "Done" (closes the sheet) without a retry action, "Try again" with one.
class TransferResultView : public QWidget {
    Q_OBJECT
public:
    TransferResultView(bool success, const QString &message, std::function<void()> onRetry,
                       QWidget *parent = nullptr);
    TextLabel *messageLabel() const { return _message; }
    Button *button() const { return _button; }

private:
    TextLabel *_message;
    Button *_button;
};

// The sheet's title row: an icon in the primary colour and the title.
QWidget *transferSheetHeader(const QString &title, MaterialIcon icon);
// A small label above a section, in the primary colour.
TextLabel *transferSectionLabel(const QString &text);
// A divider 24 high between sections.
QWidget *transferDivider();

// The "Select all" row over a list: hidden when the list is empty; its box is
// ticked when all are selected, empty when none, mixed otherwise; a tap asks
// for all unless all are selected, then for none.
class TransferSelectAllTile : public QWidget {
    Q_OBJECT
public:
    explicit TransferSelectAllTile(QWidget *parent = nullptr);
    void setCounts(int selected, int total);
    CheckRow *row() const { return _row; }

signals:
    void changed(bool selectAll);

private:
    CheckRow *_row;
};

// The list of local agents to choose the server from, one radio row each;
// "No agents configured." when there are none.
class TransferAgentSection : public QWidget {
    Q_OBJECT
public:
    explicit TransferAgentSection(QWidget *parent = nullptr);
    // Rebuilds the rows when the agents changed; marks the chosen one.
    void setAgents(const QList<Agent> &agents, const std::optional<qint64> &chosenId);
    QList<RadioRow *> rows() const { return _rows; }

signals:
    void chosen(const Agent &agent);

private:
    QVBoxLayout *_column;
    TextLabel *_empty;
    TextLabel *_label;
    QList<Agent> _agents;
    QList<RadioRow *> _rows;
};
