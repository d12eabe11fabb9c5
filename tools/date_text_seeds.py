#!/usr/bin/env python3
"""Writes the seeds of the date-text fuzz target: every date text the conformance corpus's recorded
outputs print (the text forms of dates, month/day/year dates, times with a GMT offset), one file
each, named by a hash of the text.
Usage: tools/date_text_seeds.py CORPUS_FOLDER [OUT_FOLDER]"""
import hashlib
import os
import re
import sys

PATTERN = re.compile(
    r"(?:(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat),? )*(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[ /]"
    r"[0-9A-Za-z:+\-/ ,]*|\b\d{1,2}/\d{1,2}/-?\d+[0-9A-Za-z:+\- ]*|\b\d\d:\d\d:\d\d GMT[+-]\d{4}|Invalid Date")
# Test-report words that follow a printed date on the same line.
TAIL = re.compile(r" (?:PASSED|FAILED|new |expected|got)")


def main():
    corpus = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "fx", "as3", "classes", "corpus", "DateText")
    texts = set()
    for folder, _, files in os.walk(corpus):
        for name in files:
            if not (name.startswith("output") and name.endswith(".txt")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines():
                    for m in PATTERN.finditer(line):
                        text = TAIL.split(m.group(0))[0].rstrip(" ,-")
                        if 3 <= len(text) < 100:
                            texts.add(text)
    os.makedirs(out, exist_ok=True)
    for text in sorted(texts):
        with open(os.path.join(out, hashlib.sha1(text.encode()).hexdigest()[:12]), "w") as f:
            f.write(text)
    print(len(texts), "seeds")


if __name__ == "__main__":
    main()
