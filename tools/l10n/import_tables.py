#!/usr/bin/env python3
"""Builds the key list and the English texts from the catalogue's Markdown tables.

The design document lists every key in tables of the form

  | Key | Kind | Parameters | English text | ... |
  | `errorWithDetail` | method | `error` (text) | "Error: {error}" | ... |

This tool reads those tables (and the table of the fixed texts of
`transferSelectAll`) and writes src/l10n/data/keys.json and en.json. With
--placeholders it also writes every other language as a copy of English marked
"untranslated", with the texts that are fixed for that language already in
place; existing files of other languages are left alone unless --force.

  tools/l10n/import_tables.py DOCUMENT.md [--out src/l10n/data] [--placeholders] [--force]
"""

import argparse
import pathlib
import re
import sys
from collections import OrderedDict

sys.dont_write_bytecode = True  # keep the source tree clean during builds
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import catalogue  # noqa: E402

KIND = ("getter", "method", "method, plural")
PARAM = re.compile(r"`(\w+)` \((text|whole number|any value)\)")
FORM = re.compile(r'(zero|one|few|many|other): "(.*?)"(?=; |$)')
TWO_CHOICES = re.compile(
    r'^the (\w+) part, then "(.*?)", then the (\w+) part(?:, then "(.*?)")?; '
    r"\1 part plural by `(\w+)`: (.*?); \3 part plural by `(\w+)`: (.*)$")
SELECT_ALL_ROW = re.compile(r'^\| ([A-Z][\w ,]+) \| "(.*)" \|$')

TYPE_NAMES = {"text": "text", "whole number": "int", "any value": "any"}

SELECT_ALL_LANGUAGES = {
    "German": "de", "English": "en", "Spanish": "es", "French": "fr", "Italian": "it",
    "Japanese": "ja", "Korean": "ko", "Dutch": "nl", "Polish": "pl", "Portuguese": "pt",
    "Russian": "ru", "Chinese, simplified": "zh", "Chinese, traditional": "zh_Hant",
}

# Rules the texts obey beyond their placeholders. The generator enforces them.
RULES = {
    "appTitle": {"fixed": {"*": "Quorvane"}},
    "wizardWelcome": {"contains": "Quorvane",
                      "fixed": {"de": "Willkommen bei Quorvane", "ja": "Quorvane へようこそ"}},
    "wizardSkip": {"fixed": {"fr": "Ignorer"}},
    "restoreBackupContents": {"fixedText": "{agents} · {projects}"},
    "logAgentPickerTitle": {"sameAs": "settingsSessionLogs"},
    "settingsPortForwards": {"sameAs": "forwardsTitle"},
    "navProjectsHeader": {"upperCase": True},
    "projectFieldId": {"upperCase": True},
    "projectFieldDirectory": {"upperCase": True},
    "projectFieldGitUrl": {"upperCase": True},
    "projectFieldDescription": {"upperCase": True},
    "jobSummaryStarting": {"threeFullStops": True},
    "settingsDeleteAllLogsDone": {"oneWithoutCount": ["de", "en", "es", "fr", "it", "nl", "pt"],
                                  "oneWithCount": ["pl", "ru"]},
    "forwardStatusActive": {"differsFrom": {"key": "projectActive",
                                            "languages": ["fr", "ja", "ko", "pl", "zh", "zh_Hant"]}},
    "forwardStatusIdle": {"differsFrom": {"key": "viewerNotConnectedTitle",
                                          "languages": ["es", "fr", "ko", "pl", "pt"]}},
    "actionDone": {"differsFrom": {"key": "statusDone", "languages": ["es", "it", "zh", "zh_Hant"]}},
    "actionCancel": {"traditionalSameAsSimplified": True},
    "navAgents": {"traditionalSameAsSimplified": True},
}


def fail(message):
    sys.exit(f"import_tables: {message}")


def parse_params(column, key):
    if column == "–":
        return []
    params = [{"name": n, "type": TYPE_NAMES[t]} for n, t in PARAM.findall(column)]
    if not params:
        fail(f"{key}: cannot read the parameters {column!r}")
    return params


def parse_forms(text, key):
    forms = OrderedDict(FORM.findall(text))
    if "other" not in forms:
        fail(f"{key}: cannot read the plural forms {text!r}")
    return forms


def parse_text(column, key):
    if not (column.startswith('"') and column.endswith('"')):
        fail(f"{key}: the English text {column!r} is not quoted")
    return column[1:-1]


def parse(lines):
    keys, english, select_all = [], OrderedDict(), {}
    group = None
    in_select_all = False
    for line in lines:
        line = line.rstrip("\n")
        if line and not line.startswith("|"):
            in_select_all = "`transferSelectAll` in every language" in line
            if line.endswith(":"):
                group = re.sub(r" \(.*\)", "", line[:-1]).strip()
            continue
        if in_select_all:
            m = SELECT_ALL_ROW.match(line)
            if m and m.group(1) in SELECT_ALL_LANGUAGES:
                select_all[SELECT_ALL_LANGUAGES[m.group(1)]] = m.group(2)
            continue
        # | `key` | kind | parameters | English text | [label of |] used by |
        # (no text holds a "|")
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 5 or not re.fullmatch(r"`\w+`", cells[0]) or cells[1] not in KIND:
            continue
        key, kind, params_column, text_column = cells[0].strip("`"), cells[1], cells[2], cells[3]
        entry = OrderedDict(key=key, kind="getter" if kind == "getter" else "method", group=group)
        params = parse_params(params_column, key)
        if params:
            entry["params"] = params
        if kind == "method, plural":
            two = TWO_CHOICES.match(text_column)
            if two:
                part1, joiner, part2, tail, count1, forms1, count2, forms2 = two.groups()
                entry["choices"] = [{"part": part1, "count": count1}, {"part": part2, "count": count2}]
                english[key] = OrderedDict(
                    text="{" + part1 + "}" + joiner + "{" + part2 + "}" + (tail or ""))
                english[key][part1] = parse_forms(forms1, key)
                english[key][part2] = parse_forms(forms2, key)
            else:
                m2 = re.match(r"^plural by `(\w+)`: (.*)$", text_column)
                if not m2:
                    fail(f"{key}: cannot read the plural text {text_column!r}")
                entry["plural"] = m2.group(1)
                forms = parse_forms(m2.group(2), key)
                if "zero" in forms:
                    entry["zero"] = True
                english[key] = forms
        else:
            english[key] = parse_text(text_column, key)
        if key in RULES:
            entry["rules"] = RULES[key]
        if any(k["key"] == key for k in keys):
            fail(f"{key}: listed twice")
        keys.append(entry)
    if set(select_all) != set(catalogue.LANGUAGES):
        fail("the table of the texts of transferSelectAll is incomplete")
    for entry in keys:
        if entry["key"] == "transferSelectAll":
            entry["rules"] = {"fixed": select_all}
    for key in RULES:
        if key not in english:
            fail(f"a rule names the unknown key {key}")
    return keys, english


def placeholder_texts(keys, english, language):
    """English texts with every text that is fixed for the language in place,
    and the plural forms the language needs (its extra forms copy "other")."""
    texts = OrderedDict()
    for entry in keys:
        key, value = entry["key"], english[entry["key"]]
        fixed = entry.get("rules", {}).get("fixed", {})
        if language in fixed or "*" in fixed:
            value = fixed.get(language, fixed.get("*"))
        elif isinstance(value, dict):
            value = adapt_forms(value, language, entry)
        texts[key] = value
    return texts


def adapt_forms(value, language, entry):
    def forms(source, zero):
        wanted = (["zero"] if zero else []) + catalogue.PLURAL_FORMS[language]
        return OrderedDict((f, source.get(f, source["other"])) for f in wanted)

    if "text" in value:
        out = OrderedDict(text=value["text"])
        for choice in entry["choices"]:
            out[choice["part"]] = forms(value[choice["part"]], False)
        return out
    return forms(value, entry.get("zero", False))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("document")
    parser.add_argument("--out", default=str(pathlib.Path(__file__).resolve().parents[2] / "src/l10n/data"))
    parser.add_argument("--placeholders", action="store_true")
    parser.add_argument("--force", action="store_true")
    args = parser.parse_args()

    with open(args.document, encoding="utf-8") as f:
        keys, english = parse(f)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "keys.json").write_text(catalogue.dump_keys(keys), encoding="utf-8")
    (out / "en.json").write_text(catalogue.dump_language("en", english), encoding="utf-8")
    getters = sum(1 for k in keys if k["kind"] == "getter")
    print(f"{len(keys)} keys ({getters} getters, {len(keys) - getters} methods)")
    if args.placeholders:
        for language in catalogue.LANGUAGES:
            path = out / f"{language}.json"
            if language == "en" or (path.exists() and not args.force):
                continue
            texts = placeholder_texts(keys, english, language)
            path.write_text(catalogue.dump_language(language, texts, catalogue.STATUS_UNTRANSLATED),
                            encoding="utf-8")
            print(f"wrote {path.name} (untranslated copy of English)")


if __name__ == "__main__":
    main()
