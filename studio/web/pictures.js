// The studio's pictures: a word's picture, a unit's page pictures and the book's cover, uploaded
// from the page, with their stars and what to change shown as soon as the studio has rated them.
// Uses studio.js's api(), say() and state; studio.js calls the three hooks below as it draws.
"use strict";

const pictures = {
  book: null,     // the book whose pictures are shown
  timer: null,    // the next look at ratings still under way
};

function mediaUrl(file) {
  return "/studio/media/" + file.split("/").map(encodeURIComponent).join("/");
}

// Sends one file as it is; the studio checks, re-encodes and rates it.
async function uploadPicture(path, file) {
  say("Uploading " + file.name + "…");
  const response = await fetch(path + "?name=" + encodeURIComponent(file.name), {
    method: "POST",
    credentials: "same-origin",
    headers: { "X-CSRF-Token": state.csrf, "Content-Type": file.type || "application/octet-stream" },
    body: file,
  });
  if (response.status === 413) {
    say("Not uploaded: " + file.name + " is too large (pictures up to 40 MB).");
    return null;
  }
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  if (response.status !== 201) {
    say("Not uploaded: " + (data.error || "the studio answered " + response.status) + ".");
    return null;
  }
  say("Uploaded " + file.name + ". Rating it…");
  return data;
}

// A file chooser with its label, for editors; `send` gets the chosen file.
function pictureInput(label, send) {
  const wrap = document.createElement("label");
  wrap.className = "upload editor-only";
  wrap.textContent = label + " ";
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/png,image/jpeg";
  input.onchange = async () => {
    const file = input.files[0];
    input.value = "";
    if (file) await send(file);
  };
  wrap.append(input);
  return wrap;
}

// Stars and reasons as words; `use` decides what a low mark means.
function showRating(box, rating, use) {
  box.classList.remove("weak", "refused");
  if (!rating || rating.state === "none") {
    box.textContent = "";
    return;
  }
  if (rating.state === "rating") {
    box.textContent = "Rating the picture…";
    return;
  }
  if (rating.state === "failed") {
    box.textContent = "This picture could not be rated.";
    return;
  }
  const stars = document.createElement("span");
  stars.className = "stars";
  stars.textContent = "★".repeat(rating.stars) + "☆".repeat(5 - rating.stars);
  stars.setAttribute("aria-hidden", "true");
  const words = document.createElement("span");
  let verdict = rating.stars + " of 5 stars.";
  if (rating.refused) {
    verdict = "This page would be refused when publishing: " + rating.stars +
      " of 5 stars, at least 2 are needed. Choose another picture before printing.";
    box.classList.add("refused");
  } else if (rating.weak) {
    verdict = "Weak: " + rating.stars + " of 5 stars. The camera may not find this picture on its own.";
    box.classList.add("weak");
  }
  words.textContent = " " + verdict;
  const reasons = document.createElement("ul");
  reasons.className = "reasons";
  reasons.replaceChildren(...rating.reasons.map((text) => {
    const li = document.createElement("li");
    li.textContent = text;
    return li;
  }));
  box.replaceChildren(stars, words, ...(rating.reasons.length ? [reasons] : []));
}

function thumbnail(file, alt) {
  const img = document.createElement("img");
  img.className = "thumb";
  img.alt = alt;
  img.src = mediaUrl(file);
  return img;
}

// A word's picture row: its thumbnail, its chooser and its stars.
function wordPicture(li, w) {
  const box = document.createElement("div");
  box.className = "picture";
  const shown = document.createElement("span");
  shown.className = "shown";
  if (w.picture) shown.append(thumbnail(w.picture, "Picture of " + w.kv));
  const rating = document.createElement("p");
  rating.className = "rating";
  rating.setAttribute("aria-live", "polite");
  box.append(shown, pictureInput("Picture for " + (w.kv || "this word"), async (file) => {
    const r = await uploadPicture(`/studio/api/words/${w.id}/picture`, file);
    if (!r) return;
    w.picture = r.file;
    shown.replaceChildren(thumbnail(r.file, "Picture of " + w.kv));
    showRating(rating, { state: "rating" });
    refreshPictures();
  }), rating);
  li.querySelector(".conflict").before(box);
}

// A unit's pages: what it has, each page's stars, and a chooser for another page.
function unitPages(li, u) {
  const box = document.createElement("div");
  box.className = "pages";
  const heading = document.createElement("h4");
  heading.textContent = "Page pictures";
  const list = document.createElement("ul");
  list.className = "page-list";
  box.append(heading, list, pictureInput("Add a page picture for " + (u.title || "this unit"), async (file) => {
    if (await uploadPicture(`/studio/api/units/${u.id}/pages`, file)) refreshPictures();
  }));
  li.querySelector(".words").before(box);
}

function pageItem(page, unitTitle, n) {
  const li = document.createElement("li");
  li.className = "page";
  li.dataset.id = page.id;
  const rating = document.createElement("p");
  rating.className = "rating";
  showRating(rating, page, "page");
  const remove = document.createElement("button");
  remove.type = "button";
  remove.className = "danger editor-only";
  remove.textContent = "Remove";
  remove.setAttribute("aria-label", "Remove page " + n + " of " + unitTitle);
  remove.onclick = async () => {
    const r = await api("DELETE", "/studio/api/pages/" + page.id);
    if (r.status !== 200) return failed(r);
    say("Removed page " + n + " of " + unitTitle + ".");
    refreshPictures();
  };
  const width = document.createElement("label");
  width.className = "page-width";
  width.textContent = "Page " + n + " printed width (mm) ";
  const input = document.createElement("input");
  input.type = "number";
  input.min = "10";
  input.max = "1200";
  input.step = "1";
  input.value = page.width_mm;
  input.readOnly = !editor();
  input.onchange = async () => {
    const r = await api("PUT", "/studio/api/pages/" + page.id, { width_mm: Number(input.value) });
    if (r.status !== 200) return failed(r);
    say("Page " + n + " of " + unitTitle + " prints " + input.value + " mm wide.");
  };
  width.append(input);
  li.append(thumbnail(page.file, "Page " + n + " of " + unitTitle), rating, width, remove);
  return li;
}

function coverBox() {
  let box = $("cover-box");
  if (box) return box;
  box = document.createElement("div");
  box.id = "cover-box";
  const shown = document.createElement("span");
  shown.className = "shown";
  const rating = document.createElement("p");
  rating.className = "rating";
  box.append(shown, pictureInput("Cover picture", async (file) => {
    if (await uploadPicture(`/studio/api/books/${pictures.book.id}/cover`, file)) refreshPictures();
  }), rating);
  document.querySelector("#book-view .fields").after(box);
  return box;
}

// The book's printable pages: a link to the PDF once a unit has a page, and a warning first when
// a page would be refused.
function showPrint(book, units) {
  let box = $("print-box");
  if (!box) {
    box = document.createElement("p");
    box.id = "print-box";
    document.querySelector("#book-view .actions").after(box);
  }
  const pages = book.units.flatMap((u) => (units[u.id] || []).map((p, i) => ({ ...p, unit: u.title, n: i + 1 })));
  if (!pages.length) {
    box.textContent = "Printable pages: none yet (add a page picture to a unit).";
    return;
  }
  const link = document.createElement("a");
  link.href = `/studio/api/books/${book.id}/pages.pdf`;
  link.id = "print-pdf";
  link.textContent = "Printable pages (PDF, " + pages.length + (pages.length === 1 ? " page)" : " pages)");
  const refused = pages.filter((p) => p.refused);
  const warning = document.createElement("span");
  warning.className = refused.length ? "refused" : "";
  warning.textContent = refused.length
    ? " Before printing: " + refused.map((p) => "page " + p.n + " of " + p.unit).join(", ") +
      " would be refused when publishing; see why below."
    : " Print at actual size, not fitted to the paper.";
  box.replaceChildren(link, warning);
}

// Draws what the studio knows of the book's pictures; looks again while some are being rated.
async function refreshPictures() {
  clearTimeout(pictures.timer);
  const book = pictures.book;
  if (!book) return;
  const r = await api("GET", `/studio/api/books/${book.id}/pictures`);
  if (r.status !== 200 || pictures.book !== book) return;
  let waiting = false;
  const note = (rating) => { waiting = waiting || rating.state === "rating"; };
  const cover = coverBox();
  cover.querySelector(".shown").replaceChildren(...(r.data.cover.file ? [thumbnail(r.data.cover.file, "The cover")] : []));
  showRating(cover.querySelector(".rating"), r.data.cover, "cover");
  note(r.data.cover);
  for (const [id, rating] of Object.entries(r.data.words)) {
    const box = document.querySelector(`.word[data-id="${id}"] .rating`);
    if (box) showRating(box, rating, "word");
    note(rating);
  }
  for (const unit of book.units) {
    const li = document.querySelector(`.unit[data-id="${unit.id}"] .page-list`);
    const pages = r.data.units[unit.id] || [];
    pages.forEach(note);
    if (!li) continue;
    li.replaceChildren(...pages.map((p, i) => pageItem(p, unit.title, i + 1)));
    if (!pages.length) li.textContent = "No page picture yet: the app can download this book once every unit has one.";
  }
  showPrint(book, r.data.units);
  if (waiting) pictures.timer = setTimeout(refreshPictures, 300);
  else if (/Rating it…$/.test($("status").textContent)) say("Rated.");
}

window.studioPictures = {
  word: wordPicture,
  unit: unitPages,
  book(b) {
    pictures.book = b;
    refreshPictures();
  },
};
