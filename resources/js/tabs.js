// The views, Overview, Host and Settings, as tabs: click or Enter/Space to choose, the arrow
// keys, Home and End move between the tabs, as the WAI-ARIA tabs pattern has it.

export function setup_tabs() {
  const tabs = [...document.querySelectorAll('[role="tab"]')];
  const choose = (chosen, focus) => {
    for (const tab of tabs) {
      const selected = tab === chosen;
      tab.setAttribute("aria-selected", String(selected));
      tab.tabIndex = selected ? 0 : -1;
      document.getElementById(tab.getAttribute("aria-controls")).hidden = !selected;
    }
    if (focus) {
      chosen.focus();
    }
    history.replaceState(null, "", `#${chosen.dataset.view}`);
  };
  for (const tab of tabs) {
    tab.addEventListener("click", () => choose(tab, false));
    tab.addEventListener("keydown", (event) => {
      const index = tabs.indexOf(tab);
      const next = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: tabs.length - 1 }[event.key];
      if (next !== undefined) {
        event.preventDefault();
        choose(tabs[(next + tabs.length) % tabs.length], true);
      }
    });
  }
  const start = tabs.find((tab) => `#${tab.dataset.view}` === location.hash);
  if (start) {
    choose(start, false);
  }
}
