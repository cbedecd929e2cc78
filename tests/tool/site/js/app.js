// Switches the LED page's picture.
var pictures = ["logo.png", "missing.png"];
var greeting = "Hello, board.";
function show(n) { document.getElementById("pic").src = pictures[n]; }
fetch('led.html');
