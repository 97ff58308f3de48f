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

// Fills a two-column table with rows of { key, label, text, class_name?, title? }; each row
// carries its key in data-key. The body is replaced whole, in one change of the document.
export function fill_rows(table, rows) {
  const body = document.createElement("tbody");
  for (const { key, label, text, class_name, title } of rows) {
    const row = body.insertRow();
    row.dataset.key = key;
    const head = element("th", "", label);
    head.scope = "row";
    row.append(head);
    const cell = row.insertCell();
    cell.textContent = text;
    if (class_name) {
      cell.className = class_name;
    }
    if (title) {
      cell.title = title;
    }
  }
  table.replaceChild(body, table.tBodies[0]);
}

// A value of unknown kind as text: text as it is, anything else as JSON.
export function as_text(value) {
  return typeof value === "string" ? value : JSON.stringify(value);
}
