// Small DOM helpers shared by the views. Text always goes in through textContent, so whatever
// the agent sends stays inert text.

export function $(id) {
  return document.getElementById(id);
}

export function element(tag, class_name, text) {
  const node = document.createElement(tag);
  if (class_name) {
    node.className = class_name;
  }
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

// Sets a node's text only when it differs, so an unchanged view costs no layout.
export function set_text(node, text) {
  if (node.textContent !== text) {
    node.textContent = text;
  }
}

// Shows or hides a node, and sets or clears a class, only when that changes: an attribute set
// to the value it has still costs the page a style check, and the views do it every second.
export function set_hidden(node, hidden) {
  if (node.hidden !== hidden) {
    node.hidden = hidden;
  }
}

export function set_class(node, name, on) {
  if (node.classList.contains(name) !== on) {
    node.classList.toggle(name, on);
  }
}

// Fills a two-column table with rows of { key, label, text, class_name?, title? }; each row
// carries its key in data-key. Rows with the same keys in the same order are updated in place,
// cell by cell and only where they differ; otherwise the body is replaced whole.
export function fill_rows(table, rows) {
  const old = table.tBodies[0];
  if (old.rows.length === rows.length && rows.every(({ key }, i) => old.rows[i].dataset.key === key)) {
    rows.forEach((row, i) => fill_row(old.rows[i], row));
    return;
  }
  const body = document.createElement("tbody");
  for (const row of rows) {
    const node = body.insertRow();
    node.dataset.key = row.key;
    const head = element("th");
    head.scope = "row";
    node.append(head);
    node.insertCell();
    fill_row(node, row);
  }
  table.replaceChild(body, old);
}

function fill_row(node, { label, text, class_name = "", title = "" }) {
  set_text(node.cells[0], label);
  const cell = node.cells[1];
  set_text(cell, text);
  if (cell.className !== class_name) {
    cell.className = class_name;
  }
  if (cell.title !== title) {
    cell.title = title;
  }
}

// A value of unknown kind as text: text as it is, anything else as JSON.
export function as_text(value) {
  return typeof value === "string" ? value : JSON.stringify(value);
}
