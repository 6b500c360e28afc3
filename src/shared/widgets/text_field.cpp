/*
 * Draws a filled or outlined text field: a FieldBox paints the rounded box, and a row inside it
 * holds an optional leading icon, a column with the floating label above the editor, then any
 * trailing widgets, with a supporting line under the box for helper or error text. The editor
 * starts as a QLineEdit, and setMultiline swaps it once for a QPlainTextEdit, so the methods that
 * need the editor go through editor() or check `_line` and `_plain`. refresh() reapplies font,
 * palette, supporting text and heights, and always ends in updateFloat(). updateFloat() decides
 * where the label shows, sets the placeholder and colours, and passes the focus and error state to
 * the box. Focus, mouse-press and resize events reach the field through its event filter.
 */
#include "shared/widgets/text_field.h"

#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

// Paints the field's background and border; the widgets laid out inside it draw only themselves.
// TextField sets its focused, error and outlined state, and it repaints after each theme change.
class FieldBox : public QWidget {
public:
    explicit FieldBox(QWidget *parent) : QWidget(parent) {
        onThemeChange(this, [this] { update(); });
    }
    void setOutlined(bool outlined) {
        _outlined = outlined;
        update();
    }
    bool outlined() const { return _outlined; }
    // updateFloat calls this on every text change and focus event, so the repaint happens only
    // when a flag actually changes.
    void setState(bool focused, bool error) {
        if (focused != _focused || error != _error) {
            _focused = focused;
            _error = error;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The rect is inset by half the focused border width, so a stroke of that width stays
        // inside the widget. The 1 px outlined border uses the same inset, so the shape does not
        // move when focus thickens it.
        const double w = Theme::fieldFocusedBorderWidth;
        const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        QPainterPath path;
        path.addRoundedRect(r, Theme::fieldRadius, Theme::fieldRadius);
        // The outlined look has no fill. For the border, disabled wins over error, error wins over
        // focus, and the focused border is the thicker one.
        if (_outlined) {
            const bool strong = _focused && isEnabled();
            const QColor border = !isEnabled() ? withOpacity(t.colors.onSurface, 0.12)
                                  : _error     ? t.colors.error
                                  : strong     ? t.fieldFocusedBorder()
                                               : t.colors.outline;
            p.setPen(QPen(border, strong ? w : 1.0));
            p.drawPath(path);
            return;
        }
        // The filled look always fills and draws a border only while focused and enabled, in the
        // error colour if there is an error.
        p.fillPath(path, isEnabled() ? t.fieldFill() : withOpacity(t.colors.onSurface, 0.04));
        if (_focused && isEnabled()) {
            p.setPen(QPen(_error ? t.colors.error : t.fieldFocusedBorder(), w));
            p.drawPath(path);
        }
    }

private:
    bool _focused = false;
    bool _error = false;
    bool _outlined = false;
};

TextField::TextField(const QString &label, QWidget *parent) : QWidget(parent), _label(label) {
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    // The box filters its own events, so a press anywhere in it, label and padding included,
    // focuses the editor.
    _box = new FieldBox(this);
    _box->setCursor(Qt::IBeamCursor);
    _box->installEventFilter(this);
    _row = new QHBoxLayout(_box);
    // A 16 px left inset without an icon; setLeadingIcon narrows it to 12.
    _row->setContentsMargins(16, 8, 12, 8);
    _row->setSpacing(12);
    auto *column = new QVBoxLayout();
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    _floatingLabel = new TextLabel(label, TextRole::bodySmall, ColorRole::onSurfaceVariant, _box);
    // An elided label is cut with an ellipsis, so a long label never widens the field.
    _floatingLabel->setElided(true);
    column->addWidget(_floatingLabel);
    _line = new QLineEdit(_box);
    _line->setProperty("kit", QStringLiteral("bare"));
    // Focus in and out on the editor reach eventFilter, which re-runs updateFloat.
    _line->installEventFilter(this);
    column->addWidget(_line);
    _row->addLayout(column, 1);
    outer->addWidget(_box);
    _supporting = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant, this);
    _supporting->setWordWrap(true);
    _supporting->setContentsMargins(16, 0, 16, 0);
    _supporting->hide();
    outer->addWidget(_supporting);
    // Focus given to the field moves on to the editor; setMultiline points this at the new editor.
    setFocusProxy(_line);
    connect(_line, &QLineEdit::textChanged, this, [this](const QString &text) {
        updateFloat();
        emit textChanged(text);
    });
    connect(_line, &QLineEdit::returnPressed, this, &TextField::submitted);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // onThemeChange runs refresh at once, so the field leaves the constructor styled and sized,
    // and again after each theme change.
    onThemeChange(this, [this] { refresh(); });
}

QWidget *TextField::editor() const {
    if (_plain) {
        return _plain;
    }
    return _line;
}

QString TextField::text() const { return _plain ? _plain->toPlainText() : _line->text(); }

void TextField::setText(const QString &text) {
    if (_plain) {
        _plain->setPlainText(text);
    } else {
        _line->setText(text);
    }
    updateFloat();
}

void TextField::setLabel(const QString &label) {
    _label = label;
    _floatingLabel->setText(label);
    updateFloat();
}

void TextField::setHint(const QString &hint) {
    _hint = hint;
    updateFloat();
}

void TextField::setHelper(const QString &helper) {
    _helper = helper;
    refresh();
}

void TextField::setError(std::optional<QString> error) {
    _error = std::move(error);
    refresh();
}

void TextField::setLeadingIcon(std::optional<MaterialIcon> icon) {
    if (!icon) {
        // Deleting the icon also removes it from the row.
        delete _leading;
        _leading = nullptr;
        return;
    }
    if (!_leading) {
        _leading = new IconView(*icon, 24, ColorRole::onSurfaceVariant, _box);
        // Index 0 puts the icon before the label/editor column, and the left inset becomes 12.
        _row->insertWidget(0, _leading, 0, Qt::AlignVCenter);
        _row->setContentsMargins(12, 8, 12, 8);
    } else {
        _leading->setIcon(*icon);
    }
}

void TextField::setTrailing(QWidget *widget) {
    // Any previous trailing widget is deleted; passing nullptr just removes it. The new widget is
    // reparented to the box and appended at the current end of the row.
    delete _trailing;
    _trailing = widget;
    if (widget) {
        widget->setParent(_box);
        _row->addWidget(widget, 0, Qt::AlignVCenter);
    }
}

void TextField::setPassword(bool password, bool withToggle) {
    // After setMultiline `_line` is null, so password mode applies only to a one-line field.
    if (!_line) {
        return;
    }
    _line->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    if (password && withToggle && !_revealButton) {
        _revealButton = new IconButton(MaterialIcon::visibility, QString(), _box);
        _revealButton->setObjectName(QStringLiteral("revealPassword"));
        _revealButton->setFocusPolicy(Qt::NoFocus);
        _revealButton->setCheckable(true);
        _row->addWidget(_revealButton, 0, Qt::AlignVCenter);
        // Checked shows the text; the icon switches to the opposite action.
        connect(_revealButton, &QToolButton::toggled, this, [this](bool on) {
            _line->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
            _revealButton->setMaterialIcon(on ? MaterialIcon::visibility_off : MaterialIcon::visibility);
        });
    } else if (!password && _revealButton) {
        delete _revealButton;
        _revealButton = nullptr;
    }
}

void TextField::setMultiline(int minLines, int maxLines) {
    // Example: setMultiline(3) gives min 3 and max max(3, 0) = 3, a fixed three lines;
    // setMultiline(2, 6) grows from 2 lines to 6.
    _minLines = std::max(1, minLines);
    _maxLines = std::max(_minLines, maxLines);
    // The swap happens once; later calls only change the bounds and refresh.
    if (!_plain) {
        const QString current = _line->text();
        _plain = new QPlainTextEdit(_box);
        _plain->setProperty("kit", QStringLiteral("bare"));
        _plain->setFrameShape(QFrame::NoFrame);
        // Tab moves focus instead of inserting a tab, as it does in the one-line editor.
        _plain->setTabChangesFocus(true);
        _plain->document()->setDocumentMargin(0);
        _plain->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _plain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _plain->installEventFilter(this);
        // Put the multi-line editor where the one-line editor was.
        for (int i = 0; i < _row->count(); ++i) {
            if (auto *col = qobject_cast<QVBoxLayout *>(_row->itemAt(i)->layout())) {
                delete col->replaceWidget(_line, _plain); // the old item is ours to delete
                break;
            }
        }
        // The text was copied first and is restored below, so it survives the swap; the old
        // editor's connections go with it.
        delete _line;
        _line = nullptr;
        // This runs before textChanged is connected, so the swap itself emits no textChanged from
        // the field.
        _plain->setPlainText(current);
        setFocusProxy(_plain);
        // The multi-line signal carries no text, so the text is read; each edit also recomputes
        // the height.
        connect(_plain, &QPlainTextEdit::textChanged, this, [this] {
            updateFloat();
            updateMultilineHeight();
            emit textChanged(_plain->toPlainText());
        });
    }
    // refresh gives the new editor its font and palette, and replaces the one-line box's fixed 56
    // px with a minimum of 56.
    refresh();
}

void TextField::setMonospace(bool mono) {
    _mono = mono;
    refresh();
}

void TextField::setOutlined(bool outlined) { _box->setOutlined(outlined); }

bool TextField::isOutlined() const { return _box->outlined(); }

void TextField::setReadOnly(bool readOnly) {
    if (_plain) {
        _plain->setReadOnly(readOnly);
    } else {
        _line->setReadOnly(readOnly);
    }
}

void TextField::setMaxLength(int length) {
    // Only the one-line editor has a length limit; after setMultiline this does nothing.
    if (_line) {
        _line->setMaxLength(length);
    }
}

void TextField::setValidator(std::function<std::optional<QString>(const QString &)> validator) {
    _validator = std::move(validator);
}

bool TextField::validate() {
    // With no validator, any earlier error is cleared and the result is true. Otherwise the
    // validator's answer becomes the shown error: a validator returning "Required" for empty text
    // shows it under the box, and validate returns false.
    if (!_validator) {
        setError(std::nullopt);
        return true;
    }
    setError(_validator(text()));
    return !_error.has_value();
}

void TextField::focusEditor() { editor()->setFocus(Qt::OtherFocusReason); }

bool TextField::editorHasFocus() const { return editor()->hasFocus(); }

// With no label there is nothing to rest in the box, so the field counts as floated and the hint
// serves as placeholder.
bool TextField::isFloated() const { return editorHasFocus() || !text().isEmpty() || _label.isEmpty(); }

// The resting label is not a widget but the editor's placeholder, drawn in the label colour (error
// colour with an error). Once floated, the TextLabel above shows the label and the placeholder
// becomes the hint.
void TextField::updateFloat() {
    const Theme &t = currentTheme();
    const bool floated = isFloated();
    // Floated with an empty label still hides the TextLabel.
    _floatingLabel->setVisible(floated && !_label.isEmpty());
    QWidget *ed = editor();
    QPalette p = ed->palette();
    p.setColor(QPalette::PlaceholderText, floated ? t.fieldHint() : (_error ? t.colors.error : t.fieldLabel()));
    ed->setPalette(p);
    const QString placeholder = floated ? _hint : _label;
    if (_line) {
        _line->setPlaceholderText(placeholder);
    } else {
        _plain->setPlaceholderText(placeholder);
    }
    _box->setState(editorHasFocus(), _error.has_value());
    // For the floating label colour, error wins, then focus (primary), then onSurfaceVariant.
    _floatingLabel->setColor(_error ? ThemeColor(ColorRole::error)
                                    : (editorHasFocus() ? ThemeColor(ColorRole::primary) : ThemeColor(ColorRole::onSurfaceVariant)));
}

// Counts visual lines by word-wrapping each block at the viewport width; an empty block is
// measured as a space, so it counts as one line. Example: three blocks, one wrapping to two lines,
// give 4; with bounds 2 to 3 that clamps to 3, and the rest scrolls.
void TextField::updateMultilineHeight() {
    if (!_plain) {
        return;
    }
    const QFontMetrics fm(_plain->font());
    int lines = 0;
    // Before layout the viewport width may be 0; a width of 1 keeps the measurement defined, and
    // the later resize event measures again.
    const int width = std::max(1, _plain->viewport()->width());
    for (QTextBlock block = _plain->document()->begin(); block.isValid(); block = block.next()) {
        const QRect r = fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, block.text().isEmpty() ? QStringLiteral(" ") : block.text());
        lines += std::max(1, r.height() / std::max(1, fm.lineSpacing()));
    }
    lines = std::clamp(lines, _minLines, _maxLines);
    // The 4 px matches the one-line editor's height of font height plus 4.
    _plain->setFixedHeight(lines * fm.lineSpacing() + 4);
}

void TextField::refresh() {
    const Theme &t = currentTheme();
    const TextStyle style = _mono ? monoStyle(14, t.colors.onSurface) : t.text.bodyLarge.withColor(t.colors.onSurface);
    QWidget *ed = editor();
    ed->setFont(style.font());
    QPalette p = ed->palette();
    p.setColor(QPalette::Text, t.colors.onSurface);
    ed->setPalette(p);
    // An error takes the helper's place. With neither, the line is hidden and the field shrinks to
    // the box.
    if (_error) {
        _supporting->setText(*_error);
        _supporting->setColor(ColorRole::error);
        _supporting->show();
    } else if (!_helper.isEmpty()) {
        _supporting->setText(_helper);
        _supporting->setColor(ColorRole::onSurfaceVariant);
        _supporting->show();
    } else {
        _supporting->hide();
    }
    const QFontMetrics fm(style.font());
    // The multi-line box has a 56 px minimum and grows with its editor; the one-line box is fixed
    // at 56.
    if (_plain) {
        updateMultilineHeight();
        _box->setMinimumHeight(56);
        _box->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        _line->setFixedHeight(fm.height() + 4);
        _box->setFixedHeight(56);
    }
    updateFloat();
}

bool TextField::eventFilter(QObject *watched, QEvent *event) {
    // editor() is checked on each event, so the filter follows the swap to the multi-line editor.
    // The base result is returned, so events are observed, never consumed.
    if (watched == editor() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        updateFloat();
    } else if (watched == _box && event->type() == QEvent::MouseButtonPress) {
        focusEditor();
    } else if (watched == _plain && event->type() == QEvent::Resize) {
        updateMultilineHeight();
    }
    return QWidget::eventFilter(watched, event);
}

void TextField::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The box paints differently when disabled, so it is repainted when the field's enabled state
    // changes.
    if (event->type() == QEvent::EnabledChange) {
        _box->update();
    }
}
