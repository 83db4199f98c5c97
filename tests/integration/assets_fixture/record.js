// Test helper: records submissions of [data-record] forms that reach the
// page (after the confirmation script has let them through) and keeps them
// from leaving the page.
window.sent = [];
document.addEventListener('submit', function (e) {
  var form = e.target;
  if (!form.hasAttribute('data-record')) return;
  e.preventDefault();
  window.sent.push({ form: form.id, submitter: e.submitter ? e.submitter.id : null });
});
