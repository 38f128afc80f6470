// The web caller's page: the door's 80x25 PC screen, as large as the window
// allows. Keys go to the host as "k" + text, the window size as
// "r" + "COLUMNS,ROWS"; the door's output arrives in binary frames. When the
// host ends a call it says why in the close code: the caller left, or was
// refused with the words in the close reason; any other end is a lost
// connection.
(function () {
  "use strict";
  const kColumns = 80, kRows = 25;
  const kLeftCode = 4000, kRefusedCode = 4001;
  // The PC's sixteen colours in the terminal's order; the door's bold
  // foregrounds are the bright eight, never a heavier font.
  const kTheme = {
    background: "#000000", foreground: "#AAAAAA", cursor: "#AAAAAA", cursorAccent: "#000000",
    black: "#000000", red: "#AA0000", green: "#00AA00", yellow: "#AA5500",
    blue: "#0000AA", magenta: "#AA00AA", cyan: "#00AAAA", white: "#AAAAAA",
    brightBlack: "#555555", brightRed: "#FF5555", brightGreen: "#55FF55", brightYellow: "#FFFF55",
    brightBlue: "#5555FF", brightMagenta: "#FF55FF", brightCyan: "#55FFFF", brightWhite: "#FFFFFF",
  };
  const kFont = '"Terminus", monospace';

  const ended = document.getElementById("ended");
  const status = document.getElementById("status");
  const again = document.getElementById("again");
  let terminal = null;
  let socket = null;

  // Keys the browser keeps for itself: reload, zoom and paste.
  function browserShortcut(event) {
    const command = event.ctrlKey || event.metaKey;
    if (event.key === "F5") return true;
    if (command && !event.altKey && /^[rRvV]$/.test(event.key)) return true;
    if (command && ["+", "=", "-", "_", "0"].includes(event.key)) return true;
    return event.shiftKey && event.key === "Insert";
  }

  // Box drawing and blocks drawn by the terminal itself, cell to cell, where
  // the browser can; else the terminal's own text rendering. Some browsers
  // give WebGL a canvas that never shows what is drawn on it (seen with high
  // pixel densities): once the screen holds text, a canvas still all black
  // means the text renderer takes over.
  let webgl = null;
  let webglChecked = false;

  function drawWithWebgl() {
    if (!window.WebglAddon) return;
    try {
      webgl = new WebglAddon.WebglAddon(true);  // kept drawn, so it can be checked
      webgl.onContextLoss(dropWebgl);
      terminal.loadAddon(webgl);
      terminal.onRender(checkWebglDraws);
    } catch (e) {
      webgl = null;  // no WebGL here: the text renderer stays
    }
  }

  function dropWebgl() {
    if (!webgl) return;
    webgl.dispose();
    webgl = null;
    fit();
  }

  function screenHasText() {
    const buffer = terminal.buffer.active;
    for (let y = 0; y < terminal.rows; ++y) {
      const line = buffer.getLine(buffer.viewportY + y);
      if (line && line.translateToString(true).trim() !== "") return true;
    }
    return false;
  }

  function canvasShowsAnything(canvas) {
    const probe = document.createElement("canvas");
    probe.width = canvas.width;
    probe.height = canvas.height;
    const context = probe.getContext("2d", { willReadFrequently: true });
    context.drawImage(canvas, 0, 0);
    const pixels = context.getImageData(0, 0, probe.width, probe.height).data;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i] || pixels[i + 1] || pixels[i + 2]) return true;
    }
    return false;
  }

  function checkWebglDraws() {
    if (!webgl || webglChecked || !screenHasText()) return;
    webglChecked = true;
    const canvases = terminal.element.querySelectorAll(".xterm-screen canvas:not(.xterm-link-layer)");
    if (canvases.length > 0 && !canvasShowsAnything(canvases[0])) dropWebgl();
  }

  // The largest font at which the whole screen fits the window.
  function fit() {
    const screen = terminal.element.querySelector(".xterm-screen");
    const width = window.innerWidth, height = window.innerHeight;
    const fits = function () {
      const box = screen.getBoundingClientRect();
      return box.width <= width && box.height <= height;
    };
    const box = screen.getBoundingClientRect();
    let size = terminal.options.fontSize;
    if (box.width > 0 && box.height > 0) {
      size = Math.max(4, Math.floor(4 * size * Math.min(width / box.width, height / box.height)) / 4);
    }
    terminal.options.fontSize = size;
    while (!fits() && size > 4) terminal.options.fontSize = size -= 0.25;
    for (;;) {
      terminal.options.fontSize = size + 0.25;
      if (!fits()) break;
      size += 0.25;
    }
    terminal.options.fontSize = size;
    webglChecked = false;
  }

  function showEnd(text) {
    status.textContent = text;
    ended.hidden = false;
    again.focus();
  }

  function call() {
    ended.hidden = true;
    status.textContent = "";
    terminal.reset();
    terminal.focus();
    // A page loaded over https (the host's own TLS, or a proxy's) talks wss.
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/ws", "ziqtalk");
    socket.binaryType = "arraybuffer";
    const mine = socket;
    mine.onopen = function () {
      mine.send("r" + terminal.cols + "," + terminal.rows);
    };
    mine.onmessage = function (event) {
      terminal.write(new Uint8Array(event.data));
    };
    mine.onclose = function (event) {
      // What the door wrote last is shown before the page says why it ended.
      terminal.write("", function () {
        if (event.code === kLeftCode) {
          showEnd("You have left the teleconference.");
        } else if (event.code === kRefusedCode && event.reason) {
          showEnd(event.reason);
        } else {
          showEnd("The connection was lost.");
        }
      });
    };
  }

  function start() {
    terminal = new Terminal({
      cols: kColumns, rows: kRows, scrollback: 0, screenReaderMode: true,
      fontFamily: kFont, fontSize: 16, fontWeight: "normal", fontWeightBold: "normal",
      drawBoldTextInBrightColors: true, minimumContrastRatio: 1, customGlyphs: true,
      theme: kTheme,
    });
    terminal.attachCustomKeyEventHandler(function (event) { return !browserShortcut(event); });
    terminal.onData(function (keys) {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send("k" + keys);
    });
    terminal.open(document.getElementById("terminal"));
    drawWithWebgl();
    fit();
    window.addEventListener("resize", fit);
    again.addEventListener("click", call);
    call();
  }

  // The font first, so the terminal measures its cells in it.
  document.fonts.load("16px " + kFont).then(start, start);
})();
