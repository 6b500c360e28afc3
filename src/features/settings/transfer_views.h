#pragma once

#include "core/models/agent.h"
#include "core/models/project.h"
#include "features/settings/transfer_model.h"
#include "shared/icons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/themed.h"

#include <QList>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

class Button;
class QScrollArea;
class RadioRow;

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
// The line under a section's label when it has no records.
TextLabel *transferEmptyLine(const QString &text);
// The column that holds a section's rows.
QVBoxLayout *transferRowColumn();
// `list` in the sheets' scroll area: no frame, no sideways scrolling, the
// sheet's surface showing through.
QScrollArea *transferScrollArea(QWidget *list);
// A project's row subtitle: its description, if it has one.
QString transferProjectSubtitle(const Project &project);
// Opens `sheet` (made only when there is a host) over the overlay host
// nearest to `context`, at `height` of the window and draggable between the
// other two shares.
void openTransferSheet(QWidget *context, const std::function<QWidget *()> &sheet, double height, double minHeight,
                       double maxHeight);
// Swaps the sheet's step view: the one shown goes, `next` (if any) goes at
// the end of the sheet's layout and the sheet takes the height it wants.
void replaceTransferStepView(QWidget *sheet, QWidget *&current, QWidget *next);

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
    // One row an agent, in the order given (an agent that stays keeps its
    // row); marks the chosen one.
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

// A section of records to tick, added to a sheet's list: its label, a line
// that stands when there are none, the "Select all" row, and one check row a
// record. Rows are known by a key of the sheet's choosing (an id, a
// position); ticks go into `selection`, which the sheet keeps, and `changed`
// follows every tick.
template <typename Key>
class TransferChecklist {
public:
    TransferChecklist(QVBoxLayout *column, const QString &title, const QString &emptyText, QString rowName,
                      OrderedSet<Key> &selection, QObject *owner, std::function<void()> changed);

    // Sets the rows: one for each key, in the order given, with the title
    // and subtitle of that record.
    template <typename Record>
    void setRows(const QList<std::pair<Key, Record>> &records);
    // Ticks the rows of the keys selected; the select-all row counts them
    // against `total`, the empty line stands when `total` is 0.
    void show(int total);

    TransferSelectAllTile *selectAll() const { return _all; }
    CheckRow *row(const Key &key) const {
        const qsizetype at = _keys.indexOf(key);
        return at < 0 ? nullptr : _rows[at];
    }
    const QList<CheckRow *> &rows() const { return _rows; }

private:
    static std::pair<QString, QString> texts(const Agent &agent) { return {agent.name, agentAddressLine(agent)}; }
    static std::pair<QString, QString> texts(const Project &project) {
        return {project.name, transferProjectSubtitle(project)};
    }

    OrderedSet<Key> &_selection;
    QObject *_owner;
    std::function<void()> _changed;
    QString _rowName;
    TextLabel *_empty;
    TransferSelectAllTile *_all;
    QVBoxLayout *_column;
    QList<Key> _keys;
    QList<CheckRow *> _rows;
};

template <typename Key>
TransferChecklist<Key>::TransferChecklist(QVBoxLayout *column, const QString &title, const QString &emptyText,
                                          QString rowName, OrderedSet<Key> &selection, QObject *owner,
                                          std::function<void()> changed)
    : _selection(selection), _owner(owner), _changed(std::move(changed)), _rowName(std::move(rowName)) {
    column->addWidget(transferSectionLabel(title));
    _empty = transferEmptyLine(emptyText);
    column->addWidget(_empty);
    _all = new TransferSelectAllTile;
    column->addWidget(_all);
    _column = transferRowColumn();
    column->addLayout(_column);
    QObject::connect(_all, &TransferSelectAllTile::changed, owner, [this](bool all) {
        _selection.clear();
        if (all) {
            for (const Key &key : std::as_const(_keys)) {
                _selection.add(key);
            }
        }
        _changed();
    });
}

template <typename Key>
template <typename Record>
void TransferChecklist<Key>::setRows(const QList<std::pair<Key, Record>> &records) {
    // A key that stays keeps its row (and with it the keyboard focus, when
    // the row holds it); only the rows of keys that went are deleted.
    QList<Key> keys;
    QList<CheckRow *> rows;
    for (const auto &[key, record] : records) {
        const auto [title, subtitle] = texts(record);
        CheckRow *row = nullptr;
        if (const qsizetype at = _keys.indexOf(key); at >= 0) {
            row = _rows.takeAt(at);
            _keys.removeAt(at);
            row->setTitle(title);
            row->setSubtitle(subtitle);
            _column->removeWidget(row);
        } else {
            row = new CheckRow(title, subtitle);
            row->setObjectName(_rowName);
            QObject::connect(row, &CheckRow::toggled, _owner, [this, key = key](bool on) {
                _selection.set(key, on);
                _changed();
            });
        }
        keys.append(key);
        rows.append(row);
    }
    for (CheckRow *row : std::as_const(_rows)) {
        row->hide();
        row->deleteLater();
    }
    for (CheckRow *row : std::as_const(rows)) {
        _column->addWidget(row);
    }
    _keys = std::move(keys);
    _rows = std::move(rows);
}

template <typename Key>
void TransferChecklist<Key>::show(int total) {
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        _rows[i]->setChecked(_selection.contains(_keys[i]));
    }
    _empty->setVisible(total == 0);
    _all->setCounts(_selection.size(), total);
}
