#pragma once

#include "shared/icons.h"
#include "shared/widgets/themed.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

// Segmented buttons: two to five connected segments, one selected (or, with
// multiple selection, any number). Arrow keys move the choice.
class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString label;
        std::optional<MaterialIcon> icon;
    };
    explicit SegmentedButton(QList<Segment> segments, QWidget *parent = nullptr);

    int selectedIndex() const { return _selected; }
    void setSelectedIndex(int index);
    // A compact look (32 instead of 40 high).
    void setDense(bool dense);
    int count() const { return static_cast<int>(_segments.size()); }
    // The rectangle of a segment, for tests and tooltips.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose a segment (not emitted by setSelectedIndex).
    void selected(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int segmentAt(const QPoint &pos) const;
    void choose(int index);

    QList<Segment> _segments;
    int _selected = 0;
    int _hovered = -1;
    bool _dense = false;
};

// A pill-shaped chip: label with an optional leading icon; checkable for
// filter chips (a selected chip takes the secondary container colour).
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    explicit Chip(const QString &label, std::optional<MaterialIcon> icon = std::nullopt, QWidget *parent = nullptr);

    void setMaterialIcon(std::optional<MaterialIcon> icon);
    // Overrides the chip's colours (for status-like chips).
    void setColors(std::optional<ThemeColor> background, std::optional<ThemeColor> foreground);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::optional<MaterialIcon> _icon;
    std::optional<ThemeColor> _background;
    std::optional<ThemeColor> _foreground;
    bool _hovered = false;
};

// An on/off switch (52 × 32 track with a sliding thumb).
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void animateTo(bool on);
    QVariantAnimation _animation;
    double _position = 0; // 0 off, 1 on
    bool _hovered = false;
};

// A row of a list: optional leading widget, a title, an optional subtitle and
// an optional trailing widget. Clickable rows show hover and press states and
// emit clicked(). Titles and subtitles are plain text.
class ListTile : public QWidget {
    Q_OBJECT
public:
    explicit ListTile(const QString &title = QString(), const QString &subtitle = QString(),
                      QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    // A widget under the subtitle text (extra lines of a three-line row);
    // none removes it.
    void setSubtitleWidget(QWidget *widget);
    QWidget *subtitleWidget() const { return _subtitleWidget; }
    void setLeading(QWidget *widget);
    void setLeadingIcon(MaterialIcon icon, ThemeColor color = ColorRole::onSurfaceVariant, int size = 24);
    void setTrailing(QWidget *widget);
    void setClickable(bool clickable);
    // Dense rows: smaller paddings and text.
    void setDense(bool dense);
    // A selected row (sidebar, pickers) has a tinted background.
    void setSelected(bool selected);
    void setTitleColor(ThemeColor color);
    void setSubtitleColor(ThemeColor color);
    void setContentPadding(int horizontal);
    void setRadius(int radius);

    TextLabel *titleLabel() const { return _title; }
    TextLabel *subtitleLabel() const { return _subtitle; }
    QWidget *leading() const { return _leading; }
    QWidget *trailing() const { return _trailing; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();

    class QHBoxLayout *_row;
    class QVBoxLayout *_texts;
    QWidget *_leading = nullptr;
    QWidget *_trailing = nullptr;
    QWidget *_subtitleWidget = nullptr;
    TextLabel *_title;
    TextLabel *_subtitle;
    bool _clickable = false;
    bool _dense = false;
    bool _selected = false;
    bool _hovered = false;
    bool _pressed = false;
    int _radius = 0;
};

// A small section title in sectionHeaderStyle, with the usual spacing above
// and below.
class SectionHeader : public TextLabel {
    Q_OBJECT
public:
    explicit SectionHeader(const QString &text, QWidget *parent = nullptr);
    // A smaller variant (size 11).
    void setSmall(bool small);

private:
    bool _small = false;
};

// The floating action button: 56 × 56 with an icon, or extended with a label.
// attachTo() keeps it in the bottom-right corner of a page.
class FloatingActionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FloatingActionButton(MaterialIcon icon, const QString &tooltip = QString(), QWidget *parent = nullptr);

    // Extended button: icon and label.
    void setLabel(const QString &label);
    // Re-parents the button onto `page` and keeps it 16 from its bottom-right
    // corner as the page resizes.
    void attachTo(QWidget *page);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void place();
    MaterialIcon _icon;
    QString _label;
    bool _hovered = false;
};

// A circular progress indicator: spinning while indeterminate, a filled arc
// for a value from 0 to 1. All rings share one clock.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int size = 40, double strokeWidth = 4, QWidget *parent = nullptr);

    void setValue(std::optional<double> value);
    void setColor(ThemeColor color);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    double _stroke;
    std::optional<double> _value;
    ThemeColor _color = ThemeColor(ColorRole::primary);
    bool _ticking = false;
};
