#include "features/projects/project_form.h"

#include "shared/l10n_scope.h"
#include "shared/widgets/text_field.h"

#include <QEvent>

ProjectScrollArea::ProjectScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The dialog's or sheet's own surface shows through.
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    content->installEventFilter(this);
}

QSize ProjectScrollArea::sizeHint() const {
    QSize hint = QScrollArea::sizeHint();
    if (QWidget *content = widget()) {
        const int wanted = std::max(content->sizeHint().height(), content->minimumSizeHint().height());
        hint.setHeight(std::min(wanted + 2 * frameWidth(), maximumHeight()));
    }
    return hint;
}

bool ProjectScrollArea::eventFilter(QObject *watched, QEvent *event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // Rows came or went: the dialog takes the new height.
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

ProjectFormFields ProjectFormFields::make(int descriptionLines) {
    auto field = [](const char *objectName) {
        auto *f = new TextField();
        f->setObjectName(QString::fromLatin1(objectName));
        return f;
    };
    ProjectFormFields fields;
    fields.name = field("projectFieldName");
    fields.id = field("projectFieldId");
    fields.id->setHint(QStringLiteral("my_project"));
    fields.description = field("projectFieldDescription");
    fields.description->setMultiline(descriptionLines, descriptionLines);
    fields.directory = field("projectFieldDirectory");
    fields.directory->setHint(QStringLiteral("/home/user/projects/myapp"));
    fields.gitUrl = field("projectFieldGitUrl");
    fields.gitUrl->setHint(QStringLiteral("git@example.com:user/myapp.git"));
    return fields;
}

void ProjectFormFields::setLabels(const QString &nameLabel) {
    const AppL10n &t = l10n();
    name->setLabel(nameLabel);
    id->setLabel(t.projectFieldIdLabel());
    id->setHelper(t.projectFieldIdHelper());
    description->setLabel(t.projectFieldDescriptionLabel());
    directory->setLabel(t.projectFieldDirectoryLabel());
    gitUrl->setLabel(t.projectFieldGitUrlLabel());
}

ProjectFields ProjectFormFields::values() const {
    return {name->text(), id->text(), description->text(), directory->text(), gitUrl->text()};
}

void ProjectFormFields::setValues(const ProjectFields &values) {
    name->setText(values.name);
    id->setText(values.projectSlug);
    description->setText(values.description);
    directory->setText(values.projectDirectory);
    gitUrl->setText(values.gitCloneUrl);
}
