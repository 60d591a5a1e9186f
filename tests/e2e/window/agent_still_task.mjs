// "Sun at 9:00 on 21 June, render a still, save it", as an agent does it
// through the official MCP client and `kestrin-cli --connect mcp`, on the
// model the window shows: the site's offset from get_state, the instant of
// 9:00 local time, the sunlight change, a small still of that change with
// its progress, and the finished still saved as a new bundle.
// Usage: node agent_still_task.mjs SDK_DIR KESTRIN_CLI OUT_DIR
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [sdk, cli, out] = process.argv.slice(2);
const { Client } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/stdio.js')).href);

const transport = new StdioClientTransport({ command: cli, args: ['--connect', 'mcp'], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'still-task', version: '1.0.0' });
await client.connect(transport);
const ok = (r, what) => {
  assert.equal(r.isError, false, `${what}: ${JSON.stringify(r.structuredContent ?? r.content)}`);
  return r.structuredContent;
};

const state = ok(await client.callTool({ name: 'get_state', arguments: {} }), 'get_state');
assert.equal(state.backend, 'connected');
const sun = state.result.sunlight;
assert.equal(typeof sun.effective_offset_minutes, 'number', JSON.stringify(sun));
// 9:00 on 21 June this year at the site, as Unix seconds.
const year = new Date().getUTCFullYear();
const instant = Date.UTC(year, 5, 21, 9, 0, 0) / 1000 - sun.effective_offset_minutes * 60;
ok(await client.callTool({ name: 'run_operation', arguments: { operation: 'sunlight', arguments: { instant } } }), 'sunlight');
const lit = ok(await client.callTool({ name: 'get_state', arguments: {} }), 'get_state').result.sunlight;
assert.equal(lit.instant_utc, instant, JSON.stringify(lit));

// The still of that change; render_still takes it as capture does.
const heard = [];
const started = await client.callTool(
  { name: 'render_still', arguments: { options: { size: [320, 200], samples: 64 } } }, undefined,
  { onprogress: (p) => heard.push(p), timeout: 300000 });
const job = ok(started, 'render_still').result.job;
assert.equal(typeof job, 'number');
// Saved where the agent says, as a new bundle.
let saved;
for (let k = 0; k < 600; ++k) {
  saved = ok(await client.callTool({ name: 'get_job', arguments: { job, artifact_root: out, output: 'sun-0900' } }), 'get_job');
  if (saved.result.status === 'ready' || saved.result.status === 'failed') break;
  await new Promise((r) => setTimeout(r, 250));
}
assert.equal(saved.result.status, 'ready', JSON.stringify(saved));
const bundle = saved.result.artifact_bundle;
assert.equal(bundle, path.join(fs.realpathSync(out), 'sun-0900'));
const png = fs.readFileSync(path.join(bundle, 'frame.png'));
assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [320, 200]);
assert.ok(fs.existsSync(path.join(bundle, 'complete.json')));
assert.ok(heard.length >= 1, 'no progress while the still rendered');
// The same name again never replaces it.
const again = await client.callTool({ name: 'get_job', arguments: { job, artifact_root: out, output: 'sun-0900' } });
assert.equal(again.isError, true);
assert.match(again.structuredContent.error.detail, /existing files are never overwritten/);

await client.close();
console.log('still task ok');
