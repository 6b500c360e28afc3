#pragma once

#include "core/models/project.h"
#include "features/projects/project_form.h"
#include "lib/state/query.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AppContext;
class Router;
class OverlayHost;
class TextField;
class IconButton;
class Button;
class ProgressRing;
class SpeechRecognizer;

// The sheet that creates a project: name, ID (proposed from the name until
// the user goes into the ID field), description with dictation, directory
// and git clone URL. Creating stores the project and opens its page.
class NewProjectSheet : public QWidget {
    Q_OBJECT
public:
    NewProjectSheet(AppContext &context, Router &router, QWidget *parent = nullptr);
    ~NewProjectSheet() override;

    TextField *nameField() const { return _fields.name; }
    TextField *idField() const { return _fields.id; }
    TextField *descriptionField() const { return _fields.description; }
    TextField *directoryField() const { return _fields.directory; }
    TextField *gitUrlField() const { return _fields.gitUrl; }
    // The microphone (hidden once dictation proved unavailable).
    IconButton *micButton() const { return _mic; }
    Button *createButton() const { return _create; }
    bool isListening() const { return _listening; }
    bool isSaving() const { return _saving; }

    // Called once the sheet is on screen: the name takes the focus, and only
    // from then on does going into the ID field make the ID the user's own.
    void startEditing();
    // Closes the sheet (the close button).
    void closeSheet();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onNameChanged(const QString &name);
    void refreshMic();
    void refreshCreate();
    void stopDictation();
    QCoro::Task<void> _save();
    QCoro::Task<void> _toggleListening();
    QCoro::Task<bool> _ensureSttInitialized();
    QCoro::Task<std::optional<QString>> _sttLocaleId();

    AppContext &_context;
    Router &_router;
    SpeechRecognizer *_recognizer;
    ProjectFormFields _fields;
    IconButton *_mic;
    Button *_create;
    ProgressRing *_savingRing;
    Watch<QList<Project>> _projects;
    bool _listening = false;
    bool _sttAvailable = true;
    bool _sttInitialized = false;
    bool _saving = false;
    bool _idEdited = false;
    bool _editing = false;
    bool _toggling = false;
    bool _closed = false;
};

// Opens the new project sheet over `overlays` and resumes when it closes.
// While one is open, a second call opens nothing and resumes at once.
QCoro::Task<void> showNewProjectDialog(QPointer<OverlayHost> overlays, AppContext &context, Router &router);
