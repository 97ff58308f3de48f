// Removing a saved secret (the API key, the receiver's token): the user is asked first, then
// the key is saved empty, which the agent takes as none. One way for every secret, so that
// each says the same things in its feedback line.
import { as_text } from "./dom.js";
import { feedback } from "./feedback.js";

// `save(body)` posts the settings' JSON text and resolves to the agent's answer. Resolves to
// that answer once the secret is removed, else to null (not confirmed, refused, failed), having
// said so in the feedback line `result`.
export async function remove_secret({ key, button, question, kept, pending, removed, result, save }) {
  if (!window.confirm(question)) {
    feedback(result, "pending", kept);
    return null;
  }
  button.disabled = true;
  feedback(result, "pending", pending);
  try {
    const answer = await save(JSON.stringify({ [key]: "" }));
    if (answer?.ok === true) {
      feedback(result, "success", removed);
      return answer;
    }
    feedback(result, "failure", `Not removed: ${as_text(answer?.errors?.[key] ?? "the agent refused")}.`);
  } catch (failure) {
    feedback(result, "failure", `Not removed: ${failure.message}.`);
  } finally {
    button.disabled = false;
  }
  return null;
}
