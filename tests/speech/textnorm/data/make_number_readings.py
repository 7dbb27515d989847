#!/usr/bin/python3
"""Writes number_readings.tsv, the reference the grammar tests check the cardinals and ordinals of
the number grammars against: language, written text, spoken text, one case a line.

The readings come from Debian's python3-num2words (apt install python3-num2words), turned into
the grammars' conventions (English without "and", hyphens or commas; German ordinals after an
article), with its known mistakes corrected below, each with its reason. Spanish ordinals from
a thousand on, which num2words cannot say, are built here by the rules of the Real Academia.
Only this script needs num2words; the table is committed and the tests read it alone.

    python3 tests/speech/textnorm/data/make_number_readings.py > tests/speech/textnorm/data/number_readings.tsv
"""
import random
import re
import sys

from num2words import num2words

random.seed(54)


def samples(top):
    s = set(range(0, 121)) | set(range(121, 1000, 7)) | {200, 300, 400, 500, 600, 700, 800, 900, 999}
    s |= {1000, 1001, 1002, 1010, 1011, 1021, 1100, 1101, 1999, 2000, 2001, 2021, 9999, 10000, 10001,
          21000, 31000, 80000, 100000, 101000, 121000, 200000, 999999, 1000000, 1000001, 1001000, 2000000,
          2000001, 2500000, 21000000, 80000000, 100000000, 101000001, 123456789, 999999999}
    for digits in range(4, len(str(top)) + 1):
        lo = 10 ** (digits - 1)
        for _ in range(25):
            s.add(random.randrange(lo, min(10 ** digits, top + 1)))
    return sorted(x for x in s if x <= top)


def english(text):
    return re.sub(r"\s+", " ", text.replace(" and ", " ").replace("-", " ").replace(",", "")).strip()


def german(text):
    # num2words keeps the s of "eins" before "tausend" after a hundred: einhunderteinstausend.
    return text.replace("einstausend", "eintausend")


def german_ordinal(text):
    # num2words writes the nouns Million and Millionen in lower case inside ordinals.
    return re.sub(r"\bmillion(en)?\b", lambda m: "Million" + (m.group(1) or ""), german(text))


def spanish_cardinal(text):
    text = text.replace("dieciseis", "dieciséis")
    # "Uno" shortens before "mil" and "millones": veintiún mil, treinta y un mil.
    text = re.sub(r"veintiuno (mil|millones)\b", r"veintiún \1", text)
    return re.sub(r"\buno (mil|millones)\b", r"un \1", text)


ES_UNITS = ["", "primer", "segund", "tercer", "cuart", "quint", "sext", "séptim", "octav", "noven"]
ES_TENS = ["", "décim", "vigésim", "trigésim", "cuadragésim", "quincuagésim", "sexagésim", "septuagésim",
           "octogésim", "nonagésim"]
ES_HUNDREDS = ["", "centésim", "ducentésim", "tricentésim", "cuadringentésim", "quingentésim", "sexcentésim",
               "septingentésim", "octingentésim", "noningentésim"]


def spanish_group(n, end):
    words = []
    if n >= 100:
        words.append(ES_HUNDREDS[n // 100] + end)
    r = n % 100
    if r == 11:
        words.append("undécim" + end)
    elif r == 12:
        words.append("duodécim" + end)
    else:
        if r >= 10:
            words.append(ES_TENS[r // 10] + end)
        if r % 10:
            words.append(ES_UNITS[r % 10] + end)
    return words


def spanish_scale(n, scale):
    if n == 1:
        return scale
    cardinal = spanish_cardinal(num2words(n * 1000, lang="es"))[: -len(" mil")]
    if " " in cardinal:
        return cardinal + " " + scale
    for accented, plain in zip("áéíóú", "aeiou"):
        cardinal = cardinal.replace(accented, plain)
    return cardinal + scale


# num2words misspells these (the Academia writes cuadragésimo, cuadringentésimo, septingentésimo,
# octingentésimo) and runs "décimo" into "primero" and "segundo" (11th and 12th are undécimo and
# duodécimo).
ES_FIXES = {"quadragésimo": "cuadragésimo", "cuadrigentésimo": "cuadringentésimo",
            "septigentésimo": "septingentésimo", "octigentésimo": "octingentésimo",
            "décimoprimero": "undécimo", "décimosegundo": "duodécimo"}


def spanish_ordinal(n, feminine=False):
    """Below a thousand num2words' reading, corrected; from a thousand on every part of the number
    as an ordinal, thousands and millions joined to milésimo and millonésimo, in one word when
    their cardinal is one word (Ortografía de la lengua española)."""
    if n < 1000:
        words = [ES_FIXES.get(w, w) for w in num2words(n, lang="es", to="ordinal").split()]
        # Below a thousand every word is an ordinal, and agrees with a feminine noun.
        return " ".join(w[:-1] + "a" if feminine else w for w in words)
    end = "a" if feminine else "o"
    words = []
    millions, rest = divmod(n, 1000000)
    thousands, units = divmod(rest, 1000)
    if millions:
        words.append(spanish_scale(millions, "millonésim" + end))
    if thousands:
        words.append(spanish_scale(thousands, "milésim" + end))
    if units:
        words += spanish_group(units, end)
    return " ".join(words)


def french_ordinal(text):
    # num2words keeps the plural s of vingts, cents and millions before "ième".
    return re.sub(r"(vingt|cent|million)sième", r"\1ième", text)


def english_suffix(n):
    if 11 <= n % 100 <= 13:
        return "th"
    return {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")


# num2words has no Chinese: a table written by hand, in the standard reading (零 for a gap of
# zeros, 一十 only after a higher digit).
CHINESE = [(0, "零"), (1, "一"), (10, "十"), (11, "十一"), (20, "二十"), (21, "二十一"), (99, "九十九"),
           (100, "一百"), (101, "一百零一"), (105, "一百零五"), (110, "一百一十"), (111, "一百一十一"),
           (1000, "一千"), (1001, "一千零一"), (1010, "一千零一十"), (1100, "一千一百"), (2024, "二千零二十四"),
           (10000, "一万"), (10005, "一万零五"), (10010, "一万零一十"), (100000, "十万"), (110000, "十一万"),
           (1000000, "一百万"), (10000000, "一千万"), (100000000, "一亿"), (100000005, "一亿零五"),
           (100010000, "一亿零一万"), (123456789, "一亿二千三百四十五万六千七百八十九"),
           (999999999, "九亿九千九百九十九万九千九百九十九"), (2000000000, "二十亿")]


def rows():
    for n in samples(999999999):
        yield "en", str(n), english(num2words(n, lang="en"))
        yield "de", str(n), german(num2words(n, lang="de"))
        yield "es", str(n), spanish_cardinal(num2words(n, lang="es"))
        yield "fr", str(n), num2words(n, lang="fr")
        if n:
            yield "en", "%d%s" % (n, english_suffix(n)), english(num2words(n, lang="en", to="ordinal"))
            ordinal = german_ordinal(num2words(n, lang="de", to="ordinal"))
            yield "de", "der %d. Platz" % n, "der %s Platz" % ordinal
            yield "de", "am %d. Tag" % n, "am %sn Tag" % ordinal
            yield "es", "%dº" % n, spanish_ordinal(n)
            yield "es", "%d.ª" % n, spanish_ordinal(n, True)
            yield "fr", "%d%s" % (n, "er" if n == 1 else "e"), french_ordinal(num2words(n, lang="fr", to="ordinal"))
    for n, said in CHINESE:
        yield "zh", str(n), said
        if n:
            yield "zh", "第%d" % n, "第" + said
    for n in samples(999999999999):
        yield "ja", str(n), num2words(n, lang="ja")
        if n:
            yield "ja", "第%d" % n, "第" + num2words(n, lang="ja")


def main():
    out = sys.stdout
    out.write("# language\twritten\tspoken (made by make_number_readings.py)\n")
    seen = set()
    for row in rows():
        if row[:2] in seen:
            continue
        seen.add(row[:2])
        out.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
