#!/usr/bin/env python3
"""The station page in headless Chromium, over test cards served on loopback.

    web_page_test.py WEB_DIR                       runs the checks
    web_page_test.py WEB_DIR --screenshot OUT.png  draws the page for the README

The page is served from a temporary folder laid out as the program leaves the
remote one (image1.jpg ... image30.jpg, Status.gif) with web/'s files beside
them. Each test card has its own width, so the width a picture shows at tells
which file it came from.
"""

import argparse
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

# The helper module sits beside this script; no __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from devtools_pipe import Chromium  # noqa: E402

PICTURES = 30
WEB_FILES = ("index.html", "station.css", "station.js")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def card_size(number):
    return (320 + 2 * number, 256)


# ---- The remote folder -------------------------------------------------------


def card_command(path, width, height, hue, text, stamp):
    bars = ["xc:%s" % colour for colour in ("#c0c0c0", "#c0c000", "#00c0c0", "#00c000", "#c000c0", "#c00000", "#0000c0")]
    bar_width, bar_height = width // 7 + 1, height * 3 // 4
    return [
        "convert",
        "(", *bars, "-resize", "%dx%d!" % (bar_width, bar_height), "+append", ")",
        "(", "-size", "%dx%d" % (7 * bar_width, height - bar_height), "xc:#101018", ")",
        "-append", "-resize", "%dx%d!" % (width, height),
        "-modulate", "100,100,%d" % hue,
        "-font", FONT, "-fill", "white", "-stroke", "black", "-strokewidth", "1",
        "-pointsize", str(height // 8), "-gravity", "northwest", "-annotate", "+14+10", text,
        "-pointsize", str(height // 12), "-gravity", "southwest", "-annotate", "+14+12", stamp,
        "-quality", "85", str(path),
    ]


def status_command(path, width, text, colour):
    return [
        "convert", "-size", "%dx48" % width, "xc:" + colour, "-font", FONT, "-pointsize", "22",
        "-fill", "white", "-gravity", "center", "-annotate", "+0+0", text, str(path),
    ]


def run_all(commands):
    """ImageMagick, a few at a time: drawing 30 cards one by one is slow."""
    running = []
    for command in commands:
        running.append(subprocess.Popen(command))
        if len(running) >= 4:
            if running.pop(0).wait() != 0:
                raise RuntimeError("convert failed")
    for process in running:
        if process.wait() != 0:
            raise RuntimeError("convert failed")


def replace(path, data):
    """As the program's uploads do: written aside, then renamed over."""
    aside = path.with_name(path.name + ".upload")
    aside.write_bytes(data)
    os.replace(aside, path)


def age(path, seconds):
    then = time.time() - seconds
    os.utime(path, (then, then))


class CountingHandler(http.server.SimpleHTTPRequestHandler):
    """Serves quietly, noting each request as (method, file)."""

    requests = None
    refuse_head = False

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.requests.append(("HEAD", self.path.split("?")[0]))
        if self.refuse_head:
            self.send_error(405)
        else:
            super().do_HEAD()

    def do_GET(self):
        self.requests.append(("GET", self.path.split("?")[0]))
        super().do_GET()


class StaticHost:
    """The remote folder on a plain static web host: files, HEAD, Last-Modified;
    or, with refuse_head, one of the hosts that answer HEAD with 405."""

    def __init__(self, root, refuse_head=False):
        self.requests = []
        handler_class = type("Handler", (CountingHandler,), {"requests": self.requests, "refuse_head": refuse_head})
        handler = functools.partial(handler_class, directory=str(root))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.address = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---- What the page shows -----------------------------------------------------

# Every picture a visitor can see, in page order: which place, the width of
# the file it shows, whether the browser holds it whole, its time label.
SHOWN = """
(() => [...document.querySelectorAll('#derniere [data-image], #historique [data-image], #statut')]
  .filter((holder) => holder.checkVisibility())
  .map((holder) => {
    const img = holder.querySelector('img');
    const time = holder.querySelector('time');
    return { place: holder.dataset.image || 'statut', width: img.naturalWidth, complete: img.complete,
             alt: img.alt, shownWidth: img.getBoundingClientRect().width,
             time: time && !time.hidden ? time.textContent : null };
  }))()
"""

# Visible <img> elements the browser could not draw: a broken-image icon.
BROKEN = """
[...document.images].filter((img) => img.checkVisibility() && (!img.complete || img.naturalWidth === 0))
  .map((img) => img.alt || img.outerHTML)
"""

# Records any moment, between two paints, when a shown picture is missing or
# not drawn whole: a picture cleared before its successor was ready.
WATCH_FOR_GAPS = """
window.gaps = [];
new MutationObserver(() => {
  for (const img of document.images) {
    if (img.checkVisibility() && (!img.complete || img.naturalWidth === 0) && !window.gaps.includes(img.alt)) {
      window.gaps.push(img.alt);
    }
  }
}).observe(document.body, { subtree: true, childList: true, attributes: true });
true
"""


ROUNDS = "Number(document.body && document.body.dataset.tours || 0)"


def rounds(page):
    return page.evaluate(ROUNDS)


def open_page(page, address, what):
    page.navigate(address)
    page.wait_for(ROUNDS + " >= 1", "a first round " + what)


def wait_rounds(page, count, what):
    """Waits until `count` more rounds have looked at every file, noting in
    window.brokenSeen any broken picture seen on the way. A round that
    started after a change on disk must show it, so two rounds are always
    enough, however slow the machine."""
    target = rounds(page) + count
    page.wait_for(
        "(() => { const broken = %s; "
        " window.brokenSeen = [...new Set((window.brokenSeen || []).concat(broken))];"
        " return %s >= %d; })()" % (BROKEN.strip(), ROUNDS, target),
        what,
    )


def shown(page):
    return {entry["place"]: entry for entry in page.evaluate(SHOWN)}


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, got, expected):
        if got != expected:
            self.failures.append("%s: got %r, expected %r" % (what, got, expected))

    def true(self, what, condition, detail=""):
        if not condition:
            self.failures.append("%s %s" % (what, detail))


# ---- The checks ----------------------------------------------------------------


def check_newest_first(page, check):
    places = shown(page)
    visible = [place for place in places if place != "statut"]
    expected = ["1"] + [str(n) for n in range(2, PICTURES + 1) if n != 7]
    check.equal("pictures on the page, in order", visible, expected)
    for place in visible:
        check.equal("image%s.jpg shown in its place" % place, places[place]["width"], card_size(int(place))[0])
    check.equal("alt of the newest", places["1"]["alt"], "Image 1, la plus récente")
    check.equal("alt of a thumbnail", places["2"]["alt"], "Image 2")
    biggest_thumbnail = max(places[p]["shownWidth"] for p in visible[1:])
    check.true("the newest is the large one", places["1"]["shownWidth"] > 2 * biggest_thumbnail,
               "(%s against %s)" % (places["1"]["shownWidth"], biggest_thumbnail))
    check.true("the status picture is shown", "statut" in places and places["statut"]["width"] == 160)
    check.true("a place whose file never loaded is hidden", "7" not in places)
    # Last-Modified, as the server sends it, read as an age.
    for place, expected in (("1", "à l’instant"), ("2", "il y a 3 min"), ("4", "il y a 2 h")):
        check.equal("time of image%s.jpg" % place, places[place]["time"], expected)
    check.true("time of image30.jpg, days ago", (places["30"]["time"] or "").startswith("le "), places["30"]["time"])


MARKUP = 'Brest <img src=x onerror="window.injected=1"><script>window.injected=2</script>'

# station.json, the address's query, and what the page makes of them: title,
# heading, link, refresh period.
STATIONS = (
    ("markup in station.json", {"indicatif": "F4ABC", "nom": MARKUP, "lien": "javascript:window.injected=3"},
     "?periode=1", "F4ABC · " + MARKUP, MARKUP, None, "1"),
    ("a full station.json",
     {"indicatif": "F4ABC", "nom": "Station SSTV de Brest", "lien": "https://f4abc.example.org/sstv", "periode": 60},
     "?periode=2", "F4ABC · Station SSTV de Brest", "Station SSTV de Brest", "https://f4abc.example.org/sstv", "2"),
    ("a period from station.json", {"indicatif": "F4ABC", "periode": 60}, "",
     "F4ABC · Images SSTV reçues", "Images SSTV reçues", None, "60"),
    ("a call sign and a link to a file", {"indicatif": "F4ABC", "lien": "file:///etc/passwd"}, "?periode=0",
     "F4ABC · Images SSTV reçues", "Images SSTV reçues", None, "1"),
    ("no station.json", None, "?periode=99999", "Images SSTV reçues", "Images SSTV reçues", None, "3600"),
    ("a broken station.json", '{"indicatif": "F4AB', "?periode=vite", "Images SSTV reçues", "Images SSTV reçues",
     None, "15"),
)


def write_station(remote, content):
    path = remote / "station.json"
    if content is None:
        path.unlink(missing_ok=True)
    else:
        path.write_text(content if isinstance(content, str) else json.dumps(content, ensure_ascii=False))


def check_station_details(page, check, station, title, heading, link, period):
    check.equal("title with %s" % station, page.evaluate("document.title"), title)
    check.equal("heading with %s" % station, page.evaluate("document.getElementById('titre').textContent"), heading)
    check.equal("markup run from %s" % station, page.evaluate("String(window.injected)"), "undefined")
    check.equal("elements made from %s" % station,
                page.evaluate("document.querySelectorAll('.identite script, .identite img').length"), 0)
    shown_link = page.evaluate("(() => { const a = document.getElementById('lien'); "
                               "return a.checkVisibility() ? a.href : null; })()")
    check.equal("link with %s" % station, shown_link, link)
    check.equal("period with %s" % station, page.evaluate("document.getElementById('periode').textContent"), period)


def check_replacements(page, check, remote, cards, host):
    """A new picture appears without a reload; a half-written or missing
    one leaves the one shown before; one that did not change is not
    downloaded again."""
    page.evaluate("window.samePage = true")
    page.evaluate(WATCH_FOR_GAPS)
    replace(remote / "image1.jpg", cards["new1"].read_bytes())
    whole = cards["new3"].read_bytes()
    replace(remote / "image3.jpg", whole[: len(whole) // 2])
    (remote / "image5.jpg").unlink()
    replace(remote / "Status.gif", cards["off-air"].read_bytes())
    wait_rounds(page, 2, "two rounds after the files changed")
    places = shown(page)
    check.equal("the new image1.jpg, without a reload", (places["1"]["width"], page.evaluate("window.samePage")),
                (400, True))
    check.equal("the new image1.jpg's time", places["1"]["time"], "à l’instant")
    check.equal("image3.jpg after a half-written copy", places.get("3", {}).get("width"), card_size(3)[0])
    check.equal("image5.jpg after it went missing", places.get("5", {}).get("width"), card_size(5)[0])
    check.equal("the new Status.gif", places["statut"]["width"], 176)
    check.equal("broken pictures while files changed", page.evaluate("window.brokenSeen || []"), [])
    check.equal("moments without a picture", page.evaluate("window.gaps"), [])
    check.equal("downloads of the unchanged image2.jpg", host.requests.count(("GET", "/image2.jpg")), 1)

    # Once the file is whole again, it shows.
    replace(remote / "image3.jpg", whole)
    shutil.copy(cards["image5"], remote / "image5.jpg")
    wait_rounds(page, 2, "two rounds after image3.jpg was completed")
    check.equal("image3.jpg once whole", shown(page)["3"]["width"], 440)


def check_keyboard_and_viewer(page, check):
    viewer = "(() => { const d = document.getElementById('visionneuse'); " \
             "return d.open ? [d.dataset.image, d.querySelector('img').naturalWidth] : null; })()"
    page.evaluate("document.querySelector('[data-image=\"4\"] button').focus()")
    page.press("Enter")
    check.equal("Enter on thumbnail 4", page.evaluate(viewer), ["4", card_size(4)[0]])
    for key, expected in (("ArrowRight", "5"), ("ArrowRight", "6"), ("ArrowRight", "8"), ("ArrowLeft", "6"),
                          ("End", "30"), ("Home", "1"), ("ArrowLeft", "1"), ("ArrowRight", "2")):
        page.press(key)
        got = page.evaluate(viewer)
        check.equal("%s in the enlarged view" % key, got and got[0], expected)
    page.press("Escape")
    check.equal("Escape closes the enlarged view", page.evaluate(viewer), None)
    focus = "(() => { const holder = document.activeElement.closest('li[data-image]'); " \
            "return holder ? holder.dataset.image : document.activeElement.outerHTML; })()"
    page.wait_for(focus + " === '2'", "focus back on the last picture looked at (thumbnail 2) after Escape")

    # A click on the newest picture enlarges it.
    page.evaluate("document.querySelector('#derniere button').scrollIntoView({ block: 'start' })")
    x, y = page.evaluate("(() => { const r = document.querySelector('#derniere button').getBoundingClientRect(); "
                         "return [r.x + r.width / 2, r.y + 20]; })()")
    page.click(x, y)
    check.equal("a click on the newest picture", page.evaluate(viewer), ["1", 400])
    page.press("Escape")


def check_phone_and_dark(page, check):
    background = "getComputedStyle(document.body).backgroundColor"
    for dark, expect_dark in ((False, False), (True, True)):
        page.screen(390, 844, mobile=True, scale=2, dark=dark)
        colour = page.evaluate(background)
        channels = [int(c) for c in colour[colour.index("(") + 1 : colour.index(")")].split(",")[:3]]
        check.equal("dark background on a %s phone" % ("dark" if dark else "light"), sum(channels) < 150, expect_dark)
    check.equal("sideways scrolling on a phone",
                page.evaluate("document.documentElement.scrollWidth <= window.innerWidth"), True)
    per_row = page.evaluate("(() => { const items = [...document.querySelectorAll('#historique li')]"
                            ".filter((li) => li.checkVisibility()); const top = items[0].offsetTop; "
                            "return items.filter((li) => li.offsetTop === top).length; })()")
    check.true("thumbnails per row on a phone", 3 <= per_row <= 4, "(%s)" % per_row)
    page.screen(1000, 700)


def check_host_refusing_head(page, check, remote, cards):
    """A host that refuses HEAD: the page downloads each round instead."""
    host = StaticHost(remote, refuse_head=True)
    try:
        open_page(page, host.address + "index.html?periode=1", "on a host refusing HEAD")
        check.equal("image2.jpg on a host refusing HEAD", shown(page).get("2", {}).get("width"), card_size(2)[0])
        replace(remote / "image2.jpg", cards["new1"].read_bytes())
        wait_rounds(page, 2, "two rounds on a host refusing HEAD after image2.jpg changed")
        check.equal("the new image2.jpg on a host refusing HEAD", shown(page).get("2", {}).get("width"), 400)
        check.equal("HEAD asked again after a 405", host.requests.count(("HEAD", "/image2.jpg")), 1)
    finally:
        host.close()


def check_from_file(page, check, remote, cards):
    """Opened from the disk: no headers, no fetch(), and still the pictures."""
    open_page(page, (remote / "index.html").as_uri() + "?periode=1", "from file://")
    places = shown(page)
    check.equal("image1.jpg from file://", places.get("1", {}).get("width"), 400)
    check.equal("pictures from file://", sorted(places),
                sorted([str(n) for n in range(1, PICTURES + 1) if n != 7] + ["statut"]))
    check.equal("times from file://", [p["time"] for p in places.values() if p["time"]], [])
    replace(remote / "image1.jpg", cards["image9"].read_bytes())
    wait_rounds(page, 2, "two rounds from file:// after image1.jpg changed")
    check.equal("the new image1.jpg from file://", shown(page)["1"]["width"], card_size(9)[0])
    check.equal("broken pictures from file://", page.evaluate(BROKEN), [])


# ---- Running ---------------------------------------------------------------------


def lay_out(web, remote, cards, sizes, stamps):
    for name in WEB_FILES:
        shutil.copy(web / name, remote / name)
    commands = []
    for number, (width, height) in sizes.items():
        commands.append(card_command(cards / ("image%d.jpg" % number), width, height,
                                     60 + number * 47 % 140, "F4ABC  #%d" % number, stamps(number)))
    commands.append(card_command(cards / "new1.jpg", 400, 300, 100, "F4ABC  nouvelle", "Robot36"))
    commands.append(card_command(cards / "new3.jpg", 440, 330, 150, "F4ABC  #3 bis", "Martin1"))
    commands.append(status_command(cards / "on-air.gif", 160, "EN SERVICE", "#0a7a2a"))
    commands.append(status_command(cards / "off-air.gif", 176, "HORS SERVICE", "#7a1010"))
    run_all(commands)
    named = {path.stem: path for path in cards.iterdir()}
    for number in sizes:
        shutil.copy(named["image%d" % number], remote / ("image%d.jpg" % number))
    shutil.copy(named["on-air"], remote / "Status.gif")
    return named


def run_checks(web, work, log):
    remote, cards = work / "remote", work / "cards"
    remote.mkdir()
    cards.mkdir()
    sizes = {n: card_size(n) for n in range(1, PICTURES + 1)}
    named = lay_out(web, remote, cards, sizes, lambda n: "Robot36  #%d" % n)
    (remote / "image7.jpg").unlink()
    age(remote / "image2.jpg", 200)
    age(remote / "image4.jpg", 2 * 3600 + 300)
    age(remote / "image30.jpg", 3 * 86400)
    first_station, *other_stations = STATIONS

    check = Checks()
    host = StaticHost(remote)
    started = time.monotonic()
    try:
        with Chromium(work / "profile", log) as page:
            page.screen(1000, 700)
            what, content, query, *expected = first_station
            write_station(remote, content)
            open_page(page, host.address + "index.html" + query, "with " + what)
            check_newest_first(page, check)
            check_station_details(page, check, what, *expected)
            check_replacements(page, check, remote, named, host)
            check_keyboard_and_viewer(page, check)
            check_phone_and_dark(page, check)
            for what, content, query, *expected in other_stations:
                write_station(remote, content)
                open_page(page, host.address + "index.html" + query, "with " + what)
                check_station_details(page, check, what, *expected)
            check_host_refusing_head(page, check, remote, named)
            check_from_file(page, check, remote, named)
            check.equal("errors thrown by the page", [e.get("text") for e in page.exceptions()], [])
    finally:
        host.close()
    return check.failures, time.monotonic() - started


def draw_screenshot(web, work, log, output):
    remote, cards = work / "remote", work / "cards"
    remote.mkdir()
    cards.mkdir()
    sizes = {n: (320, 256) for n in range(1, PICTURES + 1)}
    now = time.time()
    stamps = lambda n: "Robot36  %s" % time.strftime("%H:%M", time.localtime(now - (n - 1) * 420))  # noqa: E731
    lay_out(web, remote, cards, sizes, stamps)
    for number in range(1, PICTURES + 1):
        age(remote / ("image%d.jpg" % number), (number - 1) * 420 + 20)
    (remote / "station.json").write_text(
        '{"indicatif": "F4ABC", "nom": "Station SSTV de Brest", "lien": "https://f4abc.example.org/"}')
    host = StaticHost(remote)
    try:
        with Chromium(work / "profile", log) as page:
            page.screen(1000, 700)
            open_page(page, host.address + "index.html", "over test cards")
            drawn = work / "drawn.png"
            drawn.write_bytes(page.screenshot())
    finally:
        host.close()
    # 256 colours are plenty for a page and test cards, at a third the size.
    subprocess.run(["convert", str(drawn), "-strip", "-dither", "None", "-colors", "256", "PNG8:" + str(output)],
                   check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("web", type=Path, help="the folder holding index.html, station.css and station.js")
    parser.add_argument("--screenshot", type=Path, help="draw the page over test cards into this PNG instead")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vistamat-web-") as scratch:
        work = Path(scratch)
        log = work / "chromium.log"
        try:
            if args.screenshot:
                draw_screenshot(args.web.resolve(), work, log, args.screenshot)
                print("page drawn into %s" % args.screenshot)
                return 0
            failures, seconds = run_checks(args.web.resolve(), work, log)
        except Exception:
            if log.exists():
                # Without a session bus Chromium complains about D-Bus at length; the rest may tell.
                lines = [line for line in log.read_text(errors="replace").splitlines() if "dbus" not in line]
                sys.stderr.write("--- Chromium's output ---\n%s\n" % "\n".join(lines[-40:]))
            raise
        for failure in failures:
            print("FAILED: " + failure)
        print("%d checks failed, in %.1f s" % (len(failures), seconds) if failures else
              "the station page passed every check, in %.1f s" % seconds)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
