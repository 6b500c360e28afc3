#pragma once

#include "lib/state/query.h"
#include "l10n/locale_tag.h"
#include "shared/widgets/page_scaffold.h"

#include <QPointer>

#include <optional>

class AppContext;
class Router;
class ListTile;
class Switch;
class TextLabel;
class ValueSlider;
class IconView;

// The fourth tab: every user-facing preference, the way to the transfer
// sheets, the forwards overview, the session logs and the setup wizard, and
// the deletion of every session log. It keeps no state of its own: each
// control shows its setting's published value (a fixed fallback while that
// loads) and writes through the setting's notifier.
class SettingsScreen : public PageScaffold {
    Q_OBJECT
public:
    SettingsScreen(AppContext &context, Router &router, QWidget *parent = nullptr);

    // The controls, for tests.
    ListTile *languageTile() const { return _language; }
    Switch *darkModeSwitch() const { return _darkMode; }
    Switch *readAloudSwitch() const { return _readAloud; }
    Switch *noHardwareBackspaceSwitch() const { return _noBackspace; }
    Switch *logTrafficSwitch() const { return _logTraffic; }
    ValueSlider *refreshSlider() const { return _slider; }
    TextLabel *refreshValueLabel() const { return _sliderValue; }
    QWidget *logWarningRow() const { return _logWarning; }
    TextLabel *logLocationLabel() const { return _logLocation; }

private:
    QWidget *buildGeneral();
    QWidget *buildRefresh();
    QWidget *buildConfiguration();
    QWidget *buildConnections();
    QWidget *buildSetup();
    QWidget *buildAdvanced();
    void render();
    void retranslate();
    void watchLogDirectory(bool on);

    QCoro::Task<void> pickLanguage();
    QCoro::Task<void> confirmDeleteAllLogs();
    QCoro::Task<void> storeBool(class BoolSettingNotifier &notifier, bool value);
    QCoro::Task<void> storeInterval(int seconds);
    void showSetupWizard();

    AppContext &_context;
    Router &_router;

    Watch<QString> _version;
    Watch<bool> _darkModeWatch;
    Watch<bool> _ttsWatch;
    Watch<bool> _deleteDetectionWatch;
    Watch<std::optional<LocaleTag>> _localeWatch;
    Watch<int> _intervalWatch;
    Watch<bool> _logTrafficWatch;
    Watch<QString> _logDirectoryWatch;

    TextLabel *_versionLabel = nullptr;
    QList<QPair<class SectionHeader *, std::function<QString()>>> _headers;
    ListTile *_language = nullptr;
    ListTile *_darkModeTile = nullptr;
    ListTile *_readAloudTile = nullptr;
    ListTile *_noBackspaceTile = nullptr;
    Switch *_darkMode = nullptr;
    Switch *_readAloud = nullptr;
    Switch *_noBackspace = nullptr;
    TextLabel *_sliderTitle = nullptr;
    TextLabel *_sliderValue = nullptr;
    TextLabel *_sliderSubtitle = nullptr;
    ValueSlider *_slider = nullptr;
    TextLabel *_configDescription = nullptr;
    class Button *_export = nullptr;
    class Button *_import = nullptr;
    ListTile *_forwards = nullptr;
    ListTile *_wizard = nullptr;
    ListTile *_logTrafficTile = nullptr;
    Switch *_logTraffic = nullptr;
    QWidget *_logWarning = nullptr;
    TextLabel *_logWarningText = nullptr;
    TextLabel *_logLocation = nullptr;
    ListTile *_sessionLogs = nullptr;
    ListTile *_deleteLogs = nullptr;
    bool _pickingLanguage = false;
    bool _deletingLogs = false;
};
