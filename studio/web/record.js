// The studio's recording: every word the page shows gets a record button with a live level
// meter, its takes with their speakers, consent and licence, and the book's "to record" list.
// A take stops by itself a second after the speech ends (or with the Stop button), goes to the
// studio as a WAV file, and comes back trimmed and levelled to be heard at once, then kept or
// recorded again. Plain script beside studio.js, whose `state`, `api`, `say` and `$` it uses.
"use strict";

const rec = {
  FRAME_SECONDS: 0.02,
  FLOOR_SECONDS: 0.3,   // the room is measured here before speech is looked for
  END_SECONDS: 1.0,     // quiet after speech that ends a take
  MAX_SECONDS: 10,      // the longest take in the page
  ABOVE_FLOOR: 4,       // speech stands about 12 dB above the room ...
  MIN_RMS: 0.00316,     // ... and above -50 dBFS
  START_RUN: 3,         // frames in a row that start speech: a click is shorter
  takes: new Map(),     // word id -> its takes
  licences: [],
  active: null,         // the take being recorded, one at a time
  me: "",               // who is logged in: a recorder changes only their own takes
};

function voice() {
  return {
    speaker: $("speaker").value.trim(),
    consent: $("consent").checked ? "yes" : "no",
    licence: $("licence").value,
  };
}

function micMessage(error) {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    return "This browser records only on a secure address (https, or this computer's own address). Upload a recording instead.";
  }
  if (error && (error.name === "NotAllowedError" || error.name === "SecurityError")) {
    return "The browser did not let the studio use the microphone. Allow it in the browser's settings for this site, or upload a recording instead.";
  }
  if (error && (error.name === "NotFoundError" || error.name === "OverconstrainedError")) {
    return "No microphone was found. Plug one in, or upload a recording instead.";
  }
  return "The microphone could not start" + (error && error.message ? " (" + error.message + ")" : "") + ".";
}

// 16-bit mono WAV of the samples; rates of 44.1 kHz and up are halved (speech needs no more,
// and the file is half as large).
function wavOf(samples, rate) {
  let data = samples;
  if (rate >= 44100) {
    data = new Float32Array(Math.floor(samples.length / 2));
    for (let i = 0; i < data.length; ++i) data[i] = (samples[2 * i] + samples[2 * i + 1]) / 2;
    rate = rate / 2;
  }
  const view = new DataView(new ArrayBuffer(44 + data.length * 2));
  const text = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF"); view.setUint32(4, 36 + data.length * 2, true); text(8, "WAVE");
  text(12, "fmt "); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * 2, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true); text(36, "data"); view.setUint32(40, data.length * 2, true);
  data.forEach((s, i) => view.setInt16(44 + i * 2, Math.max(-1, Math.min(1, s)) * 32767, true));
  return new Blob([view.buffer], { type: "audio/wav" });
}

// Listens until the take is over: frames of 20 ms, the room's level from the quiet tenth of
// the first 0.3 s (a word begun at once does not raise it over the word),
// speech well above it; `level` (0 to 1, -60 to 0 dBFS) feeds the meter.
function listener(rate, onLevel, onDone) {
  const frame = Math.round(rate * rec.FRAME_SECONDS);
  const s = { chunks: [], length: 0, pending: [], floorFrames: [], floor: null, run: 0, speech: false, quiet: 0 };
  s.feed = (data) => {
    s.chunks.push(new Float32Array(data));
    s.length += data.length;
    for (const v of data) {
      s.pending.push(v);
      if (s.pending.length < frame) continue;
      const rms = Math.sqrt(s.pending.reduce((a, x) => a + x * x, 0) / frame);
      s.pending = [];
      onLevel(Math.max(0, Math.min(1, (20 * Math.log10(Math.max(rms, 1e-6)) + 60) / 60)));
      if (s.floor === null) {
        s.floorFrames.push(rms);
        if (s.floorFrames.length * rec.FRAME_SECONDS >= rec.FLOOR_SECONDS) {
          s.floor = [...s.floorFrames].sort((a, b) => a - b)[Math.floor(s.floorFrames.length / 10)];
        }
        continue;
      }
      const loud = rms > Math.max(s.floor * rec.ABOVE_FLOOR, rec.MIN_RMS);
      s.run = loud ? s.run + 1 : 0;
      if (s.run >= rec.START_RUN) { s.speech = true; s.quiet = 0; } else if (s.speech) { s.quiet += 1; }
      if (s.speech && s.quiet * rec.FRAME_SECONDS >= rec.END_SECONDS) return onDone();
    }
    if (s.length >= rate * rec.MAX_SECONDS) onDone();
  };
  s.samples = () => {
    const all = new Float32Array(s.length);
    let at = 0;
    for (const c of s.chunks) { all.set(c, at); at += c.length; }
    return all;
  };
  return s;
}

async function record(word, ui) {
  if (rec.active) return;
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return ui.tell(micMessage(null));
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
  } catch (e) {
    return ui.tell(micMessage(e));
  }
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  const node = context.createScriptProcessor(2048, 1, 1);
  let finished = false;
  const finish = async () => {
    if (finished) return;
    finished = true;
    rec.active = null;
    node.onaudioprocess = null;
    source.disconnect();
    node.disconnect();
    stream.getTracks().forEach((t) => t.stop());
    ui.recording(false);
    const samples = heard.samples();
    const rate = context.sampleRate;
    context.close();
    await send(word, ui, wavOf(samples, rate));
  };
  const heard = listener(context.sampleRate, (level) => ui.level(level), finish);
  node.onaudioprocess = (e) => heard.feed(e.inputBuffer.getChannelData(0));
  source.connect(node);
  node.connect(context.destination);
  rec.active = { finish };
  ui.recording(true);
  ui.tell("Recording \"" + word.kv + "\": say the word. It stops by itself.");
}

// Sends a take (recorded or a chosen file); the studio answers with it trimmed and levelled,
// or with what was wrong in plain words.
async function send(word, ui, blob) {
  const v = voice();
  if (!v.speaker) return ui.tell("Write the speaker's name first, above the list.");
  ui.tell("Sending the take…");
  const query = new URLSearchParams(v).toString();
  const response = await fetch(`/studio/api/words/${word.id}/takes?${query}`, {
    method: "POST", credentials: "same-origin", body: blob,
    headers: { "X-CSRF-Token": state.csrf, "Content-Type": blob.type || "application/octet-stream" },
  });
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  if (response.status !== 201) {
    return ui.tell(data.error || (response.status === 413 ? "This recording is too large: at most 8 MB." : "The studio answered " + response.status + "."));
  }
  ui.review(data);
}

function button(text, label, onclick) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  if (label) b.setAttribute("aria-label", label);
  b.onclick = onclick;
  return b;
}

// A word's recording controls: record/stop, the meter, upload, and the take to keep or redo.
function recorderFor(word) {
  const box = document.createElement("div");
  box.className = "recorder";
  box.dataset.word = word.id;
  const start = button("Record", "Record the word " + word.kv, () => record(word, ui));
  start.className = "record";
  const stop = button("Stop", "Stop recording", () => rec.active && rec.active.finish());
  stop.className = "stop";
  stop.hidden = true;
  const meter = document.createElement("span");
  meter.className = "meter";
  meter.setAttribute("role", "meter");
  meter.setAttribute("aria-label", "Level of the microphone");
  meter.setAttribute("aria-valuemin", "0");
  meter.setAttribute("aria-valuemax", "100");
  const bar = document.createElement("span");
  meter.append(bar);
  const upload = document.createElement("label");
  upload.className = "upload";
  upload.textContent = "Upload a recording ";
  const file = document.createElement("input");
  file.type = "file";
  file.accept = ".wav,.mp3,.ogg,audio/wav,audio/mpeg,audio/ogg";
  file.onchange = () => file.files[0] && send(word, ui, file.files[0]).then(() => { file.value = ""; });
  upload.append(file);
  const message = document.createElement("p");
  message.className = "take-message";
  message.setAttribute("role", "status");
  const review = document.createElement("div");
  review.className = "review";
  review.hidden = true;
  box.append(start, stop, meter, upload, message, review);
  const ui = {
    tell(text) { message.textContent = text; },
    level(v) { bar.style.width = Math.round(v * 100) + "%"; meter.setAttribute("aria-valuenow", String(Math.round(v * 100))); },
    recording(on) { start.hidden = on; stop.hidden = !on; box.classList.toggle("on", on); if (!on) ui.level(0); if (on) stop.focus(); },
    review(take) {
      const audio = document.createElement("audio");
      audio.controls = true;
      audio.src = take.sound;
      audio.setAttribute("aria-label", "The take of " + word.kv);
      const keep = button("Keep", "Keep this take of " + word.kv, async () => {
        const r = await api("PUT", "/studio/api/takes/" + take.id, { kept: true });
        if (r.status !== 200) return ui.tell(r.data.error || "Not kept.");
        say("Kept the take of \"" + word.kv + "\".");
        refreshTakes();
      });
      keep.className = "keep";
      const again = button("Record again", "Record " + word.kv + " again", async () => {
        await api("DELETE", "/studio/api/takes/" + take.id);
        review.hidden = true;
        record(word, ui);
      });
      review.replaceChildren(audio, keep, again);
      review.hidden = false;
      ui.tell("Listen to the take (" + take.seconds.toFixed(1) + " s), then keep it or record again.");
      audio.play().catch(() => {});
      keep.focus();
    },
  };
  return box;
}

function takeItem(t, word) {
  const li = document.createElement("li");
  li.className = "take" + (t.main ? " main" : "");
  const what = document.createElement("span");
  what.textContent = t.speaker + (t.main ? " (main voice)" : "") + ", " +
    (t.consent ? "agreed on " + t.consent_date : "no consent" + (t.consent_date ? " since " + t.consent_date : "") + ": not published") +
    ", " + t.licence;
  const audio = document.createElement("audio");
  audio.controls = true;
  audio.preload = "none";
  audio.src = t.sound;
  audio.setAttribute("aria-label", "Take of " + word.kv + " by " + t.speaker);
  li.append(what, " ", audio);
  if (state.role === "recorder" && t.by !== rec.me) return li;
  if (!t.main) li.append(button("Make main", "Make " + t.speaker + "'s take the main voice of " + word.kv, async () => {
    await api("POST", `/studio/api/takes/${t.id}/main`);
    refreshTakes();
  }));
  li.append(button(t.consent ? "Withdraw consent" : "Consent given",
    (t.consent ? "Withdraw " + t.speaker + "'s consent for " : "Record " + t.speaker + "'s consent for ") + word.kv, async () => {
    await api("PUT", "/studio/api/takes/" + t.id, { consent: !t.consent });
    say(t.consent ? "Consent withdrawn: the next publish leaves this take out." : "Consent recorded.");
    refreshTakes();
  }));
  const del = button("Delete", "Delete " + t.speaker + "'s take of " + word.kv, async () => {
    const r = await api("DELETE", "/studio/api/takes/" + t.id);
    if (r.status !== 200) return say("Not deleted: " + (r.data.error || r.status));
    refreshTakes();
    const what = t.speaker + "'s take of \"" + word.kv + "\"";
    say("Deleted " + what + ".", async () => {
      const back = await api("POST", `/studio/api/takes/${t.id}/restore`);
      say(back.status === 200 ? "Brought back " + what + "." : "Not brought back: " + (back.data.error || back.status));
      refreshTakes();
    });
  });
  del.className = "danger";
  li.append(del);
  return li;
}

function decorateWord(li) {
  const id = Number(li.dataset.id);
  const input = li.querySelector('input[data-field="kv"]');
  const word = { id, kv: input ? input.value : "" };
  let box = li.querySelector(".voices");
  if (!box) {
    box = document.createElement("div");
    box.className = "voices";
    li.append(box);
  }
  const list = document.createElement("ul");
  list.className = "takes";
  for (const t of (rec.takes.get(id) || []).filter((t) => t.kept)) list.append(takeItem(t, word));
  box.replaceChildren(list, recorderFor(word));
}

let refreshing = null;
async function refreshTakes() {
  if (!state.book || rec.active) return;
  if (!rec.me) rec.me = (await api("GET", "/studio/api/me")).data.name || "";
  const r = await api("GET", `/studio/api/books/${state.book.id}/takes`);
  if (r.status !== 200) return;
  rec.takes = new Map();
  for (const t of r.data.takes) {
    if (!rec.takes.has(t.word)) rec.takes.set(t.word, []);
    rec.takes.get(t.word).push(t);
  }
  if (!rec.licences.length) {
    rec.licences = r.data.licences;
    $("licence").replaceChildren(...rec.licences.map((l) => new Option(l, l)));
  }
  document.body.classList.toggle("recorder-role", state.role === "recorder");
  observer.disconnect();
  document.querySelectorAll("#units .word").forEach(decorateWord);
  // Another voice for words already recorded: every word of the book, when asked for.
  const words = $("record-all").checked
    ? state.book.units.flatMap((u) => u.words.map((w) => ({ id: w.id, kv: w.kv, en: w.en })))
    : r.data.to_record;
  const todo = $("to-record");
  todo.replaceChildren(...words.map((w) => {
    const li = document.createElement("li");
    li.className = "to-record-word";
    const name = document.createElement("span");
    name.className = "word-name";
    name.lang = "";
    name.textContent = w.kv + (w.en ? " (" + w.en + ")" : "");
    const kept = (rec.takes.get(w.id) || []).filter((t) => t.kept);
    if (kept.length) name.textContent += ": " + kept.length + (kept.length === 1 ? " voice" : " voices");
    const list = document.createElement("ul");
    list.className = "takes";
    list.append(...kept.map((t) => takeItem(t, w)));
    li.append(name, list, recorderFor(w));
    return li;
  }));
  $("to-record-done").hidden = words.length > 0;
  $("to-record-done").textContent = state.book.units.some((u) => u.words.length) ? "Every word has a kept take." : "No words yet.";
  observer.observe($("units"), { childList: true, subtree: true });
}

// The book view is drawn by studio.js; each time its units are drawn anew, the voices follow.
// Changes inside the voices themselves (a message, a take to review) and the pictures' stars
// and pages, redrawn while their ratings come in, are no new drawing: following them would draw
// the "to record" list anew under a take being recorded.
const notADrawing = ".voices, .picture, .rating, .pages, #cover-box";
const observer = new MutationObserver((records) => {
  if (records.every((r) => r.target.closest && r.target.closest(notADrawing))) return;
  clearTimeout(refreshing);
  refreshing = setTimeout(refreshTakes, 50);
});

function startRecording() {
  $("speaker").value = localStorage.getItem("kavuni.speaker") || "";
  $("speaker").addEventListener("change", () => localStorage.setItem("kavuni.speaker", $("speaker").value.trim()));
  observer.observe($("units"), { childList: true, subtree: true });
  $("record-all").addEventListener("change", refreshTakes);
}

startRecording();
