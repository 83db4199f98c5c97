"""The console of a running service in headless Chromium: sign-in, saved and
refused settings, the confirmation dialog on pause and preset deletion,
tooltip placement, the language picker, German and Cuneiform pages, and
screenshots of the overview with real jobs at 1280 and 375 pixels wide
(saved under a directory the test prints). Every test also checks that the
page broke no rule of the Content-Security-Policy.

One browser, signed in once, and one runner serve the whole module; each
test starts on the English overview."""

import contextlib
import json
import os
import re
import subprocess
import urllib.parse

import pytest

from conftest import BUSYBOX
from devforge import Forge
from chromium import chromium
from test_console_http import ConsoleRunner, free_port

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


PRESET = {"name": "team/tools", "image": "node:22-alpine", "note": "for the web team"}

# The tests share one runner, forge and browser: one worker runs them all.
pytestmark = pytest.mark.xdist_group("console-browser")


@pytest.fixture(scope="module")
def forge():
    with Forge(poll_hold=30.0) as f:
        yield f


@contextlib.contextmanager
def console_service(binary, workdir, forge, settings):
    """A runner with its console, stopped cleanly afterwards (a clean stop
    lets the runner remove what it started)."""
    r = ConsoleRunner(binary, workdir, forge, free_port(), settings=settings)
    try:
        r.wait_line("msg=\"web UI\"")
        yield r
    finally:
        if r.proc.poll() is None:
            r.proc.terminate()
        try:
            r.proc.wait(20)
        except subprocess.TimeoutExpired:
            r.proc.kill()
            r.proc.wait()


@pytest.fixture(scope="module")
def ui(binary, tmp_path_factory, forge):
    with console_service(binary, str(tmp_path_factory.mktemp("console-browser")), forge,
                         {"concurrency": 2, "name": "build host", "presets": [PRESET]}) as r:
        yield r


class Browser:
    """The WebDriver plus the network requests it has made, read from
    Chromium's performance log (reading the log drains it, so they are
    kept here)."""

    def __init__(self, driver, base):
        self.d, self.base = driver, base
        self.sent = []

    def go(self, path):
        self.d.get(self.base + path)

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def find(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def wait(self, cond, what, timeout=10):
        return WebDriverWait(self.d, timeout).until(lambda d: cond(), message=what)

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def _read_network(self):
        for entry in self.d.get_log("performance"):
            msg = json.loads(entry["message"])["message"]
            if msg.get("method") == "Network.requestWillBeSent":
                req = msg["params"]["request"]
                self.sent.append((req["method"], urllib.parse.urlsplit(req["url"]).path))

    def posts(self, path):
        self._read_network()
        return sum(1 for m, p in self.sent if m == "POST" and p == path)

    def reset_logs(self):
        self.d.get_log("browser")
        self._read_network()
        self.sent = []

    def csp_violations(self):
        return [e["message"] for e in self.d.get_log("browser") if "Content Security Policy" in e.get("message", "")]


@contextlib.contextmanager
def signed_in(ui):
    """Chromium at 1280 x 900, signed in to `ui`'s console, its browser
    and network logs readable."""
    with chromium("1280,900", {"browser": "ALL", "performance": "ALL"}) as driver:
        b = Browser(driver, f"http://127.0.0.1:{ui.port}")
        b.go("/login")
        b.d.find_element(By.NAME, "token").send_keys(ui.token())
        b.find("form[action='/login'] button").click()
        b.wait(lambda: b.d.current_url == b.base + "/", "signed in")
        yield b


@pytest.fixture(scope="module")
def session(ui):
    with signed_in(ui) as b:
        assert b.find(".rui h1").text == "build host"
        yield b


@pytest.fixture
def browser(session, ui):
    # A test that failed half-way must not leave the runner paused for the next.
    r, _ = ui.request("POST", "/api/resume", "", {"Authorization": "Bearer " + ui.token()})
    assert r.status == 200
    session.d.set_window_size(1280, 900)
    session.go("/?lang=en")
    session.wait(lambda: session.js("return document.documentElement.lang") == "en", "English page")
    session.reset_logs()
    return session


def settings_file(ui):
    with open(os.path.join(ui.workdir, "settings.json")) as f:
        return json.load(f)


def dialog(b):
    return b.js("""
        var d = document.querySelector('dialog.vtmodal');
        if (!d) return null;
        var ok = d.querySelector('[data-modal-ok]');
        return {open: d.open, msg: document.getElementById('vtmodal-msg').textContent,
                ok: ok.textContent, danger: ok.classList.contains('danger'),
                okBackground: getComputedStyle(ok).backgroundColor};
    """)


def open_dialog(b, button_css):
    b.find(button_css).click()
    return b.wait(lambda: (dialog(b) or {}).get("open") and dialog(b), "the dialog opens")


def close_dialog(b, how):
    if how == "escape":
        b.keys(Keys.ESCAPE)
    else:
        b.find("dialog.vtmodal [data-modal-cancel]").click()
    b.wait(lambda: not (dialog(b) or {}).get("open"), "the dialog closes")


def test_save_and_refuse_settings(browser, ui):
    b = browser
    name = b.d.find_element(By.NAME, "name")
    name.clear()
    name.send_keys("renamed host")
    b.find("form[action='/settings'] .rui-actions button").click()
    b.wait(lambda: "ok=" in b.d.current_url, "the form is sent")
    assert b.d.current_url == b.base + "/?ok=rui.ok.saved"
    assert b.find("p.flash:not(.bad)").text == "Settings saved."
    assert b.d.find_element(By.NAME, "name").get_attribute("value") == "renamed host"
    assert settings_file(ui)["name"] == "renamed host"

    cpus = b.d.find_element(By.NAME, "cpus")
    cpus.clear()
    cpus.send_keys("abc")
    b.find("form[action='/settings'] .rui-actions button").click()
    b.wait(lambda: "err=" in b.d.current_url, "the form is sent")
    assert "err=rui.err.limitCpus" in b.d.current_url
    assert b.find("p.flash.bad").text == b.find("#err-cpus").text
    assert settings_file(ui).get("cpus", 0) == 0, "a refused form changes nothing"
    assert b.csp_violations() == []


def test_pause_asks_first_and_posts_once(browser, ui, forge):
    b = browser
    pause = "form[action='/pause'] button"
    for how in ("escape", "cancel"):
        d = open_dialog(b, pause)
        assert d["msg"] == ("Pause this runner? Running jobs finish, new jobs wait or go to another "
                            "runner.")
        assert d["ok"] == "⏸ Pause (drain)" and d["danger"] is False
        close_dialog(b, how)
        assert b.d.current_url == b.base + "/?lang=en", how
        assert b.posts("/pause") == 0, how
        assert not settings_file(ui).get("paused", False), how

    assert not any(h["draining"] for h in forge.heartbeats())
    open_dialog(b, pause)
    b.find("dialog.vtmodal [data-modal-ok]").click()
    b.wait(lambda: "ok=" in b.d.current_url, "the pause form is sent")
    assert b.posts("/pause") == 1
    assert settings_file(ui)["paused"] is True
    # Applied at once: the next heartbeat tells the forge the runner drains.
    forge.wait_for(lambda: any(h["draining"] for h in forge.heartbeats()), timeout=15)
    badge = b.find(".rui-badge")
    assert (badge.get_attribute("class"), badge.get_attribute("textContent")) == ("rui-badge warn", "paused")

    # Resume needs no confirmation.
    b.find("form[action='/resume'] button").click()
    b.wait(lambda: b.d.find_elements(By.CSS_SELECTOR, "form[action='/pause']"), "resumed")
    assert settings_file(ui)["paused"] is False
    assert b.posts("/pause") == 1 and b.posts("/resume") == 1
    assert b.csp_violations() == []


def test_delete_preset_through_the_danger_dialog(browser, ui):
    b = browser
    row = "//tr[td/code[text()='team/tools']]"
    assert len(b.d.find_elements(By.XPATH, row)) == 1
    delete = "form[action='/presets/delete'] button.danger"
    open_dialog(b, delete)
    close_dialog(b, "escape")
    assert b.posts("/presets/delete") == 0
    d = open_dialog(b, delete)
    assert d["msg"] == "Delete the preset team/tools? Jobs that use it fail until you add it again."
    assert d["ok"] == "Delete" and d["danger"] is True
    assert b.js("return document.activeElement.hasAttribute('data-modal-cancel')"), "focus starts on Cancel"
    assert d["okBackground"] == "rgb(159, 45, 45)", "the OK button is drawn in the danger colour"
    b.find("dialog.vtmodal [data-modal-ok]").click()
    b.wait(lambda: "ok=" in b.d.current_url, "the delete form is sent")
    assert b.d.current_url == b.base + "/?ok=rui.ok.presetDeleted"
    assert b.find("p.flash").text == "Preset deleted."
    assert b.posts("/presets/delete") == 1
    assert b.d.find_elements(By.XPATH, row) == []
    assert settings_file(ui).get("presets") is None
    assert b.csp_violations() == []


TIP_GEOMETRY = """
    var t = document.querySelector('[aria-describedby="tip-rui-tip-memory"]');
    var body = document.getElementById('tip-rui-tip-memory');
    var a = t.getBoundingClientRect(), r = body.getBoundingClientRect();
    return {shown: getComputedStyle(body).display !== 'none', placed: body.style.top !== '',
            above: body.classList.contains('above'), expanded: t.getAttribute('aria-expanded'),
            tTop: a.top, tBottom: a.bottom, bTop: r.top, bBottom: r.bottom,
            vh: document.documentElement.clientHeight};
"""


def scroll_trigger_to(b, y):
    b.js("""var r = document.querySelector('[aria-describedby="tip-rui-tip-memory"]').getBoundingClientRect();
            window.scrollBy(0, r.top - arguments[0]);""", y)


def test_tooltip_near_the_bottom_edge_flips_above(browser):
    b = browser
    scroll_trigger_to(b, 200)
    b.find('[aria-describedby="tip-rui-tip-memory"]').click()
    g = b.wait(lambda: (lambda g: g["shown"] and g["placed"] and abs(g["tTop"] - 200) < 2 and g)(
        b.js(TIP_GEOMETRY)), "the tooltip opens")
    assert g["expanded"] == "true"
    assert not g["above"] and g["bTop"] >= g["tBottom"] + 7, f"below its trigger with room to spare: {g}"

    # Scrolling the trigger near the window's bottom moves the open tooltip above it.
    bottom = g["vh"] - 30
    scroll_trigger_to(b, bottom)
    g = b.wait(lambda: (lambda g: abs(g["tTop"] - bottom) < 2 and g["above"] and g)(b.js(TIP_GEOMETRY)),
               "the tooltip flips above")
    assert g["bBottom"] <= g["tTop"] - 7, f"above its trigger: {g}"
    assert g["bTop"] >= 8 and g["tBottom"] <= g["vh"]

    b.find("#settings h2").click()
    g = b.wait(lambda: (lambda g: not g["shown"] and g)(b.js(TIP_GEOMETRY)), "a click elsewhere closes it")
    assert g["expanded"] == "false"
    assert b.csp_violations() == []


PICKER = """
    var root = document.querySelector('.top [data-langpick]');
    var btn = root.querySelector('.langpick-btn'), menu = root.querySelector('.langpick-menu');
    var items = Array.prototype.slice.call(menu.querySelectorAll('button'));
    var a = document.activeElement;
    return {open: !menu.hidden, visible: menu.getBoundingClientRect().height > 0,
            expanded: btn.getAttribute('aria-expanded'),
            focus: a === btn ? 'toggle' : (items.indexOf(a) >= 0 ? a.value : a.tagName),
            items: items.map(function (i) { return i.value; })};
"""


def test_language_picker_keys(browser):
    b = browser
    s = b.js(PICKER)
    assert (s["open"], s["visible"], s["expanded"]) == (False, False, "false")
    b.find(".top .langpick-btn").click()
    s = b.js(PICKER)
    assert (s["open"], s["visible"], s["expanded"], s["items"], s["focus"]) == (
        True, True, "true", ["nl", "de", "fr"], "nl")
    for key, want in [(Keys.ARROW_DOWN, "de"), (Keys.ARROW_DOWN, "fr"), (Keys.ARROW_DOWN, "nl"),
                      (Keys.ARROW_UP, "fr"), (Keys.ARROW_UP, "de")]:
        b.keys(key)
        assert b.js(PICKER)["focus"] == want, key
    assert b.js("return window.scrollY") == 0, "the arrow keys do not scroll the page"
    b.keys(Keys.ESCAPE)
    s = b.js(PICKER)
    assert (s["open"], s["visible"], s["expanded"], s["focus"]) == (False, False, "false", "toggle")

    b.find(".top .langpick-btn").click()
    assert b.js(PICKER)["open"] is True
    b.find(".rui-head h1").click()
    s = b.js(PICKER)
    assert (s["open"], s["expanded"]) == (False, "false"), "a click outside closes the menu"

    # Tab moves within the open menu; tabbing out of it closes it.
    b.find(".top .langpick-btn").click()
    b.keys(Keys.TAB)
    assert (b.js(PICKER)["open"], b.js(PICKER)["focus"]) == (True, "de")
    b.keys(Keys.TAB, Keys.TAB)
    s = b.js(PICKER)
    assert (s["open"], s["visible"], s["expanded"]) == (False, False, "false"), "leaving the picker closes it"
    assert b.js("return !document.activeElement.closest('[data-langpick]')"), "the focus went on"
    assert b.posts("/lang") == 0
    assert b.csp_violations() == []


def test_switch_to_german_returns_to_the_same_page(browser):
    b = browser
    b.go("/?ok=rui.ok.saved")
    assert b.find("p.flash").text == "Settings saved."
    b.find(".top .langpick-btn").click()
    b.find(".top .langpick-menu button[value='de']").click()
    b.wait(lambda: b.js("return document.documentElement.lang") == "de", "the page is German")
    assert b.d.current_url == b.base + "/?ok=rui.ok.saved"
    assert b.posts("/lang") == 1
    assert b.find("p.flash").text == "Einstellungen gespeichert."
    assert b.find("#settings h2").text == "Einstellungen"
    assert b.find(".rui-nav a[href='/docs']").text == "Doku"
    assert b.find(".top .langpick-btn").get_attribute("title") == "Deutsch"
    assert b.js(PICKER)["items"] == ["nl", "en", "fr"]
    # The choice sticks for the next page.
    b.go("/docs")
    assert b.js("return document.documentElement.lang") == "de"
    assert b.csp_violations() == []


# Texts that hold values rather than catalogue texts: codes, links to the
# server, the tooltip trigger's letter, the picker's language names, the
# status name (heading and placeholder), the hardware values, the example
# placeholders and the table cells (apart from their translated pills and
# buttons).
DATA_NODES = "code, pre, .tip-i, .langpick-menu, .rui-head h1, .rui-dl dd, td, script"

CUNEIFORM_TEXTS = """
    var skip = arguments[0], texts = [];
    var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (var n = walk.nextNode(); n; n = walk.nextNode()) {
        var t = n.nodeValue.trim();
        if (t && !n.parentElement.closest(skip)) texts.push(t);
    }
    document.querySelectorAll('td .pill, td .rui-st, td button').forEach(function (e) {
        texts.push(e.textContent.trim());
    });
    ['data-modal-title', 'data-modal-ok', 'data-modal-cancel'].forEach(function (a) {
        texts.push(document.body.getAttribute(a));
    });
    document.querySelectorAll('[data-confirm], .tip-i, input[placeholder]:not([name="name"])').forEach(function (e) {
        texts.push(e.getAttribute('data-confirm') || e.getAttribute('aria-label') || e.getAttribute('placeholder'));
    });
    // The title leads with the runner's name, which is data (Latin letters
    // here); the page's own title follows.
    texts.push(document.title.split(' · ')[1]);
    return texts;
"""


def test_cuneiform_page_has_no_latin_letters_in_translated_texts(browser):
    b = browser
    b.go("/?lang=cuneiform")
    assert b.js("return document.documentElement.lang") == "cuneiform"
    texts = b.js(CUNEIFORM_TEXTS, DATA_NODES)
    latin = [t for t in texts if re.search("[A-Za-z]", t)
             and t not in ("docker, linux, gpu", "team/tools", "node:22-alpine", "debian:bookworm-slim")]
    assert latin == []
    signs = sum(1 for t in texts for c in t if 0x12000 <= ord(c) <= 0x1254F)
    assert len(texts) > 100 and signs > 1000, "the page really shows cuneiform texts"
    # The picker still offers the four languages under the tile flag.
    s = b.js(PICKER)
    assert s["items"] == ["nl", "en", "de", "fr"]
    assert b.find(".top .langpick-btn .flag text").text == "\U0001202D"
    assert b.csp_violations() == []


def size_viewport(b, width, height):
    """Gives the page a viewport of exactly width x height (a window may
    not get that narrow, and its frame takes some of its height)."""
    b.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                        {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


LAYOUT = """
    var out = {sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
               checkGaps: []};
    document.querySelectorAll('label.rui-check').forEach(function (label) {
        var trigger = label.querySelector('.tip-i'), text = trigger.closest('.tip').previousSibling;
        var range = document.createRange();
        range.selectNodeContents(text);
        var lines = range.getClientRects(), last = lines[lines.length - 1];
        out.checkGaps.push(trigger.getBoundingClientRect().left - last.right);
    });
    var h1 = document.querySelector('.rui-head h1').getBoundingClientRect();
    var badge = document.querySelector('.rui-badge').getBoundingClientRect();
    out.badgeOffset = (badge.top + badge.bottom) / 2 - (h1.top + h1.bottom) / 2;
    out.stacked = badge.top >= h1.bottom;
    return out;
"""


@pytest.mark.parametrize("width", [1280, 375])
def test_layout_at_wide_and_narrow_widths(browser, width):
    b = browser
    try:
        size_viewport(b, width, 800)
        b.go("/login")
        short = b.js("return [document.documentElement.scrollHeight, document.documentElement.clientHeight]")
        assert short[0] <= short[1], "a short page does not scroll"
        b.go("/")
        g = b.js(LAYOUT)
        assert g["sideways"] <= 0
        # A check box's tooltip trigger follows its caption, even when the caption wraps.
        assert g["checkGaps"] and all(0 <= gap <= 16 for gap in g["checkGaps"]), g
        if width == 1280:
            assert abs(g["badgeOffset"]) <= 4, f"the state badge is level with the heading: {g}"
        else:
            assert g["stacked"], "narrow: the state badge goes under the heading"
    finally:
        b.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    assert b.csp_violations() == []


def add_job(forge, repo, job_id_name, script, pipeline):
    url, sha = repo
    return forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script=script, pipeline_id=pipeline,
                         env={"CI_PROJECT_PATH": "web/shop"}, Name=job_id_name)


@pytest.mark.usefixtures("docker_ready")
def test_overview_with_jobs_and_screenshots(browser, ui, forge, tmp_path):
    b = browser
    repo = forge.create_repo("web/shop", {"README.md": "shop\n"})
    hostile = "lint <b>\"quoted\"</b> & 'more'"
    done = [add_job(forge, repo, "build", "echo built", 41),
            add_job(forge, repo, "unit tests", "echo ok", 41),
            add_job(forge, repo, hostile, "echo linted", 41),
            add_job(forge, repo, "deploy", "echo no credentials; exit 1", 42)]
    reports = [forge.wait_finished(j, timeout=90)["status"] for j in done]
    assert reports == ["success", "success", "success", "failed"]
    running = add_job(forge, repo, "integration", "echo started\nsleep 60\n", 43)
    try:
        forge.wait_for(lambda: "started" in forge.logs(running).lines, timeout=60)
        b.go("/")
        active = [r.text for r in b.d.find_elements(By.CSS_SELECTOR, ".rui-table")[0].find_elements(
            By.CSS_SELECTOR, "tbody tr")]
        assert len(active) == 1 and active[0].startswith(f"#{running} integration")
        recent = b.d.find_elements(By.CSS_SELECTOR, ".rui-table")[1]
        statuses = [e.get_attribute("class") for e in recent.find_elements(By.CSS_SELECTOR, ".rui-st")]
        assert sorted(statuses) == ["rui-st failed", "rui-st success", "rui-st success", "rui-st success"]
        # A hostile job name is text, not markup.
        cells = [td.text for td in recent.find_elements(By.CSS_SELECTOR, "tbody td:first-child")]
        assert f"#{done[2]} {hostile}" in cells
        assert recent.find_elements(By.CSS_SELECTOR, "tbody b") == []
        assert b.find(".rui-badge").get_attribute("textContent") == "online"

        shots = os.environ.get("VANTREL_SCREENSHOTS") or str(tmp_path / "screenshots")
        os.makedirs(shots, exist_ok=True)
        print(f"screenshots: {shots}")
        for width in (1280, 375):
            size_viewport(b, width, 900)
            size_viewport(b, width, min(b.js("return document.documentElement.scrollHeight"), 6000))
            b.d.save_screenshot(os.path.join(shots, f"overview-{width}.png"))
            overflow = b.js("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            assert overflow <= 0, f"the page scrolls sideways at {width} px"
    finally:
        b.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        forge.cancel_job(running)
    assert forge.wait_finished(running, timeout=60)["status"] == "canceled"
    assert b.csp_violations() == []
