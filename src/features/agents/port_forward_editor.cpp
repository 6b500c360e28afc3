/*
 * Builds the port-forward editor: one card per rule, stacked under a note that shows only when
 * there are no rules, with an add button below. Each card turns edits to its widgets into a new
 * PortForward and emits changed. The editor keeps _forwards and _rows in the same order, so it
 * stores that rule at the card's position, hands it back through setForward, recomputes every
 * card's conflict notes and emits the whole list. Conflicts are computed from a draft-agent
 * callback, the agent id and all agents; each setter refreshes, so they can be set in any order.
 * validate marks field errors on every card without changing any rule.
 */
#include "features/agents/port_forward_editor.h"

#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// A theme-dependent colour: the lambda picks status.warning out of whichever Theme it is given,
// not a colour fixed when the note is built.
ThemeColor warningColor() {
    return ThemeColor([](const Theme &theme) { return theme.status.warning; });
}

// The pattern's "*" also matches the empty string, so a port field can be cleared while typing.
// The 1-65535 range is not checked here; it is checked by forward_rows::validate on save.
void digitsOnly(TextField *field) {
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    // The validator is parented to the line edit, so it is deleted along with it.
    field->lineEdit()->setValidator(new QRegularExpressionValidator(digits, field->lineEdit()));
}

} // namespace

// --- PortForwardRowCard -----------------------------------------------------

PortForwardRowCard::PortForwardRowCard(int key, const PortForward &forward, QWidget *parent)
    : QWidget(parent), _key(key), _forward(forward) {
    // The key comes from the editor's _nextKey counter, which is never reused, so each card made
    // by one editor gets a distinct object name.
    setObjectName(QStringLiteral("forwardRow%1").arg(key));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(this);
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 8);
    column->setSpacing(8);

    auto *top = new QHBoxLayout();
    // Index 0 is local and index 1 is remote; the selected handler and render both rely on this
    // order.
    _direction = new SegmentedButton({{l10n().forwardDirectionLocal(), MaterialIcon::south_west},
                                      {l10n().forwardDirectionRemote(), MaterialIcon::north_east}});
    _direction->setObjectName(QStringLiteral("forwardDirection"));
    _direction->setDense(true);
    _direction->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _remove = new IconButton(MaterialIcon::delete_);
    _remove->setObjectName(QStringLiteral("forwardRemove"));
    _remove->setColor(ColorRole::error);
    top->addWidget(_direction, 1);
    top->addWidget(_remove);
    column->addLayout(top);

    auto *fields = new QHBoxLayout();
    fields->setSpacing(8);
    _listen = new TextField();
    _listen->setObjectName(QStringLiteral("forwardFieldListenPort"));
    _listen->setFixedWidth(110);
    digitsOnly(_listen);
    _host = new TextField();
    _host->setObjectName(QStringLiteral("forwardFieldTargetHost"));
    _host->setHint(QStringLiteral("localhost"));
    _host->setMonospace(true);
    _targetPort = new TextField();
    _targetPort->setObjectName(QStringLiteral("forwardFieldTargetPort"));
    _targetPort->setFixedWidth(110);
    digitsOnly(_targetPort);
    fields->addWidget(_listen, 0, Qt::AlignTop);
    fields->addWidget(_host, 1, Qt::AlignTop);
    fields->addWidget(_targetPort, 0, Qt::AlignTop);
    column->addLayout(fields);

    _explanation = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _explanation->setWordWrap(true);
    column->addWidget(_explanation);

    _bind = new TextField();
    _bind->setObjectName(QStringLiteral("forwardFieldBindAddress"));
    _bind->setMonospace(true);
    column->addWidget(_bind);

    _conflictBox = new QWidget();
    _conflictLayout = new QVBoxLayout(_conflictBox);
    _conflictLayout->setContentsMargins(0, 0, 0, 0);
    _conflictLayout->setSpacing(4);
    column->addWidget(_conflictBox);

    auto *bottom = new QHBoxLayout();
    _enabled = new Switch();
    _enabled->setObjectName(QStringLiteral("forwardEnabled"));
    _enabledLabel = new TextLabel(QString(), TextRole::bodyMedium);
    _bindToggle = new Button(QString(), ButtonVariant::text);
    _bindToggle->setObjectName(QStringLiteral("forwardBindToggle"));
    _bindToggle->setCompact(true);
    bottom->addWidget(_enabled);
    bottom->addWidget(_enabledLabel);
    bottom->addStretch(1);
    bottom->addWidget(_bindToggle);
    column->addLayout(bottom);

    // The fields are filled before the textChanged connections below are made, so filling them
    // emits nothing. The bind address starts shown only when the rule already has one.
    const forward_rows::RowTexts texts = forward_rows::RowTexts::of(forward);
    _listen->setText(texts.listenPort);
    _host->setText(texts.targetHost);
    _targetPort->setText(texts.targetPort);
    _bind->setText(texts.bindAddress);
    _bindShown = texts.bindShown;

    // Every text edit goes through emitTexts, which compares the rebuilt rule with the held one
    // before emitting.
    for (TextField *field : {_listen, _host, _targetPort, _bind}) {
        connect(field, &TextField::textChanged, this, [this] { emitTexts(); });
    }
    // The card does not store the new direction itself. The editor's update sends it back through
    // setForward, which stores it and re-renders the explanation and the bind helper.
    connect(_direction, &SegmentedButton::selected, this, [this](int index) {
        emit changed(_forward.copyWith(
            {.direction = index == 0 ? PortForwardDirection::local : PortForwardDirection::remote}));
    });
    // This guard drops toggles that already match the rule, such as ones render causes while
    // syncing the switch.
    connect(_enabled, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != _forward.enabled()) {
            emit changed(_forward.copyWith({.enabled = on}));
        }
    });
    connect(_bindToggle, &QPushButton::clicked, this, [this] {
        // The flag is flipped before the field is cleared. That way the textChanged caused by
        // setText reaches emitTexts while texts() already reports no bind address. Showing the
        // field again starts it empty.
        _bindShown = !_bindShown;
        if (!_bindShown && !_bind->text().isEmpty()) {
            _bind->setText(QString()); // emits the rule without its address
        }
        render();
    });
    connect(_remove, &QToolButton::clicked, this, [this] { emit removeRequested(); });
    // retranslate ends with render, because the explanation and the bind helper are localized
    // inside render.
    onLocaleChange(this, [this] { retranslate(); });
    render();
}

void PortForwardRowCard::retranslate() {
    _remove->setToolTip(l10n().forwardRemove());
    _listen->setLabel(l10n().forwardFieldListenPort());
    _host->setLabel(l10n().forwardFieldTargetHost());
    _targetPort->setLabel(l10n().forwardFieldTargetPort());
    _bind->setLabel(l10n().forwardFieldBindAddress());
    _enabledLabel->setText(l10n().forwardEnabled());
    _bindToggle->setText(l10n().forwardFieldBindAddress());
    render();
}

// The result goes out only when it differs from the held rule. An edit that leaves the rule as it
// is emits nothing, such as a port text that does not read or a blank host. _forward is not
// updated here; the editor writes it back through setForward.
void PortForwardRowCard::emitTexts() {
    const PortForward next = forward_rows::emitted(_forward, texts());
    if (!(next == _forward)) {
        emit changed(next);
    }
}

// While the bind field is hidden, its content is reported as empty, so a hidden address never
// reaches emitted or validate.
forward_rows::RowTexts PortForwardRowCard::texts() const {
    return {_listen->text(), _host->text(), _targetPort->text(), _bindShown ? _bind->text() : QString(), _bindShown};
}

// Only the rule and the non-text widgets follow it: render never writes the text fields, so what
// is typed stays.
void PortForwardRowCard::setForward(const PortForward &forward) {
    _forward = forward;
    render();
}

void PortForwardRowCard::render() {
    const bool local = _forward.direction() == PortForwardDirection::local;
    _direction->setSelectedIndex(local ? 0 : 1);
    _explanation->setText(local ? l10n().forwardLocalExplanation() : l10n().forwardRemoteExplanation());
    _bind->setVisible(_bindShown);
    _bind->setHelper(local ? l10n().forwardBindAddressHint() : l10n().forwardBindAddressRemoteHint());
    // The switch is set under a QSignalBlocker, so syncing it does not emit toggled. The
    // comparison skips the call when the switch already matches.
    if (_enabled->isChecked() != _forward.enabled()) {
        const QSignalBlocker block(_enabled);
        _enabled->setChecked(_forward.enabled());
    }
}

// The notes are compared with the last set stored in the dynamic "conflictTexts" property, and the
// widgets are rebuilt only when they differ. This matters because refreshConflicts runs after
// every edit. On a new card the property is unset and reads as an empty list, so an empty conflict
// list returns at once.
void PortForwardRowCard::setConflicts(const QList<ForwardConflict> &conflicts) {
    QStringList texts;
    for (const ForwardConflict &conflict : conflicts) {
        texts.append(forward_rows::conflictText(conflict));
    }
    if (texts == property("conflictTexts").toStringList()) {
        return;
    }
    setProperty("conflictTexts", texts);
    // takeAt(0) is taken until the layout is empty. Each line widget is deleted straight away, and
    // then its layout item.
    while (QLayoutItem *item = _conflictLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &text : texts) {
        auto *line = new QWidget();
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new IconView(MaterialIcon::warning_amber, 16, warningColor()), 0, Qt::AlignTop);
        auto *label = new TextLabel(text, TextRole::bodySmall, warningColor());
        label->setObjectName(QStringLiteral("forwardConflictNote"));
        label->setWordWrap(true);
        row->addWidget(label, 1);
        _conflictLayout->addWidget(line);
    }
    // The box is hidden when there are no notes, so it takes no room in the card.
    _conflictBox->setVisible(!texts.isEmpty());
}

QList<TextLabel *> PortForwardRowCard::conflictLabels() const {
    // The search is by object name and recursive, so it finds the labels inside each note line.
    return _conflictBox->findChildren<TextLabel *>(QStringLiteral("forwardConflictNote"));
}

// Direction and enabled come from the held rule, the rest from the texts. Every field gets its own
// entry from the result, so a field that passes is handed an empty optional.
bool PortForwardRowCard::validate() {
    const forward_rows::RowErrors errors = forward_rows::validate(texts(), _forward.direction(), _forward.enabled());
    _listen->setError(errors.listenPort);
    _host->setError(errors.targetHost);
    _targetPort->setError(errors.targetPort);
    _bind->setError(errors.bindAddress);
    return errors.ok();
}

// --- PortForwardEditor ------------------------------------------------------

PortForwardEditor::PortForwardEditor(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("portForwardEditor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _empty = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _empty->setObjectName(QStringLiteral("forwardEmpty"));
    _empty->setWordWrap(true);
    column->addWidget(_empty);
    _rowLayout = new QVBoxLayout();
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(12);
    column->addLayout(_rowLayout);
    _add = new Button(QString(), ButtonVariant::text, MaterialIcon::add);
    _add->setObjectName(QStringLiteral("forwardAdd"));
    auto *addRow = new QHBoxLayout();
    addRow->addWidget(_add);
    addRow->addStretch(1);
    column->addLayout(addRow);
    connect(_add, &QPushButton::clicked, this, [this] { add(); });
    // Conflict notes are localized texts, so they are refreshed here. After a language change the
    // texts differ, so setConflicts rebuilds them.
    onLocaleChange(this, [this] {
        _empty->setText(l10n().forwardEmpty());
        _add->setText(l10n().forwardAdd());
        refreshConflicts();
    });
    // With an empty _forwards this makes no cards and shows the empty note.
    rebuild();
}

void PortForwardEditor::setForwards(const QList<PortForward> &forwards) {
    // A list equal to the one held, with one card per rule, keeps the cards. This stops a parent
    // that passes back the list from changed() from rebuilding cards and dropping typed text.
    if (forwards == _forwards && forwards.size() == _rows.size()) {
        return;
    }
    _forwards = forwards;
    rebuild();
}

void PortForwardEditor::setConflictSources(std::function<Agent()> draftAgent, std::optional<qint64> agentId) {
    // The callback is called again on each refresh, so conflicts reflect the draft as it is then.
    // An empty function stands for a default Agent.
    _draftAgent = std::move(draftAgent);
    _agentId = agentId;
    refreshConflicts();
}

void PortForwardEditor::setAllAgents(const QList<Agent> &agents) {
    _allAgents = agents;
    refreshConflicts();
}

// The lambdas capture the card pointer and look up its position on every signal. Positions that
// shift after a removal are therefore followed, and a card no longer in _rows is ignored.
PortForwardRowCard *PortForwardEditor::makeRow(const PortForward &forward) {
    auto *row = new PortForwardRowCard(_nextKey++, forward);
    connect(row, &PortForwardRowCard::changed, this, [this, row](const PortForward &next) { update(row, next); });
    connect(row, &PortForwardRowCard::removeRequested, this, [this, row] { remove(row); });
    return row;
}

// Old cards are taken out of the layout and hidden at once, but deleted later. This keeps a card
// alive if the rebuild runs while one of its own signals is still being delivered.
void PortForwardEditor::rebuild() {
    for (PortForwardRowCard *row : std::as_const(_rows)) {
        _rowLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    for (const PortForward &forward : std::as_const(_forwards)) {
        PortForwardRowCard *row = makeRow(forward);
        _rows.append(row);
        _rowLayout->addWidget(row);
    }
    // The note shows only when there are no rules.
    _empty->setVisible(_forwards.isEmpty());
    followLayoutInTabChain(this);
    refreshConflicts();
}

void PortForwardEditor::add() {
    // The new rule is appended to _rows and _forwards together, so both lists keep the same
    // positions.
    const PortForward forward = forward_rows::defaultForward();
    PortForwardRowCard *row = makeRow(forward);
    _rows.append(row);
    _rowLayout->addWidget(row);
    _forwards.append(forward);
    _empty->setVisible(false);
    followLayoutInTabChain(this);
    refreshConflicts();
    emit changed(_forwards);
}

void PortForwardEditor::remove(PortForwardRowCard *row) {
    // The index is valid in both lists because add, remove and rebuild change them in step.
    const int index = int(_rows.indexOf(row));
    if (index < 0) {
        return;
    }
    _rows.removeAt(index);
    _forwards.removeAt(index);
    _rowLayout->removeWidget(row);
    // The card is hidden and deleted later, as in rebuild, because the request comes from the
    // card's own clicked signal.
    row->hide();
    row->deleteLater();
    _empty->setVisible(_forwards.isEmpty());
    refreshConflicts();
    emit changed(_forwards);
}

void PortForwardEditor::update(PortForwardRowCard *row, const PortForward &forward) {
    const int index = int(_rows.indexOf(row));
    if (index < 0) {
        return;
    }
    // The rule is stored first, so refreshConflicts sees it. setForward then re-renders the card's
    // non-text widgets.
    _forwards[index] = forward;
    row->setForward(forward);
    refreshConflicts();
    emit changed(_forwards);
}

void PortForwardEditor::refreshConflicts() {
    // With no cards there is nothing to annotate, and the draft callback is not called.
    if (_rows.isEmpty()) {
        return;
    }
    const Agent draft = _draftAgent ? _draftAgent() : Agent{};
    const QList<QList<ForwardConflict>> byRow =
        forward_rows::conflictsByRow(_agentId, draft, _forwards, _allAgents);
    for (int i = 0; i < _rows.size(); ++i) {
        // value(i) returns an empty list for any position the result lacks.
        _rows[i]->setConflicts(byRow.value(i));
    }
}

bool PortForwardEditor::validate() {
    bool ok = true;
    for (PortForwardRowCard *row : std::as_const(_rows)) {
        // row->validate() comes first so that it runs for every card even after a failure. For
        // example, with cards A bad and B bad, both show their errors and the result is false.
        ok = row->validate() && ok;
    }
    return ok;
}
