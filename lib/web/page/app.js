// The station's page: its events in over the WebSocket, the operator's
// commands out, the same commands as on the terminal.

const $ = (id) => document.getElementById(id);
const state = { mode: "FT8", period: 15, txHz: null, rxHz: null, partner: null, lastPeriod: null,
                clockOffset: 0, socket: null, opened: false, tokenAsked: false, call: "" };
const LOW = 200, HIGH = 3000;
const canvas = $("waterfall");
const paint = canvas.getContext("2d");
const labels = [];  // calls drawn on the waterfall: {hz, text, age}

function token() {
  const fromHash = new URLSearchParams(location.hash.slice(1)).get("token");
  if (fromHash) sessionStorage.setItem("skedtone-token", fromHash);
  return sessionStorage.getItem("skedtone-token") || "";
}

function connect() {
  const t = token();
  const url = `ws://${location.host}/ws` + (t ? `?token=${encodeURIComponent(t)}` : "");
  const socket = new WebSocket(url);
  state.socket = socket;
  socket.onopen = () => { state.opened = true; setLink(true); };
  socket.onmessage = (message) => {
    for (const line of message.data.split("\n")) if (line.trim()) handle(JSON.parse(line));
  };
  socket.onclose = () => {
    setLink(false);
    if (!state.opened && !state.tokenAsked) {
      // Refused before it opened: the station wants its token.
      state.tokenAsked = true;
      const given = prompt("This station asks for its token (--web-token):");
      if (given) sessionStorage.setItem("skedtone-token", given);
    }
    state.opened = false;
    setTimeout(connect, 2000);
  };
}

function setLink(up) {
  $("link").textContent = up ? "connected" : "not connected";
  $("link").className = "link " + (up ? "up" : "down");
}

function command(line) {
  if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send(line);
  else note("not connected: the command was not sent", "error");
}

function note(text, kind = "") {
  const item = document.createElement("li");
  item.textContent = `${new Date().toISOString().slice(11, 19)} ${text}`;
  if (kind) item.className = kind;
  $("notes").prepend(item);
  while ($("notes").children.length > 50) $("notes").lastChild.remove();
}

// The sender of a message as shown: the word after CQ (and its modifier),
// else the second word; nothing for a hashed sender.
function senderOf(message) {
  const words = message.split(/\s+/);
  let sender = words[0] === "CQ" ? (words.length >= 4 && /^[A-Z]{1,4}$|^\d{3}$/.test(words[1]) ? words[2] : words[1])
                                 : words[1];
  if (!sender || sender.startsWith("<")) return null;
  return sender;
}

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
  return td;
}

function tag(parent, kind, text) {
  const span = document.createElement("span");
  span.className = "tag " + kind;
  span.textContent = text;
  parent.append(span);
}

function onDecode(d) {
  const row = document.createElement("tr");
  row.dataset.message = d.message;
  row.dataset.time = d.time;
  const words = d.message.split(/\s+/);
  const isCq = words[0] === "CQ";
  if (isCq) row.classList.add("cq");
  if (d.to_me) row.classList.add("to-me");
  if (d.worked_before) row.classList.add("worked");
  if (d.time !== state.lastPeriod) { row.classList.add("period-start"); state.lastPeriod = d.time; }
  cell(row, d.time.slice(11, 19).replace(/:/g, ""));
  cell(row, String(d.snr));
  cell(row, d.dt.toFixed(1));
  cell(row, String(Math.round(d.freq)));
  cell(row, d.message, "message");
  const marks = cell(row, "", "marks");
  if (isCq) tag(marks, "cq", "CQ");
  if (d.to_me) tag(marks, "to-me", "to you");
  if (d.worked_before) tag(marks, "worked", "worked");
  const sender = senderOf(d.message);
  if (sender && sender !== state.call) {
    row.title = `Answer ${sender}`;
    row.addEventListener("click", () => command(`answer ${sender}`));
  }
  if (sender && sender === state.partner) state.rxHz = d.freq;
  $("decodes").prepend(row);
  while ($("decodes").children.length > 300) $("decodes").lastChild.remove();
  labels.push({ hz: d.freq, text: sender || words[0], rows: 0 });
}

function xOf(hz) { return (hz - LOW) / (HIGH - LOW) * canvas.width; }

function onSpectrum(s) {
  // One row a quarter of a second: the picture moves down by two pixels.
  const h = 2;
  paint.drawImage(canvas, 0, 0, canvas.width, canvas.height - h, 0, h, canvas.width, canvas.height - h);
  const row = paint.createImageData(canvas.width, h);
  const bins = s.bins;
  for (let x = 0; x < canvas.width; ++x) {
    const hz = LOW + (HIGH - LOW) * x / canvas.width;
    const k = Math.round((hz - s.low) / (s.high - s.low) * (bins.length - 1));
    const v = k >= 0 && k < bins.length ? bins[k] : 0;
    for (let y = 0; y < h; ++y) {
      const at = (y * canvas.width + x) * 4;
      row.data[at] = Math.min(255, v * 2 - 128 > 0 ? v * 2 - 128 : 0);
      row.data[at + 1] = Math.min(255, v);
      row.data[at + 2] = Math.min(255, 60 + v / 2);
      row.data[at + 3] = 255;
    }
  }
  paint.putImageData(row, 0, 0);
  drawMarks();
}

function drawMarks() {
  // Calls where they were heard, and our frequencies, on a layer redrawn
  // over the top rows.
  paint.font = "11px system-ui";
  for (const label of labels) {
    if (label.rows++ === 0) {
      paint.fillStyle = "white";
      paint.fillText(label.text, xOf(label.hz) + 2, 12);
    }
  }
  labels.length = 0;
  for (const [hz, colour] of [[state.txHz, "#ff5252"], [state.rxHz, "#69f0ae"]]) {
    if (hz == null) continue;
    paint.fillStyle = colour;
    paint.fillRect(xOf(hz), 0, 2, 4);
    paint.fillRect(xOf(hz + (state.mode === "FT4" ? 83 : 50)), 0, 2, 4);
  }
}

function setTxHz(hz) {
  state.txHz = hz;
  $("tx-hz").value = hz == null ? "" : Math.round(hz);
}

function handle(e) {
  switch (e.event) {
  case "station":
    state.call = e.call;
    state.mode = e.mode;
    state.period = e.mode === "FT4" ? 7.5 : 15;
    $("call").textContent = e.call;
    $("grid").textContent = e.grid;
    $("mode").textContent = e.mode;
    $("slot").value = e.slot;
    if (e.tx_hz != null) setTxHz(e.tx_hz);
    $("dial").textContent = e.dial ? `${(e.dial / 1e6).toFixed(6)} MHz` : (e.band || "none");
    break;
  case "decode": onDecode(e); break;
  case "spectrum": onSpectrum(e); break;
  case "tx": {
    const item = document.createElement("li");
    item.textContent = `${e.slot.slice(11, 19)} ${e.message} (${Math.round(e.hz)} Hz)`;
    $("transmissions").prepend(item);
    setTxHz(e.hz);
    break;
  }
  case "tx-hz": setTxHz(e.hz); if (e.picked) note(`transmit frequency picked: ${Math.round(e.hz)} Hz`); break;
  case "ptt":
    $("ptt").textContent = e.on ? "PTT ON" : "PTT off";
    $("ptt").className = "ptt " + (e.on ? "on" : "off");
    break;
  case "state":
    state.partner = e.partner;
    $("slot").value = e.slot;
    $("exchange").textContent = e.step + (e.partner ? ` with ${e.partner}` : "") + (e.cq ? " (CQ)" : "") +
                                (e.send ? `, next: ${e.send}` : "");
    break;
  case "logged": addContact(e.time_on, e.call, e.grid, e.rst_sent, e.rst_rcvd, e.band, e.mode);
    note(`logged ${e.call}`);
    break;
  case "log-file":
    for (const r of e.records) addContact(r.time, r.call, r.grid, r.sent, r.rcvd, r.band, r.mode, true);
    break;
  case "clock":
    state.clockOffset = Date.parse(e.time) - Date.now();
    $("watchdog").textContent = `${Math.floor(e.watchdog_left / 60)}:${String(Math.floor(e.watchdog_left % 60)).padStart(2, "0")}`;
    break;
  case "error": note(e.message, "error"); break;
  case "warning": note(e.message, "error"); break;
  case "given-up": note(`given up: ${e.why}`, "error"); break;
  case "watchdog": note(`the watchdog stopped the station: no command for ${e.minutes} minutes`, "error"); break;
  case "stopped": note(`the station stopped: ${e.why}`, "error"); break;
  default: break;
  }
}

function addContact(time, call, grid, sent, rcvd, band, mode, older = false) {
  const row = document.createElement("tr");
  cell(row, time ? time.replace("T", " ").slice(0, 16) : "");
  cell(row, call); cell(row, grid || ""); cell(row, String(sent ?? "")); cell(row, String(rcvd ?? ""));
  cell(row, band || ""); cell(row, mode || "");
  if (older) { row.className = "older"; $("contacts").append(row); } else { $("contacts").prepend(row); }
}

function tickClock() {
  const now = Date.now() + state.clockOffset;
  $("utc").textContent = new Date(now).toISOString().slice(11, 19);
  const into = (now / 1000) % state.period;
  $("slot-progress").style.width = `${(into / state.period) * 100}%`;
}

$("cq").addEventListener("click", () => command("cq"));
$("halt").addEventListener("click", () => command("halt"));
$("attend").addEventListener("click", () => command("status"));
$("slot").addEventListener("change", () => command(`slot ${$("slot").value}`));
$("set-tx-hz").addEventListener("click", () => command(`tx-hz ${$("tx-hz").value}`));
$("send-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const text = $("send-text").value.trim();
  if (text) command(`send ${text}`);
});
canvas.addEventListener("click", (event) => {
  const box = canvas.getBoundingClientRect();
  const hz = Math.round(LOW + (event.clientX - box.left) / box.width * (HIGH - LOW));
  command(`tx-hz ${Math.min(2500, Math.max(200, hz))}`);
});
setInterval(tickClock, 100);
connect();
