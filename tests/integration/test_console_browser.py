"""The console of a running service in headless Chromium: sign-in, a saved
and a refused setting, and screenshots of the overview at 1280 and 375
pixels wide (saved under a directory the test prints)."""

import os
import shutil
import tempfile

import pytest

from test_console_http import console  # noqa: F401 (fixture)

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")


@pytest.fixture
def browser():
    if CHROMIUM is None or CHROMEDRIVER is None:
        pytest.skip("chromium or chromedriver is not installed")
    profile = tempfile.mkdtemp(prefix="vantrel-console-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-dev-shm-usage", "--window-size=1280,900", f"--user-data-dir={profile}"):
        opts.add_argument(arg)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER) if hasattr(
        webdriver, "ChromeService") else webdriver.chrome.service.Service(CHROMEDRIVER)
    driver = webdriver.Chrome(service=service, options=opts)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def sign_in(browser, ui):
    browser.get(f"http://127.0.0.1:{ui.port}/login")
    browser.find_element(By.NAME, "token").send_keys(ui.token())
    browser.find_element(By.CSS_SELECTOR, "form[action='/login'] button").click()
    assert browser.find_element(By.CSS_SELECTOR, ".rui h1").text


def csp_violations(browser):
    return [e for e in browser.get_log("browser") if "Content Security Policy" in e.get("message", "")]


def test_sign_in_save_refuse_and_screenshots(browser, console, tmp_path):  # noqa: F811
    ui = console(settings={"concurrency": 1, "name": "build host"})
    ui.wait_line("msg=\"web UI\"")
    sign_in(browser, ui)
    name = browser.find_element(By.NAME, "name")
    name.clear()
    name.send_keys("renamed host")
    browser.find_element(By.CSS_SELECTOR, "form[action='/settings'] .rui-actions button").click()
    WebDriverWait(browser, 10).until(lambda d: "ok=" in d.current_url, message="the form is sent")
    assert browser.current_url.endswith("/?ok=rui.ok.saved")
    assert browser.find_element(By.CSS_SELECTOR, "p.flash:not(.bad)").text == "Settings saved."
    assert browser.find_element(By.NAME, "name").get_attribute("value") == "renamed host"

    cpus = browser.find_element(By.NAME, "cpus")
    cpus.clear()
    cpus.send_keys("abc")
    browser.find_element(By.CSS_SELECTOR, "form[action='/settings'] .rui-actions button").click()
    WebDriverWait(browser, 10).until(lambda d: "err=" in d.current_url, message="the form is sent")
    assert "err=rui.err.limits" in browser.current_url
    assert browser.find_element(By.CSS_SELECTOR, "p.flash.bad").text

    shots = os.environ.get("VANTREL_SCREENSHOTS") or str(tmp_path / "screenshots")
    os.makedirs(shots, exist_ok=True)
    print(f"screenshots: {shots}")
    browser.get(f"http://127.0.0.1:{ui.port}/")
    for width in (1280, 375):
        browser.set_window_size(width, 900)
        height = browser.execute_script("return document.documentElement.scrollHeight")
        browser.set_window_size(width, min(height + 120, 6000))
        browser.save_screenshot(os.path.join(shots, f"overview-{width}.png"))
        overflow = browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0, f"the page scrolls sideways at {width} px"
    assert csp_violations(browser) == []
    assert ui.stop() == 0
