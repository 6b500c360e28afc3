/*
 * Builds and fills the five project text fields that the edit dialog and the new project sheet
 * share. make creates the widgets with fixed object names and hints, setLabels applies the current
 * language's texts, and values and setValues move text between the widgets and a ProjectFields, so
 * make must run before any other call.
 */
#include "features/projects/project_form.h"

#include "shared/l10n_scope.h"
#include "shared/widgets/text_field.h"


ProjectFormFields ProjectFormFields::make(int descriptionLines) {
    // Each field is created without a parent, so the caller has to put it into a widget or layout
    // to give it an owner.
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

// The text is returned as typed, untrimmed, in ProjectFields' member order: name, ID, description,
// directory, git URL.
ProjectFields ProjectFormFields::values() const {
    return {name->text(), id->text(), description->text(), directory->text(), gitUrl->text()};
}

// Each widget is filled from its matching member; the pointers start null, so this needs fields
// returned by make.
void ProjectFormFields::setValues(const ProjectFields &values) {
    name->setText(values.name);
    id->setText(values.projectSlug);
    description->setText(values.description);
    directory->setText(values.projectDirectory);
    gitUrl->setText(values.gitCloneUrl);
}
