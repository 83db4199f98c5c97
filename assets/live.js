// Live overview: every few seconds fetches the overview's changing parts
// from /api/overview and swaps each element marked data-live="<name>" for
// its fresh markup. While nothing changes the pause grows from 3 to 8
// seconds (each answer costs the runner a Docker probe), and the first
// change brings it back to 3: a running job changes its duration, so it is
// followed at the short pace. While the runner does not answer, the
// data-live-note element says so and the script keeps trying; the page
// itself works without this script.
(function () {
  'use strict';

  var PERIOD = 3000;
  var QUIET_MAX = 8000;
  var MAX_WAIT = 6000;
  if (!document.querySelector('[data-live]') || !window.fetch) return;

  var note = document.querySelector('[data-live-note]');
  var wait = PERIOD;
  var timer = null;

  function reconnecting(on) {
    if (note) note.hidden = !on;
  }

  // A swap must not drop the keyboard focus: the focused control is found
  // again in the new markup by its form's action, else the part's first
  // button takes it (Resume where Pause was).
  function focusKey(el) {
    var a = document.activeElement;
    if (!a || a === document.body || !el.contains(a)) return null;
    var form = a.closest('form');
    return form ? 'form[action="' + form.getAttribute('action') + '"] ' + a.tagName.toLowerCase() : 'a, button';
  }

  // Swaps one part; true when it changed. Parts are compared as parsed
  // nodes: the server's markup and the browser's serialisation of the
  // same element differ in their spelling (entities, attribute quotes).
  function swap(name, html) {
    var el = document.querySelector('[data-live="' + name + '"]');
    if (!el) return false;
    var tpl = document.createElement('template');
    tpl.innerHTML = html;
    var fresh = tpl.content.firstElementChild;
    if (!fresh || fresh.getAttribute('data-live') !== name || el.isEqualNode(fresh)) return false;
    var key = focusKey(el);
    el.replaceWith(fresh);
    if (key) {
      var again = fresh.querySelector(key) || fresh.querySelector('a, button');
      if (again) again.focus({ preventScroll: true });
    }
    return true;
  }

  function schedule(ms) {
    clearTimeout(timer);
    timer = setTimeout(tick, ms);
  }

  function tick() {
    // Hidden tabs wait; a confirmation in progress keeps its form.
    if (document.hidden || document.documentElement.classList.contains('vtmodal-open')) {
      schedule(PERIOD);
      return;
    }
    fetch('/api/overview', { credentials: 'same-origin', cache: 'no-store', headers: { Accept: 'application/json' } })
      .then(function (res) {
        if (!res.ok) throw new Error('status ' + res.status);
        return res.json();
      })
      .then(function (data) {
        var parts = (data && data.parts) || {};
        var changed = false;
        Object.keys(parts).forEach(function (name) {
          if (swap(name, String(parts[name]))) changed = true;
        });
        // Back from an outage, or something changed: the short pace again.
        var back = note && !note.hidden;
        reconnecting(false);
        wait = changed || back ? PERIOD : Math.min(wait + PERIOD, QUIET_MAX);
        schedule(wait);
      })
      .catch(function () {
        // The runner restarts or is gone: say so, try again a little later.
        reconnecting(true);
        wait = Math.min(wait * 2, MAX_WAIT);
        schedule(wait);
      });
  }

  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) schedule(0);
  });
  schedule(PERIOD);
})();
