// Writes into the page, then reports what the browser made of it (the
// stylesheet's colour, the pictures' sizes) so a test can read it back.
window.addEventListener('load', function () {
  document.getElementById('status').textContent = "Hello from the board's flash";
  var title = document.getElementById('title');
  var report = {
    titleColor: getComputedStyle(title).color,
    logoWidth: document.getElementById('logo').naturalWidth,
    ledWidth: document.getElementById('led').naturalWidth
  };
  document.getElementById('report').textContent = JSON.stringify(report);
});
