// Small DOM helpers shared by the screens. Texts from the wizard, the agent, the cloud or a device
// always go in as text, never as markup.
(function (S) {
  "use strict";

  function $(id) {
    return document.getElementById(id);
  }

  function setText(el, text) {
    (typeof el === "string" ? $(el) : el).textContent = text == null ? "" : String(text);
  }

  function setHidden(el, hidden) {
    (typeof el === "string" ? $(el) : el).hidden = !!hidden;
  }

  // A message with a spinner in front of it.
  function setBusy(el, text) {
    const node = typeof el === "string" ? $(el) : el;
    node.textContent = "";
    const spin = document.createElement("span");
    spin.className = "spinner";
    spin.setAttribute("aria-hidden", "true");
    node.append(spin, document.createTextNode(String(text)));
  }

  // One row of a list: {id, title, sub, on, icon}.
  function row(r) {
    const li = $("row-template").content.firstElementChild.cloneNode(true);
    li.dataset.row = r.id;
    li.dataset.on = r.on === "none" ? "none" : r.on ? "true" : "false";
    li.querySelector(".row-title").textContent = r.title || "";
    li.querySelector(".row-sub").textContent = r.sub || "";
    const icon = li.querySelector(".row-icon");
    if (r.icon) icon.querySelector("use").setAttribute("href", "#" + r.icon);
    else icon.remove();
    return li;
  }

  function fillRows(listId, rows) {
    $(listId).replaceChildren(...rows.map(row));
  }

  // Restarts a one-shot animation class on an element.
  function replay(el, cls) {
    el.classList.remove(cls);
    void el.offsetWidth;
    el.classList.add(cls);
  }

  S.view = { $, setText, setHidden, setBusy, fillRows, replay };
})(window.Setup);
