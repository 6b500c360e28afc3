#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <span>

// Icons are glyphs of the Material Icons font, named after the Material
// Design icon set. The table is the only place codepoints appear: a name that
// is not in it does not compile. The font has only the filled style; where a
// view asks for an outlined glyph it uses the "_outline" glyph when the font
// has one and the filled one otherwise.
#define QUORVANE_MATERIAL_ICONS(X) \
    X(add, "add", 0xe145) \
    X(add_circle_outline, "add_circle_outline", 0xe148) \
    X(archive, "archive", 0xe149) \
    X(arrow_back, "arrow_back", 0xe5c4) \
    X(arrow_downward, "arrow_downward", 0xe5db) \
    X(arrow_drop_down, "arrow_drop_down", 0xe5c5) \
    X(arrow_forward, "arrow_forward", 0xe5c8) \
    X(arrow_upward, "arrow_upward", 0xe5d8) \
    X(article, "article", 0xef42) \
    X(auto_awesome, "auto_awesome", 0xe65f) \
    X(backup, "backup", 0xe864) \
    X(block, "block", 0xe14b) \
    X(bolt, "bolt", 0xea0b) \
    X(cable, "cable", 0xefe6) \
    X(check, "check", 0xe5ca) \
    X(check_circle, "check_circle", 0xe86c) \
    X(check_circle_outline, "check_circle_outline", 0xe92d) \
    X(chevron_left, "chevron_left", 0xe5cb) \
    X(chevron_right, "chevron_right", 0xe5cc) \
    X(circle, "circle", 0xef4a) \
    X(clear, "clear", 0xe14c) \
    X(close, "close", 0xe5cd) \
    X(cloud_download, "cloud_download", 0xe2c0) \
    X(cloud_off, "cloud_off", 0xe2c1) \
    X(cloud_upload, "cloud_upload", 0xe2c3) \
    X(code, "code", 0xe86f) \
    X(computer, "computer", 0xe30a) \
    X(content_copy, "content_copy", 0xe14d) \
    X(content_paste, "content_paste", 0xe14f) \
    X(data_object, "data_object", 0xead3) \
    X(delete_, "delete", 0xe872) \
    X(delete_forever, "delete_forever", 0xe92b) \
    X(delete_outline, "delete_outline", 0xe92e) \
    X(description, "description", 0xe873) \
    X(dns, "dns", 0xe875) \
    X(done, "done", 0xe876) \
    X(done_all, "done_all", 0xe877) \
    X(download, "download", 0xf090) \
    X(drag_handle, "drag_handle", 0xe25d) \
    X(drive_file_rename_outline, "drive_file_rename_outline", 0xe9a2) \
    X(edit, "edit", 0xe3c9) \
    X(edit_note, "edit_note", 0xe745) \
    X(error, "error", 0xe000) \
    X(error_outline, "error_outline", 0xe001) \
    X(expand_less, "expand_less", 0xe5ce) \
    X(expand_more, "expand_more", 0xe5cf) \
    X(filter_list, "filter_list", 0xe152) \
    X(folder, "folder", 0xe2c7) \
    X(folder_open, "folder_open", 0xe2c8) \
    X(functions, "functions", 0xe24a) \
    X(help_outline, "help_outline", 0xe8fd) \
    X(history, "history", 0xe889) \
    X(hub, "hub", 0xe9f4) \
    X(inbox, "inbox", 0xe156) \
    X(info, "info", 0xe88e) \
    X(info_outline, "info_outline", 0xe88f) \
    X(integration_instructions, "integration_instructions", 0xef54) \
    X(key, "key", 0xe73c) \
    X(keyboard, "keyboard", 0xe312) \
    X(keyboard_arrow_down, "keyboard_arrow_down", 0xe313) \
    X(keyboard_arrow_left, "keyboard_arrow_left", 0xe314) \
    X(keyboard_arrow_right, "keyboard_arrow_right", 0xe315) \
    X(keyboard_arrow_up, "keyboard_arrow_up", 0xe316) \
    X(keyboard_hide, "keyboard_hide", 0xe31a) \
    X(keyboard_return, "keyboard_return", 0xe31b) \
    X(keyboard_tab, "keyboard_tab", 0xe31c) \
    X(lan, "lan", 0xeb2f) \
    X(language, "language", 0xe894) \
    X(link, "link", 0xe157) \
    X(link_off, "link_off", 0xe16f) \
    X(lock, "lock", 0xe897) \
    X(lock_outline, "lock_outline", 0xe899) \
    X(menu, "menu", 0xe5d2) \
    X(mic, "mic", 0xe029) \
    X(mic_none, "mic_none", 0xe02a) \
    X(mic_off, "mic_off", 0xe02b) \
    X(more_horiz, "more_horiz", 0xe5d3) \
    X(more_vert, "more_vert", 0xe5d4) \
    X(north_east, "north_east", 0xf1e1) \
    X(notes, "notes", 0xe26c) \
    X(notifications, "notifications", 0xe7f4) \
    X(notifications_active, "notifications_active", 0xe7f7) \
    X(open_in_new, "open_in_new", 0xe89e) \
    X(password, "password", 0xf042) \
    X(play_arrow, "play_arrow", 0xe037) \
    X(power_settings_new, "power_settings_new", 0xe8ac) \
    X(public_, "public", 0xe80b) \
    X(radio_button_checked, "radio_button_checked", 0xe837) \
    X(radio_button_unchecked, "radio_button_unchecked", 0xe836) \
    X(refresh, "refresh", 0xe5d5) \
    X(restore, "restore", 0xe8b3) \
    X(rocket_launch, "rocket_launch", 0xeb9b) \
    X(save, "save", 0xe161) \
    X(schedule, "schedule", 0xe8b5) \
    X(search, "search", 0xe8b6) \
    X(select_all, "select_all", 0xe162) \
    X(send, "send", 0xe163) \
    X(settings, "settings", 0xe8b8) \
    X(settings_ethernet, "settings_ethernet", 0xe8be) \
    X(smart_toy, "smart_toy", 0xf06c) \
    X(sort, "sort", 0xe164) \
    X(source, "source", 0xf1c4) \
    X(south_west, "south_west", 0xf1e5) \
    X(space_bar, "space_bar", 0xe256) \
    X(stop, "stop", 0xe047) \
    X(subdirectory_arrow_right, "subdirectory_arrow_right", 0xe5da) \
    X(swap_horiz, "swap_horiz", 0xe8d4) \
    X(sync, "sync", 0xe627) \
    X(tag, "tag", 0xe9ef) \
    X(terminal, "terminal", 0xeb8e) \
    X(touch_app, "touch_app", 0xe913) \
    X(translate, "translate", 0xe8e2) \
    X(tune, "tune", 0xe429) \
    X(unarchive, "unarchive", 0xe169) \
    X(upload, "upload", 0xf09b) \
    X(visibility, "visibility", 0xe8f4) \
    X(visibility_off, "visibility_off", 0xe8f5) \
    X(vpn_key, "vpn_key", 0xe0da) \
    X(warning, "warning", 0xe002) \
    X(warning_amber, "warning_amber", 0xf083) \
    X(web, "web", 0xe051) \
    X(work, "work", 0xe8f9) \
    X(work_outline, "work_outline", 0xe943)

enum class MaterialIcon : char32_t {
#define QUORVANE_ICON_ENUM(id, name, codepoint) id = codepoint,
    QUORVANE_MATERIAL_ICONS(QUORVANE_ICON_ENUM)
#undef QUORVANE_ICON_ENUM
};

struct MaterialIconEntry {
    MaterialIcon icon;
    const char *name;
};

// Every icon of the table with its Material Design name.
std::span<const MaterialIconEntry> materialIconTable();

// The family name of the icon font ("Material Icons"); loads the font file
// into the application's font database on first use when fontconfig does not
// already provide it.
QString materialIconFamily();
QFont materialIconFont(int pixelSize);
// The glyph as text (one character outside the basic plane is two UTF-16 units).
QString materialIconText(MaterialIcon icon);

// The glyph drawn at `pixelSize` logical pixels in `color`, for the device
// pixel ratio of the primary screen.
QPixmap materialIconPixmap(MaterialIcon icon, int pixelSize, const QColor &color);
QIcon materialIconIcon(MaterialIcon icon, int pixelSize, const QColor &color,
                       const QColor &disabledColor = QColor());
