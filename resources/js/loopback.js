// The loopback rates of the live range, from the interfaces' totals the page asks for beside
// each reading (GET /api/host/network): the reading's own network counters sum every interface,
// so the Network chart takes these off (series.js) unless the user includes loopback.
export class LoopbackRates {
  constructor() {
    this.m_last = null; // { time, sent, received } of the previous answer with loopback totals
  }

  // The loopback's bytes per second since the previous answer, measured at `time` (seconds):
  // { lo_sent_rate, lo_recv_rate }, or {} for the first answer, after a failed request (null),
  // for an answer without any loopback interface, and when a counter went back.
  take(network, time) {
    const loopback = Array.isArray(network?.interfaces)
      ? network.interfaces.filter((item) => item?.loopback === true)
      : [];
    const sum = (name) => loopback.reduce((total, item) => total + (Number(item[name]) || 0), 0);
    const now = loopback.length > 0 ? { time, sent: sum("tx_bytes_total"), received: sum("rx_bytes_total") } : null;
    const last = this.m_last;
    this.m_last = now;
    if (!now || !last || now.time <= last.time || now.sent < last.sent || now.received < last.received) {
      return {};
    }
    const seconds = now.time - last.time;
    return { lo_sent_rate: (now.sent - last.sent) / seconds, lo_recv_rate: (now.received - last.received) / seconds };
  }
}
