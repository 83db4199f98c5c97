// Confirmation dialog: replaces the browser's own prompts with one modal
// dialog in the console's style. Offers VTModal.confirm and VTModal.alert,
// asks before sending forms that carry data-confirm and shows the text of
// data-alert elements when they are clicked. A form whose button is of
// class danger, or that carries data-confirm-risky, opens the dialog with
// the focus on Cancel.
(function () {
  'use strict';

  var dialog = null;
  var titleEl, msgEl, okBtn, cancelBtn;
  var pending = null;
  var returnFocus = null;

  function text(attr, fallback) {
    var body = document.body;
    return body && body.hasAttribute(attr) ? body.getAttribute(attr) : fallback;
  }

  function hasModal() {
    return typeof dialog.showModal === 'function';
  }

  function finish(yes) {
    if (!pending) return;
    var settle = pending;
    pending = null;
    if (hasModal()) {
      if (dialog.open) dialog.close();
    } else {
      dialog.removeAttribute('open');
    }
    cancelBtn.hidden = false;
    document.documentElement.classList.remove('vtmodal-open');
    var back = returnFocus;
    returnFocus = null;
    if (back && typeof back.focus === 'function') {
      try {
        back.focus({ preventScroll: true });
      } catch (e) {
        back.focus();
      }
    }
    settle(yes);
  }

  function build() {
    if (dialog) return;
    dialog = document.createElement('dialog');
    dialog.className = 'vtmodal';
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', 'vtmodal-title');
    dialog.setAttribute('aria-describedby', 'vtmodal-msg');

    var box = document.createElement('form');
    box.className = 'vtmodal-box';
    titleEl = document.createElement('h2');
    titleEl.id = 'vtmodal-title';
    msgEl = document.createElement('p');
    msgEl.id = 'vtmodal-msg';
    var acts = document.createElement('div');
    acts.className = 'vtmodal-acts';
    cancelBtn = document.createElement('button');
    cancelBtn.type = 'button';
    cancelBtn.className = 'ghost';
    cancelBtn.setAttribute('data-modal-cancel', '');
    okBtn = document.createElement('button');
    okBtn.type = 'submit';
    okBtn.setAttribute('data-modal-ok', '');
    acts.appendChild(cancelBtn);
    acts.appendChild(okBtn);
    box.appendChild(titleEl);
    box.appendChild(msgEl);
    box.appendChild(acts);
    dialog.appendChild(box);
    document.body.appendChild(dialog);

    box.addEventListener('submit', function (e) {
      e.preventDefault();
      finish(true);
    });
    cancelBtn.addEventListener('click', function () {
      finish(false);
    });
    dialog.addEventListener('cancel', function (e) {
      e.preventDefault();
      finish(false);
    });
    dialog.addEventListener('click', function (e) {
      // The box fills the dialog, so a click on the dialog itself is one on
      // the backdrop around it.
      if (e.target === dialog) finish(false);
    });
    dialog.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && !hasModal()) {
        e.preventDefault();
        finish(false);
        return;
      }
      if (e.key !== 'Tab') return;
      e.preventDefault();
      var order = cancelBtn.hidden ? [okBtn] : [cancelBtn, okBtn];
      var at = order.indexOf(document.activeElement);
      var next = e.shiftKey ? at - 1 : at + 1;
      if (at < 0) next = 0;
      order[(next + order.length) % order.length].focus();
    });
  }

  function ask(message, opts) {
    opts = opts || {};
    build();
    if (pending) finish(false);
    titleEl.textContent = opts.title || text('data-modal-title', 'Are you sure?');
    msgEl.textContent = message == null ? '' : String(message);
    okBtn.textContent = opts.ok || text('data-modal-ok', 'OK');
    cancelBtn.textContent = opts.cancel || text('data-modal-cancel', 'Cancel');
    okBtn.classList.toggle('danger', !!opts.danger);
    returnFocus = document.activeElement;
    document.documentElement.classList.add('vtmodal-open');
    return new Promise(function (resolve) {
      pending = resolve;
      if (hasModal()) {
        if (!dialog.open) dialog.showModal();
      } else {
        dialog.setAttribute('open', '');
      }
      // A risky question starts on Cancel, so a stray Enter keeps things.
      if ((opts.risky || opts.danger) && !cancelBtn.hidden) cancelBtn.focus();
      else okBtn.focus();
    });
  }

  function alertBox(message, opts) {
    opts = opts || {};
    var answer = ask(message, { title: opts.title, ok: opts.ok || text('data-modal-close', 'OK') });
    cancelBtn.hidden = true;
    return answer;
  }

  window.VTModal = { confirm: ask, alert: alertBox };

  document.addEventListener('click', function (e) {
    var el = e.target && e.target.closest ? e.target.closest('[data-alert]') : null;
    if (!el) return;
    e.preventDefault();
    alertBox(el.getAttribute('data-alert'), {
      title: el.getAttribute('data-alert-title') || undefined
    });
  });

  function firstSubmit(form) {
    var els = form.elements;
    for (var i = 0; i < els.length; i++) {
      if (els[i].type === 'submit' || els[i].type === 'image') return els[i];
    }
    return null;
  }

  function caption(btn) {
    if (!btn) return '';
    var t = btn.tagName === 'INPUT' ? btn.value : btn.textContent;
    return (t || '').trim();
  }

  document.addEventListener('submit', function (e) {
    var form = e.target;
    if (!form || form.tagName !== 'FORM') return;
    var message = form.getAttribute('data-confirm');
    if (!message) return;
    if (form.__vtConfirmed) {
      form.__vtConfirmed = false;
      return;
    }
    e.preventDefault();
    e.stopImmediatePropagation();
    var btn = e.submitter || firstSubmit(form);
    var ok = form.getAttribute('data-confirm-ok') || caption(btn) || text('data-modal-ok', 'OK');
    var danger = !!(btn && btn.classList.contains('danger'));
    var risky = danger || form.hasAttribute('data-confirm-risky');
    ask(message, { ok: ok, danger: danger, risky: risky }).then(function (yes) {
      if (!yes) return;
      if (typeof form.requestSubmit === 'function') {
        form.__vtConfirmed = true;
        if (btn && btn.form === form) form.requestSubmit(btn);
        else form.requestSubmit();
        // Cleared here too in case the browser refused the submission
        // (constraint validation) and no submit event came.
        form.__vtConfirmed = false;
      } else {
        form.submit();
      }
    });
  }, true);
})();
