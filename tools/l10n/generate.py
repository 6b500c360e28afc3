#!/usr/bin/env python3
"""Checks the message catalogue's data and generates its C++ accessors.

  tools/l10n/generate.py --data src/l10n/data --out BUILD/src/l10n
  tools/l10n/generate.py --data src/l10n/data --check

Every fault found is printed as "l10n: <file>: <key>: <what>"; any fault makes
the run fail, so a broken catalogue fails the build. The checks:

  keys       every language has exactly the keys of the key list
  shape      a getter or plain method has one text, a plural method one text
             per plural form, a two-choice method a frame text and two plurals
  forms      each plural supplies exactly the forms its language needs
  args       only declared placeholders; every argument that is not the count
             of a choice appears in every form; getters have no placeholders
  rules      the fixed texts, equal texts, capitals and other rules that the
             key list states
  typography the typographic characters of the English text ("…", "—", "→",
             "≥", "›", "·", straight double quotes, double blanks) are kept, and
             no text writes three full stops for "…"

The generated files (written only when their contents change):
  app_localizations.h/.cpp           AppL10n, lookupAppL10n, isSupported
  app_localizations_<lang>.h/.cpp    one class per language (zh holds zh_Hant)
"""

import argparse
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # keep the source tree clean during builds
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import catalogue  # noqa: E402
from catalogue import DataError, LANGUAGES, PLURAL_FORMS  # noqa: E402

PLACEHOLDER = re.compile(r"\{(\w*)\}")
KEY_NAME = re.compile(r"^[a-z][a-zA-Z0-9]*$")
# Characters that must appear in a translation exactly as often as in English.
TYPOGRAPHIC = ["…", "—", "→", "≥", "›", "·", '"']
# ASCII stand-ins that a translation must not use instead.
STAND_INS = {"...": "…", "->": "→", ">=": "≥", "--": "—"}

CLASS_NAMES = {lang: "AppL10n" + "".join(p[:1].upper() + p[1:].lower() for p in lang.split("_"))
               for lang in LANGUAGES}
CPP_TYPES = {"text": "const QString &", "int": "qint64 ", "any": "const QVariant &"}


class Checker:
    def __init__(self):
        self.errors = []

    def error(self, where, key, message):
        self.errors.append(f"l10n: {where}: {key}: {message}" if key else f"l10n: {where}: {message}")


# ---------------------------------------------------------------------------
# Key list

def check_key_list(keys, chk):
    seen = set()
    for i, entry in enumerate(keys):
        key = entry.get("key")
        where = "keys.json"
        if not isinstance(key, str) or not KEY_NAME.match(key):
            chk.error(where, f"entry {i + 1}", f"bad key name {key!r}")
            continue
        if key in seen:
            chk.error(where, key, "listed twice")
        seen.add(key)
        kind = entry.get("kind")
        params = entry.get("params", [])
        names = [p.get("name") for p in params]
        if kind not in ("getter", "method"):
            chk.error(where, key, f"kind {kind!r} is neither getter nor method")
        if kind == "getter" and params:
            chk.error(where, key, "a getter takes no parameters")
        if kind == "method" and not params:
            chk.error(where, key, "a method takes parameters")
        if len(set(names)) != len(names):
            chk.error(where, key, "a parameter name is used twice")
        for p in params:
            if p.get("type") not in catalogue.PARAM_TYPES:
                chk.error(where, key, f"parameter {p.get('name')!r} has the unknown type {p.get('type')!r}")
        counts = [entry["plural"]] if "plural" in entry else [c.get("count") for c in entry.get("choices", [])]
        for count in counts:
            if not any(p.get("name") == count and p.get("type") == "int" for p in params):
                chk.error(where, key, f"the plural count {count!r} is not a whole-number parameter")
        if "plural" in entry and "choices" in entry:
            chk.error(where, key, "a key has either one plural choice or several choices")
        if "choices" in entry and len({c.get("part") for c in entry["choices"]}) != len(entry["choices"]):
            chk.error(where, key, "two choices have the same part name")


def counts_of(entry):
    if "plural" in entry:
        return {entry["plural"]}
    return {c["count"] for c in entry.get("choices", [])}


# ---------------------------------------------------------------------------
# Texts of one language

def forms_needed(language, entry):
    return (["zero"] if entry.get("zero") else []) + PLURAL_FORMS[language]


def iter_texts(entry, value):
    """(label, text, allowed placeholders, required placeholders) of every
    template in a value whose shape has been checked."""
    params = [p["name"] for p in entry.get("params", [])]
    counts = counts_of(entry)
    if entry["kind"] == "getter":
        yield "", value, set(), set()
    elif "choices" in entry:
        parts = [c["part"] for c in entry["choices"]]
        yield "text", value["text"], set(parts), set(parts)
        for choice in entry["choices"]:
            for form, text in value[choice["part"]].items():
                yield f"{choice['part']}.{form}", text, {choice["count"]}, set()
    elif "plural" in entry:
        for form, text in value.items():
            yield form, text, set(params), set(params) - counts
    else:
        yield "", value, set(params), set(params)


def check_shape(where, language, entry, value, chk):
    key = entry["key"]

    def check_forms(label, forms, needed):
        if not isinstance(forms, dict) or not all(isinstance(t, str) for t in forms.values()):
            chk.error(where, key, f"{label}must be an object of plural forms")
            return False
        missing = [f for f in needed if f not in forms]
        extra = [f for f in forms if f not in needed]
        if missing:
            chk.error(where, key, f"{label}plural form(s) {', '.join(missing)} missing "
                                  f"({catalogue.LANGUAGE_NAMES[language]} needs {', '.join(needed)})")
        if extra:
            chk.error(where, key, f"{label}plural form(s) {', '.join(extra)} not used "
                                  f"({catalogue.LANGUAGE_NAMES[language]} needs {', '.join(needed)})")
        return not missing and not extra

    if entry["kind"] == "getter" or ("plural" not in entry and "choices" not in entry):
        if not isinstance(value, str):
            chk.error(where, key, "must be a single text")
            return False
        return True
    if "plural" in entry:
        return check_forms("", value, forms_needed(language, entry))
    parts = [c["part"] for c in entry["choices"]]
    if not isinstance(value, dict) or set(value) != {"text", *parts} or not isinstance(value["text"], str):
        chk.error(where, key, f"must be an object with the members text, {', '.join(parts)}")
        return False
    ok = True
    for part in parts:
        ok = check_forms(f"{part}: ", value[part], PLURAL_FORMS[language]) and ok
    return ok


def check_placeholders(where, entry, value, chk):
    key = entry["key"]
    for label, text, allowed, required in iter_texts(entry, value):
        prefix = f"{label}: " if label else ""
        stripped = PLACEHOLDER.sub("", text)
        if "{" in stripped or "}" in stripped:
            chk.error(where, key, f"{prefix}a brace that is not part of a placeholder in {text!r}")
        found = PLACEHOLDER.findall(text)
        for name in found:
            if name not in allowed:
                chk.error(where, key, f"{prefix}unknown placeholder {{{name}}} in {text!r}")
        for name in sorted(required):
            if name not in found:
                chk.error(where, key, f"{prefix}placeholder {{{name}}} missing in {text!r}")
        if "choices" in entry and label == "text":
            parts = [c["part"] for c in entry["choices"]]
            if [n for n in found if n in parts] != parts:
                chk.error(where, key, f"text: the parts must each appear once, in the order "
                                      f"{', '.join('{' + p + '}' for p in parts)}: {text!r}")


def counterpart(entry, english_value, label):
    """The English template that corresponds to a template of a translation."""
    if entry["kind"] == "getter" or ("plural" not in entry and "choices" not in entry):
        return english_value
    if "choices" in entry:
        if label == "text":
            return english_value["text"]
        part, form = label.split(".")
        forms = english_value[part]
    else:
        form, forms = label, english_value
    return forms.get(form, forms["other"])


def check_typography(where, entry, value, english_value, chk):
    key = entry["key"]
    three_stops = entry.get("rules", {}).get("threeFullStops")
    for label, text, _, _ in iter_texts(entry, value):
        prefix = f"{label}: " if label else ""
        if three_stops:
            if "…" in text or "..." not in text:
                chk.error(where, key, f"{prefix}this text is written with three full stops, not \"…\": {text!r}")
            continue
        original = text if english_value is None else counterpart(entry, english_value, label)
        for stand_in, proper in STAND_INS.items():
            if stand_in in text and (english_value is None or stand_in not in original):
                chk.error(where, key, f"{prefix}{stand_in!r} written for {proper!r}: {text!r}")
        if english_value is None:
            continue
        for ch in TYPOGRAPHIC:
            if text.count(ch) != original.count(ch):
                name = "straight double quote" if ch == '"' else repr(ch)
                chk.error(where, key, f"{prefix}{name} appears {text.count(ch)} time(s), "
                                      f"{original.count(ch)} in English: {text!r}")
        if "  " in original and "  " not in text:
            chk.error(where, key, f"{prefix}the double blanks of the English text are lost: {text!r}")


def check_rules(language, entry, value, texts, translated, chk, zh_texts):
    key = entry["key"]
    where = f"{language}.json"
    rules = entry.get("rules", {})
    fixed = rules.get("fixed", {})
    if language in fixed or "*" in fixed:
        want = fixed.get(language, fixed.get("*"))
        if value != want:
            chk.error(where, key, f"must be exactly {want!r}, is {value!r}")
    if "contains" in rules and rules["contains"] not in value:
        chk.error(where, key, f"must contain {rules['contains']!r}: {value!r}")
    if "fixedText" in rules and value["text"] != rules["fixedText"]:
        chk.error(where, key, f"text: must be exactly {rules['fixedText']!r}, is {value['text']!r}")
    if "sameAs" in rules and texts.get(rules["sameAs"]) != value:
        chk.error(where, key, f"must be the same text as {rules['sameAs']} ({texts.get(rules['sameAs'])!r}), "
                              f"is {value!r}")
    if rules.get("upperCase"):
        if value != value.upper():
            chk.error(where, key, f"is written in capitals: {value!r}")
    if "oneWithoutCount" in rules and language in rules["oneWithoutCount"]:
        one = value.get("one", "")
        if "{" in one or "1" not in one:
            chk.error(where, key, f"one: is a fixed text with the digit 1, without a placeholder: {one!r}")
    if not translated:
        return
    if "oneWithCount" in rules and language in rules["oneWithCount"]:
        if "{count}" not in value.get("one", ""):
            chk.error(where, key, f"one: must hold {{count}}: {value.get('one')!r}")
    differs = rules.get("differsFrom")
    if differs and language in differs["languages"] and texts.get(differs["key"]) == value:
        chk.error(where, key, f"must differ from {differs['key']} in this language, both are {value!r}")
    if rules.get("traditionalSameAsSimplified") and language == "zh_Hant" and zh_texts is not None:
        if zh_texts.get(key) != value:
            chk.error(where, key, f"must be the same text as in zh ({zh_texts.get(key)!r}), is {value!r}")


def check_language(data_dir, language, keys, english, chk, zh):
    where = f"{language}.json"
    data = catalogue.load_language(data_dir, language)
    if not isinstance(data, dict):
        chk.error(where, None, "must be a JSON object")
        return None, False
    if data.get("@language") != language:
        chk.error(where, None, f"\"@language\" must be {language!r}, is {data.get('@language')!r}")
    status, texts = catalogue.split_language_file(data)
    unknown_headers = [k for k in data if k.startswith("@") and k not in ("@language", "@status")]
    for h in unknown_headers:
        chk.error(where, None, f"unknown member {h!r}")
    if status not in (None, catalogue.STATUS_UNTRANSLATED):
        chk.error(where, None, f"\"@status\" may only be {catalogue.STATUS_UNTRANSLATED!r}")
    if language == "en" and status is not None:
        chk.error(where, None, "English is the source and has no \"@status\"")
    translated = status is None
    names = [e["key"] for e in keys]
    for key in names:
        if key not in texts:
            chk.error(where, key, "missing")
    for key in texts:
        if key not in set(names):
            chk.error(where, key, "not in the key list")
    zh_texts = zh[0] if zh and zh[1] else None
    for entry in keys:
        key = entry["key"]
        if key not in texts:
            continue
        value = texts[key]
        if not check_shape(where, language, entry, value, chk):
            continue
        check_placeholders(where, entry, value, chk)
        en_value = english.get(key) if english is not None else None
        if en_value is not None and language != "en":
            try:
                check_typography(where, entry, value, en_value, chk)
            except (KeyError, AttributeError, TypeError):
                pass  # English itself is faulty; reported there
        elif language == "en":
            check_typography(where, entry, value, None, chk)
        check_rules(language, entry, value, texts, translated, chk, zh_texts)
    return texts, translated


def check_all(data_dir):
    chk = Checker()
    try:
        keys = catalogue.load_keys(data_dir)
    except DataError as e:
        chk.errors.append(f"l10n: {e}")
        return chk, None, None, None
    if not isinstance(keys, list):
        chk.error("keys.json", None, "must be a JSON array")
        return chk, None, None, None
    check_key_list(keys, chk)
    if chk.errors:
        return chk, keys, None, None
    all_texts, status = {}, {}
    order = ["en", "zh"] + [lang for lang in LANGUAGES if lang not in ("en", "zh")]
    for language in order:
        english = all_texts.get("en")
        zh = (all_texts.get("zh"), status.get("zh")) if "zh" in all_texts else None
        try:
            texts, translated = check_language(data_dir, language, keys, english, chk, zh)
        except DataError as e:
            chk.errors.append(f"l10n: {e}")
            continue
        if texts is not None:
            all_texts[language] = texts
            status[language] = translated
    return chk, keys, all_texts, status


# ---------------------------------------------------------------------------
# Code generation

def cpp_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "?":
            out.append("\\?")
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code == 0x0A:
            out.append("\\n")
        elif code < 0xA0:
            out.append(f"\\x{code:02X}\"\"")  # end the escape before the next character
        elif code <= 0xFFFF:
            out.append(f"\\u{code:04X}")
        else:
            out.append(f"\\U{code:08X}")
    return '"' + "".join(out) + '"'


def segments(text):
    """[("lit", text) | ("arg", name)] of a template."""
    out, pos = [], 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            out.append(("lit", text[pos:m.start()]))
        out.append(("arg", m.group(1)))
        pos = m.end()
    if pos < len(text):
        out.append(("lit", text[pos:]))
    return out


def signature(entry):
    params = ", ".join(CPP_TYPES[p["type"]] + p["name"] for p in entry.get("params", []))
    return f"{entry['key']}({params}) const"


def arg_expr(name, types):
    t = types[name]
    if t == "int":
        return f"l10n::detail::decimal({name})"
    if t == "any":
        return f"l10n::detail::valueText({name})"
    return name


def concat_expr(text, types):
    segs = segments(text)
    if not segs:
        return "QString()"
    if len(segs) == 1 and segs[0][0] == "lit":
        return f"QStringLiteral({cpp_string(segs[0][1])})"
    pieces = [("u" + cpp_string(v)) if kind == "lit" else arg_expr(v, types) for kind, v in segs]
    return "l10n::detail::concat({" + ", ".join(pieces) + "})"


FORM_ENUM = {"zero": "Zero", "one": "One", "few": "Few", "many": "Many", "other": "Other"}


def plural_switch(forms, count, types, indent):
    supplied = [f for f in catalogue.FORM_ORDER if f in forms and f != "other"]
    mask = " | ".join(f"l10n::detail::Has{FORM_ENUM[f]}" for f in supplied) or "0"
    lines = []
    if not supplied:
        lines.append(f"{indent}(void){count};")
        lines.append(f"{indent}return {concat_expr(forms['other'], types)};")
        return lines
    lines.append(f"{indent}switch (l10n::detail::pluralForm(canonicalLocaleName(), {count}, {mask})) {{")
    for f in supplied:
        lines.append(f"{indent}case l10n::detail::PluralForm::{FORM_ENUM[f]}:")
        lines.append(f"{indent}    return {concat_expr(forms[f], types)};")
    lines.append(f"{indent}default:")
    lines.append(f"{indent}    return {concat_expr(forms['other'], types)};")
    lines.append(f"{indent}}}")
    return lines


def method_body(entry, value):
    types = {p["name"]: p["type"] for p in entry.get("params", [])}
    if entry["kind"] == "getter":
        return [f"    return {concat_expr(value, types)};"]
    if "plural" in entry:
        return plural_switch(value, entry["plural"], types, "    ")
    if "choices" in entry:
        lines = []
        part_types = dict(types)
        for choice in entry["choices"]:
            part = choice["part"]
            lines.append(f"    const QString {part}_ = [&]() -> QString {{")
            lines += plural_switch(value[part], choice["count"], types, "        ")
            lines.append("    }();")
            part_types[part] = "part"
        segs = segments(value["text"])
        pieces = [("u" + cpp_string(v)) if kind == "lit" else (v + "_" if part_types.get(v) == "part"
                                                                  else arg_expr(v, types))
                  for kind, v in segs]
        lines.append("    return l10n::detail::concat({" + ", ".join(pieces) + "});")
        return lines
    return [f"    return {concat_expr(value, types)};"]


HEADER_NOTE = "// Generated by tools/l10n/generate.py from src/l10n/data. Do not edit.\n"


def gen_interface(keys):
    out = [HEADER_NOTE, "#pragma once\n\n",
           "#include \"l10n/locale_tag.h\"\n\n",
           "#include <QHash>\n#include <QList>\n#include <QString>\n#include <QVariant>\n\n",
           "#include <memory>\n#include <stdexcept>\n\n",
           "// The message catalogue: one getter per fixed text, one method per text\n"
           "// that takes values. Each language is one subclass; lookupAppL10n makes them.\n"
           "// A value of type QVariant is shown by its text form (a whole number in\n"
           "// decimal).\n"
           "class AppL10n {\n"
           "public:\n"
           "    virtual ~AppL10n();\n"
           "    AppL10n(const AppL10n &) = delete;\n"
           "    AppL10n &operator=(const AppL10n &) = delete;\n\n"
           "    // The canonical form of the language tag the catalogue was made for\n"
           "    // (\"de\", ..., \"zh_Hant\"); plural selection uses it.\n"
           "    const QString &canonicalLocaleName() const { return _canonicalLocaleName; }\n\n"
           "    // The 13 supported locales in the catalogue's order.\n"
           "    static const QList<LocaleTag> &supportedLocales();\n"]
    group = None
    for entry in keys:
        if entry.get("group") != group:
            group = entry.get("group")
            out.append(f"\n    // {group}\n")
        out.append(f"    virtual QString {signature(entry)} = 0;\n")
    out.append("\nprotected:\n"
               "    explicit AppL10n(const QString &localeTag);\n\n"
               "private:\n"
               "    QString _canonicalLocaleName;\n"
               "};\n\n"
               "// Every getter, and every method whose one parameter is a count, by key\n"
               "// name (for checks over the whole catalogue).\n"
               "using AppL10nGetter = QString (AppL10n::*)() const;\n"
               "using AppL10nCountMethod = QString (AppL10n::*)(qint64) const;\n"
               "const QHash<QString, AppL10nGetter> &appL10nGetters();\n"
               "const QHash<QString, AppL10nCountMethod> &appL10nCountMethods();\n\n"
               "// Raised by lookupAppL10n for a language the catalogue does not have.\n"
               "class UnsupportedLocaleError : public std::runtime_error {\n"
               "public:\n"
               "    using std::runtime_error::runtime_error;\n"
               "};\n\n"
               "// True when the locale's language is one of the catalogue's; script and\n"
               "// country are not looked at.\n"
               "bool isSupported(const LocaleTag &locale);\n\n"
               "// A new catalogue for the locale: its language decides, \"zh\" with the\n"
               "// script \"Hant\" gives traditional Chinese; the country is never read.\n"
               "// Throws UnsupportedLocaleError for any other language.\n"
               "std::unique_ptr<AppL10n> lookupAppL10n(const LocaleTag &locale);\n")
    return "".join(out)


def gen_interface_cpp(keys):
    getters = "".join(f"        {{QStringLiteral(\"{e['key']}\"), &AppL10n::{e['key']}}},\n"
                      for e in keys if e["kind"] == "getter")
    counts = "".join(f"        {{QStringLiteral(\"{e['key']}\"), &AppL10n::{e['key']}}},\n"
                     for e in keys if "plural" in e and len(e.get("params", [])) == 1)
    codes = [lang for lang in LANGUAGES if "_" not in lang]
    includes = "".join(f"#include \"l10n/app_localizations_{c}.h\"\n" for c in codes)
    cases = "".join(f"    if (language == u\"{c}\")\n        return std::make_unique<{CLASS_NAMES[c]}>();\n"
                    for c in codes)
    supported = ", ".join(f"LocaleTag(QStringLiteral(\"{c}\"))" for c in codes)
    return (HEADER_NOTE +
            "#include \"l10n/app_localizations.h\"\n\n" + includes +
            "#include \"l10n/plural.h\"\n\n"
            "AppL10n::AppL10n(const QString &localeTag)\n"
            "    : _canonicalLocaleName(canonicalizeLocaleName(localeTag)) {}\n\n"
            "AppL10n::~AppL10n() = default;\n\n"
            "const QList<LocaleTag> &AppL10n::supportedLocales()\n{\n"
            "    static const QList<LocaleTag> locales{" + supported + ",\n"
            "        LocaleTag(QStringLiteral(\"zh\"), QStringLiteral(\"Hant\"))};\n"
            "    return locales;\n}\n\n"
            "const QHash<QString, AppL10nGetter> &appL10nGetters()\n{\n"
            "    static const QHash<QString, AppL10nGetter> getters{\n" + getters + "    };\n"
            "    return getters;\n}\n\n"
            "const QHash<QString, AppL10nCountMethod> &appL10nCountMethods()\n{\n"
            "    static const QHash<QString, AppL10nCountMethod> methods{\n" + counts + "    };\n"
            "    return methods;\n}\n\n"
            "bool isSupported(const LocaleTag &locale)\n{\n"
            "    static const QStringList languages{" +
            ", ".join(f"QStringLiteral(\"{c}\")" for c in codes) + "};\n"
            "    return languages.contains(locale.language());\n}\n\n"
            "std::unique_ptr<AppL10n> lookupAppL10n(const LocaleTag &locale)\n{\n"
            "    const QString &language = locale.language();\n"
            "    if (language == u\"zh\" && locale.script() == u\"Hant\")\n"
            "        return std::make_unique<AppL10nZhHant>();\n" + cases +
            "    throw UnsupportedLocaleError(\n"
            "        QStringLiteral(\"AppL10n.delegate failed to load unsupported locale \\\"%1\\\". \"\n"
            "                       \"This is most likely a fault in the generated catalogue code; \"\n"
            "                       \"please report it together with the locale that was asked for.\")\n"
            "            .arg(locale.toString())\n"
            "            .toStdString());\n"
            "}\n")


def gen_class_decl(language, keys, base, overrides):
    cls = CLASS_NAMES[language]
    final = "" if language == "zh" else " final"
    out = [f"// {catalogue.LANGUAGE_NAMES[language]}.\n",
           f"class {cls}{final} : public {base} {{\npublic:\n    {cls}();\n\n"]
    for entry in keys:
        if entry["key"] in overrides:
            out.append(f"    QString {signature(entry)} override;\n")
    if language == "zh":
        out.append("\nprotected:\n    explicit AppL10nZh(const QString &localeTag);\n")
    out.append("};\n")
    return "".join(out)


def gen_class_defs(language, keys, texts, overrides, base):
    cls = CLASS_NAMES[language]
    out = []
    if language == "zh":
        out.append("AppL10nZh::AppL10nZh() : AppL10nZh(QStringLiteral(\"zh\")) {}\n\n"
                   "AppL10nZh::AppL10nZh(const QString &localeTag) : AppL10n(localeTag) {}\n\n")
    else:
        out.append(f"{cls}::{cls}() : {base}(QStringLiteral(\"{language}\")) {{}}\n\n")
    for entry in keys:
        if entry["key"] not in overrides:
            continue
        out.append(f"QString {cls}::{signature(entry)}\n{{\n")
        out.append("\n".join(method_body(entry, texts[entry["key"]])) + "\n}\n\n")
    return "".join(out)


def generate(keys, all_texts):
    files = {"app_localizations.h": gen_interface(keys), "app_localizations.cpp": gen_interface_cpp(keys)}
    every = {e["key"] for e in keys}
    shared = sorted(k for k in every if all_texts["zh"][k] == all_texts["zh_Hant"][k])
    for language in LANGUAGES:
        if language == "zh_Hant":
            continue
        header = [HEADER_NOTE, "#pragma once\n\n#include \"l10n/app_localizations.h\"\n\n",
                  gen_class_decl(language, keys, "AppL10n", every)]
        source = [HEADER_NOTE, f"#include \"l10n/app_localizations_{language}.h\"\n\n"
                               "#include \"l10n/plural.h\"\n\n",
                  gen_class_defs(language, keys, all_texts[language], every, "AppL10n")]
        if language == "zh":
            hant = every - set(shared)
            header.append("\n// Shares the simplified texts where both scripts write them alike.\n")
            header.append(gen_class_decl("zh_Hant", keys, "AppL10nZh", hant))
            source.append(gen_class_defs("zh_Hant", keys, all_texts["zh_Hant"], hant, "AppL10nZh"))
        files[f"app_localizations_{language}.h"] = "".join(header)
        files[f"app_localizations_{language}.cpp"] = "".join(source)
    return files, shared


def write_if_changed(path, text):
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(path)


def output_names():
    names = ["app_localizations.h", "app_localizations.cpp"]
    for language in LANGUAGES:
        if language != "zh_Hant":
            names += [f"app_localizations_{language}.h", f"app_localizations_{language}.cpp"]
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", help="the catalogue's data directory")
    parser.add_argument("--out", help="directory for the generated files")
    parser.add_argument("--check", action="store_true", help="only check the data")
    parser.add_argument("--list-outputs", action="store_true", help="print the generated file names")
    args = parser.parse_args()
    if args.list_outputs:
        print(";".join(output_names()))
        return 0
    if not args.data:
        parser.error("--data is required")
    chk, keys, all_texts, status = check_all(args.data)
    if chk.errors:
        for e in chk.errors:
            print(e, file=sys.stderr)
        print(f"l10n: {len(chk.errors)} fault(s) in the catalogue data", file=sys.stderr)
        return 1
    untranslated = [lang for lang in LANGUAGES if not status[lang]]
    if untranslated:
        print(f"l10n: still copies of English: {', '.join(untranslated)}")
    if args.check:
        return 0
    if not args.out:
        parser.error("--out is required unless --check")
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    files, shared = generate(keys, all_texts)
    if status["zh"] and status["zh_Hant"]:
        print(f"l10n: zh_Hant shares {len(shared)} texts with zh")
    for name, text in files.items():
        write_if_changed(out / name, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
