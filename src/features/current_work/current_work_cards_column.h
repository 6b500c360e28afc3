#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/timestamp.h"
#include "features/current_work/current_work_model.h"
#include "shared/widgets/focus_keys.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class AgentCard;
class BellNotifier;
class QScrollArea;

// What one card shows: the agent and its running jobs.
struct CardContent {
    Agent agent;
    QList<Job> jobs;
};

// The column of agent cards inside the list's scroll area. Every agent has
// its place (a height that follows from its rows and their summaries), but
// only the cards in view and one on either side exist as widgets: a card is
// bound to an agent by id and kept while it stays near the view, a card that
// left it serves the next one that comes in. The card that holds the
// keyboard focus stays bound wherever it is, and a card that takes the focus
// is scrolled into view; so is the card of a record whose focus key the
// router looks for (a job's row, when going back from that job). The first
// cards are measured in a turn of their own, and a column that fills makes
// its cards over a few turns.
class AgentCardColumn : public QWidget, public FocusKeyHost {
    Q_OBJECT
public:
    static constexpr int topMargin = 12;
    static constexpr int bottomMargin = 24;
    static constexpr int sideMargin = 16;
    static constexpr int spacing = 12;
    // Widgets a pass makes at most (a new card counts one and one more per
    // row it shows); cards still missing then come in the next turn, so
    // that a column filling at once does not hold the event loop long.
    static constexpr int widgetsPerPass = 24;

    AgentCardColumn(BellNotifier &bells, std::function<Timestamp()> now, QScrollArea *area,
                    QWidget *parent = nullptr);
    ~AgentCardColumn() override;

    // The cards in their order; cards in view are updated in place, nothing
    // else is touched.
    void setCards(QList<CardContent> cards, LiveSummaries live, qint64 nowUs);

    // The card of an agent while it exists.
    AgentCard *cardFor(qint64 agentId) const;
    // The place of an agent's card in the column, when the agent is listed.
    std::optional<QRect> placeOf(qint64 agentId) const;
    int cardCount() const { return int(_cards.size()); }
    // Cards that exist as widgets (in view or next to it).
    int boundCount() const { return int(_bound.size()); }

    QWidget *widgetForFocusKey(const QString &key) override;

    QSize sizeHint() const override { return {0, _total}; }
    QSize minimumSizeHint() const override { return {0, _total}; }

signals:
    void startRequested(const Agent &agent);
    void jobClicked(qint64 jobId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Heights of the parts of a card, from a card that is never shown.
    struct Metrics {
        int idle = 0;
        int withJobs = 0; // head, divider and the rows' end, without rows
        int rowWithSummary = 0;
        int rowWithoutSummary = 0;
    };
    void makePrototype();
    void measure();
    void placeAll();
    void bindInView();
    // What is left to do (measuring, placing, binding) in a later turn.
    void postPass();
    bool placed() const { return _tops.size() == size_t(_cards.size()); }
    int heightOf(const CardContent &card) const;
    AgentCard *takeCard();
    void chainFocus(const std::vector<AgentCard *> &inOrder);

    BellNotifier &_bells;
    std::function<Timestamp()> _now;
    QScrollArea *_area;
    AgentCard *_prototype = nullptr;
    Metrics _metrics;
    bool _measured = false;
    QList<CardContent> _cards;
    LiveSummaries _live;
    qint64 _nowUs = 0;
    // Each card's top and height, in the cards' order.
    std::vector<int> _tops;
    std::vector<int> _heights;
    std::map<qint64, int> _indexById;
    int _total = 0;
    std::map<qint64, AgentCard *> _bound;
    std::vector<AgentCard *> _spare;
    bool _binding = false;
    bool _passPosted = false;
};
