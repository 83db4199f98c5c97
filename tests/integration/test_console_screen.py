"""The console as a screen left open, in headless Chromium: no page scrolls
sideways on a phone in any language, tables become cards there, the
sticky top bar never covers the field being worked on, numbers and units
follow the language, text keeps its contrast in the light and the dark
scheme, the cuneiform flag tile stands out, the documentation sets
commands as code and names the address it really listens on, and every
tab title names the runner; the live refresh slows down while nothing
changes. No page logs an error or breaks the
Content-Security-Policy. Screenshots at 1280 and 375 pixels, light and
dark, go to $VANTREL_SCREENSHOTS (or a temporary directory the test
prints).

One runner with two finished jobs and a preset of its own, and one
signed-in browser, serve the whole module."""

import html
import os
import re

import pytest

from conftest import BUSYBOX
from test_console_browser import console_service, signed_in
from devforge import Forge

pytestmark = pytest.mark.xdist_group("console-screen")

LANGS = ("en", "nl", "de", "fr", "cuneiform")
PAGES = ("/", "/docs", "/login")
NAME = "build host"
PRESET = {"name": "platform-team/integration-toolchain", "image": "registry.example/platform/toolchain:2026.12",
          "note": "for the integration pipelines of the platform team"}
LONG_JOB = "integration-tests-against-the-staging-database-without-breaks"


@pytest.fixture(scope="module")
def forge():
    with Forge(poll_hold=30.0) as f:
        yield f


@pytest.fixture(scope="module")
def ui(binary, tmp_path_factory, forge):
    with console_service(binary, str(tmp_path_factory.mktemp("console-screen")), forge,
                         {"concurrency": 2, "name": NAME, "presets": [PRESET]}) as r:
        yield r


@pytest.fixture(scope="module")
def jobs(ui, forge, docker_ready):
    """Two finished jobs in the recent list, one of them failed and with a
    name no line can break."""
    url, sha = forge.create_repo("web/shop", {"README.md": "shop\n"})
    ids = [forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script=script, pipeline_id=41,
                         env={"CI_PROJECT_PATH": "web/shop"}, Name=name)
           for name, script in ((LONG_JOB, "echo ok"), ("deploy", "exit 1"))]
    assert [forge.wait_finished(j, timeout=90)["status"] for j in ids] == ["success", "failed"]
    return ids


@pytest.fixture(scope="module")
def session(ui):
    with signed_in(ui) as b:
        yield b


@pytest.fixture
def browser(session, ui):
    r, _ = ui.request("POST", "/api/resume", "", {"Authorization": "Bearer " + ui.token()})
    assert r.status == 200
    session.go("/?lang=en")
    session.reset_logs()
    yield session
    session.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    session.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    session.go("/?lang=en")


def viewport(b, width, height=800):
    b.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                        {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


def scheme(b, value):
    b.d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                        {"features": [{"name": "prefers-color-scheme", "value": value}]})


def problems(b):
    """Errors and CSP reports the browser logged since the last call."""
    return [e["message"] for e in b.d.get_log("browser")
            if e.get("level") == "SEVERE" or "Content Security Policy" in e.get("message", "")]


# What overflows the viewport on the right: the widest elements, to name
# the culprit when the page scrolls sideways.
SIDEWAYS = """
    var root = document.documentElement, out = [];
    document.querySelectorAll('body *').forEach(function (e) {
        var r = e.getBoundingClientRect();
        if (r.width && r.right > root.clientWidth + 0.5 && !e.closest('.hscroll, pre, [hidden]'))
            out.push(e.tagName.toLowerCase() + '.' + e.className + ' ' + Math.round(r.right));
    });
    return {scroll: root.scrollWidth, client: root.clientWidth, wide: out.slice(0, 5)};
"""


@pytest.mark.usefixtures("jobs")
def test_no_page_scrolls_sideways_on_a_phone_in_any_language(browser):
    b = browser
    failures, logged = [], []
    for width in (320, 375):
        viewport(b, width)
        for lang in LANGS:
            for page in PAGES:
                b.go(f"{page}?lang={lang}")
                s = b.js(SIDEWAYS)
                if s["scroll"] > s["client"]:
                    failures.append((width, lang, page, s))
                logged += [(width, lang, page, p) for p in problems(b)]
    assert failures == []
    assert logged == []


@pytest.mark.usefixtures("jobs")
def test_tables_become_cards_on_a_phone(browser):
    b = browser
    viewport(b, 375)
    b.go("/")
    cards = b.js("""
        return Array.from(document.querySelectorAll('table.rui-stack')).map(function (t) {
            var heads = Array.from(t.querySelectorAll('thead th')).map(function (th) { return th.textContent; });
            return Array.from(t.querySelectorAll('tbody tr')).map(function (tr) {
                var r = tr.getBoundingClientRect();
                return {display: getComputedStyle(tr).display, left: r.left, right: r.right,
                        heads: heads, width: document.documentElement.clientWidth,
                        labels: Array.from(tr.querySelectorAll('td[data-label]')).map(function (td) {
                            return [td.getAttribute('data-label'),
                                    getComputedStyle(td, '::before').content.replace(/^"|"$/g, '')];
                        })};
            });
        });
    """)
    recent, presets = cards[-2], cards[-1]
    assert len(recent) == 2 and len(presets) >= 2
    for card in recent + presets:
        assert card["display"] == "grid"
        assert 0 <= card["left"] and card["right"] <= card["width"], card
        # Every field is captioned with its column's heading.
        assert card["labels"] and all(label == shown for label, shown in card["labels"]), card
        assert [label for label, _ in card["labels"]] == [h for h in card["heads"] if h], card
    # A preset's Delete button stays on its alias's line, to its right.
    own = b.js("""
        var form = document.querySelector('form[action="/presets/delete"]'), tr = form.closest('tr');
        var alias = tr.querySelector('td code').getBoundingClientRect(), btn = form.querySelector('button').getBoundingClientRect();
        return {aliasTop: alias.top, aliasBottom: alias.bottom, aliasRight: alias.right,
                btnTop: btn.top, btnBottom: btn.bottom, btnLeft: btn.left, btnRight: btn.right,
                rowRight: tr.getBoundingClientRect().right};
    """)
    assert own["btnTop"] < own["aliasBottom"] and own["aliasTop"] < own["btnBottom"], own
    assert own["aliasRight"] <= own["btnLeft"] and own["btnRight"] <= own["rowRight"], own
    # At 1280 they are tables again.
    viewport(b, 1280)
    assert b.js("return getComputedStyle(document.querySelector('table.rui-stack tr')).display") == "table-row"
    assert problems(b) == []


FIELDS_CLEAR = """
    var top = document.querySelector('header.top'), out = [];
    document.querySelectorAll('form[action="/settings"] input:not([type=hidden]), form[action="/settings"] select')
        .forEach(function (el) {
            el.scrollIntoView({block: 'start'});
            el.focus();
            var r = el.getBoundingClientRect(), bar = top.getBoundingClientRect().bottom;
            if (r.top < bar) out.push([el.name, r.top, bar]);
        });
    return {covered: out, barHeight: top.getBoundingClientRect().height};
"""


@pytest.mark.parametrize("lang", ["fr", "de", "cuneiform"])
def test_the_top_bar_never_covers_the_field_in_hand(browser, lang):
    b = browser
    viewport(b, 375, 700)
    b.go(f"/?lang={lang}&err=rui.err.limitCpus")
    cpus = b.find("form[action='/settings'] [name='cpus']")
    b.wait(lambda: b.js("return document.activeElement") == cpus, "the refused field has the focus")
    bar = b.js("return document.querySelector('header.top').getBoundingClientRect().bottom")
    assert b.js("return arguments[0].getBoundingClientRect().top", cpus) >= bar
    r = b.js(FIELDS_CLEAR)
    assert r["barHeight"] > 48, "the narrow top bar wraps, which is the case at stake"
    assert r["covered"] == []
    assert problems(b) == []


def test_numbers_and_units_follow_the_language(browser):
    b = browser
    seen = {}
    for lang, unit, decimal in (("en", "GB", "."), ("nl", "GB", ","), ("de", "GB", ","), ("fr", "Go", ",")):
        b.go(f"/?lang={lang}")
        mem = b.js("return document.querySelectorAll('.rui-card')[1].querySelectorAll('dd')[1].textContent")
        assert re.fullmatch(r"\d+(" + re.escape(decimal) + r"\d)?\u00a0" + unit, mem), (lang, mem)
        disk = b.js("return document.querySelectorAll('.rui-card')[1].querySelectorAll('dd')[2].textContent")
        assert disk.count("\u00a0" + unit) == 2, (lang, disk)
        seen[lang] = b.js("return document.body.innerText")
        # The memory field takes an ordinary value: the browser refuses nothing the server would take.
        field = b.find("form[action='/settings'] [name='memory_mb']")
        assert b.js("arguments[0].value = '3000'; return arguments[0].checkValidity()", field)
        assert not b.js("return arguments[0].hasAttribute('step')", field)
    assert not re.search(r"\b[GM]B\b", seen["fr"]), "one page, one way of writing units"
    assert re.search(r"\d\u00a0Go\b", seen["fr"])
    assert problems(b) == []


# The contrast of each element's text against what is behind it, the
# background layers composed from the page's canvas up to the element.
CONTRAST = """
    var sel = arguments[0], out = [];
    function rgba(c) {
        var p = c.match(/[\\d.]+/g).map(Number);
        return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    function over(top, under) {
        return [0, 1, 2].map(function (i) { return top[i] * top[3] + under[i] * (1 - top[3]); });
    }
    function lum(c) {
        var v = c.map(function (x) { x /= 255; return x <= 0.04045 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
        return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    }
    function behind(el) {
        var layers = [];
        for (var e = el; e; e = e.parentElement) layers.unshift(rgba(getComputedStyle(e).backgroundColor));
        var canvas = matchMedia('(prefers-color-scheme: dark)').matches ? [18, 18, 18] : [255, 255, 255];
        return layers.reduce(function (under, top) { return over(top, under); }, canvas);
    }
    document.querySelectorAll(sel).forEach(function (el) {
        var r = el.getBoundingClientRect();
        if (!r.width || !r.height || !el.textContent.trim() || el.closest('[hidden], .tip-b, dialog')) return;
        var fg = rgba(getComputedStyle(el).color), bg = behind(el);
        var a = lum(over(fg, bg)) + 0.05, b = lum(bg) + 0.05;
        out.push({sel: sel, text: el.textContent.trim().slice(0, 30), ratio: Math.max(a, b) / Math.min(a, b),
                  fg: getComputedStyle(el).color, bg: bg.map(Math.round).join(',')});
    });
    return out;
"""

TEXTS = ("main p", "main .muted", "main a", ".top a", ".rui-badge", "button", ".rui-st", ".pill", ".rui-rec",
         ".rui-form legend", ".rui-lbl", "th", ".rui-dl dt", ".rui-dl dd", ".flash", ".rui-err", ".rui-why",
         ".rui-safe", ".rui-banner p", ".mdbody p code", "pre", "input[type=text]", "select", ".tip-i",
         ".rui-add > summary", "h1", "h2")


@pytest.mark.usefixtures("jobs")
@pytest.mark.parametrize("colours", ["light", "dark"])
def test_text_keeps_its_contrast(browser, ui, colours):
    b = browser
    scheme(b, colours)
    token = {"Authorization": "Bearer " + ui.token()}
    checked, low = 0, []
    try:
        for page, paused in (("/?ok=rui.ok.saved", False), ("/?err=rui.err.limitCpus", True), ("/docs", False),
                             ("/login?bad=1", False)):
            if paused:
                assert ui.request("POST", "/api/pause", "", token)[0].status == 200
            b.go(page)
            b.js("document.querySelector('details.rui-add') && (document.querySelector('details.rui-add').open = true)")
            for sel in TEXTS:
                for r in b.js(CONTRAST, sel):
                    checked += 1
                    if r["ratio"] < 4.5:
                        low.append((page, r))
    finally:
        ui.request("POST", "/api/resume", "", token)
    assert checked > 150
    assert low == []
    assert b.js("return getComputedStyle(document.body).backgroundColor") == (
        "rgb(14, 21, 32)" if colours == "dark" else "rgb(243, 246, 251)"), "the scheme took effect"
    assert problems(b) == []


# The cuneiform tile (the picker's flag on a cuneiform page) against the
# top bar: its fill or its rim.
TILE = """
    function rgb(c) { return c.match(/[\\d.]+/g).slice(0, 3).map(Number); }
    function lum(c) {
        var v = c.map(function (x) { x /= 255; return x <= 0.04045 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
        return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    }
    function ratio(a, b) { var x = lum(rgb(a)) + 0.05, y = lum(rgb(b)) + 0.05; return Math.max(x, y) / Math.min(x, y); }
    var rect = document.querySelector(arguments[0]), host = document.querySelector(arguments[1]);
    var bg = getComputedStyle(host).backgroundColor, tile = getComputedStyle(rect);
    return {fill: ratio(tile.fill, bg), rim: ratio(tile.stroke, bg)};
"""


@pytest.mark.parametrize("colours", ["light", "dark"])
def test_the_cuneiform_tile_stands_out(browser, colours):
    b = browser
    scheme(b, colours)
    b.go("/?lang=cuneiform")
    bar = b.js(TILE, ".top .langpick-btn .flag rect", "header.top")
    assert max(bar["fill"], bar["rim"]) >= 3, bar
    assert problems(b) == []


def test_docs_set_commands_as_code_and_name_the_real_address(browser, ui):
    b = browser
    viewport(b, 375)
    for lang in ("en", "nl", "de", "fr"):
        b.go(f"/docs?lang={lang}")
        codes = b.js("""return Array.from(document.querySelectorAll('.mdbody p code')).map(function (c) {
                            return [c.textContent, c.getClientRects().length]; });""")
        names = [c for c, _ in codes]
        for term in ("ui_listen", "/etc/vantrel-runner/config.yml", "vantrel-runner ui-token",
                     "journalctl -u vantrel-runner", "--pids-limit"):
            assert term in names, (lang, term)
        assert [c for c, lines in codes if lines != 1] == [], f"{lang}: a command broke across lines"
        assert b.find("#listen code").text == f"127.0.0.1:{ui.port}"
    assert problems(b) == []


def test_every_tab_title_names_the_runner(browser, ui):
    b = browser
    for lang in LANGS:
        for page in PAGES:
            b.go(f"{page}?lang={lang}")
            name, _, title = b.js("return document.title").partition(" · ")
            assert name == NAME and title, (lang, page)
            if lang == "cuneiform":
                assert not re.search("[A-Za-z]", title), title
    # A visitor who has not signed in is not told the name.
    r, body = ui.request("GET", "/login")
    assert r.status == 200
    title = html.unescape(re.search(r"<title>(.*)</title>", body.decode()).group(1))
    assert title == "Sign in to the runner · Vantrel runner"


# Records each pause the page's scripts ask setTimeout for (one second or
# more) and runs it twenty times faster, so the live refresh's pace can be
# read without waiting for it. Installed through the DevTools protocol,
# which the page's Content-Security-Policy does not govern.
PACE_SPY = """
    window.vantrelPauses = [];
    var setTimeoutOrig = window.setTimeout;
    window.setTimeout = function (fn, ms) {
        if (typeof ms === 'number' && ms >= 1000) { window.vantrelPauses.push(ms); ms = ms / 20; }
        return setTimeoutOrig.call(window, fn, ms);
    };
"""


def test_live_refresh_slows_down_while_nothing_changes(browser, ui):
    b = browser
    spy = b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PACE_SPY})["identifier"]
    token = {"Authorization": "Bearer " + ui.token()}
    try:
        b.go("/")
        pauses = lambda: b.js("return window.vantrelPauses")  # noqa: E731
        # 3 s, then longer while every answer matches the page, up to 8 s.
        # Something on an idle overview may still change now and then (the
        # time since the last contact, the Docker probe on a loaded host),
        # which sets the short pace again: every pause follows from the one
        # before by that rule, and the pace reaches 8 s twice in a row.
        b.wait(lambda: "3000,6000,8000,8000" in ",".join(map(str, pauses())), "the pace reaching 8 s twice")
        following = {3000: 6000, 6000: 8000, 8000: 8000}
        ps = pauses()
        assert ps[0] == 3000 and all(n in (following[p], 3000) for p, n in zip(ps, ps[1:])), ps
        seen = len(pauses())
        assert ui.request("POST", "/api/pause", "", token)[0].status == 200
        b.wait(lambda: b.js("return document.querySelector('.rui-badge').textContent") == "paused", "the change")
        b.wait(lambda: len(pauses()) > seen + 1, "the next pause")
        # The answer that brought the change sets the short pace again.
        assert 3000 in pauses()[seen:], pauses()
    finally:
        ui.request("POST", "/api/resume", "", token)
        b.d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": spy})
    assert problems(b) == []


@pytest.mark.usefixtures("jobs")
def test_screenshots_in_light_and_dark(browser, tmp_path):
    b = browser
    shots = os.environ.get("VANTREL_SCREENSHOTS") or str(tmp_path / "screenshots")
    os.makedirs(shots, exist_ok=True)
    print(f"screenshots: {shots}")
    for colours in ("light", "dark"):
        scheme(b, colours)
        for width in (1280, 375):
            for name, page in (("overview", "/"), ("settings", "/#settings"), ("docs", "/docs")):
                viewport(b, width, 900)
                b.go(page)
                if name == "settings":
                    height = b.js("return Math.ceil(document.getElementById('settings').getBoundingClientRect().height)")
                    viewport(b, width, min(height + 140, 4000))
                    b.js("document.getElementById('settings').scrollIntoView({block: 'start'})")
                else:
                    viewport(b, width, min(b.js("return document.documentElement.scrollHeight"), 6000))
                path = os.path.join(shots, f"{name}-{width}-{colours}.png")
                b.d.save_screenshot(path)
                assert os.path.getsize(path) > 10000
    # The languages that once made a phone scroll sideways, and the cuneiform tile in the dark.
    for name, page, width, colours in (("overview-cuneiform", "/?lang=cuneiform", 375, "dark"),
                                       ("overview-de", "/?lang=de", 320, "light")):
        scheme(b, colours)
        viewport(b, width, 900)
        b.go(page)
        viewport(b, width, min(b.js("return document.documentElement.scrollHeight"), 6000))
        b.d.save_screenshot(os.path.join(shots, f"{name}-{width}-{colours}.png"))
    assert problems(b) == []
