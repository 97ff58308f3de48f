// The program's own controls in the top bar: Pause sampling (Resume sampling while paused),
// which shows whether sampling is paused now (the status icon can change it too), and Quit,
// which asks first.
// After a quit the page's poll finds the agent gone and shows the stopped banner.
import { fetch_sampling, quit_program, set_sampling_paused } from "./api.js";
import { $, set_text } from "./dom.js";

let paused = null; // as the agent last said, null before its first answer
let asking = false; // a request for the sampling state is out
let asked_at = -Infinity; // when it was last asked (ms)
// Asked at least this often, whatever the readings seem to say.
const SAMPLING_CHECK_MS = 10_000;

// Shows what the agent said (the page's live poll brings it every second).
export function show_paused(now) {
  paused = now === true;
  const button = $("pause-sampling");
  button.disabled = false;
  button.setAttribute("aria-pressed", String(paused));
  set_text(button, paused ? "Resume sampling" : "Pause sampling");
  button.title = paused ? "Sampling is paused: nothing is sampled or sent" : "";
}

// Asks the agent whether sampling is paused; an answer that does not come changes nothing
// (the status line says when the agent does not answer). `advancing` (when given) says whether
// the state polled just now brought a newer reading: while sampling is paused none comes, so the
// agent is asked only when that disagrees with the button, and every SAMPLING_CHECK_MS (a slow
// sample rate leaves seconds between readings; the status icon may pause and resume meanwhile).
export async function refresh_sampling(advancing) {
  const agrees = advancing !== undefined && paused !== null && advancing !== paused;
  if (asking || (agrees && performance.now() - asked_at < SAMPLING_CHECK_MS)) {
    return;
  }
  asking = true;
  asked_at = performance.now();
  try {
    show_paused((await fetch_sampling())?.paused);
  } catch {
    // Kept as it was; the next poll asks again.
  } finally {
    asking = false;
  }
}

function confirm_shown(shown) {
  $("quit-confirm").hidden = !shown;
  $("quit").hidden = shown;
  (shown ? $("quit-no") : $("quit")).focus();
}

export function setup_program_controls() {
  const pause = $("pause-sampling");
  pause.addEventListener("click", async () => {
    pause.disabled = true;
    try {
      show_paused((await set_sampling_paused(!paused)).paused);
    } catch {
      pause.disabled = false;
      await refresh_sampling();
    }
  });
  $("quit").addEventListener("click", () => confirm_shown(true));
  $("quit-no").addEventListener("click", () => confirm_shown(false));
  $("quit-yes").addEventListener("click", async () => {
    $("quit-yes").disabled = true;
    try {
      await quit_program();
      set_text($("quit-confirm").firstElementChild, "Stopping…");
    } catch (failure) {
      set_text($("quit-confirm").firstElementChild, `Could not quit: ${failure.message}.`);
      $("quit-yes").disabled = false;
    }
  });
  refresh_sampling();
}
