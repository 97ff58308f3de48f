// Reading a plot from the keyboard: the plot takes the focus (Tab), its label says what it shows,
// and the arrow keys step through its points, each step's words said by a polite live readout.
// Left and Right go one point, Page Up and Page Down a tenth of them, Home and End to the first
// and the last. The inference lane and every chart read this way.
import { set_text } from "./dom.js";

const PAGE_SHARE = 0.1;

export class KeySteps {
  // `plot` is the focusable node, `readout` the node that says each step. `span()` gives the
  // first and last index of the points that can be stepped through ([0, -1] for none); `words(i)`
  // what point i says; `on_step(i)` (may be absent) shows it, `on_leave()` undoes that when the
  // focus goes.
  constructor(plot, readout, { span, words, on_step = () => {}, on_leave = () => {} }) {
    this.index = null; // the point the keys are on, null before the first step
    this.m_plot = plot;
    this.m_readout = readout;
    this.m_span = span;
    this.m_words = words;
    this.m_on_step = on_step;
    plot.tabIndex = 0;
    plot.setAttribute("role", "img");
    readout.setAttribute("aria-live", "polite");
    plot.addEventListener("keydown", (event) => this.m_key(event));
    plot.addEventListener("blur", () => {
      this.index = null;
      on_leave();
    });
  }

  // What the plot as a whole says; set only when it changed (a changed attribute costs a style
  // check).
  describe(label) {
    if (this.m_plot.getAttribute("aria-label") !== label) {
      this.m_plot.setAttribute("aria-label", label);
    }
  }

  reset() {
    this.index = null;
  }

  get focused() {
    return document.activeElement === this.m_plot;
  }

  m_key(event) {
    const [first, last] = this.m_span();
    if (last < first) {
      return;
    }
    const page = Math.max(1, Math.round((last - first + 1) * PAGE_SHARE));
    // The first step starts from the newest point: Left reads the one before it.
    const at = this.index ?? last + 1;
    const next = {
      ArrowLeft: at - 1, ArrowRight: at + 1, PageUp: at - page, PageDown: at + page, Home: first, End: last,
    }[event.key];
    if (next === undefined) {
      return;
    }
    event.preventDefault();
    this.index = Math.max(first, Math.min(last, next));
    this.m_on_step(this.index);
    set_text(this.m_readout, this.m_words(this.index));
  }
}
