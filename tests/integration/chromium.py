"""Headless Chromium for the browser tests, with the flags this machine
needs and a fresh profile that is removed afterwards."""

import contextlib
import shutil
import tempfile

import pytest

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")


@contextlib.contextmanager
def chromium(window, logging_prefs=None):
    """Yields a Selenium driver for headless Chromium at `window` ("W,H");
    `logging_prefs` (for example {"browser": "ALL"}) makes its logs
    readable. Skips the test when Chromium, its driver or Selenium is
    missing."""
    webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
    if CHROMIUM is None or CHROMEDRIVER is None:
        pytest.skip("chromium or chromedriver is not installed")
    profile = tempfile.mkdtemp(prefix="vantrel-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-dev-shm-usage", f"--window-size={window}", f"--user-data-dir={profile}"):
        opts.add_argument(arg)
    if logging_prefs:
        opts.set_capability("goog:loggingPrefs", logging_prefs)
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER) if hasattr(
        webdriver, "ChromeService") else webdriver.chrome.service.Service(CHROMEDRIVER)
    driver = webdriver.Chrome(service=service, options=opts)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
