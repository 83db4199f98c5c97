// Language picker: the flag button opens and closes the menu of every
// [data-langpick] element; choosing a flag posts the menu form as it is.
// Escape, a click outside and the focus leaving the picker close it.
(function () {
  'use strict';

  function setup(root) {
    var toggle = root.querySelector('.langpick-btn');
    var menu = root.querySelector('.langpick-menu');
    if (!toggle || !menu) return;

    function items() {
      return Array.prototype.slice.call(menu.querySelectorAll('button'));
    }

    function close(refocus) {
      menu.hidden = true;
      toggle.setAttribute('aria-expanded', 'false');
      if (refocus) toggle.focus();
    }

    toggle.addEventListener('click', function () {
      menu.hidden = !menu.hidden;
      toggle.setAttribute('aria-expanded', menu.hidden ? 'false' : 'true');
      var list = items();
      if (!menu.hidden && list.length) list[0].focus();
    });

    root.addEventListener('keydown', function (e) {
      if (menu.hidden) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        close(true);
        return;
      }
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      var list = items();
      var n = list.length;
      if (!n) return;
      var c = list.indexOf(document.activeElement);
      var next;
      if (e.key === 'ArrowDown') next = (c + 1) % n;
      else next = c < 0 ? n - 1 : (c + n - 1) % n;
      list[next].focus();
    });

    document.addEventListener('click', function (e) {
      if (!root.contains(e.target)) close(false);
    });

    // Tabbing out of an open menu closes it, leaving the focus where it went.
    root.addEventListener('focusout', function (e) {
      if (!menu.hidden && e.relatedTarget && !root.contains(e.relatedTarget)) close(false);
    });
  }

  var roots = document.querySelectorAll('[data-langpick]');
  for (var i = 0; i < roots.length; i++) setup(roots[i]);
})();
