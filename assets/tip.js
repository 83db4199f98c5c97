// Tooltips: a click, Enter or Space on a trigger (.tip-i) toggles its
// wrapper (.tip) open, one at a time; Escape or a click elsewhere closes
// them; every visible body (.tip-b) is kept inside the viewport. Escape
// also hides a tip shown by hover or keyboard focus (class dismissed)
// until the pointer or the focus has left it.
(function () {
  'use strict';

  var GAP = 8;
  var queued = false;

  function triggerOf(wrap) {
    for (var c = wrap.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('tip-i')) return c;
    }
    return wrap.querySelector('.tip-i');
  }

  function close(wrap) {
    wrap.classList.remove('open');
    var trigger = triggerOf(wrap);
    if (trigger) trigger.setAttribute('aria-expanded', 'false');
  }

  function closeAll(except) {
    var open = document.querySelectorAll('.tip.open');
    for (var i = 0; i < open.length; i++) {
      if (open[i] !== except) close(open[i]);
    }
  }

  function clear(body) {
    body.style.position = '';
    body.style.left = '';
    body.style.top = '';
    body.classList.remove('above');
  }

  function placeOne(body) {
    if (getComputedStyle(body).display === 'none') {
      clear(body);
      return;
    }
    var wrap = body.closest('.tip');
    var anchor = (wrap && triggerOf(wrap)) || body.parentElement;
    if (!anchor) return;
    body.style.position = 'fixed';
    body.style.left = '0px';
    body.style.top = '0px';
    var a = anchor.getBoundingClientRect();
    var b = body.getBoundingClientRect();
    var vw = document.documentElement.clientWidth || window.innerWidth;
    var vh = document.documentElement.clientHeight || window.innerHeight;
    var left = a.left;
    var top = a.bottom + GAP;
    var above = false;
    if (top + b.height > vh - GAP && a.top - GAP - b.height >= GAP) {
      top = a.top - GAP - b.height;
      above = true;
    }
    body.classList.toggle('above', above);
    left = Math.max(GAP, Math.min(left, vw - GAP - b.width));
    if (top + b.height > vh - GAP) top = Math.max(GAP, vh - GAP - b.height);
    top = Math.max(top, GAP);
    body.style.left = Math.round(left) + 'px';
    body.style.top = Math.round(top) + 'px';
  }

  function place() {
    queued = false;
    var bodies = document.querySelectorAll('.tip-b');
    for (var i = 0; i < bodies.length; i++) placeOne(bodies[i]);
  }

  function schedule() {
    if (queued) return;
    queued = true;
    window.requestAnimationFrame(place);
  }

  function isTrigger(el) {
    return !!(el && el.classList && el.classList.contains('tip-i'));
  }

  function inTip(el) {
    return !!(el && el.closest && el.closest('.tip, .tiphost'));
  }

  document.addEventListener('click', function (e) {
    var trigger = e.target && e.target.closest ? e.target.closest('.tip-i') : null;
    var wrap = trigger ? trigger.closest('.tip') : null;
    if (wrap) {
      e.preventDefault();
      var opening = !wrap.classList.contains('open');
      closeAll(wrap);
      wrap.classList.remove('dismissed');
      wrap.classList.toggle('open', opening);
      trigger.setAttribute('aria-expanded', opening ? 'true' : 'false');
    } else {
      closeAll(null);
    }
    schedule();
  });

  function dismissShown() {
    var shown = document.querySelectorAll('.tip.open, .tip:hover, .tip:focus-within');
    for (var i = 0; i < shown.length; i++) shown[i].classList.add('dismissed');
  }

  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') {
      dismissShown();
      closeAll(null);
      schedule();
      return;
    }
    if ((e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar') && isTrigger(e.target)) {
      e.preventDefault();
      e.target.click();
    }
  });

  document.addEventListener('mouseover', function (e) {
    if (inTip(e.target)) schedule();
  });

  document.addEventListener('focusin', function (e) {
    if (inTip(e.target)) schedule();
  });

  function undismiss(e) {
    var wrap = e.target && e.target.closest ? e.target.closest('.tip.dismissed') : null;
    if (wrap && !(e.relatedTarget && wrap.contains(e.relatedTarget))) wrap.classList.remove('dismissed');
  }
  document.addEventListener('focusout', undismiss);
  document.addEventListener('mouseout', undismiss);

  document.addEventListener('scroll', place, true);
  window.addEventListener('resize', place);
})();
