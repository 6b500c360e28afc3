/* Reads Markdown on standard input and writes HTML on standard output, with
 * the GitHub extensions (tables, strikethrough, autolinks, tag filter, task
 * lists); raw HTML is kept. The viewer runs this as a child process so that a
 * document that makes the converter slow can be stopped from outside. */
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    const int options = CMARK_OPT_UNSAFE;
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(options);
    if (parser == NULL) {
        return 1;
    }
    static const char *const names[5] = {"table", "strikethrough", "autolink", "tagfilter", "tasklist"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        cmark_syntax_extension *extension = cmark_find_syntax_extension(names[i]);
        if (extension == NULL || !cmark_parser_attach_syntax_extension(parser, extension)) {
            fprintf(stderr, "markdown extension %s missing\n", names[i]);
            return 1;
        }
    }
    static char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        cmark_parser_feed(parser, buffer, got);
    }
    if (ferror(stdin)) {
        return 1;
    }
    cmark_node *document = cmark_parser_finish(parser);
    if (document == NULL) {
        return 1;
    }
    char *html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    if (html == NULL) {
        return 1;
    }
    const size_t length = strlen(html);
    const int ok = fwrite(html, 1, length, stdout) == length && fflush(stdout) == 0;
    free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return ok ? 0 : 1;
}
