"""The overview's state at a glance and its live refresh in headless
Chromium: who paused the runner and whether it drains, the upgrade verdict,
job slots, why a job failed, the overview following the runner without a
reload, and a clean browser console (no error, no CSP violation) on every
page these tests touch.

One runner, forge and browser serve the whole module."""

import json
import os

import pytest

from conftest import BUSYBOX
from test_console_browser import console_service, forge, signed_in, size_viewport  # noqa: F401 (forge: a fixture)
from test_console_http import ConsoleRunner

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

pytestmark = pytest.mark.xdist_group("console-live")


@pytest.fixture(scope="module")
def ui(binary, tmp_path_factory, forge):
    with console_service(binary, str(tmp_path_factory.mktemp("console-live")), forge,
                         {"concurrency": 2, "name": "live host"}) as r:
        yield r


def settings_file_or_none(ui):
    try:
        with open(os.path.join(ui.workdir, "settings.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def api(ui, method, path, body=""):
    r, data = ui.request(method, path, body, {"Authorization": "Bearer " + ui.token()})
    assert r.status == 200, (path, r.status, data)
    return data


@pytest.fixture(scope="module")
def session(ui):
    with signed_in(ui) as b:
        yield b


@pytest.fixture
def browser(session, ui, forge):
    forge.set_heartbeat_reply(paused=False)
    api(ui, "POST", "/api/resume")
    session.d.set_window_size(1280, 900)
    session.go("/?lang=en")
    session.wait(lambda: session.js("return document.documentElement.lang") == "en", "English page")
    session.reset_logs()
    yield session
    problems = [e["message"] for e in session.d.get_log("browser")
                if e.get("level") == "SEVERE" or "Content Security Policy" in e.get("message", "")]
    assert problems == [], "the browser console shows errors"


def text(b, css):
    """The trimmed text of the first element matching `css`, or None; read
    in one step, since the live refresh may swap the element at any time."""
    return b.js("var e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;", css)


def add_job(forge, script, **kw):
    if not hasattr(forge, "live_repo"):
        forge.live_repo = forge.create_repo("web/live", {"README.md": "live\n"})
    url, sha = forge.live_repo
    return forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script=script,
                         env={"CI_PROJECT_PATH": "web/live"}, **kw)


def test_paused_in_vantrel_is_not_online(browser, ui, forge):
    b = browser
    assert text(b, ".rui-banner") is None
    assert b.js("return document.querySelector('.rui-badge').className") == "rui-badge ok"
    # The forge pauses the runner; the operator's own switch says running.
    forge.set_heartbeat_reply(paused=True)
    api(ui, "POST", "/api/resume")  # the save sends a heartbeat at once
    b.go("/")
    assert b.js("var e = document.querySelector('.rui-badge'); return [e.className, e.textContent];") == \
        ["rui-badge warn", "paused"]
    banner = text(b, ".rui-banner")
    assert banner.startswith("Paused in Vantrel.") and "Resume here does not lift it" in banner
    assert b.d.find_elements(By.CSS_SELECTOR, ".rui-banner form[action='/resume']") == []
    assert b.find(".rui-banner a.btn").get_attribute("href") == forge.url + "/"

    # Paused here as well: the banner names both and offers Resume.
    api(ui, "POST", "/api/pause")
    b.go("/")
    banner = text(b, ".rui-banner")
    assert banner.startswith("Paused here.") and "Paused in Vantrel." in banner
    assert "safe to upgrade" in banner
    assert text(b, ".rui-upgrade .rui-safe.ok") == "✓ Safe to upgrade: nothing is running."
    assert text(b, ".rui-upgrade .rui-small") == "Resuming picks up new jobs again."


@pytest.mark.usefixtures("docker_ready")
def test_draining_counts_jobs_and_slots(browser, ui, forge):
    b = browser
    assert text(b, ".rui-upgrade .rui-small").startswith("Pausing lets running jobs finish")
    assert "pause the runner before you upgrade" in text(b, ".rui-upgrade .rui-safe")
    running = add_job(forge, "echo started\nsleep 60\n", Name="long")
    try:
        forge.wait_for(lambda: "started" in forge.logs(running).lines, timeout=60)
        api(ui, "POST", "/api/pause")
        b.go("/")
        assert text(b, ".rui-badge") == "draining"
        assert "Draining: 1 job is still running" in text(b, ".rui-banner")
        assert b.find(".rui-banner form[action='/resume'] button").text == "▶ Resume"
        assert text(b, ".rui-upgrade .rui-safe") == "⏳ Draining: waiting for 1 job"
        assert text(b, ".rui-upgrade p:first-child") == "1 job running"
        assert "1 of 2 slots busy" in text(b, "[data-live='status']")
        for lang, want in (("nl", "1 job actief"), ("de", "1 Job läuft"), ("fr", "1 job en cours")):
            b.go("/?lang=" + lang)
            assert text(b, ".rui-upgrade p:first-child") == want, lang
        b.go("/?lang=en")
        # The banner and cards fit from 1280 px down to a phone's 375 px.
        shots = os.environ.get("VANTREL_SCREENSHOTS")
        try:
            for width in (1280, 375):
                size_viewport(b, width, 900)
                overflow = b.js("return document.documentElement.scrollWidth - "
                                "document.documentElement.clientWidth")
                assert overflow <= 0, f"the draining page scrolls sideways at {width} px"
                if shots:
                    os.makedirs(shots, exist_ok=True)
                    b.d.save_screenshot(os.path.join(shots, f"draining-{width}-top.png"))
                    size_viewport(b, width, min(b.js("return document.documentElement.scrollHeight"), 6000))
                    b.d.save_screenshot(os.path.join(shots, f"draining-{width}.png"))
        finally:
            b.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    finally:
        forge.cancel_job(running)
    assert forge.wait_finished(running, timeout=60)["status"] == "canceled"


@pytest.mark.usefixtures("docker_ready")
def test_a_timed_out_job_says_so(browser, forge):
    b = browser
    job = add_job(forge, "sleep 30\n", Name="slow", timeout_seconds=2)
    report = forge.wait_finished(job, timeout=90)
    assert report["status"] == "failed"
    b.go("/")
    cells = [r.text for r in b.d.find_elements(By.CSS_SELECTOR, "[data-live='jobs'] tbody tr")
             if r.text.startswith(f"#{job} ")]
    assert len(cells) == 1 and "failed time limit reached" in cells[0], cells


def test_alias_pattern_compiles_and_checks(browser):
    b = browser
    b.js("document.querySelector('details.rui-add').open = true")
    alias = b.d.find_element(By.CSS_SELECTOR, "form[action='/presets'] input[name='name']")
    for value, valid in (("team/tools", True), ("a.b_c-d", True), ("Team Tools", False), ("x$", False)):
        alias.clear()
        alias.send_keys(value)
        assert b.js("return arguments[0].checkValidity()", alias) is valid, value


def recent_ids(b):
    """The job numbers under Recent jobs ("#12"), newest first."""
    # Read in one script: the live refresh may replace the rows between
    # finding them and reading them.
    return b.js("return Array.from(document.querySelectorAll(\"[data-live='jobs'] h3 + .hscroll tbody tr\"))"
                ".map(r => r.textContent.split(' ')[0])")


@pytest.mark.usefixtures("docker_ready")
def test_overview_follows_jobs_without_a_reload(browser, forge):
    b = browser
    b.js("window.vantrelNoReload = true")
    job = add_job(forge, "echo started\nsleep 3\n", Name="live")
    # Picked up: the active table shows it, its duration grows.
    b.wait(lambda: f"#{job} live" in (text(b, "[data-live='jobs'] table") or ""), "the job shows as active",
           timeout=40)
    assert "1 of 2 slots busy" in text(b, "[data-live='status']")
    forge.wait_finished(job, timeout=60)
    # Finished: in Recent jobs within 5 seconds of its report, no reload.
    b.wait(lambda: f"#{job}" in recent_ids(b), "the finished job shows under Recent jobs", timeout=5)
    assert b.js("return window.vantrelNoReload === true"), "the page was reloaded"
    assert text(b, "[data-live='upgrade'] .rui-big") == "0"
    assert "0 of 2 slots busy" in text(b, "[data-live='status']")


def test_live_refresh_keeps_focus_and_state(browser, ui):
    b = browser
    b.js("window.vantrelNoReload = true")
    pause = b.find("[data-live='upgrade'] form[action='/pause'] button")
    b.js("arguments[0].focus()", pause)
    api(ui, "POST", "/api/pause")  # paused by a script, not by this page
    b.wait(lambda: text(b, ".rui-badge") == "paused", "the badge follows the runner", timeout=10)
    assert "Paused here." in text(b, ".rui-banner")
    # The keyboard focus moves to the Resume button that took Pause's place.
    focused = b.js("return document.activeElement")
    assert focused == b.find("[data-live='upgrade'] form[action='/resume'] button")
    api(ui, "POST", "/api/resume")
    b.wait(lambda: text(b, ".rui-banner") is None, "the banner goes", timeout=10)
    assert b.js("return window.vantrelNoReload === true")


def test_page_without_javascript_is_complete(browser):
    b = browser
    b.d.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    try:
        b.go("/")
        assert b.find(".rui-badge").text == "online"
        assert not b.find("[data-live-note]").is_displayed()
        assert b.d.find_elements(By.CSS_SELECTOR, "form[action='/pause'] button")
        assert text(b, "[data-live='jobs'] h2") == "Active jobs"
    finally:
        b.d.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
        b.go("/")


def below_top_bar(b, el):
    return b.js("""var top = document.querySelector('header.top').getBoundingClientRect().bottom;
                   var r = arguments[0].getBoundingClientRect();
                   return r.top >= top && r.bottom <= window.innerHeight;""", el)


@pytest.mark.parametrize("width", [1280, 375])
def test_refused_settings_keep_what_was_typed(browser, ui, width):
    b = browser
    b.d.set_window_size(width, 800)
    before = settings_file_or_none(ui)
    form = "form[action='/settings'] "
    typed = {"name": "typed host", "labels": "gpu, arm", "concurrency": "3", "cpus": "1,5x", "memory_mb": "1024"}
    for name, value in typed.items():
        el = b.find(form + f"[name='{name}']")
        el.clear()
        el.send_keys(value)
    cleanup = b.find(form + "[name='cleanup_work']")
    was_checked = cleanup.is_selected()
    b.js("arguments[0].click()", cleanup)
    b.js("arguments[0].requestSubmit()", b.find(form))
    b.wait(lambda: "err=rui.err.limitCpus" in b.d.current_url, "the form is refused")
    assert settings_file_or_none(ui) == before
    for name, value in typed.items():
        assert b.find(form + f"[name='{name}']").get_attribute("value") == value, name
    assert b.find(form + "[name='cleanup_work']").is_selected() is not was_checked
    cpus = b.find(form + "[name='cpus']")
    assert cpus.get_attribute("aria-invalid") == "true"
    assert b.js("return document.activeElement") == cpus
    assert b.find("#err-cpus").text.startswith("CPUs per job: enter a number up to 512")
    assert below_top_bar(b, cpus), "the field with the error is hidden under the top bar"
    # A reload without the error does not bring the typed values back.
    b.go("/")
    assert b.find(form + "[name='name']").get_attribute("value") != "typed host"


def test_refused_preset_keeps_its_section_and_dockerfile(browser):
    b = browser
    b.js("document.querySelector('details.rui-add').open = true")
    form = "form[action='/presets'] "
    b.find(form + "[name='name']").send_keys("team/nofrom")
    dockerfile = "RUN echo there is no base\nRUN make"
    b.find(form + "[name='dockerfile']").send_keys(dockerfile)
    b.find(form + "button[type='submit']").click()
    b.wait(lambda: "err=rui.err.presetDockerfile" in b.d.current_url, "the preset is refused")
    assert b.find("details.rui-add").get_attribute("open") is not None
    area = b.find(form + "[name='dockerfile']")
    assert area.get_attribute("value") == dockerfile
    assert b.find(form + "[name='name']").get_attribute("value") == "team/nofrom"
    assert area.get_attribute("aria-describedby") == "err-preset-dockerfile"
    assert b.js("return document.activeElement") == area
    assert below_top_bar(b, area)


def test_tooltips_stay_off_the_input_and_close_on_escape(browser):
    b = browser

    def back_tab():
        ActionChains(b.d).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()

    tip = "#tip-rui-tip-concurrency"
    field = b.find("form[action='/settings'] [name='concurrency']")
    field.click()  # typing in the field: its tip must not cover it
    field.send_keys("4")
    assert b.js("return document.activeElement") == field
    assert not b.find(tip).is_displayed()

    # Keyboard focus on the trigger shows the tip; Escape hides it.
    back_tab()
    trigger = b.find("[aria-describedby='tip-rui-tip-concurrency']")
    assert b.js("return document.activeElement") == trigger
    assert b.find(tip).is_displayed()
    b.keys(Keys.ESCAPE)
    assert not b.find(tip).is_displayed()
    assert trigger.get_attribute("aria-expanded") == "false"
    # Opened with Enter, closed with Escape, shown again once focus returns.
    b.keys(Keys.ENTER)
    assert trigger.get_attribute("aria-expanded") == "true" and b.find(tip).is_displayed()
    b.keys(Keys.ESCAPE)
    assert trigger.get_attribute("aria-expanded") == "false" and not b.find(tip).is_displayed()
    b.keys(Keys.TAB)
    back_tab()
    assert b.js("return document.activeElement") == trigger and b.find(tip).is_displayed()


def test_apply_recommendations_shows_the_changes_and_asks(browser, ui):
    b = browser
    api(ui, "PUT", "/api/settings", json.dumps({"concurrency": 1, "max_images": 999, "memory_mb": 0}))
    b.go("/")
    rec = json.loads(api(ui, "GET", "/api/status"))["recommended"]
    button = "form[action='/recommend'] button"
    b.find(button).click()
    b.wait(lambda: b.js("var d = document.querySelector('dialog.vtmodal'); return d && d.open"), "it asks")
    msg = b.find("#vtmodal-msg").get_attribute("textContent").split("\n")
    assert msg[0] == "Save the recommended settings for this hardware? These values change:"
    if rec["concurrency"] != 1:
        assert f"Jobs at the same time: 1 → {rec['concurrency']}" in msg
    # English groups thousands with a comma, as Python's "," format does.
    assert f"Maximum cached images: 999 → {rec['max_images']:,}" in msg
    if rec.get("memory_mb"):
        assert f"Memory per job (MB): no limit → {rec['memory_mb']:,}" in msg
    assert b.js("return document.activeElement.hasAttribute('data-modal-cancel')"), "focus starts on Cancel"
    b.keys(Keys.ENTER)  # on Cancel: nothing is saved
    b.wait(lambda: not b.js("return document.querySelector('dialog.vtmodal').open"), "closed")
    assert b.posts("/recommend") == 0
    assert settings_file_or_none(ui)["max_images"] == 999
    b.find(button).click()
    b.wait(lambda: b.js("var d = document.querySelector('dialog.vtmodal'); return d && d.open"), "it asks")
    b.find("dialog.vtmodal [data-modal-ok]").click()
    b.wait(lambda: "ok=rui.ok.recommended" in b.d.current_url, "saved")
    assert settings_file_or_none(ui)["max_images"] == rec["max_images"]
    assert b.find("form[action='/recommend']").get_attribute("data-confirm").startswith(
        "The settings already match the recommendations")


def test_reconnects_after_the_runner_restarts(browser, ui, binary, forge):
    """Last in the module: the runner is replaced by a new process on the
    same port and work directory (same token, so the session holds)."""
    b = browser
    note = "[data-live-note]"
    assert not b.find(note).is_displayed()
    ui.proc.terminate()
    ui.proc.wait(30)
    b.wait(lambda: b.find(note).is_displayed(), "the page says it reconnects", timeout=15)
    assert b.find(note).text == "Reconnecting to the runner…"
    again = ConsoleRunner(binary, ui.workdir, forge, ui.port)
    ui.proc = again.proc  # the module's clean-up stops the new process
    again.wait_line("msg=\"web UI\"")
    api(ui, "POST", "/api/pause")
    b.wait(lambda: not b.find(note).is_displayed() and text(b, ".rui-badge") == "paused",
           "the page is live again", timeout=15)
    api(ui, "POST", "/api/resume")
    # While the runner was away the browser logged the refused fetches, and
    # nothing else: no uncaught exception.
    logged = [e["message"] for e in b.d.get_log("browser") if e.get("level") == "SEVERE"]
    assert logged and all("/api/overview" in m and "Uncaught" not in m for m in logged), logged
