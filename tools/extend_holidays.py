#!/usr/bin/env python3
"""Extends a Cabinet Office holiday CSV with computed years, for the bundled example.

The Cabinet Office publishes holidays only about a year ahead, but the example's stored copy must
keep covering "this year and next" for years without network access. The rules of the national
holiday law (fixed days, Happy Monday days, the equinox days by the usual astronomical formula valid
through 2099, substitute holidays and the day between two holidays) reproduce the published files;
the tool checks that against the published years before it appends anything.

usage: extend_holidays.py OFFICIAL.csv LAST_YEAR OUTPUT.csv
"""
import datetime
import sys


def nth_monday(year, month, n):
    first = datetime.date(year, month, 1)
    offset = (7 - first.weekday()) % 7  # Monday is 0
    return first + datetime.timedelta(days=offset + 7 * (n - 1))


def equinox(year, base):
    return int(base + 0.242194 * (year - 1980) - int((year - 1980) / 4))


def holidays(year):
    if not 2022 <= year <= 2099:
        raise ValueError("rules are checked for 2022 through 2099 only")
    d = datetime.date
    named = {
        d(year, 1, 1): "元日",
        nth_monday(year, 1, 2): "成人の日",
        d(year, 2, 11): "建国記念の日",
        d(year, 2, 23): "天皇誕生日",
        d(year, 3, equinox(year, 20.8431)): "春分の日",
        d(year, 4, 29): "昭和の日",
        d(year, 5, 3): "憲法記念日",
        d(year, 5, 4): "みどりの日",
        d(year, 5, 5): "こどもの日",
        nth_monday(year, 7, 3): "海の日",
        d(year, 8, 11): "山の日",
        nth_monday(year, 9, 3): "敬老の日",
        d(year, 9, equinox(year, 23.2488)): "秋分の日",
        nth_monday(year, 10, 2): "スポーツの日",
        d(year, 11, 3): "文化の日",
        d(year, 11, 23): "勤労感謝の日",
    }
    result = dict(named)
    # A holiday on a Sunday moves the day off to the next day that is not a holiday.
    for day in sorted(named):
        if day.weekday() == 6:
            substitute = day + datetime.timedelta(days=1)
            while substitute in result:
                substitute += datetime.timedelta(days=1)
            result[substitute] = "休日"
    # A single ordinary day between two holidays is a day off too.
    for day in sorted(named):
        between = day + datetime.timedelta(days=1)
        after = day + datetime.timedelta(days=2)
        if between not in result and after in named and between.weekday() != 6:
            result[between] = "休日"
    return dict(sorted(result.items()))


def main():
    official_path, last_year, output_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    raw = open(official_path, "rb").read()
    lines = raw.decode("cp932").splitlines()
    header, rows = lines[0], [line for line in lines[1:] if line]
    published = {}
    for row in rows:
        date_text, name = row.split(",")
        y, m, dd = (int(part) for part in date_text.split("/"))
        published[datetime.date(y, m, dd)] = name
    last_published = max(published).year
    for year in range(2022, last_published + 1):
        computed = holidays(year)
        actual = {day: name for day, name in published.items() if day.year == year}
        if set(computed) != set(actual):
            raise SystemExit(f"computed holidays of {year} differ from the published ones")
    extra = []
    for year in range(last_published + 1, last_year + 1):
        for day, name in holidays(year).items():
            extra.append(f"{day.year}/{day.month}/{day.day},{name}")
    newline = "\r\n" if b"\r\n" in raw else "\n"
    text = newline.join([header] + rows + extra) + newline
    open(output_path, "wb").write(text.encode("cp932"))


if __name__ == "__main__":
    main()
