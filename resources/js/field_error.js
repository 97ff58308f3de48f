// An error shown beside the control it is about, and tied to it so that a screen reader reads
// it with the control (aria-describedby names the message's node, aria-invalid marks the
// control) and announces it when it appears (the node is a polite live region).
import { element } from "./dom.js";

// A message node for `input`, whose id it takes with "-error" appended; the caller places it.
export function error_node_for(input) {
  const node = element("p", "field-error");
  node.id = `${input.id}-error`;
  node.setAttribute("aria-live", "polite");
  const described = (input.getAttribute("aria-describedby") ?? "").split(" ").filter(Boolean);
  input.setAttribute("aria-describedby", [...described, node.id].join(" "));
  return node;
}

// Shows `reason` beside `input`, or clears it when the reason is empty.
export function show_field_error(input, reason) {
  const node = document.getElementById(`${input.id}-error`);
  node.textContent = reason;
  if (reason) {
    input.setAttribute("aria-invalid", "true");
  } else {
    input.removeAttribute("aria-invalid");
  }
}
