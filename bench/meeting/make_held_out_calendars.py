#!/usr/bin/env python3
"""Writes the held-out calendars the calendar read is measured on (calendar_read_bench's HeldOut
benchmarks, calendar_dump under /usr/bin/time -v) and compared against another calendar library
(scripts/calendar-differential): calendars as programs export them, none of them written for a
test of ours. Usage: make_held_out_calendars.py FOLDER. The same seed gives the same files.

  work-8y.ics        an eight-year work calendar exported from a mail program: 1,500 weekly
                     series that ended long ago (by UNTIL or COUNT, some with moved occurrences),
                     live series with moved occurrences, changes from an occurrence on, zoned
                     exceptions and extra dates, and thousands of one-off meetings, in the mail
                     program's Windows-named zones
  folder-200/        one large calendar and 200 small ones beside it
  zoned-moved.ics    series in zones the system knows, as a web calendar exports them, moved
                     across the changes to summer time, with zoned extra dates, periods and
                     exceptions, and an occurrence written with the series' rule in it
  long-lines.ics     a series with 1,200 exceptions and one with 700 extra dates on single lines
  long-title.ics     a daily meeting and one every five minutes whose titles are 250 KiB long,
                     beside ordinary meetings
  zones-180.ics      180 zones made only of dates, each named by a meeting, beside ordinary ones
  zones-110.ics      110 zones of the usual kind from 1601, as a mail program writes them, each
                     named by a meeting
  fixtures/          the small calendars of the calendar read's tests, one a file, for the
                     differential
"""
import os
import random
import sys
from datetime import datetime, timedelta, timezone

rnd = random.Random(97)
ME = "me@work.example"


def fold(line):
    data = line.encode()
    out, first = [], True
    while data:
        take = 75 if first else 74
        cut = min(take, len(data))
        while cut < len(data) and (data[cut] & 0xC0) == 0x80:
            cut -= 1
        out.append((b"" if first else b" ") + data[:cut])
        data, first = data[cut:], False
    return b"\r\n".join(out).decode() + "\r\n"


def lines(*items):
    return "".join(fold(i) for i in items if i)


def calendar(body, prodid="-//Microsoft Corporation//Outlook 16.0 MIMEDIR//EN", extra=()):
    return lines("BEGIN:VCALENDAR", "PRODID:" + prodid, "VERSION:2.0", "METHOD:PUBLISH", *extra) + body + lines(
        "END:VCALENDAR")


WINDOWS_ZONES = {
    "W. Europe Standard Time": ("+0100", "+0200", "10", "3"),
    "GMT Standard Time": ("+0000", "+0100", "10", "3"),
}
EASTERN = "Eastern Standard Time"


def windows_zone(tzid):
    if tzid == EASTERN:
        return lines("BEGIN:VTIMEZONE", "TZID:" + tzid, "BEGIN:STANDARD", "DTSTART:16011104T020000",
                     "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11", "TZOFFSETFROM:-0400", "TZOFFSETTO:-0500",
                     "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:16010311T020000",
                     "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3", "TZOFFSETFROM:-0500", "TZOFFSETTO:-0400",
                     "END:DAYLIGHT", "END:VTIMEZONE")
    std, dst, back, fwd = WINDOWS_ZONES[tzid]
    return lines("BEGIN:VTIMEZONE", "TZID:" + tzid, "BEGIN:STANDARD", "DTSTART:16010101T030000",
                 "TZOFFSETFROM:" + dst, "TZOFFSETTO:" + std, "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=" + back,
                 "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:16010101T020000", "TZOFFSETFROM:" + std,
                 "TZOFFSETTO:" + dst, "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=" + fwd, "END:DAYLIGHT",
                 "END:VTIMEZONE")


FIRST = ["Anna", "Bo", "Cecilia", "David", "Elin", "Fredrik", "Greta", "Hugo", "Ida", "Jonas", "Karin", "Lars",
         "Maja", "Nils", "Olivia", "Per", "Rut", "Sven", "Tove", "Ulf"]
LAST = ["Berg", "Lind", "Holm", "Ek", "Strand", "Nyberg", "Sjöberg", "Åkesson", "Falk", "Wik"]
DOMAINS = ["work.example", "client.example", "partner.example", "gmail.com", "supplier.example"]
TOPICS = ["Budget", "Design review", "Standup", "Planning", "Retro", "Steering group", "Sales sync", "1:1",
          "Architecture", "Hiring", "Quarterly review", "Customer call", "Release", "Security", "Onboarding"]


def outlook_uid():
    return "040000008200E00074C5B7101A82E00800000000" + "".join(rnd.choice("0123456789ABCDEF") for _ in range(72))


def people(n, declined=False):
    out = [f"ATTENDEE;CN={'Me' if not declined else 'Me'};RSVP=TRUE;PARTSTAT={'DECLINED' if declined else 'ACCEPTED'}"
           f":mailto:{ME}"]
    for _ in range(n):
        f, l = rnd.choice(FIRST), rnd.choice(LAST)
        d = rnd.choice(DOMAINS)
        out.append(f"ATTENDEE;CN={f} {l};ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:"
                   f"{f.lower()}.{l.lower()}@{d}")
    return out


def notes(size):
    words = ("agenda minutes follow-up decision owner deadline Teams https://teams.microsoft.com/l/meetup-join/"
             "19%3ameeting notes project").split()
    text = []
    n = 0
    while n < size:
        w = rnd.choice(words)
        text.append(w)
        n += len(w) + 1
    return " ".join(text).replace(",", "\\,")


def local(dt):
    return dt.strftime("%Y%m%dT%H%M%S")


def utc(dt):
    return dt.strftime("%Y%m%dT%H%M%SZ")


def vevent(uid, summary, start, end, tzid=None, extra=(), description=None, attendees=(), alarm=True):
    zone = f";TZID={tzid}" if tzid else ""
    fmt = local if tzid else utc
    body = ["BEGIN:VEVENT", "CLASS:PUBLIC", "CREATED:20170101T120000Z",
            f"DESCRIPTION:{description}" if description else None,
            f"DTEND{zone}:{fmt(end)}", "DTSTAMP:20260301T080000Z", f"DTSTART{zone}:{fmt(start)}",
            "LAST-MODIFIED:20250101T120000Z", "LOCATION:Room 4", "PRIORITY:5", "SEQUENCE:0",
            f"SUMMARY;LANGUAGE=en-us:{summary}", "TRANSP:OPAQUE", f"UID:{uid}",
            "X-MICROSOFT-CDO-BUSYSTATUS:BUSY", "X-MICROSOFT-CDO-IMPORTANCE:1", "X-MICROSOFT-DISALLOW-COUNTER:FALSE",
            *extra, *attendees]
    if alarm:
        body += ["BEGIN:VALARM", "DESCRIPTION:REMINDER", "TRIGGER;RELATED=START:-PT15M", "ACTION:DISPLAY", "END:VALARM"]
    body.append("END:VEVENT")
    return lines(*body)


def work_calendar():
    zones = ["W. Europe Standard Time", "GMT Standard Time", EASTERN]
    body = "".join(windows_zone(z) for z in zones)
    main = "W. Europe Standard Time"
    # 1,500 weekly series that ended years ago.
    for i in range(1500):
        start = datetime(2017, 1, 2, 9) + timedelta(days=rnd.randrange(0, 6 * 365), hours=rnd.randrange(0, 8))
        length = timedelta(minutes=rnd.choice([30, 45, 60]))
        uid = outlook_uid()
        if i % 2:
            rule = f"RRULE:FREQ=WEEKLY;COUNT={rnd.randrange(5, 60)};BYDAY={['MO', 'TU', 'WE', 'TH', 'FR'][start.weekday() % 5]}"
        else:
            until = start + timedelta(weeks=rnd.randrange(5, 80))
            rule = f"RRULE:FREQ=WEEKLY;UNTIL={utc(until)};INTERVAL={rnd.choice([1, 1, 2])}"
        if start.weekday() > 4:
            start -= timedelta(days=start.weekday() - 4)
        ex = [f"EXDATE;TZID={main}:{local(start + timedelta(weeks=2))}"] if i % 5 == 0 else []
        topic = rnd.choice(TOPICS)
        body += vevent(uid, f"{topic} {i}", start, start + length, main, [rule, *ex],
                       notes(rnd.randrange(900, 1700)), people(rnd.randrange(3, 8)))
        if i % 3 == 0:
            moved = start + timedelta(weeks=1)
            body += vevent(uid, f"{topic} {i} (moved)", moved + timedelta(hours=2), moved + timedelta(hours=2) + length,
                           main, [f"RECURRENCE-ID;TZID={main}:{local(moved)}"], None, people(2))
    # Live series, read in March 2026.
    for i in range(80):
        tz = zones[i % 3]
        start = datetime(2019 + i % 7, 1, 7, 8 + i % 9, 30 if i % 2 else 0)
        start += timedelta(days=(i * 3) % 60)
        length = timedelta(minutes=rnd.choice([15, 30, 60, 90]))
        uid = outlook_uid()
        kind = i % 6
        rule = ["RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR", "RRULE:FREQ=WEEKLY;INTERVAL=2", "RRULE:FREQ=MONTHLY;BYDAY=1TU",
                "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "RRULE:FREQ=WEEKLY;UNTIL=20270101T000000Z",
                "RRULE:FREQ=MONTHLY;BYMONTHDAY=15"][kind]
        extra = [rule]
        march = datetime(2026, 3, 2, start.hour, start.minute) + timedelta(days=start.weekday())
        if i % 4 == 0:
            extra.append(f"EXDATE;TZID={tz}:{local(march + timedelta(days=7))}")
        if i % 7 == 0:
            extra.append(f"RDATE;TZID={tz}:{local(datetime(2026, 3, 21, 10))}")
        topic = rnd.choice(TOPICS)
        body += vevent(uid, f"{topic} live {i}", start, start + length, tz, extra, notes(800), people(rnd.randrange(1, 6)))
        if i % 5 == 0:
            # The occurrence of this week, moved an hour later (and named in its own zone).
            body += vevent(uid, f"{topic} live {i}", march + timedelta(hours=1), march + timedelta(hours=1) + length, tz,
                           [f"RECURRENCE-ID;TZID={tz}:{local(march)}"], None, people(2))
        if i % 13 == 0 and kind in (0, 1, 4):
            later = march + timedelta(days=14)
            body += vevent(uid, f"{topic} live {i} (new time)", later + timedelta(minutes=30),
                           later + timedelta(minutes=30) + length, tz,
                           [f"RECURRENCE-ID;RANGE=THISANDFUTURE;TZID={tz}:{local(later)}"], None, people(2))
    # One-off meetings across the eight years, more of them lately.
    for i in range(3500):
        day = datetime(2018, 1, 1) + timedelta(days=rnd.randrange(0, 8 * 365 + 120))
        if day.weekday() > 4:
            day -= timedelta(days=2)
        start = day + timedelta(hours=rnd.randrange(8, 17), minutes=rnd.choice([0, 15, 30]))
        tz = zones[i % 3] if i % 4 else None
        end = start + timedelta(minutes=rnd.choice([15, 30, 60, 120]))
        body += vevent(outlook_uid(), f"{rnd.choice(TOPICS)} #{i}", start if tz else start - timedelta(hours=1),
                       end if tz else end - timedelta(hours=1), tz, [], notes(rnd.randrange(50, 300)),
                       people(rnd.randrange(0, 6), declined=(i % 37 == 0)), alarm=i % 2 == 0)
    return calendar(body, extra=["X-WR-CALNAME:Calendar"])


def google_zone(tzid):
    rules = {
        "Europe/Stockholm": ("+0100", "+0200", "CET", "CEST", "-1SU;BYMONTH=10", "-1SU;BYMONTH=3", "030000", "020000"),
        "America/New_York": ("-0500", "-0400", "EST", "EDT", "1SU;BYMONTH=11", "2SU;BYMONTH=3", "020000", "020000"),
    }
    if tzid == "Asia/Kolkata":
        return lines("BEGIN:VTIMEZONE", "TZID:Asia/Kolkata", "X-LIC-LOCATION:Asia/Kolkata", "BEGIN:STANDARD",
                     "TZOFFSETFROM:+0530", "TZOFFSETTO:+0530", "TZNAME:IST", "DTSTART:19700101T000000",
                     "END:STANDARD", "END:VTIMEZONE")
    std, dst, sn, dn, back, fwd, bt, ft = rules[tzid]
    return lines("BEGIN:VTIMEZONE", "TZID:" + tzid, "X-LIC-LOCATION:" + tzid, "BEGIN:DAYLIGHT", "TZOFFSETFROM:" + std,
                 "TZOFFSETTO:" + dst, "TZNAME:" + dn, "DTSTART:19700308T" + ft, "RRULE:FREQ=YEARLY;BYDAY=" + fwd,
                 "END:DAYLIGHT", "BEGIN:STANDARD", "TZOFFSETFROM:" + dst, "TZOFFSETTO:" + std, "TZNAME:" + sn,
                 "DTSTART:19701101T" + bt, "RRULE:FREQ=YEARLY;BYDAY=" + back, "END:STANDARD", "END:VTIMEZONE")


def gevent(uid, summary, start, end, tzid, extra=()):
    zone = f";TZID={tzid}" if tzid else ""
    fmt = (lambda d: d.strftime("%Y%m%d")) if isinstance(end, str) else (local if tzid else utc)
    return lines("BEGIN:VEVENT", f"DTSTART{zone}:{fmt(start)}", f"DTEND{zone}:{fmt(end)}", *extra,
                 "DTSTAMP:20260301T080000Z", f"UID:{uid}", "CREATED:20200101T000000Z", "SEQUENCE:1",
                 "STATUS:CONFIRMED", f"SUMMARY:{summary}", "TRANSP:OPAQUE",
                 f"ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN={ME}:mailto:{ME}",
                 "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Karin Berg:mailto:karin@client.example",
                 "LOCATION:https://meet.google.com/abc-defg-hij", "END:VEVENT")


def zoned_moved():
    zones = ["Europe/Stockholm", "America/New_York", "Asia/Kolkata"]
    body = "".join(google_zone(z) for z in zones)
    n = 0
    for tz in zones:
        for h in (8, 9, 13, 17):
            for wd in range(5):
                n += 1
                uid = f"{n:04d}series@google.com"
                start = datetime(2025, 10, 6 + wd, h, 30)
                extra = ["RRULE:FREQ=WEEKLY;WKST=MO"]
                if n % 3 == 0:
                    extra.append(f"EXDATE;TZID={tz}:{local(datetime(2026, 3, 9 + wd, h, 30))}")
                if n % 4 == 0:
                    extra.append(f"RDATE;TZID={tz}:{local(datetime(2026, 3, 28, 11))}")
                if n % 5 == 0:
                    extra.append("RDATE;VALUE=PERIOD:20260331T120000Z/PT3H")
                body += gevent(uid, f"Weekly {tz.split('/')[1]} {h}:30 #{n}", start, start + timedelta(minutes=45), tz,
                               extra)
                # Moved across the change to summer time, named in the zone.
                for day in (9, 30):
                    if (n + day) % 2:
                        orig = datetime(2026, 3, day, h, 30) + timedelta(days=wd)
                        if orig.month != 3:
                            continue
                        body += gevent(uid, f"Weekly {tz.split('/')[1]} {h}:30 #{n} (moved)", orig + timedelta(hours=2),
                                       orig + timedelta(hours=2, minutes=45), tz,
                                       [f"RECURRENCE-ID;TZID={tz}:{local(orig)}"])
                if n % 11 == 0:
                    orig = datetime(2026, 3, 16, h, 30) + timedelta(days=wd)
                    body += gevent(uid, f"Weekly {tz.split('/')[1]} {h}:30 #{n} (agenda)", orig,
                                   orig + timedelta(minutes=45), tz,
                                   [f"RECURRENCE-ID;TZID={tz}:{local(orig)}", "RRULE:FREQ=WEEKLY;WKST=MO"])
    # All-day series and one-offs.
    body += lines("BEGIN:VEVENT", "DTSTART;VALUE=DATE:20240304", "DTEND;VALUE=DATE:20240305",
                  "RRULE:FREQ=MONTHLY;BYDAY=1MO", "UID:allday@google.com", "SUMMARY:Payroll", "END:VEVENT")
    for i in range(60):
        start = datetime(2026, 3, 1, 8) + timedelta(hours=11 * i)
        body += gevent(f"one{i}@google.com", f"Call {i}", start, start + timedelta(minutes=30), zones[i % 3])
    return calendar(body, prodid="-//Google Inc//Google Calendar 70.9054//EN",
                    extra=["CALSCALE:GREGORIAN", "X-WR-CALNAME:me@work.example", "X-WR-TIMEZONE:Europe/Stockholm"])


def long_lines():
    ex = ",".join(utc(datetime(2026, 4, 1, 9) - timedelta(days=i)) for i in range(1200) if i % 7 not in (3, 4))
    rd = ",".join(utc(datetime(2026, 3, 31, 15) - timedelta(days=i * 2)) for i in range(700))
    body = lines("BEGIN:VEVENT", "UID:exceptions@example", "SUMMARY:Daily check", "DTSTART:20220101T090000Z",
                 "DTEND:20220101T091500Z", "RRULE:FREQ=DAILY", "EXDATE:" + ex, "END:VEVENT")
    body += lines("BEGIN:VEVENT", "UID:extra@example", "SUMMARY:Lab slot", "DTSTART:20220701T150000Z",
                  "DTEND:20220701T160000Z", "RDATE:" + rd, "END:VEVENT")
    for i in range(30):
        body += gevent(f"plain{i}@example", f"Plain {i}", datetime(2026, 3, 1 + i, 12), datetime(2026, 3, 1 + i, 13), None)
    return calendar(body, prodid="-//held-out//long lines//EN")


def long_title():
    title = ("Quarterly planning with the whole department and every partner, agenda to follow; " * 4000)[:256000]
    body = lines("BEGIN:VEVENT", "UID:long-title@example", "SUMMARY:" + title, "DTSTART:20260101T100000Z",
                 "DTEND:20260101T110000Z", "RRULE:FREQ=DAILY", "END:VEVENT")
    # The same title every five minutes: 8,928 occurrences in March.
    body += lines("BEGIN:VEVENT", "UID:long-title-often@example", "SUMMARY:" + title[:255000] + " often",
                  "DTSTART:20260101T000000Z", "DTEND:20260101T000400Z",
                  "RRULE:FREQ=HOURLY;BYMINUTE=" + ",".join(str(m) for m in range(0, 60, 5)), "END:VEVENT")
    for i in range(30):
        body += gevent(f"ordinary{i}@example", f"Ordinary {i}", datetime(2026, 3, 1 + i, 14), datetime(2026, 3, 1 + i, 15),
                       None)
    return calendar(body, prodid="-//held-out//long title//EN")


def zones_180():
    body = ""
    for z in range(180):
        tzid = f"Dated/Zone{z:03d}"
        body += fold("BEGIN:VTIMEZONE") + fold("TZID:" + tzid)
        for p in range(15):
            dates = ",".join(f"{1971 + p * 3 + (d // 32):04d}{1 + d % 12:02d}{1 + d % 28:02d}T020000" for d in range(64))
            off = "+0100" if p % 2 else "+0200"
            body += lines("BEGIN:STANDARD" if p % 2 else "BEGIN:DAYLIGHT", f"DTSTART:{1971 + p * 3}0101T020000",
                          "TZOFFSETFROM:+0100", "TZOFFSETTO:" + off, "RDATE:" + dates,
                          "END:STANDARD" if p % 2 else "END:DAYLIGHT")
        body += fold("END:VTIMEZONE")
        body += lines("BEGIN:VEVENT", f"UID:dated{z}@example", f"SUMMARY:Dated {z}", f"DTSTART;TZID={tzid}:20260310T100000",
                      f"DTEND;TZID={tzid}:20260310T103000", "END:VEVENT")
    for i in range(30):
        body += gevent(f"good{i}@example", f"Good {i}", datetime(2026, 3, 1 + i, 9), datetime(2026, 3, 1 + i, 10), None)
    return calendar(body, prodid="-//held-out//zones//EN")


def zones_110():
    body = ""
    for i in range(110):
        tzid = f"Zone {i} Standard Time"
        body += windows_zone("W. Europe Standard Time").replace("TZID:W. Europe Standard Time", "TZID:" + tzid)
        body += lines("BEGIN:VEVENT", f"UID:z{i}", f"SUMMARY:Z {i}", f"DTSTART;TZID={tzid}:20260310T100000",
                      f"DTEND;TZID={tzid}:20260310T103000", "END:VEVENT")
    return calendar(body)


WIN = "W. Europe Standard Time"


def fixture_event(*items):
    return lines("BEGIN:VEVENT", *items, "END:VEVENT")


def standup(*extra, tz=WIN):
    return fixture_event("UID:standup", "SUMMARY:Standup", f"DTSTART;TZID={tz}:20260223T100000",
                         f"DTEND;TZID={tz}:20260223T101500", "RRULE:FREQ=WEEKLY", *extra)


def fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    zone = windows_zone(WIN)
    rscale = "".join(
        lines("BEGIN:VTIMEZONE", f"TZID:Scale/{s}", "BEGIN:STANDARD", "DTSTART:19700101T000000", "TZOFFSETFROM:+0100",
              "TZOFFSETTO:+0100", f"RRULE:RSCALE={s};FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1", "END:STANDARD",
              "END:VTIMEZONE") +
        fixture_event(f"UID:{s}", f"SUMMARY:{s}", f"DTSTART;TZID=Scale/{s}:20260302T093000",
                      f"DTEND;TZID=Scale/{s}:20260302T094500") for s in ("CHINESE", "HEBREW", "ETHIOPIC"))
    nine = datetime(2026, 3, 2, 9)
    days = lambda name, n: name + ":" + ",".join(utc(nine - timedelta(days=n - 1 - i)) for i in range(n))
    ended = "".join(
        fixture_event(f"UID:old{i}", "SUMMARY:Old", "DTSTART:20180105T090000Z", "DTEND:20180105T100000Z",
                      "RRULE:FREQ=WEEKLY;" + ("COUNT=40" if i % 2 else "UNTIL=20190101T000000Z"),
                      "DESCRIPTION:" + "d" * 2000) for i in range(3000))
    today = fixture_event("UID:today", "SUMMARY:Today", "DTSTART:20260302T090000Z", "DTEND:20260302T093000Z")
    # A zone of more dates in a part than zones have, which the read leaves out, of a name the
    # system does not know; a series' moved occurrence names it.
    dated = lines("BEGIN:VTIMEZONE", "TZID:Office/Dated", "BEGIN:STANDARD", "DTSTART:19700101T000000",
                  "TZOFFSETFROM:+0100", "TZOFFSETTO:+0100", *(f"RDATE:{1971 + i}0301T000000" for i in range(65)),
                  "END:STANDARD", "END:VTIMEZONE")
    # Friday the 13th of every month from 1818, some 76,000 days of walking each, before and after
    # good series, one of which walks its days from 2020.
    costly = lambda i: fixture_event(f"UID:costly{i}", f"SUMMARY:Costly {i}", "DTSTART:18180213T090000Z",
                                     "DTEND:18180213T100000Z", "RRULE:FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR;COUNT=5000")
    good = lambda name, rule: fixture_event(f"UID:{name}", f"SUMMARY:{name}", "DTSTART:20200302T090000Z",
                                            "DTEND:20200302T093000Z", "RRULE:" + rule)
    cases = {
        "moved-in-zone": zone + standup() + fixture_event(
            "UID:standup", "SUMMARY:Standup", f"RECURRENCE-ID;TZID={WIN}:20260302T100000",
            f"DTSTART;TZID={WIN}:20260302T140000", f"DTEND;TZID={WIN}:20260302T141500"),
        "moved-system-zone": fixture_event(
            "UID:standup", "SUMMARY:Standup", "RECURRENCE-ID;TZID=Europe/Stockholm:20260302T100000",
            "DTSTART;TZID=Europe/Stockholm:20260302T140000", "DTEND;TZID=Europe/Stockholm:20260302T141500") +
        standup(tz="Europe/Stockholm"),
        "extra-date-in-zone": zone + standup(f"RDATE;TZID={WIN}:20260304T100000"),
        "extra-period": zone + standup("RDATE;VALUE=PERIOD:20260304T120000Z/PT2H"),
        "moved-with-rule": zone + standup() + fixture_event(
            "UID:standup", "SUMMARY:Standup with agenda", f"RECURRENCE-ID;TZID={WIN}:20260302T100000",
            f"DTSTART;TZID={WIN}:20260302T100000", f"DTEND;TZID={WIN}:20260302T101500", "RRULE:FREQ=WEEKLY",
            "RDATE:20260303T090000Z"),
        "this-and-future": zone + fixture_event(
            "UID:standup", "SUMMARY:Standup at eleven", f"RECURRENCE-ID;RANGE=THISANDFUTURE;TZID={WIN}:20260302T100000",
            f"DTSTART;TZID={WIN}:20260302T110000", f"DTEND;TZID={WIN}:20260302T113000") + standup(),
        "exception-in-zone": zone + standup(f"EXDATE;TZID={WIN}:20260309T100000"),
        "skipped-hour": zone + fixture_event("UID:gap", "SUMMARY:Gap", f"DTSTART;TZID={WIN}:20260329T023000",
                                             f"DTEND;TZID={WIN}:20260329T043000"),
        "hour-twice": zone + fixture_event("UID:twice", "SUMMARY:Twice", f"DTSTART;TZID={WIN}:20261025T023000",
                                           f"DTEND;TZID={WIN}:20261025T040000") + fixture_event(
            "UID:weekly-twice", "SUMMARY:Weekly twice", f"DTSTART;TZID={WIN}:20261004T023000",
            f"DTEND;TZID={WIN}:20261004T030000", "RRULE:FREQ=WEEKLY;COUNT=6"),
        "lengths": "".join(fixture_event(f"UID:len{i}", f"SUMMARY:Long {i}", "DTSTART:20260302T080000Z", end)
                           for i, end in enumerate(["DURATION:P999999999999999999W", "DURATION:P9999999999W",
                                                    "DTEND:99991231T000000Z", "DURATION:P2W", "DURATION:PT1H30M"])),
        "rscale-zones": rscale,
        "ended-series": ended + today,
        "600-exceptions": fixture_event("UID:daily", "SUMMARY:Daily", "DTSTART:" + utc(nine - timedelta(days=2000)),
                                        "DTEND:" + utc(nine - timedelta(days=2000) + timedelta(minutes=10)),
                                        "RRULE:FREQ=DAILY", days("EXDATE", 600)) + today,
        "600-extra-dates": fixture_event("UID:extra", "SUMMARY:Extra", "DTSTART:" + utc(nine - timedelta(days=700)),
                                         "DTEND:" + utc(nine - timedelta(days=700) + timedelta(minutes=10)),
                                         days("RDATE", 600)) + today,
        "nul-byte": fixture_event("UID:nul", "SUMMARY:Bud\0get", "DTSTART:20260302T090000Z",
                                  "DTEND:20260302T093000Z") + today,
        "zone-left-out": dated + standup(tz="Europe/Stockholm") + fixture_event(
            "UID:standup", "SUMMARY:Standup", "RECURRENCE-ID;TZID=Office/Dated:20260302T100000",
            "DTSTART:20260302T130000Z", "DTEND:20260302T131500Z") + fixture_event(
            "UID:dated", "SUMMARY:Dated", "DTSTART;TZID=Office/Dated:20260303T093000",
            "DTEND;TZID=Office/Dated:20260303T094500") + today,
        "costly-series": good("Daily", "FREQ=DAILY") + "".join(costly(i) for i in range(10)) +
        good("Counted", "FREQ=DAILY;COUNT=5000") + "".join(costly(i) for i in range(10, 20)) +
        good("Counted after", "FREQ=DAILY;COUNT=5000") + today,
    }
    for name, body in cases.items():
        open(os.path.join(folder, name + ".ics"), "w", newline="").write(
            calendar(body, prodid="-//held-out//fixtures//EN"))


def folder_200(folder):
    os.makedirs(folder, exist_ok=True)
    body = windows_zone("W. Europe Standard Time")
    for i in range(600):
        start = datetime(2026, 3, 1, 7) + timedelta(minutes=70 * i)
        body += vevent(outlook_uid(), f"Main {i}", start, start + timedelta(minutes=30), "W. Europe Standard Time", [],
                       notes(300), people(3))
    open(os.path.join(folder, "a-main.ics"), "w", newline="").write(calendar(body))
    for f in range(200):
        body = ""
        for i in range(rnd.randrange(1, 4)):
            start = datetime(2026, 3, 1, 8) + timedelta(days=rnd.randrange(0, 31), hours=rnd.randrange(0, 9))
            rule = ["RRULE:FREQ=WEEKLY"] if i == 0 and f % 10 == 0 else []
            body += gevent(f"small{f}-{i}@example", f"Small {f}.{i}", start, start + timedelta(minutes=20), None, rule)
        open(os.path.join(folder, f"b-{f:03d}.ics"), "w", newline="").write(
            calendar(body, prodid="-//held-out//small//EN"))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "held-out-calendars"
    os.makedirs(out, exist_ok=True)
    for name, make in [("work-8y.ics", work_calendar), ("zoned-moved.ics", zoned_moved), ("long-lines.ics", long_lines),
                       ("long-title.ics", long_title), ("zones-180.ics", zones_180), ("zones-110.ics", zones_110)]:
        open(os.path.join(out, name), "w", newline="").write(make())
    folder_200(os.path.join(out, "folder-200"))
    fixtures(os.path.join(out, "fixtures"))


if __name__ == "__main__":
    main()
