// The line below a control that says what it is doing, then how it ended.
import { $ } from "./dom.js";

// `kind`: "pending", "success" or "failure".
export function feedback(id, kind, text) {
  const node = $(id);
  node.className = `feedback ${kind}`;
  node.textContent = text;
}
