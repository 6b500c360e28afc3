#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"
#include "core/services/forward_conflicts.h"
#include "features/agents/port_forward_rows_model.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class Button;
class IconButton;
class SegmentedButton;
class Switch;
class TextField;
class TextLabel;
class QVBoxLayout;

// One card of the forward editor: direction, ports, target, bind address,
// conflict notes and the enabled switch. It hands every change on as a rule;
// its texts stay as typed.
class PortForwardRowCard : public QWidget {
    Q_OBJECT
public:
    PortForwardRowCard(int key, const PortForward &forward, QWidget *parent = nullptr);

    int key() const { return _key; }
    const PortForward &forward() const { return _forward; }
    // The rule the editor holds for this row (texts are left alone).
    void setForward(const PortForward &forward);
    void setConflicts(const QList<ForwardConflict> &conflicts);
    bool validate();
    forward_rows::RowTexts texts() const;

    TextField *listenPortField() const { return _listen; }
    TextField *targetHostField() const { return _host; }
    TextField *targetPortField() const { return _targetPort; }
    TextField *bindAddressField() const { return _bind; }
    SegmentedButton *directionChoice() const { return _direction; }
    Switch *enabledSwitch() const { return _enabled; }
    Button *bindToggle() const { return _bindToggle; }
    IconButton *removeButton() const { return _remove; }
    QList<TextLabel *> conflictLabels() const;

signals:
    void changed(const PortForward &forward);
    void removeRequested();

private:
    void emitTexts();
    void render();
    void retranslate();

    int _key;
    PortForward _forward;
    bool _bindShown = false;
    SegmentedButton *_direction;
    IconButton *_remove;
    TextField *_listen;
    TextField *_host;
    TextField *_targetPort;
    TextLabel *_explanation;
    TextField *_bind;
    QWidget *_conflictBox;
    QVBoxLayout *_conflictLayout;
    Switch *_enabled;
    TextLabel *_enabledLabel;
    Button *_bindToggle;
};

// The editable list of one agent's forwards. It writes nothing: every change
// hands the whole new list to changed(). Conflicts with the agent's other
// forwards and with other agents' are shown under each card, as warnings.
class PortForwardEditor : public QWidget {
    Q_OBJECT
public:
    explicit PortForwardEditor(QWidget *parent = nullptr);

    // The list to show. The rows are made afresh when it differs from the
    // rules they show; an equal list keeps every row and what is typed in it.
    void setForwards(const QList<PortForward> &forwards);
    const QList<PortForward> &forwards() const { return _forwards; }
    // What conflicts are computed against, asked again on each refresh.
    void setConflictSources(std::function<Agent()> draftAgent, std::optional<qint64> agentId);
    void setAllAgents(const QList<Agent> &agents);
    // Recomputes the notes under the cards.
    void refreshConflicts();
    // Runs every row's checks; true when all pass.
    bool validate();

    QList<PortForwardRowCard *> rows() const { return _rows; }
    Button *addButton() const { return _add; }

signals:
    void changed(const QList<PortForward> &forwards);

private:
    void rebuild();
    PortForwardRowCard *makeRow(const PortForward &forward);
    void add();
    void remove(PortForwardRowCard *row);
    void update(PortForwardRowCard *row, const PortForward &forward);

    QList<PortForward> _forwards;
    QList<PortForwardRowCard *> _rows;
    int _nextKey = 0;
    QList<Agent> _allAgents;
    std::optional<qint64> _agentId;
    std::function<Agent()> _draftAgent;
    TextLabel *_empty;
    QVBoxLayout *_rowLayout;
    Button *_add;
};
