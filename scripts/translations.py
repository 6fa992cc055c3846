#!/usr/bin/env python3
"""Keeps translations/ovelith_en.ts in step with the German keys in the code.

Every user-visible text reaches the user through ovelith::localized,
ovelith::localizedFormat or the controls' localizedText with its German text
as the key; ovelith::localizable marks a key that is looked up later. lupdate, taught
those two names, extracts the keys; the table holds them in one context,
"Ovelith", the one the application's translator looks them up in.

  translations.py update   adds new keys (unfinished), drops keys the code
                           no longer has, keeps every translation made
  translations.py check    fails when a key has no finished translation, an
                           entry has no key, or a translation lost a "%@"
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "translations" / "ovelith_en.ts"
CONTEXT = "Ovelith"
# The layers whose code shows texts; tests and benchmarks show none.
SOURCES = ["platform", "devices", "engine", "routing", "ui", "app"]
LOOKUPS = "tr+=localized,tr+=localizedFormat,tr+=localizedText,tr+=localizable"


def find_lupdate(given):
    for candidate in (given, shutil.which("lupdate"), "/usr/lib/qt6/bin/lupdate"):
        if candidate and pathlib.Path(candidate).exists():
            return candidate
    sys.exit("translations.py: lupdate not found (Debian: qt6-l10n-tools)")


def extracted_keys(lupdate):
    """The German keys in the code, in any lupdate context."""
    with tempfile.TemporaryDirectory() as scratch:
        ts = pathlib.Path(scratch) / "extracted.ts"
        sources = [str(ROOT / folder) for folder in SOURCES if (ROOT / folder).is_dir()]
        # lupdate warns about every class without Q_OBJECT: shown only when it fails.
        run = subprocess.run([lupdate, "-silent", "-locations", "none", "-extensions", "cpp,h",
                              "-tr-function-alias", LOOKUPS, *sources, "-ts", str(ts)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"lupdate failed:\n{run.stderr}")
        return {message.findtext("source") for message in ET.parse(ts).iter("message")}


# A lookup whose key is chosen by ?: hides its literals from lupdate: look up
# each literal instead.
HIDDEN_KEYS = re.compile(r'localiz\w*\((?:[^;"]|"[^"]*")*\?\s*"')


def hidden_keys():
    """Lookups whose literal keys lupdate cannot see, as "file:line"."""
    found = []
    for folder in SOURCES:
        for path in sorted((ROOT / folder).rglob("*.cpp")) + sorted((ROOT / folder).rglob("*.h")):
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if HIDDEN_KEYS.search(line):
                    found.append(f"{path.relative_to(ROOT)}:{number}")
    return found


def table_entries():
    """(context, key, translation element) for every message of the table."""
    if not TABLE.exists():
        return []
    entries = []
    for context in ET.parse(TABLE).iter("context"):
        for message in context.iter("message"):
            entries.append((context.findtext("name"), message.findtext("source"), message.find("translation")))
    return entries


def finished(translation):
    return translation is not None and translation.get("type") is None and bool(translation.text)


def update(keys):
    kept = {key: translation for _, key, translation in table_entries() if key in keys}
    root = ET.Element("TS", version="2.1", language="en", sourcelanguage="de")
    context = ET.SubElement(root, "context")
    ET.SubElement(context, "name").text = CONTEXT
    for key in sorted(keys):
        message = ET.SubElement(context, "message")
        ET.SubElement(message, "source").text = key
        translation = ET.SubElement(message, "translation")
        old = kept.get(key)
        if old is not None and old.text:
            translation.text = old.text
            if old.get("type") is not None:
                translation.set("type", old.get("type"))
        else:
            translation.set("type", "unfinished")
    ET.indent(root, space="    ")
    TABLE.parent.mkdir(exist_ok=True)
    with open(TABLE, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n')
        out.write(ET.tostring(root, encoding="unicode"))
        out.write("\n")
    missing = sorted(key for key in keys if not finished(kept.get(key)))
    for key in missing:
        print(f"to translate: {key}")


def check(keys):
    problems = [f"keys chosen by ?: inside a lookup, unseen by lupdate: {place}" for place in hidden_keys()]
    seen = set()
    for context, key, translation in table_entries():
        seen.add(key)
        if context != CONTEXT:
            problems.append(f"entry in context {context!r} instead of {CONTEXT!r}: {key}")
        if key not in keys:
            problems.append(f"entry without a key in the code: {key}")
        elif not finished(translation):
            problems.append(f"no finished English entry: {key}")
        elif key.count("%@") != translation.text.count("%@"):
            problems.append(f"placeholder lost or added: {key} -> {translation.text}")
    for key in sorted(keys - seen):
        problems.append(f"key without an entry: {key}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) in {TABLE.relative_to(ROOT)}; scripts/translations.py update adds new keys")
        return 1
    print(f"{len(keys)} keys, each with its English entry")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["update", "check"])
    parser.add_argument("--lupdate", help="the lupdate program")
    arguments = parser.parse_args()
    keys = extracted_keys(find_lupdate(arguments.lupdate))
    if arguments.command == "update":
        update(keys)
        return 0
    return check(keys)


if __name__ == "__main__":
    sys.exit(main())
