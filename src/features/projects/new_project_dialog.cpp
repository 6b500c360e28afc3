#include "features/projects/new_project_dialog.h"

#include "core/providers/app_context.h"
#include "features/projects/project_form.h"
#include "features/projects/projects_model.h"
#include "lib/async/errors.h"
#include "lib/platform/speech_recognizer.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/fitting_scroll_area.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_list.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

// Builds the new-project sheet: a header with the title and a close button, the project form in a
// scroll area, and a create button that turns into a progress ring while saving. Typing a name
// proposes an ID from the other projects' slugs until the user first focuses the ID field. Saving
// checks the ID against the repository, inserts the project and opens it. A microphone button
// drives dictation into the description through the shared SpeechRecognizer, and _closed shuts out
// every later result once the sheet closes. showNewProjectDialog opens at most one sheet per
// overlay host.
NewProjectSheet::NewProjectSheet(AppContext &context, Router &router, QWidget *parent)
    : QWidget(parent), _context(context), _router(router), _recognizer(&SpeechRecognizer::instance()) {
    setObjectName(QStringLiteral("newProjectSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *header = new QHBoxLayout();
    auto *title = new TextLabel(QString(), TextRole::titleLarge, ColorRole::onSurface, this);
    title->setObjectName(QStringLiteral("newProjectTitle"));
    header->addWidget(title, 1);
    auto *close = new IconButton(MaterialIcon::close, QString(), this);
    close->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(close);
    column->addLayout(header);
    connect(close, &QAbstractButton::clicked, this, &NewProjectSheet::closeSheet);

    auto *form = new QWidget();
    form->setObjectName(QStringLiteral("projectForm"));
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);
    _fields = ProjectFormFields::make(4);
    _fields.name->setLeadingIcon(MaterialIcon::drive_file_rename_outline);
    _fields.id->setLeadingIcon(MaterialIcon::tag);
    _fields.description->setLeadingIcon(MaterialIcon::notes);
    // refreshMic keeps this button hidden until recognition has been initialized and found
    // available.
    _mic = new IconButton(MaterialIcon::mic_none, plainToolTip(QStringLiteral("Speak")));
    _mic->setObjectName(QStringLiteral("micButton"));
    _fields.description->setTrailing(_mic);
    _fields.directory->setLeadingIcon(MaterialIcon::folder_open);
    _fields.gitUrl->setLeadingIcon(MaterialIcon::source);
    for (TextField *field : _fields.all()) {
        fields->addWidget(field);
    }
    auto *createHolder = new QWidget(form);
    // Two pages in one place: index 0 the create button, index 1 the ring; refreshCreate switches
    // them through this layout.
    auto *createStack = new QStackedLayout(createHolder);
    _create = new Button(QString(), ButtonVariant::filled, MaterialIcon::add);
    _create->setObjectName(QStringLiteral("projectCreate"));
    createStack->addWidget(_create);
    auto *ringHolder = new QWidget();
    auto *ringLayout = new QHBoxLayout(ringHolder);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    _savingRing = new ProgressRing(32, 3);
    ringLayout->addWidget(_savingRing, 0, Qt::AlignCenter);
    createStack->addWidget(ringHolder);
    fields->addSpacing(4);
    fields->addWidget(createHolder);
    // The sheet grows with the form (up to the host's limit) and scrolls
    // beyond; in a low window at least a few fields show.
    auto *scroll = new FittingScrollArea(form, this);
    scroll->setObjectName(QStringLiteral("qaProjectFormList"));
    // The minimum is 160 pixels, or the whole form's height when that is less.
    scroll->setMinimumHeight(std::min(form->sizeHint().height(), 160));
    column->addWidget(scroll, 1);

    connect(_fields.name, &TextField::textChanged, this, &NewProjectSheet::onNameChanged);
    // The returned task is not awaited; _save's own guard turns repeated submits into one save.
    connect(_fields.name, &TextField::submitted, this, [this] { _save(); });
    connect(_create, &QAbstractButton::clicked, this, [this] { _save(); });
    connect(_mic, &QAbstractButton::clicked, this, [this] { _toggleListening(); });
    // A result replaces the whole description, while this sheet listens.
    connect(_recognizer, &SpeechRecognizer::resultReceived, this, [this](const QString &words) {
        if (_listening && !_closed) {
            _fields.description->setText(words);
        }
    });

    // Runs now and again on each locale change, so every label gets its text here.
    onLocaleChange(this, [this, title, close] {
        const AppL10n &t = l10n();
        title->setText(t.newProjectTitle());
        close->setToolTip(plainToolTip(t.actionCancel()));
        _fields.setLabels(t.projectFieldNameLabelFull());
        _fields.description->setHint(t.projectFieldDescriptionHint());
        _create->setText(t.projectCreate());
    });
    // The IDs of the other projects, for the proposal.
    _projects = _context.projectListProvider().watch();
    refreshMic();
    refreshCreate();
}

// stopDictation's _closed guard makes this do nothing once closeSheet has run.
NewProjectSheet::~NewProjectSheet() { stopDictation(); }

// Called after the sheet is open. The event filter goes on the ID editor only from here, and the
// name takes focus before _editing is set, so no earlier focus counts as an edit.
void NewProjectSheet::startEditing() {
    _fields.name->focusEditor();
    _editing = true;
    if (_fields.id->editor()) {
        _fields.id->editor()->installEventFilter(this);
    }
}

void NewProjectSheet::closeSheet() {
    stopDictation();
    closeOverlay(this);
}

void NewProjectSheet::stopDictation() {
    // Runs at most once; later calls from the close signal or the destructor return here.
    if (_closed) {
        return;
    }
    _closed = true;
    // Ends any listening without a further result.
    if (_listening || _sttInitialized) {
        _recognizer->cancel();
    }
    _listening = false;
}

bool NewProjectSheet::eventFilter(QObject *watched, QEvent *event) {
    // Only a FocusIn on the ID editor counts; typing in other fields never marks the ID as edited.
    if (_editing && watched == _fields.id->editor() && event->type() == QEvent::FocusIn) {
        // From the first visit on, the ID is the user's own.
        _idEdited = true;
    }
    return QWidget::eventFilter(watched, event);
}

void NewProjectSheet::onNameChanged(const QString &name) {
    if (_idEdited) {
        return;
    }
    // A blank name clears the ID; for example, a name of two spaces leaves the ID empty.
    if (name.trimmed().isEmpty()) {
        _fields.id->setText(QString());
        return;
    }
    // While the list loads no slug counts as taken; _save checks the ID against the repository
    // either way.
    const AsyncValue<QList<Project>> projects = _projects.state();
    const QSet<QString> taken = projects.hasValue() ? projectSlugs(projects.value()) : QSet<QString>();
    _fields.id->setText(proposeProjectSlug(name, taken));
}

void NewProjectSheet::refreshMic() {
    _mic->setVisible(_sttAvailable);
    if (_listening) {
        _mic->setMaterialIcon(MaterialIcon::mic);
        _mic->setColor(ColorRole::error);
        _mic->setToolTip(plainToolTip(QStringLiteral("Stop")));
    } else {
        _mic->setMaterialIcon(MaterialIcon::mic_none);
        _mic->setColor(ColorRole::onSurfaceVariant);
        _mic->setToolTip(plainToolTip(QStringLiteral("Speak")));
    }
}

void NewProjectSheet::refreshCreate() {
    // The create button's parent is the holder made in the constructor, whose layout is the
    // stacked layout; index 1 shows the ring.
    auto *stack = static_cast<QStackedLayout *>(_create->parentWidget()->layout());
    stack->setCurrentIndex(_saving ? 1 : 0);
}

QCoro::Task<void> NewProjectSheet::_save() {
    const ProjectFields fields = _fields.values();
    // Blank names and a save already running are ignored, so a double tap inserts once.
    if (fields.name.trimmed().isEmpty() || _saving) {
        co_return;
    }
    QPointer<NewProjectSheet> self(this);
    _saving = true;
    _fields.id->setError(std::nullopt);
    refreshCreate();
    // Bound to locals so the code after the awaits needs nothing from this.
    AppContext &context = _context;
    Router &router = _router;
    const Project project = newProject(fields, Timestamp::now());
    std::optional<qint64> id;
    std::optional<ProjectIdProblem> problem;
    QString failure;
    try {
        // Only a project with a slug is checked against the stored ones; without one it goes
        // straight to insert.
        if (project.projectSlug) {
            QFuture<QList<Project>> all = context.projectRepoProvider().getAll();
            const QList<Project> existing = co_await all;
            problem = checkProjectId(*project.projectSlug, projectSlugs(existing));
        }
        // An empty problem means no check ran, which also allows the insert.
        if (!problem || *problem == ProjectIdProblem::none) {
            QFuture<qint64> insert = context.projectRepoProvider().insert(project);
            id = co_await insert;
            // Invalidated so the list shows the new project.
            context.projectListProvider().invalidate();
        }
    } catch (...) {
        // Any failure, in the read or the insert, leaves id empty; its text goes to the notice
        // below.
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    _saving = false;
    refreshCreate();
    // An ID problem keeps the sheet open with the message on the ID field; taken and invalid get
    // different texts.
    if (problem && *problem != ProjectIdProblem::none) {
        _fields.id->setError(*problem == ProjectIdProblem::taken ? l10n().projectIdTaken() : l10n().projectIdInvalid());
        co_return;
    }
    // With no ID problem, a missing id means an exception was caught.
    if (!id) {
        showNotice(this, l10n().errorWithDetail(failure));
        co_return;
    }
    // Closed before navigating; for example, id 7 leads to /projects/7.
    closeSheet();
    pushLocation(router, QStringLiteral("/projects/%1").arg(*id));
}

QCoro::Task<void> NewProjectSheet::_toggleListening() {
    // _toggling keeps a second tap out while a start or stop is pending.
    if (_toggling || _closed) {
        co_return;
    }
    QPointer<NewProjectSheet> self(this);
    QPointer<SpeechRecognizer> recognizer(_recognizer);
    _toggling = true;
    if (_listening) {
        QCoro::Task<void> stop = recognizer->stop();
        co_await std::move(stop);
        if (!self) {
            co_return;
        }
        _listening = false;
        _toggling = false;
        refreshMic();
        co_return;
    }
    // Initialization runs once per sheet; later starts reuse its stored result.
    QCoro::Task<bool> ready = _ensureSttInitialized();
    const bool available = co_await std::move(ready);
    if (!self) {
        co_return;
    }
    // On failure refreshMic hides the button, since _sttAvailable is false.
    if (!available || !recognizer || _closed) {
        _toggling = false;
        refreshMic();
        co_return;
    }
    QCoro::Task<std::optional<QString>> findLocale = _sttLocaleId();
    // A missing locale is passed to listen as it is.
    const std::optional<QString> locale = co_await std::move(findLocale);
    if (!self) {
        co_return;
    }
    bool started = false;
    if (recognizer && !_closed) {
        try {
            QCoro::Task<bool> listen = recognizer->listen(locale);
            started = co_await std::move(listen);
        } catch (const std::exception &error) {
            qDebug() << "Dictation did not start:" << errorText(error);
        }
    }
    if (!self) {
        // The sheet is gone: a session that did start is cancelled so no result arrives for it.
        if (recognizer && started) {
            recognizer->cancel();
        }
        co_return;
    }
    _toggling = false;
    // Closed while starting: a started session is cancelled and _listening stays false.
    if (_closed) {
        if (started) {
            recognizer->cancel();
        }
        co_return;
    }
    // When the start failed, the button keeps its idle look.
    _listening = started;
    refreshMic();
}

QCoro::Task<bool> NewProjectSheet::_ensureSttInitialized() {
    // Already initialized: the stored answer, with no second call.
    if (_sttInitialized) {
        co_return _sttAvailable;
    }
    QPointer<NewProjectSheet> self(this);
    QPointer<SpeechRecognizer> recognizer(_recognizer);
    bool available = false;
    try {
        QCoro::Task<bool> init = recognizer->initialize();
        available = co_await std::move(init);
    } catch (const std::exception &error) {
        qDebug() << "Speech recognition failed to start:" << errorText(error);
        available = false;
    }
    // A destroyed sheet records nothing and reports unavailable.
    if (!self) {
        co_return false;
    }
    _sttInitialized = true;
    _sttAvailable = available;
    refreshMic();
    co_return available;
}

QCoro::Task<std::optional<QString>> NewProjectSheet::_sttLocaleId() {
    QPointer<NewProjectSheet> self(this);
    QPointer<SpeechRecognizer> recognizer(_recognizer);
    // The app's locale as a lowercase language tag, matched by sttLocaleId against the
    // recognizer's list; when that list fails, none is returned.
    const QString tag = L10nScope::instance().locale().toLanguageTag().toLower();
    QStringList locales;
    try {
        QCoro::Task<QStringList> list = recognizer->locales();
        locales = co_await std::move(list);
    } catch (const std::exception &error) {
        qDebug() << "Speech recognition locales unavailable:" << errorText(error);
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    co_return sttLocaleId(tag, locales);
}

QCoro::Task<void> showNewProjectDialog(QPointer<OverlayHost> overlays, AppContext &context, Router &router) {
    if (!overlays) {
        co_return;
    }
    // One sheet at a time: a second tap on the add button or the sidebar's
    // row while one is open does nothing.
    for (NewProjectSheet *open : overlays->findChildren<NewProjectSheet *>()) {
        OverlayEntry *entry = OverlayEntry::of(open);
        if (entry && !entry->isClosing()) {
            co_return;
        }
    }
    auto *sheet = new NewProjectSheet(context, router);
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    options.padding = 20;
    OverlayEntry *entry = overlays->open(sheet, options);
    QPointer<NewProjectSheet> guard(sheet);
    // A close by the host, not through the close button, also runs closeSheet, so dictation stops;
    // the guard covers a sheet already deleted.
    QObject::connect(entry, &OverlayEntry::closed, sheet, [guard] {
        if (guard) {
            guard->closeSheet();
        }
    });
    // Started after opening, so the name field takes focus in the shown sheet.
    sheet->startEditing();
    // Resumes once the entry's result is ready when the sheet closes.
    QFuture<QVariant> closed = entry->result();
    co_await closed;
}
