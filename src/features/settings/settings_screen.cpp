/*
 * Builds the settings tab as a scrolling column of titled cards, one per section, and keeps every
 * control in step with the providers it watches. Each watch calls render(), which rereads all
 * watched states and pushes values and enabled flags into the controls. retranslate() sets every
 * text and ends by rendering; it runs on each locale change. Input goes the other way: a switch or
 * the slider writes through its provider's set(), and a failed write renders again so the control
 * falls back to the value in force. The language picker and the log deletion are coroutines, each
 * guarded by a flag so a second tap while one runs does nothing.
 */
#include "features/settings/settings_screen.h"

#include "core/providers/app_context.h"
#include "features/onboarding/first_run_wizard.h"
#include "features/settings/export_sheet.h"
#include "features/settings/import_sheet.h"
#include "features/settings/settings_model.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/value_slider.h"

#include <QBoxLayout>
#include <QDebug>
#include <QScrollArea>
#include <QTimer>

#include <qcoro/qcorofuture.h>

using namespace settings_model;

namespace {

// Every row of the screen starts its text at one edge: 16 in from its card,
// past the room of a leading icon (24, then 16 apart), with an icon or not.
constexpr int kRowInset = 16;
// 16 + 24 + 16 = 56, the x at which text starts in every row; buildRefresh indents its texts by 56
// - 16 = 40 inside a box already inset by 16.
constexpr int kTextInset = kRowInset + 24 + 16;

// A row's tile at the screen's inset; one without an icon keeps the icon's
// room empty.
void alignRow(ListTile *tile, bool hasIcon) {
    tile->setContentPadding(kRowInset);
    // An empty 24 by 24 leading widget takes the icon's room, so titles without an icon start at
    // the same x as those with one.
    if (!hasIcon) {
        auto *room = new QWidget();
        room->setFixedSize(24, 24);
        tile->setLeading(room);
    }
}

// A card holding rows separated by dividers 1 high.
Card *cardOf(std::initializer_list<QWidget *> rows) {
    auto *card = new Card();
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // Dividers go only between rows: three rows give row, divider, row, divider, row.
    bool first = true;
    for (QWidget *row : rows) {
        if (!first) {
            column->addWidget(new Divider());
        }
        first = false;
        column->addWidget(row);
    }
    return card;
}

// Makes a clickable row with a trailing switch and hands the switch back through `control` so the
// caller can connect its clicked signal; the switch's object name is the row's name plus "Switch".
ListTile *switchTile(Switch **control, const char *name) {
    auto *tile = new ListTile();
    tile->setObjectName(QString::fromLatin1(name));
    *control = new Switch();
    (*control)->setObjectName(QString::fromLatin1(name) + QStringLiteral("Switch"));
    tile->setTrailing(*control);
    tile->setClickable(true);
    alignRow(tile, false);
    // The row is the one stop for Tab (Enter or Space on it flips the
    // switch), rather than the row and then its switch.
    (*control)->setFocusPolicy(Qt::NoFocus);
    // A tap anywhere on the row flips its switch.
    QObject::connect(tile, &ListTile::clicked, *control, [sw = *control] {
        // Only an enabled switch is clicked; render disables it together with its row while its
        // setting loads.
        if (sw->isEnabled()) {
            sw->click();
        }
    });
    return tile;
}

// A clickable row led by an icon, used for rows that open a page or start an action; the icon
// colour defaults to onSurfaceVariant.
ListTile *linkTile(MaterialIcon icon, const char *name, ThemeColor iconColor = ColorRole::onSurfaceVariant) {
    auto *tile = new ListTile();
    tile->setObjectName(QString::fromLatin1(name));
    tile->setLeadingIcon(icon, std::move(iconColor));
    tile->setClickable(true);
    alignRow(tile, true);
    return tile;
}

} // namespace

SettingsScreen::SettingsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("settingsScreen"));
    _versionLabel = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _versionLabel->setObjectName(QStringLiteral("settingsVersion"));
    _versionLabel->hide();
    // The version label sits after the title and stays hidden until render has a version to show.
    appBar()->setTitleSuffix(_versionLabel);

    // The list is in place before its rows are made: under the style sheet
    // a tree of widgets moved into another is polished again, widget by
    // widget.
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("settingsList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new MaxWidth(MaxWidth::list, content));
    scroll->widget()->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    setBody(scroll);

    // Each header is stored with a function that yields its title, so retranslate can ask for the
    // text again in the current language; headers start with empty text.
    auto section = [this, column](std::function<QString()> title, QWidget *card) {
        auto *header = new SectionHeader(QString());
        _headers.append({header, std::move(title)});
        column->addWidget(header);
        column->addWidget(card);
    };
    // The order of these calls is the order of the sections on screen.
    section([] { return l10n().settingsSectionGeneral(); }, buildGeneral());
    section([] { return l10n().navCurrentWork(); }, buildRefresh());
    section([] { return l10n().settingsSectionConfiguration(); }, buildConfiguration());
    section([] { return l10n().settingsSectionConnections(); }, buildConnections());
    section([] { return l10n().settingsSectionSetup(); }, buildSetup());
    section([] { return l10n().settingsSectionAdvanced(); }, buildAdvanced());
    column->addStretch(1);

    // Every watch shares one callback: any change renders the whole screen, since render reads all
    // states in one pass anyway.
    auto changed = [this] { render(); };
    _version = _context.appVersionProvider().watch(changed);
    _darkModeWatch = _context.darkModeProvider().watch(changed);
    _ttsWatch = _context.ttsEnabledProvider().watch(changed);
    _deleteDetectionWatch = _context.deleteDetectionProvider().watch(changed);
    _localeWatch = _context.localeProvider().watch(changed);
    _intervalWatch = _context.refreshIntervalProvider().watch(changed);
    _logTrafficWatch = _context.logTrafficProvider().watch(changed);
    onLocaleChange(this, [this] { retranslate(); });
}

QWidget *SettingsScreen::buildGeneral() {
    _language = new ListTile();
    _language->setObjectName(QStringLiteral("settingsLanguage"));
    _language->setLeadingIcon(MaterialIcon::translate);
    _language->setTrailing(new IconView(MaterialIcon::arrow_drop_down));
    _language->setClickable(true);
    alignRow(_language, true);
    // pickLanguage returns a task that nobody awaits; its own flag keeps a second tap from opening
    // another dialog.
    connect(_language, &ListTile::clicked, this, [this] { pickLanguage(); });

    _darkModeTile = switchTile(&_darkMode, "settingsDarkMode");
    // clicked carries the switch's new checked state, so the switch has already flipped when the
    // store starts; a later render shows the published value.
    connect(_darkMode, &QAbstractButton::clicked, this,
            [this](bool on) { storeBool(_context.darkModeProvider(), on); });
    _readAloudTile = switchTile(&_readAloud, "settingsReadAloud");
    connect(_readAloud, &QAbstractButton::clicked, this,
            [this](bool on) { storeBool(_context.ttsEnabledProvider(), on); });
    _noBackspaceTile = switchTile(&_noBackspace, "settingsNoHardwareBackspace");
    connect(_noBackspace, &QAbstractButton::clicked, this,
            [this](bool on) { storeBool(_context.deleteDetectionProvider(), on); });
    return cardOf({_language, _darkModeTile, _readAloudTile, _noBackspaceTile});
}

QWidget *SettingsScreen::buildRefresh() {
    auto *box = new QWidget();
    box->setObjectName(QStringLiteral("settingsRefreshInterval"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(kRowInset, 12, kRowInset, 8);
    column->setSpacing(4);
    auto *top = new QHBoxLayout();
    _sliderTitle = new TextLabel(QString(), TextRole::bodyLarge);
    _sliderValue = new TextLabel(QString(), TextRole::titleMedium);
    _sliderValue->setObjectName(QStringLiteral("settingsRefreshIntervalValue"));
    _sliderValue->setStyleFunction([](const Theme &t) { return t.text.titleMedium.withWeight(600); });
    top->addWidget(_sliderTitle, 1);
    top->addWidget(_sliderValue);
    // The texts at the rows' edge; the slider takes the card's whole width.
    auto *texts = new QVBoxLayout();
    // 40 = kTextInset - kRowInset, because the box already has kRowInset of margin on its left.
    texts->setContentsMargins(kTextInset - kRowInset, 0, 0, 0);
    texts->setSpacing(4);
    texts->addLayout(top);
    _sliderSubtitle = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _sliderSubtitle->setWordWrap(true);
    texts->addWidget(_sliderSubtitle);
    column->addLayout(texts);
    _slider = new ValueSlider();
    _slider->setObjectName(QStringLiteral("settingsRefreshIntervalSlider"));
    // The same bounds refreshSliderValue clamps to, so every value render sets fits the slider.
    _slider->setRange(RefreshIntervalNotifier::kMinimum, RefreshIntervalNotifier::kMaximum);
    _slider->setLabelFormatter([](int value) { return l10n().jobElapsedSeconds(value); });
    // Each value change, every step of a drag included, updates the label and stores the interval;
    // render's own setValue is silenced by a signal blocker, so it never writes back.
    connect(_slider, &QAbstractSlider::valueChanged, this, [this](int value) {
        _sliderValue->setText(l10n().jobElapsedSeconds(value));
        storeInterval(value);
    });
    // A drag shows its own value; the published one comes back on release.
    connect(_slider, &QAbstractSlider::sliderReleased, this, [this] { render(); });
    column->addWidget(_slider);
    return cardOf({box});
}

QWidget *SettingsScreen::buildConfiguration() {
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(kRowInset, 16, kRowInset, 16);
    column->setSpacing(12);
    _configDescription = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _configDescription->setWordWrap(true);
    column->addWidget(_configDescription);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    _export = new Button(QString(), ButtonVariant::outlined, MaterialIcon::upload);
    _export->setObjectName(QStringLiteral("configExport"));
    _import = new Button(QString(), ButtonVariant::outlined, MaterialIcon::download);
    _import->setObjectName(QStringLiteral("configImport"));
    buttons->addWidget(_export, 1);
    buttons->addWidget(_import, 1);
    column->addLayout(buttons);
    // Both sheets are opened over the overlay host nearest this screen.
    connect(_export, &QPushButton::clicked, this, [this] { showConfigurationExportSheet(this, _context); });
    connect(_import, &QPushButton::clicked, this, [this] { showConfigurationImportSheet(this, _context); });
    return cardOf({box});
}

QWidget *SettingsScreen::buildConnections() {
    _forwards = linkTile(MaterialIcon::swap_horiz, "settingsPortForwards");
    connect(_forwards, &ListTile::clicked, this, [this] { _router.push(QStringLiteral("/forwards")); });
    return cardOf({_forwards});
}

QWidget *SettingsScreen::buildSetup() {
    _wizard = linkTile(MaterialIcon::download, "settingsSetupWizard");
    connect(_wizard, &ListTile::clicked, this, [this] { showSetupWizard(); });
    return cardOf({_wizard});
}

QWidget *SettingsScreen::buildAdvanced() {
    _logTrafficTile = switchTile(&_logTraffic, "settingsLogTraffic");
    connect(_logTraffic, &QAbstractButton::clicked, this,
            [this](bool on) { storeBool(_context.logTrafficProvider(), on); });
    auto *extra = new QWidget();
    auto *extraColumn = new QVBoxLayout(extra);
    extraColumn->setContentsMargins(0, 0, 0, 0);
    extraColumn->setSpacing(8);
    _logWarning = new QWidget();
    _logWarning->setObjectName(QStringLiteral("settingsLogTrafficWarning"));
    auto *warningRow = new QHBoxLayout(_logWarning);
    warningRow->setContentsMargins(0, 8, 0, 0);
    warningRow->setSpacing(6);
    const ThemeColor warning([](const Theme &t) { return t.status.warning; });
    warningRow->addWidget(new IconView(MaterialIcon::warning, 16, warning), 0, Qt::AlignTop);
    _logWarningText = new TextLabel(QString(), TextRole::bodySmall, warning);
    _logWarningText->setWordWrap(true);
    warningRow->addWidget(_logWarningText, 1);
    extraColumn->addWidget(_logWarning);
    _logLocation = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _logLocation->setObjectName(QStringLiteral("settingsLogTrafficLocation"));
    _logLocation->setStyleFunction([](const Theme &t) { return monoStyle(11, t.colors.onSurfaceVariant); });
    _logLocation->setWordWrap(true);
    _logLocation->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    extraColumn->addWidget(_logLocation);
    // Hidden until render finds logging on; the path also needs the log directory to be known.
    _logWarning->hide();
    _logLocation->hide();
    // The warning and the path sit below the log-traffic row's subtitle.
    _logTrafficTile->setSubtitleWidget(extra);

    _sessionLogs = linkTile(MaterialIcon::article, "settingsSessionLogs");
    connect(_sessionLogs, &ListTile::clicked, this, [this] { _router.push(QStringLiteral("/logs")); });

    // The destructive row shows its icon, title and subtitle in the error colour.
    _deleteLogs = linkTile(MaterialIcon::delete_, "settingsDeleteAllLogs", ColorRole::error);
    _deleteLogs->setTitleColor(ColorRole::error);
    _deleteLogs->setSubtitleColor(ColorRole::error);
    connect(_deleteLogs, &ListTile::clicked, this, [this] { confirmDeleteAllLogs(); });
    return cardOf({_logTrafficTile, _sessionLogs, _deleteLogs});
}

void SettingsScreen::retranslate() {
    appBar()->setTitle(l10n().settingsTitle());
    for (const auto &[header, title] : _headers) {
        // Section headers show their titles in upper case.
        header->setText(title().toUpper());
    }
    _language->setTitle(l10n().settingsLanguage());
    _darkModeTile->setTitle(l10n().settingsDarkMode());
    _darkModeTile->setSubtitle(l10n().settingsDarkModeSubtitle());
    _readAloudTile->setTitle(l10n().settingsReadAloud());
    _readAloudTile->setSubtitle(l10n().settingsReadAloudSubtitle());
    _noBackspaceTile->setTitle(l10n().settingsNoHardwareBackspace());
    _noBackspaceTile->setSubtitle(l10n().settingsNoHardwareBackspaceSubtitle());
    _sliderTitle->setText(l10n().settingsRefreshInterval());
    _sliderSubtitle->setText(l10n().settingsRefreshIntervalSubtitle());
    _configDescription->setText(l10n().configTransferDescription());
    _export->setText(l10n().configExport());
    _import->setText(l10n().configImport());
    _forwards->setTitle(l10n().settingsPortForwards());
    _forwards->setSubtitle(l10n().settingsPortForwardsSubtitle());
    _wizard->setTitle(l10n().settingsSetupWizard());
    _wizard->setSubtitle(l10n().settingsSetupWizardSubtitle());
    _logTrafficTile->setTitle(l10n().settingsLogTraffic());
    _logTrafficTile->setSubtitle(l10n().settingsLogTrafficSubtitle());
    _logWarningText->setText(l10n().settingsLogTrafficWarning());
    _sessionLogs->setTitle(l10n().settingsSessionLogs());
    _sessionLogs->setSubtitle(l10n().settingsSessionLogsSubtitle());
    _deleteLogs->setTitle(l10n().settingsDeleteAllLogs());
    _deleteLogs->setSubtitle(l10n().settingsDeleteAllLogsSubtitle());
    render();
}

void SettingsScreen::render() {
    const AsyncValue<QString> version = _version.state();
    // The version shows only once loaded without error, as "v" followed by the value; otherwise
    // the label is emptied and hidden.
    const bool hasVersion = version.hasValue() && !version.hasError();
    _versionLabel->setText(hasVersion ? QStringLiteral("v") + version.value() : QString());
    _versionLabel->setVisible(hasVersion);

    // With the fallback nullopt, a loading or failed locale shows the system default subtitle.
    const auto locale = controlState<std::optional<LocaleTag>>(_localeWatch.state(), std::nullopt);
    _language->setSubtitle(languageSubtitle(locale.value));
    _language->setEnabled(locale.enabled);

    // Row and switch are enabled together, so neither a tap on the row nor one on the switch can
    // change a setting that is still loading.
    const auto showSwitch = [](ListTile *tile, Switch *control, ControlState<bool> state) {
        control->setChecked(state.value);
        control->setEnabled(state.enabled);
        tile->setEnabled(state.enabled);
    };
    // Fallbacks while loading or after a failure: dark mode shows on, the other two switches off.
    showSwitch(_darkModeTile, _darkMode, controlState(_darkModeWatch.state(), true));
    showSwitch(_readAloudTile, _readAloud, controlState(_ttsWatch.state(), false));
    showSwitch(_noBackspaceTile, _noBackspace, controlState(_deleteDetectionWatch.state(), false));

    const AsyncValue<int> interval = _intervalWatch.state();
    _slider->setEnabled(!interval.isLoading());
    // During a drag the slider and its label keep the user's value.
    if (!_slider->isSliderDown()) {
        // Without the blocker, setValue would emit valueChanged and store the value just read.
        const QSignalBlocker quiet(_slider);
        _slider->setValue(refreshSliderValue(interval));
        const std::optional<int> stored = interval.hasError() ? std::nullopt : interval.optionalValue();
        // The label shows the interval in force without the clamp, so an interval outside the
        // slider's range shows its real number while the handle sits at the nearest end.
        _sliderValue->setText(l10n().jobElapsedSeconds(effectiveRefreshInterval(stored)));
    }

    const auto logging = controlState(_logTrafficWatch.state(), false);
    showSwitch(_logTrafficTile, _logTraffic, logging);
    // Called before the directory's state is read, so turning logging on starts the watch and
    // turning it off drops it.
    watchLogDirectory(logging.value);
    _logWarning->setVisible(logging.value);
    const AsyncValue<QString> directory = _logDirectoryWatch.state();
    // The path shows only while logging is on and the directory has loaded without error.
    const bool hasDirectory = logging.value && directory.hasValue() && !directory.hasError();
    _logLocation->setText(hasDirectory ? l10n().settingsLogTrafficLocation(directory.value()) : QString());
    _logLocation->setVisible(hasDirectory);
}

void SettingsScreen::watchLogDirectory(bool on) {
    // The directory is asked for only while logging is on.
    if (on && !_logDirectoryWatch.isActive()) {
        _logDirectoryWatch = _context.logDirectoryPathProvider().watch([this] { render(); });
    } else if (!on && _logDirectoryWatch.isActive()) {
        _logDirectoryWatch.reset();
    }
}

QCoro::Task<void> SettingsScreen::storeBool(BoolSettingNotifier &notifier, bool value) {
    // The screen can be destroyed while the store is awaited; the guarded pointer then turns null
    // and the render is skipped.
    QPointer<SettingsScreen> self(this);
    // The key is read before the await, for the log line on failure.
    const QString key = notifier.key();
    try {
        co_await notifier.set(value);
    } catch (...) {
        // The control goes back to the value in force.
        qDebug().noquote() << "Settings: storing" << key << "failed:" << errorText(std::current_exception());
        if (self) {
            self->render();
        }
    }
}

QCoro::Task<void> SettingsScreen::storeInterval(int seconds) {
    // Same pattern as storeBool: render again on failure only if the screen still exists.
    QPointer<SettingsScreen> self(this);
    try {
        co_await _context.refreshIntervalProvider().set(seconds);
    } catch (...) {
        qDebug().noquote() << "Settings: storing refresh_interval failed:" << errorText(std::current_exception());
        if (self) {
            self->render();
        }
    }
}

QCoro::Task<void> SettingsScreen::pickLanguage() {
    // A dialog already open, or a language row disabled while its setting loads, makes the tap do
    // nothing.
    if (_pickingLanguage || !_language->isEnabled()) {
        co_return;
    }
    // Without an overlay host no dialog can open, and the flag stays clear.
    OverlayHost *host = OverlayHost::of(this);
    if (!host) {
        co_return;
    }
    _pickingLanguage = true;
    QPointer<SettingsScreen> self(this);
    // Same fallback as render: while the locale loads or after a failure, the system default row
    // is the checked one.
    const auto chosen = controlState<std::optional<LocaleTag>>(_localeWatch.state(), std::nullopt).value;
    const QList<LanguageRow> rows = languageRows(chosen);

    auto *dialog = new AlertDialog(l10n().settingsLanguage());
    dialog->setObjectName(QStringLiteral("settingsLanguageDialog"));
    auto *list = new QWidget();
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    RadioRow *current = nullptr;
    for (int i = 0; i < rows.size(); ++i) {
        auto *row = new RadioRow(rows[i].title);
        if (rows[i].chosen) {
            current = row;
        }
        row->setObjectName(QStringLiteral("settingsLanguageRow_") + rows[i].locale.toLanguageTag());
        row->setChecked(rows[i].chosen);
        // Choosing a row closes the dialog with that row's index as its result; the index is
        // checked against rows once the result arrives.
        connect(row, &RadioRow::chosen, dialog, [dialog, i] { closeOverlay(dialog, i); });
        column->addWidget(row);
    }
    auto *scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // The dialog's own colour shows through the list.
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The list's starting height is capped at 420; a taller list scrolls.
    scroll->setMinimumHeight(std::min(list->sizeHint().height(), 420));
    dialog->setBody(scroll);

    OverlayEntry *entry = host->open(dialog);
    // The dialog opens on the language in use, scrolled into sight.
    if (current) {
        current->setFocus(Qt::OtherFocusReason);
        // Deferred one turn of the event loop so the scroll area has laid out the list before it
        // scrolls to the checked row.
        QTimer::singleShot(0, scroll, [scroll, current] { scroll->ensureWidgetVisible(current, 0, 0); });
    }
    const QVariant result = co_await entry->result();
    // If the screen is gone, nothing more is done and its flag is left as it was.
    if (!self) {
        co_return;
    }
    _pickingLanguage = false;
    // A result that is not valid carries no choice, and nothing is stored.
    if (!result.isValid()) {
        co_return;
    }
    const int index = result.toInt();
    // An index outside rows is ignored rather than read.
    if (index < 0 || index >= rows.size()) {
        co_return;
    }
    try {
        // The system default row maps to no stored locale through localeToStore.
        co_await _context.localeProvider().set(localeToStore(rows[index].locale));
    } catch (...) {
        qDebug().noquote() << "Settings: storing app_locale failed:" << errorText(std::current_exception());
    }
    // Rendered whether the store succeeded or failed, so the subtitle and dialog state follow the
    // value in force.
    if (self) {
        self->render();
    }
}

QCoro::Task<void> SettingsScreen::confirmDeleteAllLogs() {
    // A second tap while the dialog is open does nothing.
    if (_deletingLogs) {
        co_return;
    }
    _deletingLogs = true;
    QPointer<SettingsScreen> self(this);
    // The notices' place, taken first: they show after the dialog closed.
    QPointer<NoticeHost> notices = NoticeHost::of(this);
    // The dialog's texts live here: the dialog holds on to them while it waits.
    const QString title = l10n().settingsDeleteAllLogsTitle();
    const QString message = l10n().settingsDeleteAllLogsMessage();
    const QString yesText = l10n().actionDelete();
    const QString noText = l10n().actionCancel();
    const bool confirmed = co_await confirm(this, title, message, yesText, noText, true);
    // The flag clears as soon as the dialog answers, before any deletion starts.
    if (self) {
        self->_deletingLogs = false;
    }
    if (!confirmed) {
        co_return;
    }
    // Stays empty if the deletion throws, which makes deleteAllLogsNotice return the failure text.
    std::optional<int> deleted;
    try {
        deleted = co_await SshService::deleteAllLogs();
    } catch (...) {
        qDebug().noquote() << "Settings: deleting the logs failed:" << errorText(std::current_exception());
    }
    // Posted only while the notice host still exists.
    if (notices) {
        notices->post(deleteAllLogsNotice(deleted));
    }
}

void SettingsScreen::showSetupWizard() {
    // Not awaited; only the first-start offers record that the wizard ran.
    showFirstRunWizard(this, this, _context, &_router);
}
