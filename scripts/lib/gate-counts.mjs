// Prints a station's counts as its big screen gets them: "expected arrived
// absent local" (应到 实到 未到 本机报到). Joins the station's WebSocket as a
// client of the door's screen id, asks for the current screen and reads the
// values of the bound count fields from the pushed screen. Exits 1 when no
// screen with the counts arrives within 10 s.
// Usage: node --experimental-websocket gate-counts.mjs ADDRESS DOOR_NAME [PORT]
const [address, door, port = '9999'] = process.argv.slice(2);
const base = `${address}:${port}`;
const fields = { expected: '0x1099', arrived: '0x1102', absent: '0x1103', local: '0x1069' };

const timer = setTimeout(() => {
  console.error(`no screen with the counts from ${base} (door ${door})`);
  process.exit(1);
}, 10000);

const ws = new WebSocket(`ws://${base}/vhwcapi/v1/websocket/ccuwebsocket?userid=${encodeURIComponent(door)}`);
ws.onopen = () => {
  fetch(`http://${base}/vhwcapi/v1/web/api/service/congresscontrol/tacitScreen`, {
    method: 'POST', body: JSON.stringify({ id: door }), signal: AbortSignal.timeout(5000),
  }).catch((err) => console.error(`screen request: ${err.message}`));
};
ws.onmessage = (ev) => {
  let data;
  try { data = JSON.parse(ev.data)?.datarecord?.ScreenData; } catch { return; }
  if (!data || !Object.values(fields).every((id) => id in data)) return;
  console.log(Object.values(fields).map((id) => data[id]).join(' '));
  clearTimeout(timer);
  ws.close();
  process.exit(0);
};
ws.onerror = () => {};
