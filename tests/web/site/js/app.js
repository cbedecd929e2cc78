// Writes into the page, then reports what the browser made of it (the
// stylesheet's colour, the picture's size) so a test can read it back.
window.addEventListener('load', function () {
  document.getElementById('status').textContent = 'Hello from the web board';
  var report = {
    titleColor: getComputedStyle(document.getElementById('title')).color,
    logoWidth: document.getElementById('logo').naturalWidth
  };
  document.getElementById('report').textContent = JSON.stringify(report);
});
