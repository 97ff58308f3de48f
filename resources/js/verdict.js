// What an inference result says, in a word the page can colour: "error" (the agent's error
// object), "attention", "normal" or "other" (an answer that says neither). The rule, also in
// the README:
//   1. An object with a member "error" is an error.
//   2. Else the first member named label, status, verdict, class or state (in any case) whose
//      text is a word of NORMAL_WORDS is normal, of ATTENTION_WORDS needs attention.
//   3. Else the first boolean member: true needs attention, false is normal; but for members
//      named like "all is well" (ok, normal, healthy, pass, passed, valid, success) true is
//      normal and false needs attention.
//   4. Anything else (a label of another word, no such member, a number, text, an array) is
//      "other".
import { as_text } from "./dom.js";
import { plain } from "./units.js";

const LABEL_MEMBERS = ["label", "status", "verdict", "class", "state"];
const NORMAL_WORDS = new Set(["normal", "ok", "okay", "good", "healthy", "nominal", "pass", "passed", "fine",
  "clear", "none", "negative", "false"]);
const ATTENTION_WORDS = new Set(["anomaly", "anomalous", "abnormal", "alert", "alarm", "attention", "warning",
  "warn", "critical", "fail", "failed", "failure", "fault", "bad", "error", "outlier", "positive", "true", "high"]);
const GOOD_FLAGS = new Set(["ok", "normal", "healthy", "pass", "passed", "valid", "success"]);
// Members shown in a short summary of an answer (the badge, the list): at most this many.
const MAIN_MEMBERS = 3;

export function is_error(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) && "error" in value;
}

function is_object(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// { kind, reason }: the verdict of one result and the member (or word) it was read from.
export function verdict(result) {
  if (is_error(result)) {
    return { kind: "error", reason: "error" };
  }
  if (!is_object(result)) {
    return { kind: "other", reason: "" };
  }
  const entries = Object.entries(result);
  for (const [key, value] of entries) {
    if (LABEL_MEMBERS.includes(key.toLowerCase()) && typeof value === "string") {
      const word = value.trim().toLowerCase();
      if (NORMAL_WORDS.has(word) || ATTENTION_WORDS.has(word)) {
        return { kind: NORMAL_WORDS.has(word) ? "normal" : "attention", reason: `${key}: ${value}` };
      }
    }
  }
  for (const [key, value] of entries) {
    if (typeof value === "boolean") {
      const good = GOOD_FLAGS.has(key.toLowerCase());
      return { kind: value === good ? "normal" : "attention", reason: `${key}: ${value}` };
    }
  }
  return { kind: "other", reason: "" };
}

// The words the lane's legend and the list give each verdict.
export const VERDICT_NAMES = { normal: "Normal", attention: "Needs attention", other: "Other answer", error: "Error" };

// The main members of a result as [name, text] pairs, the verdict's member first: for an error
// its status and detail, for an object its first members (text and numbers before nested
// values), for anything else the value itself.
export function main_members(result) {
  if (is_error(result)) {
    const pairs = [["error", as_text(result.error)]];
    if ("detail" in result) {
      pairs.push(["detail", as_text(result.detail)]);
    }
    return pairs;
  }
  if (!is_object(result)) {
    return result === null || result === undefined ? [] : [["answer", as_text(result)]];
  }
  const simple = (value) => typeof value !== "object" || value === null;
  const entries = Object.entries(result);
  const ordered = [...entries.filter(([, value]) => simple(value)), ...entries.filter(([, value]) => !simple(value))];
  const { reason } = verdict(result);
  const decisive = ordered.findIndex(([key, value]) => reason === `${key}: ${value}`);
  if (decisive > 0) {
    ordered.unshift(...ordered.splice(decisive, 1));
  }
  return ordered.slice(0, MAIN_MEMBERS)
    .map(([key, value]) => [key, typeof value === "number" ? plain(value, 4) : as_text(value)]);
}

// The numeric members of an object answer, which can be charted; {} for anything else.
export function numeric_members(result) {
  if (!is_object(result) || is_error(result)) {
    return {};
  }
  return Object.fromEntries(Object.entries(result)
    .filter(([, value]) => typeof value === "number" && Number.isFinite(value)));
}
