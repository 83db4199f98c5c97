// Keeps what the operator typed when the console refuses a form. The form
// posts are answered with a redirect to the overview, which shows the saved
// settings again; so each form of class rui-form leaves a copy of its
// fields in sessionStorage as it is sent, and when the overview comes back
// with an error (err= in its address) the copy is put back into the same
// form, the form's closed section is opened, and the first field marked
// aria-invalid is scrolled to (clear of the sticky top bar by the
// stylesheet's scroll-margin-top) and focused. Without this script the
// error still shows on its field; only the typed values are lost.
(function () {
  'use strict';

  var KEY = 'vantrel.form';

  function store() {
    try {
      return window.sessionStorage;
    } catch (e) {
      return null; // storage switched off: nothing to keep
    }
  }

  function save(form) {
    var s = store();
    if (!s) return;
    var fields = [];
    for (var i = 0; i < form.elements.length; i++) {
      var el = form.elements[i];
      if (!el.name || el.type === 'hidden' || el.type === 'submit' || el.type === 'button') continue;
      fields.push([el.name, el.type === 'checkbox' ? el.checked : el.value]);
    }
    s.setItem(KEY, JSON.stringify({ action: form.getAttribute('action'), fields: fields }));
  }

  function restore(saved) {
    var form = document.querySelector('form.rui-form[action="' + saved.action + '"]');
    if (!form) return;
    saved.fields.forEach(function (f) {
      var el = form.elements.namedItem(f[0]);
      if (!el || el.type === 'hidden') return;
      if (el.type === 'checkbox') el.checked = !!f[1];
      else el.value = String(f[1]);
    });
    var section = form.closest('details');
    if (section) section.open = true;
  }

  document.addEventListener('submit', function (e) {
    var form = e.target;
    if (form && form.matches && form.matches('form.rui-form')) save(form);
  });

  var s = store();
  var params = new URLSearchParams(window.location.search);
  if (s) {
    var raw = s.getItem(KEY);
    s.removeItem(KEY);
    if (raw && params.has('err')) {
      try {
        restore(JSON.parse(raw));
      } catch (e) {
        // a copy this script did not write: leave the form as served
      }
    }
  }
  if (params.has('err')) {
    var bad = document.querySelector('[aria-invalid="true"]');
    if (bad) {
      bad.scrollIntoView({ block: 'start' });
      bad.focus({ preventScroll: true });
    }
  }
})();
