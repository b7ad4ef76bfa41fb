// What the setup page shows, read through its hooks: both the clocked page suites and the
// end-to-end runs of the real installer read the page this way.

// Text of the first element matching `selector`, white space folded ("" when absent).
export async function text(page, selector) {
  return page.evaluate((s) => {
    const e = document.querySelector(s);
    return e ? e.textContent.replace(/\s+/g, " ").trim() : "";
  }, selector);
}

// The characters shown in the eight code cells.
export async function cells(page) {
  return page.evaluate(() => [...document.querySelectorAll("#code-cells .code-cell")].map((c) => c.textContent.trim()).join(""));
}

// Rows of the group `selector`: {on, title, sub} in order.
export async function rows(page, selector) {
  return page.evaluate((s) => {
    const t = (e) => (e ? e.textContent.replace(/\s+/g, " ").trim() : "");
    return [...document.querySelectorAll(s + " [data-row]")].map((r) => ({ on: r.dataset.on, title: t(r.querySelector(".row-title")), sub: t(r.querySelector(".row-sub")) }));
  }, selector);
}

// The names of the rows of the group `selector`, in order.
export async function rowNames(page, selector) {
  return page.evaluate((s) => [...document.querySelectorAll(s + " [data-row]")].map((r) => r.dataset.row), selector);
}

// The install tasks: {id, state, label, detail} in order.
export async function tasks(page) {
  return page.evaluate(() => {
    const t = (e) => (e ? e.textContent.replace(/\s+/g, " ").trim() : "");
    return [...document.querySelectorAll("#tasks [data-task]")].map((r) => ({ id: r.dataset.task, state: r.dataset.state, label: t(r.querySelector(".task-label")), detail: t(r.querySelector(".task-detail")) }));
  });
}
