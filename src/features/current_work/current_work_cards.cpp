/*
 * Builds the widgets of the current-work list: a card per agent with a row per running job, and on
 * each row a bell badge that fades out. AgentCard::setAgent keeps JobRow widgets by job id, hands
 * the rows of jobs that went to new jobs, deletes the rest, then calls setJob on each row and puts
 * the rows in job order. JobRow::setJob touches only the parts whose text or state changed, and
 * looks up its agent and project pair in BellNotifier's shared state to make, update or delete its
 * BellBadge. The badge takes its opacity from bellOpacity and the injected clock, and it
 * subscribes to FrameClock only while it is visible and above zero. A mouse tap, or Enter, Return
 * or Space, emits clicked or startRequested.
 */
#include "features/current_work/current_work_cards.h"

#include "core/providers/bell_notifier.h"
#include "shared/agent_visuals.h"
#include "shared/animations.h"
#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_keys.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/status_indicators.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

// ---- BellBadge ------------------------------------------------------------------

BellBadge::BellBadge(Timestamp bell, std::function<Timestamp()> now, QWidget *parent)
    : QWidget(parent), _bell(bell), _now(std::move(now)) {
    setObjectName(QStringLiteral("bellBadge"));
    setFixedSize(18, 18);
    onThemeChange(this, [this] { update(); });
}

// follow() runs again here, so a badge that faded and unsubscribed starts redrawing when a new
// bell arrives.
void BellBadge::setBell(Timestamp bell) {
    _bell = bell;
    follow();
    update();
}

// Worked out on each call from the stored bell time and the injected clock, so the fade keeps no
// state of its own.
double BellBadge::opacity() const { return bellOpacity(_bell, _now()); }

void BellBadge::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    follow();
}

void BellBadge::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A hidden badge asks for no frames; showEvent subscribes again.
    FrameClock::instance().unsubscribe(this);
}

void BellBadge::follow() {
    // At 0 the badge shows nothing; it keeps its place until the row goes.
    if (isVisible() && opacity() > 0) {
        // The callback repaints, and it drops its own subscription once the opacity reaches 0, so
        // a badge that is shown but faded stops taking frames.
        FrameClock::instance().subscribe(
            this,
            [this] {
                update();
                if (opacity() <= 0) {
                    FrameClock::instance().unsubscribe(this);
                }
            },
            1000);
    } else {
        // setBell or showEvent subscribes again later.
        FrameClock::instance().unsubscribe(this);
    }
}

void BellBadge::paintEvent(QPaintEvent *) {
    const double o = opacity();
    // At 0 the badge draws nothing but keeps its 18×18 place in the title line.
    if (o <= 0) {
        return;
    }
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setOpacity(o);
    p.setFont(materialIconFont(16));
    // Falls back to secondary when the theme has no valid tertiary colour.
    p.setPen(t.colors.tertiary.isValid() ? t.colors.tertiary : t.colors.secondary);
    p.drawText(rect(), Qt::AlignCenter, materialIconText(MaterialIcon::notifications_active));
}

// ---- JobRow ---------------------------------------------------------------------

JobRow::JobRow(BellNotifier &bells, std::function<Timestamp()> now, QWidget *parent)
    : QWidget(parent), _bells(bells), _now(std::move(now)) {
    setObjectName(QStringLiteral("jobRow"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    // The 36 px left margin is the 24 px indent where paintEvent draws the 2 px status border,
    // plus a 12 px gap before the texts.
    row->setContentsMargins(24 + 12, 8, 12, 8);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    _titleRow = new QWidget(this);
    auto *titleLine = new QHBoxLayout(_titleRow);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(4);
    _title = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurface, _titleRow);
    _title->setObjectName(QStringLiteral("jobRowTitle"));
    _title->setStyleFunction([](const Theme &t) { return t.text.bodyMedium.withWeight(500).withColor(t.colors.onSurface); });
    _title->setElided(true);
    // As wide as the whole name and no wider (the badge follows it), cut
    // only when the row has less room than that.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLine->addWidget(_title, 1);
    // The zero stretch takes the space the capped title leaves, so a badge inserted at index 1
    // sits right after the title and not at the far end.
    titleLine->addStretch(0);
    texts->addWidget(_titleRow);
    _summary = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant, this);
    _summary->setObjectName(QStringLiteral("jobRowSummary"));
    _summary->setStyleFunction([](const Theme &t) { return monoStyle(11.5, t.colors.onSurfaceVariant); });
    _summary->setElided(true);
    _summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_summary);
    row->addLayout(texts, 1);
    _chip = new StatusChip(QStringLiteral("idle"), std::nullopt, true, this);
    _chip->setObjectName(QStringLiteral("jobRowStatus"));
    row->addWidget(_chip, 0, Qt::AlignVCenter);
    row->addWidget(new IconView(MaterialIcon::chevron_right, 20, ColorRole::onSurfaceVariant, this), 0,
                   Qt::AlignVCenter);
    // Any change in the bell state reruns updateBell for this row's agent and project.
    connect(&_bells, &BellNotifier::changed, this, &JobRow::updateBell);
    onThemeChange(this, [this] {
        // A new theme can change the font, and with it the title's full width.
        fitTitle();
        update();
    });
}

void JobRow::setJob(const Job &job, const std::optional<QString> &liveSummary, qint64 nowUs) {
    // Compared before _job is replaced; at the end it decides whether to repaint the status
    // border, which paintEvent colours from _job.status.
    const bool statusChanged = job.status != _job.status;
    _job = job;
    // Found again by the job when the list is built anew (back from the job).
    setProperty(kFocusKeyProperty, job.id ? QStringLiteral("jobRow:%1").arg(*job.id) : QString());
    const QString title = job.projectName ? stripControlChars(*job.projectName) : l10n().noProject();
    // Set and refit only on a real change, so calls with the same data cause no relayout.
    if (_title->fullText() != title) {
        _title->setText(title);
        fitTitle();
    }
    const std::optional<QString> summary = jobRowSummary(job, liveSummary);
    // The two sides are equal only when the visibility is wrong, for example hidden while a
    // summary exists, so setVisible runs only on a change.
    if (_summary->isHidden() == summary.has_value()) {
        _summary->setVisible(summary.has_value());
    }
    if (summary && _summary->fullText() != *summary) {
        _summary->setText(*summary);
    }
    // _status starts empty, so the first setJob always sets the chip.
    if (_status != job.status) {
        _status = job.status;
        _chip->setStatus(job.status);
    }
    if (job.startedAt != _started) {
        _started = job.startedAt;
        _startedUs = job.startedAt ? std::optional<qint64>(job.startedAt->microsecondsSinceEpoch()) : std::nullopt;
    }
    // Recomputed on every call from nowUs. The chip gets nullopt when there is no start time, and
    // it is updated only when the text changes.
    const QString detail = _startedUs ? elapsedDetail(l10n(), *_startedUs, nowUs) : QString();
    if (detail != _detail) {
        _detail = detail;
        _chip->setDetail(_startedUs ? std::optional<QString>(detail) : std::nullopt);
    }
    // A reused row may now belong to another agent or project, so the bell is looked up again.
    updateBell();
    if (statusChanged) {
        update();
    }
}

// Caps the label at the width of its whole text. For example, an advance of 87.3 with zero margins
// gives 88, so the label never grows past its text. The floor of 1 covers an empty title.
void JobRow::fitTitle() {
    const QMargins margins = _title->contentsMargins();
    const int whole = int(std::ceil(QFontMetricsF(_title->font()).horizontalAdvance(_title->fullText()))) +
                      margins.left() + margins.right() + 2 * std::max(0, _title->margin());
    _title->setMaximumWidth(std::max(1, whole));
}

void JobRow::updateBell() {
    const BellState &state = _bells.state();
    const auto it = state.constFind(BellKey{_job.agentId, _job.projectId});
    // No bell for this pair: the badge is deleted, and the title line closes up.
    if (it == state.constEnd()) {
        if (_badge) {
            delete _badge;
            _badge = nullptr;
        }
        return;
    }
    if (!_badge) {
        _badge = new BellBadge(*it, _now, _titleRow);
        // Index 1 puts the badge between the title and the trailing stretch.
        static_cast<QHBoxLayout *>(_titleRow->layout())->insertWidget(1, _badge, 0, Qt::AlignVCenter);
    } else {
        _badge->setBell(*it);
    }
}

void JobRow::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    if (underMouse()) {
        // Hover tints at 5%, or 10% while the left button is held.
        p.fillRect(rect(), withOpacity(t.colors.onSurface, _pressed ? 0.10 : 0.05));
    }
    // The status border at the left of the indented row.
    p.fillRect(QRect(24, 6, 2, height() - 12), withOpacity(t.status.forStatus(_job.status), 0.6));
    if (showsFocusRing(this)) {
        paintFocusRing(p, QRectF(rect()), 8, t);
    }
}

namespace {
// Auto-repeat is ignored, so holding the key opens the job only once. Only the keypad modifier is
// masked out, so keypad Enter counts and Shift+Enter does not.
bool isTapKey(const QKeyEvent *event) {
    return !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space);
}
} // namespace

void JobRow::keyPressEvent(QKeyEvent *event) {
    // A job without an id passes the key on to the base class.
    if (isTapKey(event) && _job.id) {
        emit clicked(*_job.id);
        return;
    }
    QWidget::keyPressEvent(event);
}

void JobRow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void JobRow::mouseReleaseEvent(QMouseEvent *event) {
    const bool wasPressed = _pressed;
    _pressed = false;
    update();
    // Emits only when the left-button press started here and the release lands inside the row, so
    // dragging off cancels. update() above always clears the pressed tint.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _job.id) {
        emit clicked(*_job.id);
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- AgentCard ------------------------------------------------------------------

AgentCard::AgentCard(BellNotifier &bells, std::function<Timestamp()> now, QWidget *parent)
    : QWidget(parent), _bells(bells), _now(std::move(now)) {
    setObjectName(QStringLiteral("agentCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _card = new Card(this);
    outer->addWidget(_card);
    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _head = new QWidget(_card);
    _head->setObjectName(QStringLiteral("agentCardHead"));
    // Both filters feed eventFilter: mouse releases on the head and tap keys on the card, used
    // while the card has no jobs.
    _head->installEventFilter(this);
    _card->installEventFilter(this);
    auto *head = new QHBoxLayout(_head);
    head->setContentsMargins(16, 12, 12, 12);
    head->setSpacing(12);
    _avatar = new AgentAvatar(QString(), 18, _head);
    head->addWidget(_avatar, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    _name = new TextLabel(QString(), TextRole::titleSmall, ColorRole::onSurface, _head);
    _name->setObjectName(QStringLiteral("agentCardName"));
    _name->setElided(true);
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_name);
    _subtitle = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant, _head);
    _subtitle->setObjectName(QStringLiteral("agentCardSubtitle"));
    _subtitle->setStyleFunction([](const Theme &t) { return monoStyle(11.5, t.colors.onSurfaceVariant); });
    _subtitle->setElided(true);
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_subtitle);
    head->addLayout(texts, 1);
    _idle = new StatusChip(QStringLiteral("idle"), std::nullopt, true, _head);
    _idle->setObjectName(QStringLiteral("agentCardIdle"));
    head->addWidget(_idle, 0, Qt::AlignVCenter);
    _chevron = new IconView(MaterialIcon::chevron_right, 20, ColorRole::onSurfaceVariant, _head);
    head->addWidget(_chevron, 0, Qt::AlignVCenter);
    _plus = new IconButton(MaterialIcon::add, l10n().startNewSession(), _head);
    _plus->setObjectName(QStringLiteral("startNewSession"));
    head->addWidget(_plus, 0, Qt::AlignVCenter);
    column->addWidget(_head);
    _divider = new Divider(Qt::Horizontal, _card);
    column->addWidget(_divider);
    _rowsLayout = new QVBoxLayout();
    _rowsLayout->setContentsMargins(0, 0, 0, 12);
    _rowsLayout->setSpacing(0);
    column->addLayout(_rowsLayout);
    // _agent is read at click time, so the signal carries the agent from the latest setAgent.
    connect(_plus, &QToolButton::clicked, this, [this] { emit startRequested(_agent); });
    // The tooltip was taken from l10n once, so it is set again when the language changes.
    onLocaleChange(this, [this] { _plus->setToolTip(l10n().startNewSession()); });
}

void AgentCard::setAgent(const Agent &agent, const QList<Job> &jobs, const LiveSummaries &live, qint64 nowUs) {
    _agent = agent;
    _hasJobs = !jobs.isEmpty();
    // The card (or, once it has jobs, its first control) and its plus button
    // are found again by the agent when the list is built anew.
    _card->setProperty(kFocusKeyProperty, agent.id ? QStringLiteral("agentCard:%1").arg(*agent.id) : QString());
    _plus->setProperty(kFocusKeyProperty, agent.id ? QStringLiteral("startNewSession:%1").arg(*agent.id) : QString());
    if (_avatar->agentType() != agent.agentType) {
        _avatar->setAgentType(agent.agentType);
    }
    const QString name = stripControlChars(agent.name);
    if (_name->fullText() != name) {
        _name->setText(name);
    }
    const QString subtitle = agentSubtitle(agent);
    if (_subtitle->fullText() != subtitle) {
        _subtitle->setText(subtitle);
    }
    // Runs when the has-jobs state flips, and always on the first call: fresh children are not
    // explicitly hidden, so without _shaped the check could leave the plus showing on a card with
    // no jobs.
    if (_idle->isHidden() == !_hasJobs || !_shaped) {
        _shaped = true;
        _idle->setVisible(!_hasJobs);
        _chevron->setVisible(!_hasJobs);
        _plus->setVisible(_hasJobs);
        _head->setCursor(_hasJobs ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // Focus moves to the plus button before the card drops its focus policy, so the keyboard
        // focus stays in the card when the first job appears.
        if (_card->hasFocus() && _hasJobs) {
            _plus->setFocus(Qt::OtherFocusReason);
        }
        _card->setFocusPolicy(_hasJobs ? Qt::NoFocus : Qt::StrongFocus);
        _divider->setVisible(_hasJobs);
    }

    // Rows by job id: kept, updated, reordered. The rows of jobs that went
    // serve the new ones (a card shown for another agent keeps its rows);
    // the rest are removed.
    std::map<qint64, JobRow *> next;
    std::vector<const Job *> unplaced;
    for (const Job &job : jobs) {
        // Jobs without an id get no row.
        if (!job.id) {
            continue;
        }
        auto it = _rows.find(*job.id);
        if (it == _rows.end()) {
            unplaced.push_back(&job);
            continue;
        }
        next.emplace(*job.id, it->second);
        _rows.erase(it);
    }
    // The rows still in _rows belong to jobs that went, and they go in id order to the unplaced
    // jobs. For example, with old rows {3, 5} and new jobs {5, 8}, row 5 is kept, job 8 takes row
    // 3, and nothing is deleted.
    auto spare = _rows.begin();
    for (const Job *job : unplaced) {
        JobRow *row = nullptr;
        if (spare != _rows.end()) {
            row = spare->second;
            ++spare;
        } else {
            // A new row is parented to the card but is not yet in the layout; the ordering loop
            // below inserts it.
            row = new JobRow(_bells, _now, _card);
            connect(row, &JobRow::clicked, this, &AgentCard::jobClicked);
        }
        next.emplace(*job->id, row);
    }
    for (; spare != _rows.end(); ++spare) {
        delete spare->second;
    }
    _rows = std::move(next);
    for (const Job &job : jobs) {
        if (!job.id) {
            continue;
        }
        // The live summary is looked up by agent id (-1 when the agent has none) and the job's
        // project.
        const auto liveIt = live.constFind(BellKey{agent.id.value_or(-1), job.projectId});
        _rows.at(*job.id)->setJob(job, liveIt == live.constEnd() ? std::nullopt : std::optional<QString>(*liveIt),
                                  nowUs);
    }
    int index = 0;
    for (const Job &job : jobs) {
        if (!job.id) {
            continue;
        }
        JobRow *row = _rows.at(*job.id);
        // A new row has index -1, so this same check inserts it. A kept row moves only when it is
        // out of place; for example, jobs {8, 5} swap rows 5 and 8.
        if (_rowsLayout->indexOf(row) != index) {
            _rowsLayout->removeWidget(row);
            _rowsLayout->insertWidget(index, row);
        }
        ++index;
    }
}

JobRow *AgentCard::rowFor(qint64 jobId) const {
    const auto it = _rows.find(jobId);
    return it == _rows.end() ? nullptr : it->second;
}

QWidget *AgentCard::card() const { return _card; }

// Reads the layout order, which setAgent keeps the same as the job order.
QList<QWidget *> AgentCard::focusStops() const {
    if (!_hasJobs) {
        return {_card};
    }
    QList<QWidget *> stops{_plus};
    for (int i = 0; i < _rowsLayout->count(); ++i) {
        if (QWidget *row = _rowsLayout->itemAt(i)->widget()) {
            stops.append(row);
        }
    }
    return stops;
}

bool AgentCard::eventFilter(QObject *watched, QEvent *event) {
    // Tap keys on the focused card start a session only while it has no jobs; returning true
    // consumes the key.
    if (watched == _card && !_hasJobs && event->type() == QEvent::KeyPress &&
        isTapKey(static_cast<QKeyEvent *>(event))) {
        emit startRequested(_agent);
        return true;
    }
    if (watched == _head && !_hasJobs) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Only a left-button release inside the head counts; once the card has jobs, the head
            // lets events through.
            if (mouse->button() == Qt::LeftButton && _head->rect().contains(mouse->position().toPoint())) {
                emit startRequested(_agent);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
