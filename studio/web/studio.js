// The studio's page: books, units and words, each change saved as it is made. Plain script, no
// build step and nothing fetched from elsewhere.
"use strict";

const state = { csrf: "", role: "", book: null };
const $ = (id) => document.getElementById(id);
const editor = () => state.role === "owner" || state.role === "editor";

// The status line, with an Undo button when the change can be taken back.
function say(text, undo) {
  const status = $("status");
  status.textContent = text;
  if (!undo) return;
  const button = document.createElement("button");
  button.type = "button";
  button.id = "undo";
  button.textContent = "Undo";
  button.onclick = async () => {
    button.disabled = true;
    await undo();
  };
  status.append(" ", button);
}

// A call of the studio's API; changes carry the page's CSRF token.
async function api(method, path, body, keepalive = false) {
  const options = { method, headers: {}, credentials: "same-origin", keepalive };
  if (method !== "GET") options.headers["X-CSRF-Token"] = state.csrf;
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (response.status === 401) {
    location.href = "/studio/login";
    throw new Error("logged out");
  }
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  return { status: response.status, data };
}

function failed(r) {
  say("Not saved: " + (r.data.error || "the studio answered " + r.status));
}

// Saves an item's fields as they are typed (a moment after the last key, and on leaving the
// field), one save at a time, each based on the version the last one returned. A save that
// someone else's beat is refused by the studio; `conflict` shows what they saved.
const savers = new Set();
function saver(table, item, inputs, conflict) {
  let timer = null;
  let chain = Promise.resolve();
  const s = {
    flush(keepalive = false) {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      const body = {};
      for (const input of inputs) body[input.dataset.field] = input.value;
      chain = chain.then(async () => {
        body.version = item.version;
        const r = await api("PUT", `/studio/api/${table}/${item.id}`, body, keepalive);
        if (r.status === 200) {
          item.version = r.data.version;
          say("Saved.");
        } else if (r.status === 409) {
          item.version = r.data.current.version;
          conflict(r.data.current);
        } else {
          failed(r);
        }
      });
    },
    later() {
      clearTimeout(timer);
      timer = setTimeout(() => s.flush(), 600);
      say("Saving…");
    },
  };
  for (const input of inputs) {
    input.value = item[input.dataset.field] || "";
    input.readOnly = !editor();
    input.addEventListener("input", () => s.later());
    input.addEventListener("change", () => s.flush());
  }
  savers.add(s);
  return s;
}
window.addEventListener("pagehide", () => savers.forEach((s) => s.flush(true)));

async function showPeople() {
  if (state.role !== "owner") return;
  $("people-view").hidden = false;
  const r = await api("GET", "/studio/api/people");
  $("people").replaceChildren(...(r.data.people || []).map((p) => {
    const li = document.createElement("li");
    li.textContent = p.name + " (" + p.role + ")";
    return li;
  }));
}

async function showBooks() {
  savers.forEach((s) => s.flush());
  savers.clear();
  $("book-view").hidden = true;
  $("books-view").hidden = false;
  showPeople();
  const r = await api("GET", "/studio/api/books");
  const list = $("books");
  list.replaceChildren();
  for (const b of r.data.books || []) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = "#book/" + b.id;
    a.textContent = b.title + (b.title_en ? " (" + b.title_en + ")" : "");
    li.append(a);
    list.append(li);
  }
  if (!list.children.length) list.textContent = "No books yet.";
}

function moveButtons(root, table, item, index, count) {
  const name = table === "units" ? "unit " + item.title : "word " + item.kv;
  for (const [act, label] of [["up", "Move the " + name + " up"], ["down", "Move the " + name + " down"], ["delete", "Delete the " + name]]) {
    root.querySelector(`[data-act="${act}"]`).setAttribute("aria-label", label);
  }
  root.querySelector('[data-act="up"]').disabled = index === 0;
  root.querySelector('[data-act="down"]').disabled = index === count - 1;
  root.querySelector('[data-act="up"]').onclick = () => move(table, item, index, index + 1);
  root.querySelector('[data-act="down"]').onclick = () => move(table, item, index + 2, index + 1);
  root.querySelector('[data-act="delete"]').onclick = async () => {
    const what = table === "units" ? "the unit \"" + item.title + "\"" : "the word \"" + item.kv + "\"";
    const r = await api("DELETE", `/studio/api/${table}/${item.id}`);
    if (r.status !== 200) return failed(r);
    await openBook(state.book.id);
    say("Deleted " + what + ".", async () => {
      const back = await api("POST", `/studio/api/${table}/${item.id}/restore`);
      back.status === 200 ? say("Brought back " + what + ".") : failed(back);
      openBook(state.book.id);
    });
  };
}

// Moves an item to `position` (1 = first); `back`, when given, is where Undo returns it.
async function move(table, item, position, back) {
  const r = await api("POST", `/studio/api/${table}/${item.id}/move`, { position });
  if (r.status !== 200) return failed(r);
  await openBook(state.book.id);
  say(back ? "Moved." : "Moved back.", back ? () => move(table, item, back) : undefined);
}

function wordItem(w, index, count) {
  const li = $("word-template").content.firstElementChild.cloneNode(true);
  li.dataset.id = w.id;
  const note = li.querySelector(".conflict");
  const inputs = [...li.querySelectorAll("input[data-field]")];
  saver("words", w, inputs, (theirs) => {
    note.hidden = false;
    note.textContent = "Someone else saved this word first: \"" + theirs.kv + "\" (" + theirs.en +
      "). Their version is shown; change it again to save yours.";
    for (const input of inputs) input.value = theirs[input.dataset.field];
    say("Not saved: someone else saved this word first.");
  });
  moveButtons(li, "words", w, index, count);
  window.studioPictures?.word(li, w);
  return li;
}

function unitItem(u, index, count) {
  const li = $("unit-template").content.firstElementChild.cloneNode(true);
  li.dataset.id = u.id;
  saver("units", u, [...li.querySelectorAll(".row input[data-field]")], (theirs) => {
    say("Not saved: someone else renamed this unit to \"" + theirs.title + "\" first.");
    openBook(state.book.id);
  });
  moveButtons(li.querySelector(".row"), "units", u, index, count);
  window.studioPictures?.unit(li, u);
  const words = li.querySelector(".words");
  u.words.forEach((w, i) => words.append(wordItem(w, i, u.words.length)));
  li.querySelector(".new-word").onsubmit = async (e) => {
    e.preventDefault();
    const f = e.target;
    const r = await api("POST", `/studio/api/units/${u.id}/words`, { kv: f.kv.value, en: f.en.value });
    if (r.status !== 201) return failed(r);
    say("Added the word \"" + f.kv.value + "\".");
    await openBook(state.book.id);
    document.querySelector(`.unit[data-id="${u.id}"] .new-word input[name="kv"]`).focus();
  };
  return li;
}

async function openBook(id) {
  savers.forEach((s) => s.flush());
  savers.clear();
  const r = await api("GET", "/studio/api/books/" + id);
  if (r.status !== 200) return showBooks();
  state.book = r.data;
  $("books-view").hidden = true;
  $("people-view").hidden = true;
  $("book-view").hidden = false;
  $("book-heading").textContent = r.data.title;
  saver("books", state.book, [...document.querySelectorAll("#book-view .fields input")], (theirs) => {
    say("Not saved: someone else changed this book's titles first; theirs are shown.");
    openBook(id);
  });
  const units = $("units");
  units.replaceChildren(...r.data.units.map((u, i) => unitItem(u, i, r.data.units.length)));
  window.studioPictures?.book(state.book);
  showPublishLog(id);
}

// Who published this book and when, newest first, failures with what failed.
async function showPublishLog(id) {
  const r = await api("GET", "/studio/api/publishes");
  const mine = (r.data.publishes || []).filter((p) => String(p.book) === String(id));
  $("publish-log").replaceChildren(...mine.map((p) => {
    const li = document.createElement("li");
    const when = new Date(p.at * 1000).toLocaleString();
    li.textContent = when + ", " + p.who + ": " + (p.ok ? p.message : "failed: " + p.message);
    return li;
  }));
  if (!mine.length) $("publish-log").textContent = "Not published yet.";
}

async function route() {
  const m = location.hash.match(/^#book\/(\d+)$/);
  return m ? openBook(m[1]) : showBooks();
}

function wire() {
  $("new-book").onsubmit = async (e) => {
    e.preventDefault();
    const f = e.target;
    const r = await api("POST", "/studio/api/books", { title: f.title.value, title_en: f.title_en.value, language: f.language.value });
    if (r.status !== 201) return failed(r);
    f.reset();
    say("Created the book.");
    location.hash = "#book/" + r.data.id;
  };
  $("new-unit").onsubmit = async (e) => {
    e.preventDefault();
    const f = e.target;
    const r = await api("POST", `/studio/api/books/${state.book.id}/units`, { title: f.title.value, title_en: f.title_en.value });
    if (r.status !== 201) return failed(r);
    f.reset();
    say("Added the unit.");
    openBook(state.book.id);
  };
  $("publish").onclick = async () => {
    savers.forEach((s) => s.flush());
    say("Publishing…");
    $("publish").disabled = true;
    const r = await api("POST", `/studio/api/books/${state.book.id}/publish`);
    $("publish").disabled = false;
    say(r.status === 200 ? r.data.message : "Not published: " + r.data.error);
    showPublishLog(state.book.id);
  };
  $("delete-book").onclick = async () => {
    const book = state.book;
    const r = await api("DELETE", "/studio/api/books/" + book.id);
    if (r.status !== 200) return failed(r);
    location.hash = "";
    await showBooks();
    say("Deleted the book \"" + book.title + "\".", async () => {
      const back = await api("POST", `/studio/api/books/${book.id}/restore`);
      if (back.status !== 200) return failed(back);
      location.hash = "#book/" + book.id;
      say("Brought back the book \"" + book.title + "\".");
    });
  };
  $("new-person").onsubmit = async (e) => {
    e.preventDefault();
    const f = e.target;
    const r = await api("POST", "/studio/api/people", { name: f.name.value, role: f.role.value, password: f.password.value });
    if (r.status !== 201) return failed(r);
    say("Added " + r.data.name + " (" + r.data.role + ").");
    f.reset();
    showPeople();
  };
  $("logout-form").onsubmit = async (e) => {
    e.preventDefault();
    await fetch("/studio/logout", { method: "POST", headers: { "X-CSRF-Token": state.csrf }, credentials: "same-origin" });
    location.href = "/studio/login";
  };
  $("home").onclick = (e) => {
    e.preventDefault();
    say("");
    location.hash = "";
    showBooks();
  };
  window.addEventListener("hashchange", route);
}

async function start() {
  const r = await api("GET", "/studio/api/session");
  Object.assign(state, { csrf: r.data.csrf, role: r.data.role });
  $("who").textContent = r.data.name + " (" + r.data.role + ")";
  document.body.classList.toggle("readonly", !editor());
  wire();
  route();
}

start();
