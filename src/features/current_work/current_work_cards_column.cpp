#include "features/current_work/current_work_cards_column.h"

#include "features/current_work/current_work_cards.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/themed.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

AgentCardColumn::AgentCardColumn(BellNotifier &bells, std::function<Timestamp()> now, QScrollArea *area,
                                 QWidget *parent)
    : QWidget(parent), _bells(bells), _now(std::move(now)), _area(area) {
    setObjectName(QStringLiteral("currentWorkColumn"));
    connect(_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { bindInView(); });
    // A card that takes the keyboard focus comes into view (and with it the
    // next one, which Tab reaches from there).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now)) {
            _area->ensureWidgetVisible(now, 0, spacing);
        }
    });
    auto remeasure = [this] {
        if (!_measured) {
            return;
        }
        measure();
        placeAll();
        bindInView();
    };
    onThemeChange(this, remeasure);
    onLocaleChange(this, remeasure);
}

AgentCardColumn::~AgentCardColumn() { delete _prototype; }

void AgentCardColumn::makePrototype() {
    // Made with the first cards, not with the page: the window's first
    // picture does not wait for it. A window of its own that is never put
    // on the screen: the layouts of a widget that is not shown do not
    // follow their children.
    _prototype = new AgentCard(_bells, _now);
    _prototype->setObjectName(QStringLiteral("agentCardMeasure"));
    _prototype->setAttribute(Qt::WA_DontShowOnScreen);
    // Shown, it would count as an open window: closing the real one would
    // then leave the application running.
    _prototype->setAttribute(Qt::WA_QuitOnClose, false);
    _prototype->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    _prototype->show();
}

void AgentCardColumn::measure() {
    if (!_prototype) {
        makePrototype();
    }
    // The texts of the language in force: a script from a fallback font may
    // make a line taller.
    Agent agent;
    agent.id = -1;
    agent.name = QStringLiteral("Ag ") + l10n().noProject();
    agent.agentType = QStringLiteral("claude-code");
    agent.host = QStringLiteral("host.example");
    Job withSummary;
    withSummary.id = -1;
    withSummary.agentId = -1;
    withSummary.status = QStringLiteral("running");
    withSummary.summary = QStringLiteral("Ag ") + l10n().jobSummaryStarting();
    withSummary.startedAt = Timestamp::now();
    Job second = withSummary;
    second.id = -2;
    Job withoutSummary = withSummary;
    withoutSummary.id = -3;
    withoutSummary.summary.reset();
    const qint64 nowUs = Timestamp::now().microsecondsSinceEpoch();
    _prototype->ensurePolished();
    auto heightWith = [&](const QList<Job> &jobs) {
        _prototype->setAgent(agent, jobs, {}, nowUs);
        // New rows wait for the event loop to show them; the layout counts
        // only rows that are shown.
        for (JobRow *row : _prototype->findChildren<JobRow *>()) {
            if (row->isHidden()) {
                row->show();
            }
        }
        // Each level of layouts hears of the one inside through a posted
        // request.
        for (int level = 0; level < 6; ++level) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        _prototype->layout()->activate();
        return _prototype->sizeHint().height();
    };
    _metrics.idle = heightWith({});
    const int one = heightWith({withSummary});
    const int two = heightWith({withSummary, second});
    const int mixed = heightWith({withSummary, withoutSummary});
    _metrics.rowWithSummary = two - one;
    _metrics.rowWithoutSummary = mixed - one;
    _metrics.withJobs = one - _metrics.rowWithSummary;
    _prototype->setAgent(agent, {}, {}, nowUs);
    _measured = true;
}

int AgentCardColumn::heightOf(const CardContent &card) const {
    int height = 0;
    for (const Job &job : card.jobs) {
        if (!job.id) {
            continue;
        }
        // A row has its summary line when there is a text to show, live or
        // stored (what jobRowSummary gives, without making the text).
        const bool summary =
            job.summary.has_value() || _live.contains(BellKey{card.agent.id.value_or(-1), job.projectId});
        height += summary ? _metrics.rowWithSummary : _metrics.rowWithoutSummary;
    }
    return height == 0 ? _metrics.idle : _metrics.withJobs + height;
}

void AgentCardColumn::setCards(QList<CardContent> cards, LiveSummaries live, qint64 nowUs) {
    // The same list again (shared, not copied): the order stands.
    const bool sameCards = cards.size() == _cards.size() && cards.constData() == _cards.constData();
    _cards = std::move(cards);
    _live = std::move(live);
    _nowUs = nowUs;
    if (!sameCards) {
        _indexById.clear();
        for (int i = 0; i < int(_cards.size()); ++i) {
            if (_cards[i].agent.id) {
                _indexById.emplace(*_cards[i].agent.id, i);
            }
        }
    }
    if (!_measured && !_cards.isEmpty()) {
        // Measuring makes a card of its own: a turn's work by itself.
        _tops.clear();
        _heights.clear();
        postPass();
        return;
    }
    placeAll();
    bindInView();
}

void AgentCardColumn::postPass() {
    if (_passPosted) {
        return;
    }
    _passPosted = true;
    QTimer::singleShot(0, this, [this] {
        _passPosted = false;
        if (!_measured) {
            if (!_cards.isEmpty()) {
                // The card that measures is made in one turn and measured
                // in the next.
                if (_prototype) {
                    measure();
                } else {
                    makePrototype();
                }
                postPass();
            }
            return;
        }
        if (!placed()) {
            placeAll();
        }
        bindInView();
    });
}

void AgentCardColumn::placeAll() {
    _tops.resize(_cards.size());
    _heights.resize(_cards.size());
    int y = topMargin;
    for (int i = 0; i < int(_cards.size()); ++i) {
        _tops[i] = y;
        _heights[i] = heightOf(_cards[i]);
        y += _heights[i] + spacing;
    }
    const int total = _cards.isEmpty() ? topMargin + bottomMargin : y - spacing + bottomMargin;
    if (total != _total) {
        _total = total;
        setFixedHeight(total);
        updateGeometry();
    }
}

void AgentCardColumn::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    bindInView();
}

AgentCard *AgentCardColumn::takeCard() {
    if (!_spare.empty()) {
        AgentCard *card = _spare.back();
        _spare.pop_back();
        return card;
    }
    auto *card = new AgentCard(_bells, _now, this);
    connect(card, &AgentCard::startRequested, this, &AgentCardColumn::startRequested);
    connect(card, &AgentCard::jobClicked, this, &AgentCardColumn::jobClicked);
    return card;
}

void AgentCardColumn::bindInView() {
    if (_binding || !placed()) {
        return;
    }
    _binding = true;
    // The part of the column in view.
    const QWidget *content = _area->widget();
    const int offset = content && content->isAncestorOf(this) ? mapTo(content, QPoint()).y() : 0;
    const int top = _area->verticalScrollBar()->value() - offset;
    const int bottom = top + _area->viewport()->height();
    // The first card that ends below the top and the first that starts
    // below the bottom; one more on either side.
    int first = 0;
    while (first < int(_cards.size()) && _tops[first] + _heights[first] <= top) {
        ++first;
    }
    int end = first;
    while (end < int(_cards.size()) && _tops[end] < bottom) {
        ++end;
    }
    first = std::max(0, first - 1);
    end = std::min(int(_cards.size()), end + 1);

    std::vector<int> wanted;
    for (int i = first; i < end; ++i) {
        wanted.push_back(i);
    }
    // The card with the keyboard focus stays where it is.
    QWidget *focus = QApplication::focusWidget();
    for (const auto &[id, card] : _bound) {
        if (focus && card->isAncestorOf(focus)) {
            const auto it = _indexById.find(id);
            if (it != _indexById.end() && (it->second < first || it->second >= end)) {
                wanted.push_back(it->second);
            }
        }
    }
    std::sort(wanted.begin(), wanted.end());

    std::map<qint64, AgentCard *> next;
    for (int i : wanted) {
        const qint64 id = *_cards[i].agent.id;
        const auto it = _bound.find(id);
        if (it != _bound.end()) {
            next.emplace(id, it->second);
            _bound.erase(it);
        }
    }
    for (auto &[id, card] : _bound) {
        card->hide();
        _spare.push_back(card);
    }
    _bound.clear();
    std::vector<AgentCard *> inOrder;
    const int width = this->width() - 2 * sideMargin;
    int made = 0;
    bool missing = false;
    for (int i : wanted) {
        const CardContent &content = _cards[i];
        const qint64 id = *content.agent.id;
        AgentCard *card = nullptr;
        const auto it = next.find(id);
        if (it != next.end()) {
            card = it->second;
        } else if (!_spare.empty() || made < widgetsPerPass) {
            if (_spare.empty()) {
                made += 1 + int(content.jobs.size());
            }
            card = takeCard();
            next.emplace(id, card);
        } else {
            missing = true;
            continue;
        }
        card->setAgent(content.agent, content.jobs, _live, _nowUs);
        const QRect place(sideMargin, _tops[i], std::max(0, width), _heights[i]);
        if (card->geometry() != place) {
            card->setGeometry(place);
        }
        if (card->isHidden()) {
            card->show();
        }
        inOrder.push_back(card);
    }
    _bound = std::move(next);
    // Also when only the rows of a card changed (a job came or went).
    chainFocus(inOrder);
    _binding = false;
    if (missing) {
        postPass();
    }
}

void AgentCardColumn::chainFocus(const std::vector<AgentCard *> &inOrder) {
    // Tab goes down the cards as they stand, whatever order they were made in.
    QWidget *previous = nullptr;
    for (AgentCard *card : inOrder) {
        for (QWidget *stop : card->focusStops()) {
            if (previous) {
                QWidget::setTabOrder(previous, stop);
            }
            previous = stop;
        }
    }
}

QWidget *AgentCardColumn::widgetForFocusKey(const QString &key) {
    // The keys the cards give themselves: "agentCard:<agent>",
    // "startNewSession:<agent>" and "jobRow:<job>".
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return nullptr;
    }
    const QStringView kind = QStringView(key).left(colon);
    bool number = false;
    const qint64 id = QStringView(key).mid(colon + 1).toLongLong(&number);
    if (!number) {
        return nullptr;
    }
    int index = -1;
    if (kind == u"agentCard" || kind == u"startNewSession") {
        const auto it = _indexById.find(id);
        index = it == _indexById.end() ? -1 : it->second;
    } else if (kind == u"jobRow") {
        for (int i = 0; i < int(_cards.size()) && index < 0; ++i) {
            for (const Job &job : _cards[i].jobs) {
                if (job.id == id) {
                    index = i;
                    break;
                }
            }
        }
    }
    // Not measured yet: asked again later.
    if (index < 0 || !_cards[index].agent.id || !placed()) {
        return nullptr;
    }
    // Scrolled so that the whole card shows, then bound.
    const QWidget *content = _area->widget();
    const int offset = content && content->isAncestorOf(this) ? mapTo(content, QPoint()).y() : 0;
    QScrollBar *bar = _area->verticalScrollBar();
    const int top = offset + _tops[index] - spacing;
    const int bottom = offset + _tops[index] + _heights[index] + spacing;
    const int view = _area->viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + view) {
        bar->setValue(std::min(top, bottom - view));
    }
    bindInView();
    AgentCard *card = cardFor(*_cards[index].agent.id);
    if (!card) {
        return nullptr;
    }
    if (card->property(kFocusKeyProperty).toString() == key) {
        return card;
    }
    for (QWidget *w : card->findChildren<QWidget *>()) {
        if (w->property(kFocusKeyProperty).toString() == key) {
            return w;
        }
    }
    return nullptr;
}

AgentCard *AgentCardColumn::cardFor(qint64 agentId) const {
    const auto it = _bound.find(agentId);
    return it == _bound.end() ? nullptr : it->second;
}

std::optional<QRect> AgentCardColumn::placeOf(qint64 agentId) const {
    const auto it = _indexById.find(agentId);
    if (it == _indexById.end() || !placed()) {
        return std::nullopt;
    }
    return QRect(sideMargin, _tops[it->second], width() - 2 * sideMargin, _heights[it->second]);
}
