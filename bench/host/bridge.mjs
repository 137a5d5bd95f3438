// Round trips through the command bridge, timed in the page of the real host: sequential
// invoke("get_api_token") calls against a baseline of the same requests echoed by a listener
// in the page (same JSON and DOM events, no host), and a few calls in flight at once.
// Prints medians per call and the ratio against the baseline.
//   node bench/host/bridge.mjs <host exe> [calls] [rounds]
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import path from 'node:path';

import { freshHome } from './fresh_home.mjs';

const [hostExe, callsArg, roundsArg] = process.argv.slice(2);
const calls = Number(callsArg ?? 2000);
const rounds = Number(roundsArg ?? 7);

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function call(base, method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${payload.value?.message}`);
  return payload.value;
}

const { env, remove } = await freshHome({ LARKSPIRE_AUTOMATION: '1' });
const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
const base = `http://127.0.0.1:${port}`;
for (let ready = false; !ready; ) {
  ready = await call(base, 'GET', '/status').then((v) => v.ready, () => false);
  if (!ready) await new Promise((resolve) => setTimeout(resolve, 50));
}
const { sessionId } = await call(base, 'POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: path.resolve(hostExe), args: [] } } },
});
const execute = (script, args = []) => call(base, 'POST', `/session/${sessionId}/execute/async`, { script, args });

// Runs in the page: `mode` "host" goes through the bridge, "echo" through a local listener
// that answers like the relay does; `parallel` calls are kept in flight at once.
const measure = `
  const [mode, calls, parallel, done] = arguments;
  const echo = (command, args) => new Promise((resolve) => {
    const id = Math.random();
    const onReply = (event) => {
      const reply = JSON.parse(event.detail);
      if (reply.id !== id) return;
      document.removeEventListener('bench:reply', onReply);
      resolve(reply.value);
    };
    document.addEventListener('bench:reply', onReply);
    document.dispatchEvent(new CustomEvent('bench:request', { detail: JSON.stringify({ id, command, args }) }));
  });
  if (!window.__benchEcho) {
    window.__benchEcho = true;
    document.addEventListener('bench:request', (event) => {
      const request = JSON.parse(event.detail);
      const detail = JSON.stringify({ id: request.id, ok: true, value: 'x'.repeat(43) });
      queueMicrotask(() => document.dispatchEvent(new CustomEvent('bench:reply', { detail })));
    });
  }
  const invoke = mode === 'host'
    ? (c, a) => window.__LARKSPIRE_BRIDGE__.invoke(c, a).catch((e) => e)
    : echo;
  (async () => {
    const started = performance.now();
    for (let i = 0; i < calls; i += parallel) {
      await Promise.all(Array.from({ length: parallel }, () => invoke('get_api_token', {})));
    }
    done((performance.now() - started) / calls);
  })();`;

await execute(`const done = arguments[arguments.length - 1];
  const wait = () => window.__LARKSPIRE_BRIDGE__ ? done(true) : setTimeout(wait, 20); wait();`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { echo: [], host: [], host8: [] };
for (let r = 0; r < rounds; ++r) {
  results.echo.push(await execute(measure, ['echo', calls, 1]));
  results.host.push(await execute(measure, ['host', calls, 1]));
  results.host8.push(await execute(measure, ['host', calls, 8]));
}
await call(base, 'DELETE', `/session/${sessionId}`).catch(() => undefined);
driver.kill('SIGTERM');
await new Promise((resolve) => driver.on('exit', resolve));
await remove();

const echo = median(results.echo);
const host = median(results.host);
const host8 = median(results.host8);
console.log(`bridge round trip, ${calls} calls, median of ${rounds} rounds (alternating)`);
console.log(`in-page echo (baseline)   ${(echo * 1000).toFixed(1)} us/call`);
console.log(`host, one at a time       ${(host * 1000).toFixed(1)} us/call  ratio ${(host / echo).toFixed(1)}x`);
console.log(`host, eight in flight     ${(host8 * 1000).toFixed(1)} us/call  ratio ${(host8 / echo).toFixed(1)}x`);
