// The parent's page: keeps the device status fresh and shows the live preview.
"use strict";

const POLL_MS = 3000;

function setField(root, name, value) {
  const element = root.querySelector(`[data-field="${name}"]`);
  if (element && element.textContent !== value) element.textContent = value;
}

function showDevice(root, view) {
  setField(root, "name", view.name);
  setField(root, "statusText", view.statusText);
  setField(root, "lastSeen", view.lastSeen);
  setField(root, "application", view.application);
  setField(root, "windowTitle", view.windowTitle);
  setField(root, "inFront", view.inFront);
  setField(root, "transport", view.transport);
  const badge = root.querySelector('[data-field="statusText"]');
  if (badge) badge.className = "badge " + (view.online ? "online" : "offline");
  const game = root.querySelector('[data-field="gameBadge"]');
  if (game) game.innerHTML = view.isGame ? ' <span class="badge game">Gra</span>' : "";
  root.classList.toggle("game", view.isGame);
}

async function pollDevices() {
  let answer;
  try {
    answer = await fetch("/api/parent/devices", { credentials: "same-origin", cache: "no-store" });
  } catch (error) {
    return;
  }
  if (answer.status === 401) {
    window.location.assign("/login");
    return;
  }
  if (!answer.ok) return;
  const { devices } = await answer.json();
  const known = new Set();
  for (const view of devices) {
    known.add(view.id);
    const root = document.querySelector(`[data-device="${view.id}"]`);
    if (root) showDevice(root, view);
  }
  // A device linked meanwhile (enrolment or pairing) appears after a reload of the list.
  if (document.getElementById("no-devices") && devices.length > 0) window.location.reload();
  else if (document.querySelector(".devices") && devices.some((v) => !document.querySelector(`[data-device="${v.id}"]`))) {
    window.location.reload();
  }
}

// Live preview ----------------------------------------------------------------------

// What the page has shown, for the tests and for the parent ("Klatki: N").
window.brelmoPreview = { frames: 0, latenciesMs: [], sizes: [], socketState: "closed" };

function setupPreview() {
  const start = document.getElementById("preview-start");
  if (!start) return;
  const full = document.getElementById("preview-full");
  const stop = document.getElementById("preview-stop");
  const status = document.getElementById("preview-status");
  const stats = document.getElementById("preview-stats");
  const image = document.getElementById("preview-image");
  const deviceId = document.querySelector("[data-device]").dataset.device;
  const decoder = new TextDecoder();
  let socket = null;
  let wanted = null;
  let shownUrl = null;
  let pendingUrl = null;

  function setButtons() {
    start.disabled = wanted === "Default";
    full.disabled = wanted === "FullScreen";
    stop.disabled = wanted === null;
  }

  function send(value) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(value));
  }

  function open() {
    if (socket && socket.readyState <= WebSocket.OPEN) return;
    socket = new WebSocket(`wss://${window.location.host}/ws/parent/${encodeURIComponent(deviceId)}`);
    socket.binaryType = "arraybuffer";
    window.brelmoPreview.socketState = "connecting";
    socket.onopen = () => {
      window.brelmoPreview.socketState = "open";
      if (wanted) send({ type: "watch", profile: wanted });
    };
    socket.onmessage = (event) => {
      if (typeof event.data === "string") return;
      const view = new DataView(event.data);
      const headLength = view.getUint32(0);
      const meta = JSON.parse(decoder.decode(new Uint8Array(event.data, 4, headLength)));
      const blob = new Blob([new Uint8Array(event.data, 4 + headLength)], { type: "image/jpeg" });
      const url = URL.createObjectURL(blob);
      // A frame still being decoded is replaced by the newer one.
      if (pendingUrl) URL.revokeObjectURL(pendingUrl);
      pendingUrl = url;
      image.onload = () => {
        pendingUrl = null;
        if (shownUrl) URL.revokeObjectURL(shownUrl);
        shownUrl = url;
        const preview = window.brelmoPreview;
        preview.frames += 1;
        preview.sizes.push([image.naturalWidth, image.naturalHeight]);
        if (meta.sentAtMs) preview.latenciesMs.push(Date.now() - meta.sentAtMs);
        image.hidden = false;
        status.textContent = "Podgląd włączony.";
        stats.textContent = `Klatki: ${preview.frames}, ${image.naturalWidth} × ${image.naturalHeight}`;
      };
      image.src = url;
    };
    socket.onclose = (event) => {
      window.brelmoPreview.socketState = "closed";
      socket = null;
      if (event.code === 4401) {
        wanted = null;
        setButtons();
        status.textContent = "Sesja zakończona. Zaloguj się ponownie.";
      }
    };
  }

  function watch(profile) {
    wanted = profile;
    setButtons();
    status.textContent = "Oczekiwanie na obraz…";
    open();
    send({ type: "watch", profile });
  }

  start.addEventListener("click", () => watch("Default"));
  full.addEventListener("click", () => watch("FullScreen"));
  stop.addEventListener("click", () => {
    wanted = null;
    setButtons();
    send({ type: "stop" });
    status.textContent = "Podgląd wyłączony.";
  });
}

document.addEventListener("DOMContentLoaded", () => {
  setupPreview();
  if (document.body.dataset.poll === "devices") {
    pollDevices();
    window.setInterval(pollDevices, POLL_MS);
  }
});
