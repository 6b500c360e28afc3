/*
 * Builds the widgets the export and import sheets share: fixed-height progress and result views,
 * section labels, dividers, a scroll area, and the agent list the server is picked from. A sheet
 * opens over the nearest OverlayHost. replaceTransferStepView then swaps each step view for the
 * next at the end of the sheet's layout and lets the sheet resize. TransferSelectAllTile turns a
 * selected and total count into a tristate box. TransferAgentSection rebuilds its radio rows from
 * each new agent list, reusing the rows of agents whose id stays.
 */
#include "features/settings/transfer_views.h"

#include "features/settings/transfer_model.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace {
// Lines up labels with the text of the rows below them.
constexpr int labelInset = 12;
} // namespace

TransferProgressView::TransferProgressView(const QString &message, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transferProgress"));
    setFixedHeight(200);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);
    auto *ring = new ProgressRing(40, 4);
    column->addWidget(ring, 0, Qt::AlignHCenter);
    _message = new TextLabel(message, TextRole::bodyMedium, ColorRole::onSurface);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    column->addWidget(_message);
    column->addStretch(1);
}

TransferResultView::TransferResultView(bool success, const QString &message, std::function<void()> onRetry,
                                       QWidget *parent)
    : QWidget(parent) {
    setObjectName(success ? QStringLiteral("transferSuccess") : QStringLiteral("transferFailure"));
    setFixedHeight(240);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    auto *icon = new IconView(success ? MaterialIcon::check_circle : MaterialIcon::error, 48,
                              success ? ColorRole::primary : ColorRole::error);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    _message = new TextLabel(message, TextRole::bodyMedium, ColorRole::onSurface);
    _message->setObjectName(QStringLiteral("transferMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    column->addWidget(_message);
    column->addSpacing(20);
    // An empty std::function means there is no retry action, which makes the button Done instead
    // of Try again.
    if (onRetry) {
        _button = new Button(l10n().actionTryAgain(), ButtonVariant::outlined);
        _button->setObjectName(QStringLiteral("actionTryAgain"));
        // onRetry is captured by value, so the lambda keeps its own copy; the connection is
        // dropped when this view is destroyed.
        connect(_button, &QPushButton::clicked, this, [onRetry] { onRetry(); });
    } else {
        _button = new Button(l10n().actionDone(), ButtonVariant::filled);
        _button->setObjectName(QStringLiteral("actionDone"));
        connect(_button, &QPushButton::clicked, this, [this] { closeOverlay(this); });
    }
    column->addWidget(_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QWidget *transferSheetHeader(const QString &title, MaterialIcon icon) {
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(10);
    row->addWidget(new IconView(icon, 24, ColorRole::primary));
    auto *label = new TextLabel(title, TextRole::titleLarge, ColorRole::onSurface);
    label->setObjectName(QStringLiteral("transferSheetTitle"));
    row->addWidget(label, 1);
    return header;
}

TextLabel *transferSectionLabel(const QString &text) {
    auto *label = new TextLabel(text, TextRole::labelMedium, ColorRole::primary);
    // The style is derived from the labelMedium style of the theme passed in, overriding size 12,
    // weight 600 and letter spacing 0.8.
    label->setStyleFunction([](const Theme &t) {
        return t.textStyle(TextRole::labelMedium).withSize(12).withWeight(600).withLetterSpacing(0.8).withColor(
            t.colors.primary);
    });
    // labelInset on both sides lines the text up with the rows; 8 above and 4 below keep the label
    // nearer the rows it heads.
    label->setContentsMargins(labelInset, 8, labelInset, 4);
    return label;
}

QWidget *transferDivider() {
    auto *box = new QWidget;
    // The fixed 24 with a stretch above and below keeps the divider line centred in its box.
    box->setFixedHeight(24);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(new Divider());
    layout->addStretch(1);
    return box;
}

TextLabel *transferEmptyLine(const QString &text) {
    auto *label = new TextLabel(text, TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    label->setContentsMargins(labelInset, 4, labelInset, 4);
    return label;
}

QVBoxLayout *transferRowColumn() {
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    return column;
}

QScrollArea *transferScrollArea(QWidget *list) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("transferList"));
    // widgetResizable makes the list follow the viewport's width, which, with the horizontal bar
    // off, keeps rows from needing to scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the list both stop filling their background, and the list is translucent,
    // so nothing paints over the sheet behind them.
    scroll->viewport()->setAutoFillBackground(false);
    list->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    return scroll;
}

QString transferProjectSubtitle(const Project &project) {
    // An empty description counts as none: both give an empty subtitle.
    return project.description && !project.description->isEmpty() ? *project.description : QString();
}

void openTransferSheet(QWidget *context, const std::function<QWidget *()> &sheet, double height, double minHeight,
                       double maxHeight) {
    OverlayHost *host = OverlayHost::of(context);
    // Without a host the factory is never called, so no sheet widget is created.
    if (!host) {
        return;
    }
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    options.sheetHeight = height;
    options.sheetMinHeight = minHeight;
    options.sheetMaxHeight = maxHeight;
    options.owner = context;
    // The factory runs only here, once the options are set, and its widget goes straight to the
    // host.
    host->open(sheet(), options);
}

void replaceTransferStepView(QWidget *sheet, QWidget *&current, QWidget *next) {
    if (current) {
        // Hiding first takes the old view off screen at once, since deleteLater deletes it only
        // when control returns to the event loop.
        current->hide();
        current->deleteLater();
    }
    // current refers to the caller's own pointer, so afterwards it names next, or null when next
    // is null.
    current = next;
    if (!next) {
        return;
    }
    sheet->layout()->addWidget(next);
    if (OverlayEntry *entry = OverlayEntry::of(sheet)) {
        // Done only when the sheet sits in an overlay entry; elsewhere the new view is just added.
        entry->setSheetHeights(std::nullopt);
    }
}

TransferSelectAllTile::TransferSelectAllTile(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _row = new CheckRow(l10n().transferSelectAll());
    _row->setObjectName(QStringLiteral("transferSelectAll"));
    // Tristate lets the box take the mixed state that setCounts sets for a partial selection.
    _row->setTristate(true);
    _row->titleLabel()->setStyleFunction(
        [](const Theme &t) { return t.textStyle(TextRole::bodyMedium).withWeight(600).withColor(t.colors.onSurface); });
    layout->addWidget(_row);
    connect(_row, &CheckRow::toggled, this, &TransferSelectAllTile::changed);
    // Stays hidden until setCounts reports a non-empty list.
    hide();
}

void TransferSelectAllTile::setCounts(int selected, int total) {
    setVisible(total > 0);
    _row->setCheckState(selectAllState(selected, total));
}

TransferAgentSection::TransferAgentSection(QWidget *parent) : QWidget(parent) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _empty = new TextLabel(l10n().transferNoAgents(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _empty->setObjectName(QStringLiteral("transferNoAgents"));
    _empty->setContentsMargins(labelInset, 4, labelInset, 4);
    _label = transferSectionLabel(l10n().transferServer());
    // The empty line and the label both sit above the rows that setAgents adds after them, and
    // setAgents shows only one of the two.
    _column->addWidget(_empty);
    _column->addWidget(_label);
}

void TransferAgentSection::setAgents(const QList<Agent> &agents, const std::optional<qint64> &chosenId) {
    // An unchanged list skips the rebuild and only refreshes the checks below; the size test also
    // forces a rebuild when the row count no longer matches.
    if (agents != _agents || _rows.size() != agents.size()) {
        // An agent that stays keeps its row (and the keyboard focus, when the
        // row holds it).
        QList<RadioRow *> rows;
        for (const Agent &agent : agents) {
            RadioRow *row = nullptr;
            // The first old row with the same id is taken and nulled, so no row serves twice, even
            // for duplicate ids; ids compare as optionals, so two agents without an id also match.
            for (qsizetype i = 0; i < _agents.size(); ++i) {
                if (_agents[i].id == agent.id && _rows.value(i)) {
                    row = std::exchange(_rows[i], nullptr);
                    break;
                }
            }
            if (row) {
                row->setTitle(agent.name);
                row->setSubtitle(agentAddressLine(agent));
                // The reused row leaves the layout here so that the loop below adds it back at its
                // new place.
                _column->removeWidget(row);
            } else {
                row = new RadioRow(agent.name, agentAddressLine(agent));
                row->setObjectName(QStringLiteral("transferServerRow"));
                // The slot looks its row up in _rows at click time instead of capturing the agent,
                // so it emits the agent now at that row's position, even after rows move.
                connect(row, &RadioRow::chosen, this, [this, row] {
                    if (const qsizetype at = _rows.indexOf(row); at >= 0) {
                        emit chosen(_agents[at]);
                    }
                });
            }
            rows.append(row);
        }
        // Rows still non-null were not reused: they belong to agents that went.
        for (RadioRow *row : std::as_const(_rows)) {
            if (row) {
                row->hide();
                row->deleteLater();
            }
        }
        for (RadioRow *row : std::as_const(rows)) {
            _column->addWidget(row);
        }
        _rows = std::move(rows);
        _agents = agents;
    }
    _empty->setVisible(_agents.isEmpty());
    _label->setVisible(!_agents.isEmpty());
    for (int i = 0; i < _rows.size(); ++i) {
        // With no chosen id every row is unchecked; with one, an agent without an id never matches
        // it.
        _rows[i]->setChecked(chosenId && _agents[i].id == chosenId);
    }
}
