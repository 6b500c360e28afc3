#pragma once

#include "features/projects/projects_model.h"

#include <QList>

class TextField;

// The five fields of a project as the edit dialog and the new project sheet
// show them, each with its object name and hint; labels, helper and icons
// are the form's own.
struct ProjectFormFields {
    // Makes the five fields; the description takes `descriptionLines` lines.
    static ProjectFormFields make(int descriptionLines);

    QList<TextField *> all() const { return {name, id, description, directory, gitUrl}; }
    // The labels and the ID's helper in the current language; the name's
    // label is the form's own.
    void setLabels(const QString &nameLabel);
    ProjectFields values() const;
    void setValues(const ProjectFields &values);

    TextField *name = nullptr;
    TextField *id = nullptr;
    TextField *description = nullptr;
    TextField *directory = nullptr;
    TextField *gitUrl = nullptr;
};
