// The page's modules that need no browser: reading the agent's JSON, units, the series behind
// the charts, the chart catalogue and its time axis, the choice of the charted channels, the
// noticing of inferences, the agent's lane, the status line's words, the settings form's and the alert rule editor's rules, and the page's
// list of modules to fetch at once.
//
//   node_modules/.bin/node --test tests/page/modules.test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

import { parse_agent_json } from "../../resources/js/agent_json.js";
import { alert_changes, next_alert_key, unknown_source_warning } from "../../resources/js/alert_editor.js";
import {
  anomaly_marks, checked_flagged, learning_text, nearest_flagged,
} from "../../resources/js/anomaly_lane.js";
import { ChannelChoice } from "../../resources/js/channel_choice.js";
import { time_range } from "../../resources/js/charts.js";
import { lane_entries } from "../../resources/js/api.js";
import { bucket_words } from "../../resources/js/inference_lane.js";
import { InferenceLog } from "../../resources/js/inference_view.js";
import {
  alert_processes_text, filtered_rows, process_rows, sorted_rows,
} from "../../resources/js/process_rows.js";
import { chart_groups, reading_keys } from "../../resources/js/reading_catalog.js";
import { SeriesStore } from "../../resources/js/series.js";
import { status_words } from "../../resources/js/status_view.js";
import { LoopbackRates } from "../../resources/js/loopback.js";
import {
  SETTING_FIELDS, changed_settings_body, default_text, fields_for, setting_json, value_text,
} from "../../resources/js/setting_fields.js";
import { LIVE_RANGE_S, TimeView, time_labels } from "../../resources/js/time_view.js";
import * as units from "../../resources/js/units.js";
import { main_members, numeric_members, verdict } from "../../resources/js/verdict.js";

describe("agent JSON", () => {
  test("reads the bare non-finite words as numbers, outside strings only", () => {
    const value = parse_agent_json(
      '{"ch0": NaN, "ch1": Infinity, "ch2": -Infinity, "raw": "NaN, Infinity", ' +
      '"q": "say \\"NaN\\" -Infinity", "list": [1, NaN]}');
    assert.ok(Number.isNaN(value.ch0));
    assert.equal(value.ch1, Number.POSITIVE_INFINITY);
    assert.equal(value.ch2, Number.NEGATIVE_INFINITY);
    assert.equal(value.raw, "NaN, Infinity");
    assert.equal(value.q, 'say "NaN" -Infinity');
    assert.ok(Number.isNaN(value.list[1]));
  });

  test("still refuses what is not JSON", () => {
    for (const text of ["", "{", "{\"a\": Nan}", "NaNa", "{\"a\": 1,}"]) {
      assert.throws(() => parse_agent_json(text), SyntaxError, text);
    }
  });
});

describe("units", () => {
  test("byte rates step through the prefixes by 1024", () => {
    const cases = [
      [0, "0 B/s"], [1023, "1,023 B/s"], [1024, "1.00 KB/s"], [1536, "1.50 KB/s"],
      [20.5 * 1024, "20.5 KB/s"], [300 * 1024, "300 KB/s"], [5 * 1024 ** 2, "5.00 MB/s"],
      [3 * 1024 ** 3, "3.00 GB/s"],
    ];
    for (const [value, text] of cases) {
      assert.equal(units.bytes_per_second(value), text, `<< ${value}`);
    }
    assert.equal(units.megabytes(512.4), "512 MB");
    assert.equal(units.megabytes(6912), "6.75 GB");
  });

  test("each kind has its unit; non-finite numbers are words", () => {
    assert.equal(units.percent(12.345), "12.3 %");
    assert.equal(units.celsius(45), "45.0 °C");
    assert.equal(units.milliseconds(0.4), "0.40 ms");
    assert.equal(units.milliseconds(12.34), "12.3 ms");
    assert.equal(units.milliseconds(1234), "1,234 ms");
    assert.equal(units.plain(23.5), "23.5");
    for (const format of [units.percent, units.celsius, units.bytes, units.plain]) {
      assert.equal(format(Number.NaN), "NaN");
      assert.equal(format(Number.NEGATIVE_INFINITY), "−∞");
    }
    assert.equal(units.format_value("percent", "12"), "12", "text stays text");
    assert.equal(units.format_value("plain", { a: 1 }), '{"a":1}');
  });

  // A card is a few hundred pixels wide: a 309-digit 1e308 ran across its neighbours.
  test("numbers too large, or too small for their decimals, take the exponent form", () => {
    const cases = [
      ["plain", 1e308, "1e308"], ["plain", -1e308, "-1e308"], ["plain", Number.MAX_VALUE, "1.798e308"],
      ["plain", 1.5e-12, "1.5e-12"], ["plain", 0.0004, "4e-4"], ["plain", 0.0005, "0.001"],
      ["plain", 5e-324, "4.941e-324"], ["plain", 0, "0"], ["plain", 999_999_999.5, "999,999,999.5"],
      ["plain", 1e9, "1e9"], ["plain", -123_456_789_012, "-1.235e11"],
      ["percent", 1e308, "1e308 %"], ["percent", 0.01, "0.0 %"], ["celsius", -2.5e12, "-2.5e12 °C"],
      ["milliseconds", 4e15, "4e15 ms"], ["milliseconds", 0.001, "0.00 ms"],
      ["bytes", 1e308, "8.882e292 PB"], ["bytes_per_second", 1e30, "9.095e17 TB/s"],
      ["megabytes", 1e300, "9.313e290 PB"], ["duration", 1e16, "2.778e12 h 46 min"],
    ];
    for (const [kind, value, text] of cases) {
      assert.equal(units.format_value(kind, value), text, `<< ${kind} ${value}`);
    }
    assert.equal(units.plain(1e-7, 8), "0.0000001", "more decimals allowed");
  });

  test("durations", () => {
    const cases = [[0, "0 s"], [59.4, "59 s"], [60, "1:00"], [272, "4:32"], [7500, "2 h 05 min"]];
    for (const [seconds, text] of cases) {
      assert.equal(units.duration(seconds), text, `<< ${seconds}`);
    }
  });

  test("the agent's time stamps keep their microseconds", () => {
    const base = Date.UTC(2024, 4, 1, 12, 34, 56) / 1000;
    assert.equal(units.parse_timestamp("2024-05-01T12:34:56+00:00"), base);
    assert.ok(Math.abs(units.parse_timestamp("2024-05-01T12:34:56.789012+00:00") - (base + 0.789012)) < 1e-6);
    assert.equal(units.parse_timestamp("2024-05-01T14:34:56.5+02:00"), base + 0.5);
    for (const text of ["", "yesterday", null, 12]) {
      assert.equal(units.parse_timestamp(text), null, `<< ${text}`);
    }
  });
});

describe("series store", () => {
  test("network rates come from the counters' differences over time", () => {
    const store = new SeriesStore(900);
    store.add(100, { net_bytes_sent: 1000, net_bytes_recv: 50 });
    store.add(102, { net_bytes_sent: 3000, net_bytes_recv: 50 });
    store.add(103, { net_bytes_sent: 500, net_bytes_recv: 4146 }); // sent counter reset
    store.add(104, { net_bytes_recv: 5170 }); // sent counter missing
    store.add(105, { net_bytes_sent: 700, net_bytes_recv: 5170 });
    store.add(106, { net_bytes_sent: 900, net_bytes_recv: 5170 });
    assert.deepEqual(store.data(["net_sent_rate", "net_recv_rate"]), [
      [100, 102, 103, 104, 105, 106],
      [null, 1000, null, null, null, 200],
      [null, 0, 4096, 1024, 0, 0],
    ]);
  });

  test("network rates without loopback: the total's rate less the loopback's, never below 0", () => {
    const store = new SeriesStore(900);
    store.add(100, { net_bytes_sent: 1000, net_bytes_recv: 1000, lo_sent_rate: 10, lo_recv_rate: 10 });
    store.add(101, { net_bytes_sent: 6000, net_bytes_recv: 3000, lo_sent_rate: 4000, lo_recv_rate: 2500 });
    store.add(102, { net_bytes_sent: 7000, net_bytes_recv: 4000 }); // no loopback measurement
    store.add(103, { net_bytes_sent: 8000, net_bytes_recv: 5000, lo_sent_rate: 0, lo_recv_rate: 0 });
    assert.deepEqual(store.data(["wire_sent_rate", "wire_recv_rate"]), [
      [100, 101, 102, 103],
      [null, 1000, null, 1000],
      [null, 0, null, 1000],
    ]);
  });

  test("loopback rates come from the loopback interfaces' totals between two answers", () => {
    const rates = new LoopbackRates();
    const answer = (lo_tx, lo_rx, dummy_tx = 0) => ({
      interfaces: [
        { name: "lo", loopback: true, rx_bytes_total: lo_rx, tx_bytes_total: lo_tx },
        { name: "eth0", loopback: false, rx_bytes_total: 9e9, tx_bytes_total: 9e9 },
        { name: "lo2", loopback: true, rx_bytes_total: 0, tx_bytes_total: dummy_tx },
      ],
    });
    assert.deepEqual(rates.take(answer(1000, 500), 10), {}, "the first answer");
    assert.deepEqual(rates.take(answer(3000, 1500, 1000), 12), { lo_sent_rate: 1500, lo_recv_rate: 500 });
    assert.deepEqual(rates.take(answer(100, 1500), 13), {}, "a counter went back");
    assert.deepEqual(rates.take(null, 14), {}, "a failed request");
    assert.deepEqual(rates.take(answer(300, 1500), 15), {}, "the first after the failure");
    assert.deepEqual(rates.take({ interfaces: [{ name: "eth0", loopback: false, rx_bytes_total: 1, tx_bytes_total: 1 }] }, 16), {});
  });

  test("keys that come and go stay aligned with the times, with gaps", () => {
    const store = new SeriesStore(900);
    store.add(1, { raw: "1,x", ch0: 1, ch1_raw: "x" });
    store.add(2, { serial_error: "port gone" });
    store.add(3, { raw: "3,4", ch0: 3, ch1: 4, ch2: Number.NaN, ch3: Number.POSITIVE_INFINITY });
    assert.deepEqual(store.keys().sort(), ["ch0", "ch1"]);
    assert.deepEqual(store.data(["ch0", "ch1", "absent"]),
      [[1, 2, 3], [1, null, 3], [null, null, 4], [null, null, null]]);
    assert.deepEqual(store.latest("ch1"), { time: 3, value: 4 });
    assert.equal(store.latest("ch2"), null);
  });

  test("one reading seen twice, or an older one, is kept once", () => {
    const store = new SeriesStore(900);
    assert.equal(store.add(10.789012, { cpu_percent: 5 }), true);
    assert.equal(store.add(10.789, { cpu_percent: 5 }), false, "history, then the live answer");
    assert.equal(store.add(10.9, { cpu_percent: 6 }), false);
    assert.equal(store.add(5, { cpu_percent: 7 }), false);
    assert.equal(store.add(11.8, { cpu_percent: 8 }), true);
    assert.deepEqual(store.data(["cpu_percent"]), [[10.789012, 11.8], [5, 8]]);
  });

  test("the window drops old points, and the keys left without values", () => {
    const store = new SeriesStore(60);
    store.add(0, { cpu_percent: 1, temp_cpu_0: 40 });
    store.add(30, { cpu_percent: 2 });
    store.add(61, { cpu_percent: 3 });
    assert.deepEqual(store.data(["cpu_percent"]), [[30, 61], [2, 3]]);
    assert.deepEqual(store.keys(), ["cpu_percent"]);
    store.add(62, { cpu_percent: 4, temp_cpu_0: 41 });
    assert.deepEqual(store.data(["temp_cpu_0"]), [[30, 61, 62], [null, null, 41]]);
  });
});

describe("chart catalogue", () => {
  const ids = (keys) => chart_groups(keys).map((group) => group.id);

  test("host charts in a fixed order, temperatures by group, only for keys with data", () => {
    const groups = chart_groups([
      "temp_nvme_composite_1", "battery_percent", "disk_write_ms", "net_recv_rate", "cpu_percent",
      "temp_coretemp_2", "temp_coretemp_0", "mem_percent", "disk_percent", "temp_nvme_composite_0",
      "mem_used_mb", "battery_plugged",
    ]);
    assert.deepEqual(groups.map((group) => group.id),
      ["cpu", "memory", "disk", "network", "latency", "temp-coretemp", "temp-nvme_composite", "battery"]);
    const by_id = Object.fromEntries(groups.map((group) => [group.id, group]));
    assert.deepEqual(by_id.network.series.map((s) => s.key), ["net_recv_rate"]);
    assert.deepEqual(by_id.latency.series.map((s) => s.key), ["disk_write_ms"]);
    assert.deepEqual(by_id["temp-coretemp"].series.map((s) => s.key), ["temp_coretemp_0", "temp_coretemp_2"]);
    assert.equal(by_id["temp-coretemp"].kind, "celsius");
    assert.deepEqual(ids([]), []);
  });

  test("the Network chart leaves loopback out where it can, and says so where it cannot", () => {
    const network = (keys, options) => chart_groups(keys, options).find((group) => group.id === "network");
    const all = ["net_sent_rate", "net_recv_rate", "wire_sent_rate", "wire_recv_rate"];
    assert.deepEqual(network(all).series.map((s) => s.key), ["wire_sent_rate", "wire_recv_rate"]);
    assert.equal(network(all).title, "Network");
    const included = network(all, { with_loopback: true });
    assert.deepEqual(included.series.map((s) => s.key), ["net_sent_rate", "net_recv_rate"]);
    assert.match(included.title, /loopback included/);
    // A longer range: the history has no loopback split.
    assert.match(network(["net_sent_rate", "net_recv_rate"]).title, /loopback included/);
    assert.equal(chart_groups(all).filter((group) => group.id === "network").length, 1);
  });

  test("one chart per serial channel, by number; text channels get none", () => {
    assert.deepEqual(ids(["ch10", "ch2", "ch0", "ch1_raw", "raw", "serial_error"]), ["ch0", "ch2", "ch10"]);
  });
});

describe("charted channels", () => {
  const channels = (count) => Array.from({ length: count }, (_, i) => i);
  const range = (from, to) => Array.from({ length: to - from }, (_, i) => from + i);

  test("a reading's keys sorted out: channels by number, those with a number to chart", () => {
    const found = reading_keys({
      raw: "x", ch10: 1, ch2_raw: "OK", ch0: 5, ch3: Number.NaN, ch1: Number.POSITIVE_INFINITY, cpu_percent: 3,
    });
    assert.deepEqual(found.keys, ["raw", "ch10", "ch2_raw", "ch0", "ch3", "ch1", "cpu_percent"]);
    assert.deepEqual(found.others, ["raw", "cpu_percent"]);
    assert.deepEqual(found.channels, ["ch0", "ch1", "ch2_raw", "ch3", "ch10"]);
    assert.deepEqual(found.chartable.sort((a, b) => a - b), [0, 10]);
    assert.deepEqual(reading_keys(null), { keys: [], others: [], channels: [], chartable: [] });
  });

  test("the lowest-numbered channels are charted, at most 24", () => {
    const choice = new ChannelChoice();
    choice.update(channels(10_000).reverse(), []);
    assert.deepEqual(choice.charted_numbers(), range(0, 24));
    choice.update([3, 7], []);
    assert.deepEqual(choice.charted_numbers(), [3, 7]);
    // Channels the instrument no longer sends keep their charts while the store has them.
    choice.update([], ["cpu_percent", "ch7", "ch3_raw", "ch12"]);
    assert.deepEqual(choice.charted_numbers(), [7, 12]);
  });

  test("a chosen channel takes the place of the highest unchosen one, then of the first chosen", () => {
    const choice = new ChannelChoice(3);
    choice.update(channels(100), []);
    assert.equal(choice.pick(50), 2);
    assert.equal(choice.pick(60), 1);
    assert.deepEqual(choice.charted_numbers(), [0, 50, 60]);
    assert.equal(choice.pick(70), 0);
    assert.equal(choice.pick(80), 50, "the first chosen goes first");
    assert.deepEqual(choice.charted_numbers(), [60, 70, 80]);
    // A chosen channel that the instrument stops sending gives its place back until it returns.
    choice.update([...channels(100), 500], []);
    assert.equal(choice.pick(500), 60);
    choice.update(channels(100), []);
    assert.deepEqual(choice.charted_numbers(), [0, 70, 80]);
    choice.update([...channels(100), 500], []);
    assert.deepEqual(choice.charted_numbers(), [70, 80, 500]);
  });

  test("the series store gets every key but the channels without a chart", () => {
    const choice = new ChannelChoice(2);
    const reading = { raw: "1,2,3,x", ch0: 1, ch1: 2, ch2: 3, ch3_raw: "x", cpu_percent: 4 };
    const { chartable, others } = reading_keys(reading);
    choice.update(chartable, []);
    choice.pick(2);
    assert.deepEqual(choice.charted_part(reading, others), { raw: "1,2,3,x", cpu_percent: 4, ch0: 1, ch2: 3 });
    assert.deepEqual(["ch0", "ch1", "ch2", "ch1_raw", "net_sent_rate"].map((key) => choice.keeps(key)),
      [true, false, true, true, true]);
    assert.deepEqual(["ch0", "ch1", "ch2", "ch1_raw", "net_sent_rate"].map((key) => choice.has_chart(key)),
      [true, false, true, false, false]);
  });
});

describe("inference log", () => {
  const state = (last_inference, buffer_size) => ({ last_inference, buffer_size });

  test("a changed answer, or the same one after the buffer emptied, asks for the stored results", () => {
    const log = new InferenceLog();
    assert.equal(log.wants_results(state(null, 3)), false, "the first look only notes the state");
    assert.equal(log.wants_results(state({ score: 1 }, 0)), true);
    // The stored results do not hold it yet: asked again, a few times at most.
    assert.deepEqual(log.take([]), []);
    assert.equal(log.wants_results(state({ score: 1 }, 1)), true);
    assert.deepEqual(log.take([{ time: 101.25, result: { score: 1 } }]), [{ time: 101.25, result: { score: 1 } }]);
    assert.equal(log.wants_results(state({ score: 1 }, 2)), false, "found: no more asking");
    assert.equal(log.wants_results(state({ score: 1 }, 0)), true, "the same answer again");
    // A result known already (the lane's time rounded to milliseconds) is not taken twice.
    assert.deepEqual(log.take([{ time: 101.2504, result: { score: 1 } }, { time: 107, result: { score: 1 } }]),
      [{ time: 107, result: { score: 1 } }]);
    assert.deepEqual(log.last, { time: 107, result: { score: 1 } });
    assert.equal(log.wants_results(state(null, 0)), false, "a restart clears the answer: nothing new");
  });

  test("the newest lane time counts as known, and its stored result fills it in", () => {
    const log = new InferenceLog();
    log.set_newest_time(80.001);
    assert.deepEqual(log.take([{ time: 50, result: "a" }, { time: 80.0012, result: "b" }]), []);
    assert.deepEqual(log.last, { time: 80.0012, result: "b" });
  });
});

describe("inference lane", () => {
  test("the agent's lane: a verdict letter and numbers per result, or counts per bucket", () => {
    assert.deepEqual(lane_entries({ bucket: 0, times: [10, 20, "x", 30], verdicts: "naeu",
      numbers: { score: [0.5, null, 1, null] } }), [
      { time: 10, kind: "normal", numbers: { score: 0.5 } },
      { time: 20, kind: "attention", numbers: {} },
      { time: 30, kind: "other", numbers: {} },
    ]);
    assert.deepEqual(lane_entries({ bucket: 60, times: [0, 60], counts: [[3, 1, 0, 0, 1], [0, 0, 2, 0, 0]],
      numbers: { score: [0.25, null] } }), [
      { time: 0, span: 60, counts: { normal: 3, attention: 1, error: 0, other: 1 }, numbers: { score: 0.25 } },
      { time: 60, span: 60, counts: { normal: 0, attention: 0, error: 2, other: 0 }, numbers: {} },
    ]);
    assert.equal(lane_entries(undefined), null, "an agent without a lane");
    assert.equal(bucket_words({ normal: 240, attention: 10, error: 0, other: 0 }),
      "250 results: 240 normal, 10 needing attention (4 %)");
    assert.equal(bucket_words({ normal: 0, attention: 0, error: 1, other: 0 }), "1 result: 1 error (100 %)");
    assert.equal(bucket_words({ normal: 1, attention: 0, error: 2, other: 3 }),
      "6 results: 1 normal, 3 other answers (50 %), 2 errors (33.33 %)");
  });
});

describe("chart time axis", () => {
  test("the newest reading is at the right end, and a minute at least is shown", () => {
    // uPlot's own range for a single time: that time and a day after it.
    assert.deepEqual(time_range([1000], 1000, 1000 + 86400), [940, 1000]);
    assert.deepEqual(time_range([1000, 1001], 1000, 1001), [941, 1001]);
    assert.deepEqual(time_range([1000, 1100], 1000, 1100), [1000, 1100]);
  });
});

describe("verdict of a result", () => {
  test("errors, label words, boolean members and the rest each get their colour", () => {
    // The agent's status icon applies the same rule to the same table (inference/verdict_test.cc).
    const cases = JSON.parse(readFileSync(new URL("../shared/verdict_cases.json", import.meta.url), "utf8"));
    assert.ok(cases.length > 10);
    for (const { result, verdict: kind } of cases) {
      assert.equal(verdict(result).kind, kind, JSON.stringify(result));
    }
  });

  test("the main members put the deciding one first and numbers in short form", () => {
    assert.deepEqual(main_members({ score: 0.123456, nested: { a: 1 }, anomaly: true, extra: "x" }),
      [["anomaly", "true"], ["score", "0.1235"], ["extra", "x"]]);
    assert.deepEqual(main_members({ error: 500, detail: "overloaded" }), [["error", "500"], ["detail", "overloaded"]]);
    assert.deepEqual(main_members("fine"), [["answer", "fine"]]);
    assert.deepEqual(numeric_members({ score: 2, bad: Number.NaN, label: "x", flag: true }), { score: 2 });
    assert.deepEqual(numeric_members({ error: 1 }), {});
  });
});

describe("anomaly lane", () => {
  const flagged = checked_flagged([
    { time: 300, score: 0.8, members: { ch0: { score: 0.8 }, net_bytes_recv: { score: 0.8 } }, explanation: "ch0 9" },
    { time: "100", score: 1, members: { ch0: { score: 1 }, ch1: { score: 0.9 } }, explanation: "two" },
    { time: "soon", members: {} },
    { time: 200, members: null },
    null,
  ]);

  test("keeps the entries with a time and members, oldest first", () => {
    assert.deepEqual(flagged.map((entry) => entry.time), [100, 300]);
    assert.equal(flagged[0].score, 1);
    assert.equal(flagged[1].explanation, "ch0 9");
    assert.deepEqual(checked_flagged(undefined), []);
  });

  test("marks each member's chart at the times it was flagged, a counter's on its rate", () => {
    assert.deepEqual([...anomaly_marks(flagged)], [["ch0", [100, 300]], ["ch1", [100]], ["net_recv_rate", [300]]]);
  });

  test("the nearest flagged entry within the span", () => {
    assert.equal(nearest_flagged(flagged, 260, 50)?.time, 300);
    assert.equal(nearest_flagged(flagged, 190, 50), null);
    assert.equal(nearest_flagged(flagged, 190, 100)?.time, 100);
  });

  test("says who is still learning", () => {
    const cases = [
      [[], ""],
      [["ch0"], "Learning what is usual for ch0: no flags for a member before it has 300 readings."],
      [["ch0", "ch1", "ch2"], "Learning what is usual for ch0, ch1 and ch2: no flags for a member before it has 300 readings."],
      [["a", "b", "c", "d", "e", "f"], "Learning what is usual for a, b, c, d and 2 more: no flags for a member before it has 300 readings."],
    ];
    for (const [names, text] of cases) {
      assert.equal(learning_text(names), text, `<< ${names}`);
    }
  });
});

describe("shared time axis", () => {
  test("the live range follows its readings; longer ranges span the whole range; a zoom wins", () => {
    const view = new TimeView();
    const times = [1000, 1500];
    view.follow(() => times);
    const reasons = [];
    view.listen((reason) => reasons.push(reason));
    assert.deepEqual(view.x_range(0, 0), [1000, 1500]);
    view.set_range(86400);
    const [from, to] = view.x_range(0, 0);
    assert.equal(to - from, 86400);
    assert.ok(to >= Date.now() / 1000 - 1, "up to now");
    assert.equal(view.zoom_to(1200, 1201), false, "a click is no zoom");
    assert.equal(view.zoom_to(1200, 1300), true);
    assert.deepEqual(view.x_range(0, 0), [1200, 1300]);
    view.set_range(LIVE_RANGE_S);
    assert.equal(view.zoom, null, "a new range ends the zoom");
    assert.deepEqual(reasons, ["range", "zoom", "range"]);
  });

  test("labels carry the date where a day begins when the axis crosses midnight", () => {
    const midnight = new Date(2026, 4, 2).getTime() / 1000; // local time
    const hours = [-2, -1, 0, 1].map((hour) => midnight + hour * 3600);
    const labels = time_labels(hours, 3600);
    assert.match(labels[0], /\n22:00$/);
    assert.deepEqual(labels.slice(1), ["23:00", labels[2], "01:00"]);
    assert.match(labels[2], /^\S.*\n00:00$/);
    assert.notEqual(labels[0].split("\n")[0], labels[2].split("\n")[0]);
    assert.deepEqual(time_labels([midnight + 60, midnight + 120], 60), ["00:01", "00:02"], "one day, no dates");
    assert.deepEqual(time_labels([midnight + 1, midnight + 2], 1), ["00:00:01", "00:00:02"]);
    assert.ok(time_labels([midnight, midnight + 86400], 86400).every((label) => !label.includes(":")));
  });
});

describe("status line", () => {
  test("names what is sampled and where it goes, in words; the backend's own name only when unknown", () => {
    const cases = [
      [{ backend: "psutil", service: "voltmere", has_api_key: true }, "Host metrics → service voltmere"],
      [{ backend: "serial", service: "lab-7", has_api_key: true }, "Serial instrument → service lab-7"],
      [{ backend: "psutil", service: "voltmere", has_api_key: false },
        "Host metrics → service voltmere (not sent: no API key)"],
      [{ backend: "modbus", service: "voltmere", has_api_key: true }, "Backend modbus → service voltmere"],
    ];
    for (const [state, words] of cases) {
      assert.equal(status_words(state), words, JSON.stringify(state));
    }
  });
});

describe("page modules", () => {
  // A module left off the list is fetched late, one level of imports at a time; one on the list
  // that no longer exists is a failed request at every start.
  test("the page preloads exactly the modules that main.js imports, directly or not", () => {
    const folder = new URL("../../resources/js/", import.meta.url);
    const html = readFileSync(new URL("../../resources/dashboard.html", import.meta.url), "utf8");
    const preloaded = [...html.matchAll(/<link rel="modulepreload" href="js\/([^"]+)">/g)]
      .map(([, name]) => name);
    const imported = new Set();
    const pending = ["main.js"];
    while (pending.length > 0) {
      const source = readFileSync(new URL(pending.pop(), folder), "utf8");
      for (const [, name] of source.matchAll(/^import\b[^;]*?\bfrom "\.\/([^"]+)";/gm)) {
        if (!imported.has(name)) {
          imported.add(name);
          pending.push(name);
        }
      }
    }
    assert.ok(imported.size > 0);
    assert.deepEqual(preloaded.sort(), [...imported].sort());
  });
});

describe("settings form fields", () => {
  const field = (key) => SETTING_FIELDS.find((candidate) => candidate.key === key);

  test("number fields send the number literal typed, anything else as text for the agent to judge", () => {
    const cases = [
      ["serial_baud", "9600", "9600"], ["serial_baud", "9600.0", "9600.0"], ["serial_baud", " 19200 ", "19200"],
      ["sample_hz", "0.5", "0.5"], ["sample_hz", ".5", "0.5"], ["sample_hz", "+2", "2"], ["sample_hz", "05", "5"],
      ["sample_hz", "-1", "-1"], ["sample_hz", "1e3", "1e3"], ["infer_interval", "1E400", "1E400"],
      ["sample_hz", "", "null"], ["serial_baud", "  ", "null"], ["serial_read_cmd", "", '""'], ["sample_hz", "fast", '"fast"'], ["sample_hz", "0x10", '"0x10"'],
      ["sample_hz", "Infinity", '"Infinity"'], ["sample_hz", "1,5", '"1,5"'],
      ["serial_read_cmd", "12", '"12"'], ["api_url", 'http://a/"b"', '"http://a/\\"b\\""'],
      ["serial_port", " /dev/ttyS0", '" /dev/ttyS0"'],
    ];
    for (const [key, text, json] of cases) {
      assert.equal(setting_json(field(key), text), json, `<< ${key} ${text}`);
    }
  });

  test("a save sends only the keys whose text changed, in the form's order", () => {
    const fields = fields_for({
      sample_hz: {}, backend: {}, serial_baud: {}, service: {}, api_url: {},
    });
    const shown = { api_url: "https://a", backend: "psutil", sample_hz: "1", serial_baud: "9600" };
    assert.equal(changed_settings_body(fields, shown, { ...shown }), null);
    const body = changed_settings_body(fields, shown,
      { ...shown, serial_baud: "9600.0", backend: "serial", service: "other" });
    assert.equal(body, '{"backend": "serial", "serial_baud": 9600.0}');
    assert.deepEqual(JSON.parse(changed_settings_body(fields, shown, { ...shown, api_url: "", sample_hz: "" })),
      { api_url: "", sample_hz: null });
  });

  test("the form lists the known keys in its order, then keys it does not know, never the service", () => {
    const keys = fields_for({ zeta_key: {}, history_days: {}, service: {}, api_url: {}, dashboard_port: {} })
      .map(({ key, kind }) => `${key}:${kind}`);
    assert.deepEqual(keys, ["api_url:text", "dashboard_port:whole", "history_days:whole", "zeta_key:text"]);
    assert.deepEqual(fields_for(undefined), []);
  });

  test("values and defaults as the form shows them", () => {
    const cases = [
      [null, ""], [undefined, ""], [0, "0"], [2.5, "2.5"], ["", ""], ["/dev/ttyUSB0", "/dev/ttyUSB0"],
      [true, "true"], [[1, 2], "[1,2]"],
    ];
    for (const [value, text] of cases) {
      assert.equal(value_text(value), text, `<< ${JSON.stringify(value)}`);
    }
    assert.equal(default_text(field("sample_hz"), 1), "Default: 1 Hz");
    assert.equal(default_text(field("backend"), "psutil"), "Default: This computer (host metrics)");
    assert.equal(default_text(field("backend"), "other"), "Default: other");
    assert.equal(default_text(field("serial_read_cmd"), ""), "Default: empty");
    assert.equal(default_text(field("api_url"), null), "No default");
    // A truth value's choices are its texts: the agent's false is the first choice.
    assert.equal(default_text(field("close_to_tray"), false), "Default: Ends the program");
    assert.equal(default_text(field("start_hidden"), true), "Default: Stay in the tray");
    assert.equal(setting_json(field("close_to_tray"), value_text(true)), '"true"');
  });
});

describe("alert rule changes", () => {
  test("changes: edited and new rules with their text, removed ones as null, untouched ones not at all", () => {
    const shown = { alert_1: "cpu_percent above 90", alert_2: "inference error", alert_5: "ch3 below 1" };
    const cases = [
      [{ ...shown }, {}],
      [{ ...shown, alert_1: "  cpu_percent above 90 " }, {}],
      [{ ...shown, alert_2: "inference.label equals hot" }, { alert_2: "inference.label equals hot" }],
      [{ alert_1: shown.alert_1, alert_5: shown.alert_5 }, { alert_2: null }],
      [{ ...shown, alert_6: "" }, {}],
      [{ ...shown, alert_6: " inference error " }, { alert_6: "inference error" }],
      [{ ...shown, alert_5: "" }, { alert_5: "" }],
      [{}, { alert_1: null, alert_2: null, alert_5: null }],
    ];
    for (const [typed, changes] of cases) {
      assert.deepEqual(alert_changes(shown, typed), changes, `<< ${JSON.stringify(typed)}`);
    }
  });

  test("the source of a rule is looked for in the newest reading or answer; nothing to go by warns of nothing", () => {
    const state = {
      latest_reading: { cpu_percent: 5, "disk.used": 1, sensors: { cpu: { temp: 40 } } },
      last_inference: { label: "normal", detail: { zone: 2 } },
    };
    const cases = [
      ["cpu_percent above 90", ""],
      ["cpu_percnt above 90", "cpu_percnt is not in the newest reading."],
      ["  cpu_percnt\tabove 90", "cpu_percnt is not in the newest reading."],
      ["disk.used above 1", ""],
      ["sensors.cpu.temp above 80", ""],
      ["sensors.gpu.temp above 80", "sensors.gpu.temp is not in the newest reading."],
      ["inference.label equals hot", ""],
      ["inference.detail.zone above 1", ""],
      ["inference.lable equals hot", "lable is not in the newest inference answer."],
      ["inference error", ""],
      ["anomaly above 0.9", ""],
      ["anomaly.cpu_percent above 0.9", ""],
      ["anomaly.cpu_percnt above 0.9", "cpu_percnt is not in the newest reading."],
      ["", ""],
    ];
    for (const [rule, warning] of cases) {
      assert.equal(unknown_source_warning(rule, state), warning, `<< ${rule}`);
    }
    assert.equal(unknown_source_warning("cpu_percnt above 9", null), "");
    for (const early of [{ latest_reading: {}, last_inference: null }, { latest_reading: null, last_inference: {} }]) {
      assert.equal(unknown_source_warning("cpu_percnt above 9", early), "");
      assert.equal(unknown_source_warning("inference.lable equals hot", early), "");
    }
  });

  test("a new rule takes the key after the highest one", () => {
    const cases = [[[], "alert_1"], [["alert_1", "alert_2"], "alert_3"], [["alert_9", "alert_2"], "alert_10"]];
    for (const [keys, next] of cases) {
      assert.equal(next_alert_key(keys), next, `<< ${keys}`);
    }
  });
});

describe("process table", () => {
  const spin = { pid: 40, name: "spin", cpu_percent: 99, rss_bytes: 10, write_bytes_per_s: 0 };
  const db = { pid: 7, name: "Postgres", cpu_percent: 5, rss_bytes: 900, write_bytes_per_s: 4096 };
  const tool = { pid: 12, name: "postgres-tool", cpu_percent: 5, rss_bytes: 50, write_bytes_per_s: null };
  const rows = process_rows({ by_cpu: [spin, db, tool], by_memory: [db, tool, spin], by_io: [db] });
  const pids = (list) => list.map((row) => row.pid);

  test("one row per process of the three lists", () => {
    assert.deepEqual(pids(rows), [40, 7, 12]);
    assert.deepEqual(process_rows({ by_cpu: [spin] }), [spin]);
    assert.deepEqual(process_rows(undefined), []);
  });

  test("sorted by any column either way, ties by pid, missing figures last", () => {
    const cases = [
      ["cpu_percent", true, [40, 7, 12]],
      ["cpu_percent", false, [7, 12, 40]],
      ["rss_bytes", true, [7, 12, 40]],
      ["write_bytes_per_s", true, [7, 40, 12]],
      ["write_bytes_per_s", false, [40, 7, 12]],
      ["name", false, [7, 12, 40]],
      ["name", true, [40, 12, 7]],
      ["pid", false, [7, 12, 40]],
    ];
    for (const [key, descending, expected] of cases) {
      assert.deepEqual(pids(sorted_rows(rows, key, descending)), expected, `${key} ${descending}`);
    }
  });

  test("the processes kept with an alert as one line", () => {
    assert.equal(alert_processes_text({
      by_cpu: [{ name: "spin", cpu_percent: 99 }, { name: "sh", cpu_percent: 3.25 }],
      by_memory: [{ name: "db", rss_bytes: 1.2 * 1024 ** 3 }],
    }), "By CPU: spin 99.0 %, sh 3.3 %; by memory: db 1.20 GB");
    assert.equal(alert_processes_text({ by_cpu: [], by_memory: [] }), "");
    assert.equal(alert_processes_text(undefined), "");
  });

  test("filtered by name in any letter case", () => {
    assert.deepEqual(pids(filtered_rows(rows, " POSTGRES ")), [7, 12]);
    assert.deepEqual(pids(filtered_rows(rows, "")), [40, 7, 12]);
    assert.deepEqual(filtered_rows(rows, "nothing"), []);
  });
});
