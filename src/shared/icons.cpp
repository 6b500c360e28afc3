#include "shared/icons.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>

#include <utility>
#include <vector>

namespace {

constexpr MaterialIconEntry kTable[] = {
#define QUORVANE_ICON_ENTRY(id, name, codepoint) {MaterialIcon::id, name},
    QUORVANE_MATERIAL_ICONS(QUORVANE_ICON_ENTRY)
#undef QUORVANE_ICON_ENTRY
};

const QString &loadedFamily() {
    static const QString family = [] {
        const QString wanted = QStringLiteral("Material Icons");
        // The TrueType file, also when the family is installed already: the
        // system may list its WOFF2 copy under the same name, and a face
        // read from that is decompressed first (some 8 ms of the first
        // frame). Added once the installed fonts are known, the TrueType file
        // is the one the family opens.
        QFontDatabase::families();
        const QString files[] = {
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/material-icons/MaterialIcons-Regular.ttf"),
        };
        for (const QString &file : files) {
            if (!QFileInfo::exists(file)) {
                continue;
            }
            const int id = QFontDatabase::addApplicationFont(file);
            if (id >= 0) {
                const QStringList families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty()) {
                    return families.first();
                }
            }
        }
        return wanted;
    }();
    return family;
}

} // namespace

std::span<const MaterialIconEntry> materialIconTable() { return kTable; }

QString materialIconFamily() { return loadedFamily(); }

QFont materialIconFont(int pixelSize) {
    // One font per size, handed out as copies: a copy keeps the font engine
    // the first paint found, so a glyph painted again does not look its font
    // up again. Made anew when the installed fonts change.
    static std::vector<std::pair<int, QFont>> made;
    static bool fontsChanged = false;
    static const QMetaObject::Connection forget =
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] { fontsChanged = true; });
    Q_UNUSED(forget);
    if (fontsChanged) {
        fontsChanged = false;
        made.clear();
    }
    pixelSize = std::max(1, pixelSize);
    for (const auto &[size, font] : made) {
        if (size == pixelSize) {
            return font;
        }
    }
    QFont font(materialIconFamily());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    made.emplace_back(pixelSize, font);
    return font;
}

QString materialIconText(MaterialIcon icon) {
    const char32_t codepoint = static_cast<char32_t>(icon);
    return QString::fromUcs4(&codepoint, 1);
}

QPixmap materialIconPixmap(MaterialIcon icon, int pixelSize, const QColor &color) {
    const qreal ratio = qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0;
    // Drawing a glyph asks the font machinery each time; the same icon in
    // the same size and colour is drawn once (every icon button of every
    // page asks for its pictures when it is made).
    const QString key = QStringLiteral("quorvane-icon:%1:%2:%3:%4")
                            .arg(quint32(icon), 0, 16)
                            .arg(pixelSize)
                            .arg(quint64(color.rgba64()), 0, 16)
                            .arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    pixmap = QPixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(materialIconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, materialIconText(icon));
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon materialIconIcon(MaterialIcon icon, int pixelSize, const QColor &color, const QColor &disabledColor) {
    QIcon result;
    result.addPixmap(materialIconPixmap(icon, pixelSize, color), QIcon::Normal);
    result.addPixmap(materialIconPixmap(icon, pixelSize, color), QIcon::Active);
    QColor disabled = disabledColor;
    if (!disabled.isValid()) {
        disabled = color;
        disabled.setAlphaF(color.alphaF() * 0.38f);
    }
    result.addPixmap(materialIconPixmap(icon, pixelSize, disabled), QIcon::Disabled);
    return result;
}
