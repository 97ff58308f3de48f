// Debian's Chromium as the page tests and the page benchmarks start it, through playwright-core:
// headless, and with the background services off, whose connections this computer's closed
// network would refuse (playwright-core adds --no-sandbox itself).
import { chromium } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// A browser without a profile of its own (a benchmark's).
export function launch_chromium() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// A browser on the profile folder `profile`, with `options` (a viewport, say) for its pages.
export function launch_chromium_with_profile(profile, options = {}) {
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, ...options,
  });
}
