"""Reading and writing the message catalogue's data files.

The catalogue lives in src/l10n/data:

  keys.json        the key list: one entry per key with its kind, its
                   parameters, its plural choice and the rules its texts obey
  <language>.json  one file per language: one line per key, in the order of
                   the key list

A language file is a JSON object. Its first members are "@language" (the
language code, equal to the file name) and, while the file is still a copy of
the English texts, "@status": "untranslated". Then one member per key:

  "key": "text"                                   a getter or a plain method
  "key": {"one": "...", "other": "..."}           a plural method
  "key": {"text": "{agents} · {projects}",        a method with two choices:
          "agents": {...}, "projects": {...}}     each part is a plural

Both files are written one entry per line so that a change to one text is a
change to one line.
"""

import json
import pathlib
from collections import OrderedDict

# The languages in the order of their classes; the file name is the code.
LANGUAGES = ["de", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "ru", "zh", "zh_Hant"]

LANGUAGE_NAMES = {
    "de": "German", "en": "English", "es": "Spanish", "fr": "French", "it": "Italian",
    "ja": "Japanese", "ko": "Korean", "nl": "Dutch", "pl": "Polish",
    "pt": "Portuguese (Brazil)", "ru": "Russian", "zh": "Chinese (simplified)",
    "zh_Hant": "Chinese (traditional)",
}

# The plural forms every plural text supplies, by language. A key may add
# "zero" (see the key list).
PLURAL_FORMS = {
    "de": ["one", "other"], "en": ["one", "other"], "nl": ["one", "other"],
    "es": ["one", "other"], "it": ["one", "other"],
    "fr": ["one", "other"], "pt": ["one", "other"],
    "ja": ["other"], "ko": ["other"], "zh": ["other"], "zh_Hant": ["other"],
    "pl": ["one", "few", "many", "other"], "ru": ["one", "few", "many", "other"],
}

FORM_ORDER = ["zero", "one", "few", "many", "other"]

PARAM_TYPES = ("text", "int", "any")

STATUS_UNTRANSLATED = "untranslated"


class DataError(Exception):
    pass


def _no_duplicates(pairs):
    out = OrderedDict()
    for key, value in pairs:
        if key in out:
            raise DataError(f"{key}: listed twice")
        out[key] = value
    return out


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=_no_duplicates)
    except DataError as e:
        raise DataError(f"{path.name}: {e}")
    except FileNotFoundError:
        raise DataError(f"{path}: file missing")
    except json.JSONDecodeError as e:
        raise DataError(f"{path}:{e.lineno}: not valid JSON: {e.msg}")


def load_keys(data_dir):
    return load_json(pathlib.Path(data_dir) / "keys.json")


def load_language(data_dir, language):
    return load_json(pathlib.Path(data_dir) / f"{language}.json")


def _dump(value):
    return json.dumps(value, ensure_ascii=False)


def _ordered_forms(forms):
    return OrderedDict((f, forms[f]) for f in FORM_ORDER if f in forms)


def canonical_value(value):
    """A text value with its plural forms in the usual order."""
    if isinstance(value, str):
        return value
    if "text" in value:
        out = OrderedDict(text=value["text"])
        for name, part in value.items():
            if name != "text":
                out[name] = _ordered_forms(part)
        return out
    return _ordered_forms(value)


def dump_language(language, texts, status=None):
    """The text of a language file: header members, then one key per line."""
    lines = [f'  "@language": {_dump(language)}']
    if status:
        lines.append(f'  "@status": {_dump(status)}')
    for key, value in texts.items():
        lines.append(f"  {_dump(key)}: {_dump(canonical_value(value))}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def dump_keys(keys):
    return "[\n" + ",\n".join("  " + _dump(entry) for entry in keys) + "\n]\n"


def split_language_file(data):
    """(status, texts) of a loaded language file; header members removed."""
    texts = OrderedDict((k, v) for k, v in data.items() if not k.startswith("@"))
    return data.get("@status"), texts
