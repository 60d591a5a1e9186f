// What one MCP call costs through `kestrin-cli mcp`, beside a bare MCP server
// built with the official SDK (one echo tool), both driven by the SDK's own
// client over stdio in the same run. Calls alternate between the two servers,
// one at a time, so that a busy machine weighs on both alike:
//   tools/list against tools/list, and get_state (through the windowless
//   viewer) against the echo tool.
// Each turn gives the median wall time of its calls; the times printed are
// the medians over the turns, with kestrin-cli's ratio to the bare server.
// CPU time is what each server process spent (utime + stime, its ended
// threads included) over all turns, per call: the clock ticks of /proc are
// too coarse for one turn.
//
// Usage: node mcp_bench.mjs SDK_DIR KESTRIN_CLI KESTRIN [TURNS] [CALLS] [FILE]
//   TURNS (default 7) turns of CALLS (default 40) calls of each kind; FILE,
//   when given, is opened in the viewer first, so get_state describes it.
import { execFileSync } from 'node:child_process';
import { pathToFileURL, fileURLToPath } from 'node:url';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// `make bench` gives every bench Google Benchmark's flags; they mean nothing here.
const words = process.argv.slice(2).filter((w) => !w.startsWith('--benchmark'));
const [sdkGiven, cli, kestrin, turnsText, callsText, file] = words;
const sdk = sdkGiven && path.resolve(sdkGiven);
if (!sdkGiven || !cli || !kestrin) {
  console.error('usage: node mcp_bench.mjs SDK_DIR KESTRIN_CLI KESTRIN [TURNS] [CALLS] [FILE]');
  process.exit(2);
}
if (!fs.existsSync(path.join(sdk, 'dist/esm/client/index.js'))) {
  console.log(`bench-mcp: skipped, no MCP SDK at ${sdk} (scripts/install-deps)`);
  process.exit(0);
}
const turns = Number(turnsText ?? 7);
const calls = Number(callsText ?? 40);
const { Client } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/stdio.js')).href);

const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
// CPU seconds a process has spent, its ended threads included.
function cpu(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;
}
function children(pid) {
  const out = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (text) out.push(...text.split(' ').map(Number));
  }
  return out;
}
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// A private home: the windowless viewer keeps its state there, not in the user's.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-bench-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_STATE_HOME: path.join(home, 'state'), XDG_CACHE_HOME: path.join(home, 'cache') };

async function start(command, args) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'inherit' });
  const client = new Client({ name: 'mcp-bench', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, pid: transport.pid };
}

const here = path.dirname(fileURLToPath(import.meta.url));
const kestrinServer = await start(cli, ['--headless', '--viewer', kestrin, 'mcp']);
const bareServer = await start(process.execPath, [path.join(here, 'bare_server.mjs'), sdk]);

const kinds = {
  list: {
    kestrin: () => kestrinServer.client.listTools(),
    bare: () => bareServer.client.listTools(),
  },
  call: {
    kestrin: async () => {
      const r = await kestrinServer.client.callTool({ name: 'get_state', arguments: {} });
      if (r.isError) throw new Error(`get_state failed: ${JSON.stringify(r)}`);
    },
    bare: () => bareServer.client.callTool({ name: 'echo', arguments: { text: 'hello' } }),
  },
};

if (file) {
  const opened = await kestrinServer.client.callTool({ name: 'open_file', arguments: { path: path.resolve(file) } });
  if (opened.isError) throw new Error(`open_file failed: ${JSON.stringify(opened)}`);
}
// Warm both up: the viewer's first state, the SDK's first compiled schemas.
for (let k = 0; k < 5; ++k)
  for (const kind of Object.values(kinds)) {
    await kind.kestrin();
    await kind.bare();
  }
const viewer = children(kestrinServer.pid)[0];

const results = { list: [], call: [] };
for (let turn = 0; turn < turns; ++turn) {
  for (const [name, kind] of Object.entries(kinds)) {
    const times = { kestrin: [], bare: [] };
    const before = { kestrin: cpu(kestrinServer.pid), bare: cpu(bareServer.pid), viewer: viewer ? cpu(viewer) : 0 };
    for (let k = 0; k < calls; ++k) {
      // Which server goes first changes every call.
      const order = k % 2 ? ['bare', 'kestrin'] : ['kestrin', 'bare'];
      for (const who of order) {
        const t0 = process.hrtime.bigint();
        await kind[who]();
        times[who].push(Number(process.hrtime.bigint() - t0) / 1e6);
      }
    }
    results[name].push({
      kestrin: median(times.kestrin),
      bare: median(times.bare),
      kestrinCpu: cpu(kestrinServer.pid) - before.kestrin,
      bareCpu: cpu(bareServer.pid) - before.bare,
      viewerCpu: viewer ? cpu(viewer) - before.viewer : NaN,
    });
  }
}

await kestrinServer.client.close();
await bareServer.client.close();
fs.rmSync(home, { recursive: true, force: true });

const fmt = (v) => v.toFixed(2).padStart(8);
console.log(`MCP call cost, ${turns} turns of ${calls} alternated calls each; medians over the turns`);
console.log('                          kestrin-cli  bare SDK   ratio   CPU/call kestrin-cli  bare SDK  viewer');
for (const [name, label] of [['list', 'tools/list'], ['call', 'get_state vs echo']]) {
  const r = results[name];
  const k = median(r.map((x) => x.kestrin));
  const b = median(r.map((x) => x.bare));
  const perCall = (key) => (r.reduce((sum, x) => sum + x[key], 0) * 1000) / (r.length * calls);
  console.log(`${label.padEnd(22)} ms ${fmt(k)} ${fmt(b)} ${fmt(k / b)}x      ms ${fmt(perCall('kestrinCpu'))} ` +
    `${fmt(perCall('bareCpu'))} ${name === 'call' ? fmt(perCall('viewerCpu')) : ''}`);
}
console.log('goals: each ratio at most 3x, kestrin-cli CPU per call under 2 ms');
