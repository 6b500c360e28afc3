#pragma once

#include <QString>

// Where the files the application keeps live. Every one of them is found
// from the user's home directory: $HOME, or, when HOME is not set, the home
// directory of the password database entry of the current user. A fixed
// shared place such as /tmp is never used: another local user could prepare
// files there.
namespace home_directory {

enum class EmptyHome {
    CountsAsUnset, // a set but empty HOME is looked up like an unset one
    UsedAsItIs,    // a set but empty HOME gives "" (paths then start at "/")
};

// The home directory. Throws Error ("Cannot find the home directory: …")
// when HOME gives none and the password database has no entry with a home
// directory for the current user.
QString path(EmptyHome empty = EmptyHome::CountsAsUnset);

// The home directory of the password database entry of the current user;
// throws Error as above when there is none.
QString fromPasswordDatabase();

// The user's configuration, data and documents directories: what the
// desktop's standard locations give while HOME is set and not empty;
// otherwise $XDG_CONFIG_HOME / $XDG_DATA_HOME when they hold an absolute
// path, else .config, .local/share and Documents under path(). Throw Error
// as above.
QString configDirectory();
QString dataDirectory();
QString documentsDirectory();

} // namespace home_directory
