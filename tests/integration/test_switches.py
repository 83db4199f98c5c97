"""The settings' on/off switches on their way through the console form, the
JSON API and the settings file, and their caption and tip on the settings
page in every language."""

import json
import os
import re

import pytest

from test_console_http import console  # noqa: F401 (a fixture)


def csrf_of(page):
    m = re.search(rb'name="csrf" value="([^"]+)"', page)
    assert m, page[:200]
    return m.group(1).decode()


def caption(page, name):
    """The caption beside the check box `name`, its tip left out."""
    m = re.search(rb'name="' + name.encode() + rb'"[^>]*> <span>([^<]*)<span class="rui-nobr">([^<]*)<', page)
    assert m, name
    return (m.group(1) + m.group(2)).decode()


def checkbox(page, name):
    """The <input> tag of the check box `name` on the settings page."""
    m = re.search(rb'<input[^>]*name="' + name.encode() + rb'"[^>]*>', page)
    assert m, name
    return m.group(0)


# The switch, its default, its tip's id, and its caption in each language
# but cuneiform (the English caption in signs).
SWITCHES = [
    ("cache_directories", False, "tip-rui-tip-cacheDirectories",
     {"en": "Cache directories as whole trees", "nl": "Mappen als volledige boom cachen",
      "de": "Verzeichnisse als ganze Bäume cachen",
      "fr": "Mettre les répertoires en cache comme arborescences entières"}),
    ("adopt_jobs", True, "tip-rui-tip-adoptJobs",
     {"en": "Keep running jobs when the runner restarts", "nl": "Lopende jobs houden als de runner herstart",
      "de": "Laufende Jobs beim Neustart des Runners behalten",
      "fr": "Garder les jobs en cours quand le runner redémarre"}),
]


@pytest.mark.parametrize("name,default,tip,captions", SWITCHES, ids=[s[0] for s in SWITCHES])
def test_the_switch_round_trips_through_form_api_and_file(console, name, default, tip, captions):  # noqa: F811
    ui = console(settings={"concurrency": 1})
    ui.wait_line("msg=\"web UI\"")
    settings_file = os.path.join(ui.workdir, "settings.json")
    auth = {"Authorization": "Bearer " + ui.token()}
    r, _ = ui.request("POST", "/login", "token=" + ui.token(), {"Content-Type": "application/x-www-form-urlencoded"})
    cookie = {"Cookie": r.getheader("Set-Cookie").split(";")[0]}

    r, body = ui.request("GET", "/api/settings", headers=auth)
    assert json.loads(body)[name] is default
    r, page = ui.request("GET", "/", headers=cookie)
    assert (b"checked" in checkbox(page, name)) is default
    assert f'id="{tip}"'.encode() in page

    form = "concurrency=1&max_images=20&pull_policy=if-not-present&cleanup_work=on&csrf="
    for on in (not default, default):
        body = form + csrf_of(page) + (f"&{name}=on" if on else "")
        r, _ = ui.request("POST", "/settings", body, {**cookie, "Content-Type": "application/x-www-form-urlencoded"})
        assert (r.status, r.getheader("Location")) == (303, "/?ok=rui.ok.saved")
        with open(settings_file) as f:
            assert json.load(f)[name] is on
        assert json.loads(ui.request("GET", "/api/settings", headers=auth)[1])[name] is on
        r, page = ui.request("GET", "/", headers=cookie)
        assert (b"checked" in checkbox(page, name)) is on

    r, body = ui.request("PUT", "/api/settings", json.dumps({name: not default}), auth)
    assert r.status == 200 and json.loads(body)[name] is (not default)
    with open(settings_file) as f:
        assert json.load(f)[name] is (not default)
    # Written by hand into the file, read by the next page.
    with open(settings_file) as f:
        stored = json.load(f)
    stored[name] = default
    with open(settings_file + ".new", "w") as f:
        json.dump(stored, f)
    os.replace(settings_file + ".new", settings_file)
    assert json.loads(ui.request("GET", "/api/settings", headers=auth)[1])[name] is default
    pages = {}
    for lang in ("en", "nl", "de", "fr", "cuneiform"):
        r, pages[lang] = ui.request("GET", "/", headers={**cookie, "Cookie": cookie["Cookie"] + f"; lang={lang}"})
        assert r.status == 200
    for lang, text in captions.items():
        assert caption(pages[lang], name) == text, lang
    # The cuneiform page writes the English caption in signs, none of them
    # a Latin letter.
    signs = caption(pages["cuneiform"], name)
    assert signs.strip() and not re.search("[A-Za-z]", signs), signs
    assert ui.stop() == 0
