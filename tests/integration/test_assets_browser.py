"""The console's confirmation dialog (assets/confirm.js) and tooltips
(assets/tip.js) in headless Chromium, on a static page that loads the real
assets from the source tree through a file:// URL."""

import os
import pathlib

import pytest

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from chromium import chromium  # noqa: E402

FIXTURE = pathlib.Path(__file__).resolve().parent / "assets_fixture" / "page.html"


@pytest.fixture
def browser():
    with chromium("800,600") as driver:
        driver.get(FIXTURE.as_uri())
        yield driver


def wait(driver, cond, what):
    return WebDriverWait(driver, 10).until(lambda d: cond(d), message=what)


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def dialog_state(driver):
    return js(driver, """
        var d = document.querySelector('dialog.vtmodal');
        if (!d) return null;
        var ok = d.querySelector('[data-modal-ok]'), cancel = d.querySelector('[data-modal-cancel]');
        return {open: d.open, title: document.getElementById('vtmodal-title').textContent,
                msg: document.getElementById('vtmodal-msg').textContent,
                msgHtml: document.getElementById('vtmodal-msg').innerHTML,
                ok: ok.textContent, okDanger: ok.classList.contains('danger'),
                cancel: cancel.textContent, cancelHidden: cancel.hidden,
                rootClass: document.documentElement.classList.contains('vtmodal-open'),
                focus: document.activeElement === ok ? 'ok' :
                       document.activeElement === cancel ? 'cancel' : document.activeElement.id,
                count: document.querySelectorAll('dialog.vtmodal').length};
    """)


def sent(driver):
    return js(driver, "return window.sent;")


def click_backdrop(driver):
    action = ActionBuilder(driver)
    action.pointer_action.move_to_location(5, 5).click()
    action.perform()


# ---- confirmation dialog ----------------------------------------------------

def test_confirm_dialog_built_with_its_structure(browser):
    assert dialog_state(browser) is None, "the dialog is built on first use only"
    browser.find_element(By.ID, "pause-btn").click()
    s = wait(browser, lambda d: (dialog_state(d) or {}).get("open") and dialog_state(d), "dialog opens")
    assert s == {"open": True, "title": "Sure?", "msg": "Pause the runner?", "msgHtml": "Pause the runner?",
                 "ok": "⏸ Pause", "okDanger": False, "cancel": "No", "cancelHidden": False,
                 "rootClass": True, "focus": "ok", "count": 1}
    attrs = js(browser, """
        var d = document.querySelector('dialog.vtmodal'), f = d.firstElementChild;
        var acts = f.querySelector('.vtmodal-acts');
        return [d.getAttribute('aria-modal'), d.getAttribute('aria-labelledby'),
                d.getAttribute('aria-describedby'), f.tagName, f.className,
                acts.children[0].type, acts.children[0].className,
                acts.children[0].hasAttribute('data-modal-cancel'),
                acts.children[1].type, acts.children[1].hasAttribute('data-modal-ok'),
                d.parentElement === document.body];
    """)
    assert attrs == ["true", "vtmodal-title", "vtmodal-msg", "FORM", "vtmodal-box",
                     "button", "ghost", True, "submit", True, True]
    assert sent(browser) == [], "nothing is sent before the answer"


@pytest.mark.parametrize("how", ["escape", "cancel-button", "backdrop"])
def test_confirm_declined_sends_nothing(browser, how):
    pause = browser.find_element(By.ID, "pause-btn")
    pause.click()
    wait(browser, lambda d: (dialog_state(d) or {}).get("open"), "dialog opens")
    if how == "escape":
        ActionChains(browser).send_keys(Keys.ESCAPE).perform()
    elif how == "cancel-button":
        browser.find_element(By.CSS_SELECTOR, "dialog.vtmodal [data-modal-cancel]").click()
    else:
        click_backdrop(browser)
    s = wait(browser, lambda d: not dialog_state(d)["open"] and dialog_state(d), "dialog closes")
    assert s["rootClass"] is False
    assert s["focus"] == "pause-btn", "focus returns to the element that had it"
    assert sent(browser) == []
    assert browser.current_url == FIXTURE.as_uri()
    # A later submission is asked again: declining left no confirmed mark.
    pause.click()
    wait(browser, lambda d: dialog_state(d)["open"], "asked again")
    assert sent(browser) == []


def test_confirm_ok_sends_once_through_the_same_button(browser):
    browser.find_element(By.ID, "pause-btn").click()
    wait(browser, lambda d: (dialog_state(d) or {}).get("open"), "dialog opens")
    browser.find_element(By.CSS_SELECTOR, "dialog.vtmodal [data-modal-ok]").click()
    wait(browser, lambda d: sent(d), "form sent after OK")
    s = dialog_state(browser)
    assert s["open"] is False and s["rootClass"] is False
    assert sent(browser) == [{"form": "pause", "submitter": "pause-btn"}], \
        "the confirmed submission is not asked again and keeps its button"
    assert js(browser, "return document.getElementById('pause').__vtConfirmed;") is False
    # The mark is one-shot: the next submission asks again.
    browser.find_element(By.ID, "pause-btn").click()
    wait(browser, lambda d: dialog_state(d)["open"], "asked again")
    assert len(sent(browser)) == 1


def test_confirm_delete_is_danger_captioned_plain_text_and_really_posts(browser):
    browser.find_element(By.ID, "del-btn").click()
    s = wait(browser, lambda d: (dialog_state(d) or {}).get("open") and dialog_state(d), "dialog opens")
    assert s["okDanger"] is True
    assert s["ok"] == "Delete"
    assert s["focus"] == "cancel", "a dangerous question starts on Cancel"
    assert s["msg"] == "Delete <b>node</b>?", "the message is shown as text"
    assert "<b>" not in s["msgHtml"]
    browser.find_element(By.CSS_SELECTOR, "dialog.vtmodal [data-modal-ok]").click()
    wait(browser, lambda d: d.current_url.split("?")[0].endswith("/sent.html"), "form navigates")
    assert browser.current_url.endswith("sent.html?name=node")


def test_confirm_ok_caption_choices_and_fallback_texts(browser):
    browser.find_element(By.ID, "captioned-btn").click()
    s = wait(browser, lambda d: (dialog_state(d) or {}).get("open") and dialog_state(d), "dialog opens")
    assert (s["ok"], s["okDanger"]) == ("Really go", False)
    ActionChains(browser).send_keys(Keys.ESCAPE).perform()
    wait(browser, lambda d: not dialog_state(d)["open"], "closed")
    # Without the body's texts the built-in English ones are used; the OK
    # caption of a script call falls back to the OK text too.
    js(browser, """
        for (const a of ['data-modal-title', 'data-modal-ok', 'data-modal-cancel', 'data-modal-close'])
          document.body.removeAttribute(a);
        window.answer = 'pending';
        VTModal.confirm('Plain question').then(v => { window.answer = v; });
    """)
    s = wait(browser, lambda d: dialog_state(d)["open"] and dialog_state(d), "dialog opens")
    assert (s["title"], s["ok"], s["cancel"], s["okDanger"]) == ("Are you sure?", "OK", "Cancel", False)
    browser.find_element(By.CSS_SELECTOR, "dialog.vtmodal [data-modal-ok]").click()
    wait(browser, lambda d: js(d, "return window.answer;") is True, "confirm resolves yes")
    js(browser, """
        window.answer = 'pending';
        VTModal.confirm('Q', {title: 'T', ok: 'Go', cancel: 'Stop', danger: true})
          .then(v => { window.answer = v; });
    """)
    s = wait(browser, lambda d: dialog_state(d)["open"] and dialog_state(d), "dialog opens")
    assert (s["title"], s["msg"], s["ok"], s["cancel"], s["okDanger"]) == ("T", "Q", "Go", "Stop", True)
    assert s["focus"] == "cancel"
    browser.find_element(By.CSS_SELECTOR, "dialog.vtmodal [data-modal-cancel]").click()
    wait(browser, lambda d: js(d, "return window.answer;") is False, "confirm resolves no")
    assert dialog_state(browser)["count"] == 1, "one dialog element is reused"


def test_tab_cycles_between_the_two_buttons(browser):
    browser.find_element(By.ID, "pause-btn").click()
    wait(browser, lambda d: (dialog_state(d) or {}).get("focus") == "ok", "OK focused")
    seen = []
    for keys in (Keys.TAB, Keys.TAB, Keys.TAB, Keys.SHIFT + Keys.TAB, Keys.SHIFT + Keys.TAB):
        if keys == Keys.SHIFT + Keys.TAB:
            ActionChains(browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        else:
            ActionChains(browser).send_keys(keys).perform()
        seen.append(dialog_state(browser)["focus"])
    assert seen == ["cancel", "ok", "cancel", "ok", "cancel"]


def test_alert_from_data_alert_and_from_script(browser):
    browser.find_element(By.ID, "alert-inner").click()
    s = wait(browser, lambda d: (dialog_state(d) or {}).get("open") and dialog_state(d), "alert opens")
    assert (s["title"], s["msg"], s["ok"], s["cancelHidden"]) == ("Note", "Saved <i>ok</i>", "Close", True)
    assert not browser.current_url.endswith("#jumped"), "the link's own action is cancelled"
    browser.find_element(By.CSS_SELECTOR, "dialog.vtmodal [data-modal-ok]").click()
    s = wait(browser, lambda d: not dialog_state(d)["open"] and dialog_state(d), "alert closes")
    assert s["cancelHidden"] is False, "the cancel button is shown again afterwards"
    js(browser, "document.body.removeAttribute('data-modal-close'); VTModal.alert('Done');")
    s = wait(browser, lambda d: dialog_state(d)["open"] and dialog_state(d), "alert opens")
    assert (s["title"], s["ok"], s["cancelHidden"]) == ("Sure?", "OK", True)
    seen = []
    for _ in range(2):
        ActionChains(browser).send_keys(Keys.TAB).perform()
        seen.append(dialog_state(browser)["focus"])
    assert seen == ["ok", "ok"], "the hidden cancel button takes no focus"


def test_forms_without_data_confirm_are_left_alone(browser):
    browser.find_element(By.ID, "plain-btn").click()
    wait(browser, lambda d: sent(d), "plain form sent")
    assert sent(browser) == [{"form": "plain", "submitter": "plain-btn"}]
    assert dialog_state(browser) is None


# ---- tooltips ---------------------------------------------------------------

def tip_state(driver, tid):
    return js(driver, """
        var t = document.getElementById(arguments[0]), w = t.parentElement, b = w.querySelector('.tip-b');
        var tr = t.getBoundingClientRect(), br = b.getBoundingClientRect();
        return {open: w.classList.contains('open'), expanded: t.getAttribute('aria-expanded'),
                shown: getComputedStyle(b).display !== 'none', position: b.style.position,
                above: b.classList.contains('above'),
                t: {left: tr.left, top: tr.top, bottom: tr.bottom, right: tr.right},
                b: {left: br.left, top: br.top, bottom: br.bottom, right: br.right},
                vw: document.documentElement.clientWidth, vh: document.documentElement.clientHeight};
    """, tid)


def open_tips(driver):
    return js(driver, "return Array.from(document.querySelectorAll('.tip.open .tip-i')).map(t => t.id);")


def test_only_one_tooltip_open_and_outside_click_closes(browser):
    browser.find_element(By.ID, "t1").click()
    assert open_tips(browser) == ["t1"]
    assert tip_state(browser, "t1")["expanded"] == "true"
    assert js(browser, "return document.activeElement.id;") != "field1", \
        "the click is not passed on to the label's field"
    browser.find_element(By.ID, "t2").click()
    assert open_tips(browser) == ["t2"]
    assert (tip_state(browser, "t1")["expanded"], tip_state(browser, "t2")["expanded"]) == ("false", "true")
    browser.find_element(By.ID, "t2").click()
    assert open_tips(browser) == [] and tip_state(browser, "t2")["expanded"] == "false"
    browser.find_element(By.ID, "t2").click()
    browser.find_element(By.ID, "outside").click()
    assert open_tips(browser) == [] and tip_state(browser, "t2")["expanded"] == "false"


def test_keyboard_opens_and_escape_closes(browser):
    js(browser, "document.getElementById('t1').focus();")
    ActionChains(browser).send_keys(Keys.ENTER).perform()
    assert open_tips(browser) == ["t1"]
    ActionChains(browser).send_keys(Keys.SPACE).perform()
    assert open_tips(browser) == []
    assert js(browser, "return window.scrollY;") == 0, "Space does not scroll the page"
    ActionChains(browser).send_keys(Keys.SPACE).perform()
    assert open_tips(browser) == ["t1"]
    ActionChains(browser).send_keys(Keys.ESCAPE).perform()
    assert open_tips(browser) == [] and tip_state(browser, "t1")["expanded"] == "false"


def placed_below(s):
    return s["position"] == "fixed" and s["b"]["top"] == round(s["t"]["bottom"] + 8)


def test_open_tooltip_placed_below_and_cleared_when_hidden(browser):
    browser.find_element(By.ID, "t1").click()
    s = wait(browser, lambda d: placed_below(tip_state(d, "t1")) and tip_state(d, "t1"), "placed below")
    assert s["shown"] and not s["above"]
    assert s["b"]["left"] == round(s["t"]["left"])
    # A click outside closes it and takes the focus out of its host.
    browser.find_element(By.ID, "outside").click()
    wait(browser, lambda d: tip_state(d, "t1")["position"] == "", "inline position cleared")
    assert not tip_state(browser, "t1")["shown"]


def test_focus_in_the_field_keeps_its_tooltip_off_the_input(browser):
    # The tip would cover what is typed: editing the field leaves it closed.
    browser.find_element(By.ID, "field1").click()
    browser.find_element(By.ID, "field1").send_keys("typed")
    assert js(browser, "return document.activeElement.id;") == "field1"
    assert not tip_state(browser, "t1")["shown"]
    assert not tip_state(browser, "t2")["shown"]
    # Keyboard focus on the trigger itself shows and places it.
    ActionChains(browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    assert js(browser, "return document.activeElement.id;") == "t1"
    s = wait(browser, lambda d: placed_below(tip_state(d, "t1")) and tip_state(d, "t1"), "shown on the trigger")
    assert s["shown"] and not s["open"]


def test_tooltip_near_bottom_flips_above(browser):
    browser.find_element(By.ID, "t-bottom").click()
    s = wait(browser, lambda d: tip_state(d, "t-bottom")["position"] == "fixed" and tip_state(d, "t-bottom"),
             "placed")
    assert s["above"] is True
    assert abs(s["b"]["bottom"] - (s["t"]["top"] - 8)) <= 1
    assert s["b"]["top"] >= 8


def test_tooltip_near_right_edge_stays_eight_pixels_inside(browser):
    browser.find_element(By.ID, "t-right").click()
    s = wait(browser, lambda d: tip_state(d, "t-right")["position"] == "fixed" and tip_state(d, "t-right"),
             "placed")
    assert abs(s["b"]["right"] - (s["vw"] - 8)) <= 1
    assert s["b"]["left"] < s["t"]["left"], "shifted left of its trigger"
    assert not s["above"]
    assert s["b"]["top"] == round(s["t"]["bottom"] + 8)


def test_scrolling_moves_an_open_tooltip_along(browser):
    browser.find_element(By.ID, "t1").click()
    before = wait(browser, lambda d: placed_below(tip_state(d, "t1")) and tip_state(d, "t1"), "placed")
    js(browser, "window.scrollBy(0, 40);")
    after = wait(browser, lambda d: tip_state(d, "t1")["t"]["top"] < before["t"]["top"] and
                 placed_below(tip_state(d, "t1")) and tip_state(d, "t1"), "follows the scroll")
    assert after["b"]["top"] == before["b"]["top"] - 40
    assert after["open"]
