#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/timestamp.h"
#include "features/current_work/current_work_model.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>

class AgentAvatar;
class BellNotifier;
class Card;
class Divider;
class IconButton;
class IconView;
class StatusChip;
class TextLabel;
class QVBoxLayout;

// The fading bell of a job row: opacity 1 at the bell, nothing after 60 s,
// redrawn every second by the window's one clock while it is on screen and
// not yet faded out.
class BellBadge : public QWidget {
    Q_OBJECT
public:
    BellBadge(Timestamp bell, std::function<Timestamp()> now, QWidget *parent = nullptr);
    void setBell(Timestamp bell);
    double opacity() const;
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();
    Timestamp _bell;
    std::function<Timestamp()> _now;
};

// One running job under its agent: status border, project (or no project),
// bell badge, summary, status chip with the elapsed time, chevron. A tap
// opens the job; it takes the focus like a button, and Enter or Space opens
// it too.
class JobRow : public QWidget {
    Q_OBJECT
public:
    JobRow(BellNotifier &bells, std::function<Timestamp()> now, QWidget *parent = nullptr);
    void setJob(const Job &job, const std::optional<QString> &liveSummary, qint64 nowUs);
    const Job &job() const { return _job; }
    TextLabel *titleLabel() const { return _title; }
    TextLabel *summaryLabel() const { return _summary; }
    StatusChip *chip() const { return _chip; }
    BellBadge *badge() const { return _badge; }

signals:
    void clicked(qint64 jobId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateBell();
    void fitTitle();
    BellNotifier &_bells;
    std::function<Timestamp()> _now;
    Job _job;
    std::optional<Timestamp> _started;
    std::optional<qint64> _startedUs;
    QString _status;
    QString _detail;
    TextLabel *_title;
    BellBadge *_badge = nullptr;
    TextLabel *_summary;
    StatusChip *_chip;
    QWidget *_titleRow;
    bool _pressed = false;
};

// An agent with its running jobs. Without jobs its head row shows an idle
// chip and a chevron and a tap on it starts a session (the card takes the
// focus then, and Enter or Space starts one too); with jobs a plus button
// starts one and the head row does nothing.
class AgentCard : public QWidget {
    Q_OBJECT
public:
    AgentCard(BellNotifier &bells, std::function<Timestamp()> now, QWidget *parent = nullptr);
    void setAgent(const Agent &agent, const QList<Job> &jobs, const LiveSummaries &live, qint64 nowUs);
    const Agent &agent() const { return _agent; }
    QWidget *head() const { return _head; }
    IconButton *plusButton() const { return _plus; }
    StatusChip *idleChip() const { return _idle; }
    JobRow *rowFor(qint64 jobId) const;
    int rowCount() const { return int(_rows.size()); }
    // Where Tab stops in this card, top to bottom: the card itself when it
    // has no jobs, else the plus button and the rows.
    QList<QWidget *> focusStops() const;
    QWidget *card() const;

signals:
    void startRequested(const Agent &agent);
    void jobClicked(qint64 jobId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BellNotifier &_bells;
    std::function<Timestamp()> _now;
    Agent _agent;
    bool _hasJobs = false;
    bool _shaped = false;
    Card *_card;
    QWidget *_head;
    AgentAvatar *_avatar;
    TextLabel *_name;
    TextLabel *_subtitle;
    StatusChip *_idle;
    IconView *_chevron;
    IconButton *_plus;
    Divider *_divider;
    QVBoxLayout *_rowsLayout;
    std::map<qint64, JobRow *> _rows;
};
