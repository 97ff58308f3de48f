// Reads the JSON text that the agent writes. The agent writes non-finite reals as the bare
// words NaN, Infinity and -Infinity (a serial instrument may send "nan" or "inf"), which
// JSON.parse refuses; outside of strings they are read here as the numbers they stand for.

const NON_FINITE = new Map([
  ["NaN", Number.NaN],
  ["Infinity", Number.POSITIVE_INFINITY],
  ["-Infinity", Number.NEGATIVE_INFINITY],
]);
// A marker that no text of the agent can hold: the agent escapes every control character.
const MARK = "\u0000zarvo:";

// Returns the text with each bare NaN, Infinity and -Infinity replaced by a marked string;
// null when the text holds none, so the common case costs one scan and no copy.
function mark_non_finite(text) {
  let out = null;
  let copied = 0;
  let in_string = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (in_string) {
      if (c === "\\") {
        i++;
      } else if (c === '"') {
        in_string = false;
      }
      continue;
    }
    if (c === '"') {
      in_string = true;
      continue;
    }
    if (c !== "N" && c !== "I" && c !== "-") {
      continue;
    }
    for (const word of NON_FINITE.keys()) {
      if (text.startsWith(word, i)) {
        out = (out ?? "") + text.slice(copied, i) + JSON.stringify(MARK + word);
        i += word.length - 1;
        copied = i + 1;
        break;
      }
    }
  }
  return out === null ? null : out + text.slice(copied);
}

function revive(_name, value) {
  if (typeof value === "string" && value.startsWith(MARK)) {
    return NON_FINITE.get(value.slice(MARK.length));
  }
  return value;
}

// Parses one JSON text of the agent; throws SyntaxError as JSON.parse does.
export function parse_agent_json(text) {
  try {
    return JSON.parse(text);
  } catch (failure) {
    const marked = mark_non_finite(text);
    if (marked === null) {
      throw failure;
    }
    return JSON.parse(marked, revive);
  }
}
