// The web caller's terminal: keys go to the host as "k" + text, the window
// size as "r" + "COLUMNS,ROWS"; the door's output arrives in binary frames.
(function () {
  "use strict";
  const terminal = new Terminal({
    cols: 80, rows: 25, screenReaderMode: true, theme: { background: "#000000" },
  });
  const fit = new FitAddon.FitAddon();
  terminal.loadAddon(fit);
  terminal.open(document.getElementById("terminal"));
  const status = document.getElementById("status");
  // A page loaded over https (the host's own TLS, or a proxy's) talks wss.
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + "/ws", "ziqtalk");
  socket.binaryType = "arraybuffer";

  // The door needs 80x25 at least; a larger window gets a larger terminal.
  function resize() {
    const size = fit.proposeDimensions();
    const columns = Math.max(80, size && size.cols ? size.cols : 80);
    const rows = Math.max(25, size && size.rows ? size.rows : 25);
    if (columns !== terminal.cols || rows !== terminal.rows) terminal.resize(columns, rows);
  }
  function sendSize() {
    if (socket.readyState === WebSocket.OPEN) socket.send("r" + terminal.cols + "," + terminal.rows);
  }
  resize();
  terminal.onResize(sendSize);
  window.addEventListener("resize", resize);

  socket.onopen = function () {
    sendSize();
    terminal.focus();
  };
  socket.onmessage = function (event) {
    terminal.write(new Uint8Array(event.data));
  };
  socket.onclose = function () {
    status.textContent = "The connection is lost. Reload the page to call again.";
  };
  terminal.onData(function (keys) {
    if (socket.readyState === WebSocket.OPEN) socket.send("k" + keys);
  });
})();
