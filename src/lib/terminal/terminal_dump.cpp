/*
 * Renders the Terminal's visible rows as text. Each screen row is read by absolute row number, so
 * screen row r is row historySize() + r. Blank cells at the end of a row are trimmed. Depending on
 * the options, each row gets a continuation prefix, and each run of non-default styling gets its
 * own line built from colorName and attrNames. A cursor line can be added at the end.
 */
#include "lib/terminal/terminal_dump.h"

#include "lib/terminal/terminal.h"

namespace {

QString colorName(TermColor c) {
    if (c.isIndexed()) {
        return QString::number(c.index());
    }
    if (c.isRgb()) {
        // An RGB colour prints as six zero-padded lowercase hex digits, so a value of 0xFF prints
        // as #0000ff.
        return QStringLiteral("#%1").arg(c.rgbValue(), 6, 16, QLatin1Char('0'));
    }
    return QStringLiteral("default");
}

// Each set bit in the table adds a space and then its name. The result is empty when no bit is
// set; otherwise it starts with a space that separates it from the bg field. Bits not in the table
// are ignored.
QString attrNames(uint16_t attrs) {
    static const std::pair<uint16_t, const char *> kNames[] = {
        {kAttrBold, "bold"},         {kAttrFaint, "faint"},
        {kAttrItalic, "italic"},     {kAttrUnderline, "underline"},
        {kAttrDoubleUnderline, "double-underline"}, {kAttrBlink, "blink"},
        {kAttrInverse, "inverse"},   {kAttrInvisible, "invisible"},
        {kAttrStrike, "strike"},     {kAttrOverline, "overline"},
    };
    QString out;
    for (const auto &[bit, name] : kNames) {
        if (attrs & bit) {
            out += QLatin1Char(' ');
            out += QLatin1String(name);
        }
    }
    return out;
}

} // namespace

QString dumpScreen(const Terminal &terminal, const TermDumpOptions &options) {
    QString out;
    const int first = terminal.historySize();
    TermLine line;
    for (int r = 0; r < terminal.rows(); ++r) {
        const int abs = first + r;
        if (options.wrapped) {
            out += terminal.isContinuation(abs) ? QStringLiteral("+ ") : QStringLiteral("  ");
        }
        QString text = terminal.rowText(abs, 0, -1, true);
        // Spaces are trimmed after the row is read, so a row of only blanks prints as an empty
        // line.
        while (!text.isEmpty() && text.back() == QLatin1Char(' ')) {
            text.chop(1);
        }
        out += text;
        out += QLatin1Char('\n');
        if (!options.attrs) {
            continue;
        }
        terminal.readLine(abs, line);
        const int cols = int(line.cells.size());
        int c = 0;
        // Cells are grouped into maximal runs with equal fg, bg and style bits. For example,
        // columns 0-4 bold with fg index 1 and columns 5-79 all default give one line "@0-4 fg=1
        // bg=default bold" and nothing for the rest.
        while (c < cols) {
            const TermCell &cell = line.cells[size_t(c)];
            const uint16_t style = cell.attrs & kAttrStyleMask;
            int end = c;
            while (end + 1 < cols && line.cells[size_t(end + 1)].fg == cell.fg &&
                   line.cells[size_t(end + 1)].bg == cell.bg &&
                   (line.cells[size_t(end + 1)].attrs & kAttrStyleMask) == style) {
                ++end;
            }
            // Runs with default colours and no style bits produce no line.
            if (!cell.fg.isDefault() || !cell.bg.isDefault() || style != 0) {
                out += QStringLiteral("  @%1-%2 fg=%3 bg=%4%5\n")
                           .arg(c)
                           .arg(end)
                           .arg(colorName(cell.fg), colorName(cell.bg), attrNames(style));
            }
            c = end + 1;
        }
    }
    if (options.cursor) {
        TermCursor cur = terminal.cursor();
        out += QStringLiteral("cursor %1,%2%3\n")
                   .arg(cur.row)
                   .arg(cur.col)
                   .arg(cur.pendingWrap ? QStringLiteral(", pending") : QString());
    }
    return out;
}
