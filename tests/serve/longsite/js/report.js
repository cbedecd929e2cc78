// Writes what the page shows into #report: computed styles of the checked
// elements, and whether each picture loaded, so two servers can be compared.
function styleOf(id, props) {
  var s = getComputedStyle(document.getElementById(id)), out = {};
  props.forEach(function (p) { out[p] = s.getPropertyValue(p); });
  return out;
}

// A background's picture, loaded again from the URL the style resolved to.
function backgroundWidth(id, done) {
  var m = /url\("(.*)"\)/.exec(getComputedStyle(document.getElementById(id)).backgroundImage);
  if (!m) return done(-1);
  var probe = new Image();
  probe.onload = function () { done(probe.naturalWidth); };
  probe.onerror = function () { done(0); };
  probe.src = m[1];
}

window.addEventListener("load", function () {
  var icon = document.getElementById("icon");
  var report = {
    title: styleOf("title", ["color", "font-weight", "letter-spacing"]),
    own: styleOf("own", ["color"]),
    vendor: styleOf("vendor", ["color", "border-top-width", "border-top-color"]),
    iconWidth: icon.naturalWidth,
    iconComplete: icon.complete
  };
  backgroundWidth("panel", function (panel) {
    report.panelBackground = panel;
    backgroundWidth("logo-box", function (logo) {
      report.logoBackground = logo;
      document.getElementById("report").textContent = JSON.stringify(report);
    });
  });
});
