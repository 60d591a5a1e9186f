// An agent's task through the official MCP client against the private
// windowless viewer, on a real drawing set: find the sheet titled "3",
// measure on it, export sheets 2 and 3 to a new PDF; with what an agent
// meets on the way (a get_view result handed back whole, a session read
// while nothing is open, a number beyond single precision, arguments the
// server cannot read as given, progress of the export).
// Usage: node mcp_tasks.mjs SDK_DIR KESTRIN_CLI KESTRIN PDF OUT_DIR
// Exits 0 when every check holds; prints what failed otherwise.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [sdk, cli, kestrin, pdf, out] = process.argv.slice(2);
const { Client } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/stdio.js')).href);

const transport = new StdioClientTransport({
  command: cli,
  args: ['--headless', '--viewer', kestrin, 'mcp'],
  env: process.env,
  stderr: 'inherit',
});
const client = new Client({ name: 'mcp-tasks', version: '1.0.0' });
await client.connect(transport);
const call = async (name, args, options) => {
  const r = await client.callTool({ name, arguments: args }, undefined, options);
  return r;
};
const ok = (r, what) => {
  assert.equal(r.isError, false, `${what}: ${JSON.stringify(r.structuredContent ?? r.content)}`);
  return r.structuredContent;
};

// Before anything is open, a session read from get_state is null; passing it
// back says why instead of a type error.
const empty = ok(await call('get_state', {}), 'get_state');
assert.equal(empty.result.session, null);
const nothing = await call('list_entries', { session: empty.result.session });
assert.equal(nothing.isError, true);
assert.equal(nothing.structuredContent.error.code, 'invalid_arguments');
assert.match(nothing.structuredContent.error.detail, /^session is null: no project is open; open one with open_file/);

// Find the sheet titled "3".
ok(await call('open_file', { path: pdf }), 'open_file');
const session = ok(await call('get_state', {}), 'get_state').result.session;
assert.equal(typeof session, 'number');
let entries = [];
for (let offset = 0; ; ) {
  const page = ok(await call('list_entries', { session, offset }), 'list_entries').result;
  entries = entries.concat(page.entries);
  if (!page.truncated) break;
  offset += page.entries.length;
}
const third = entries.find((e) => e.title === '3');
assert.ok(third, JSON.stringify(entries));
const shown = ok(await call('activate_entry', { session, target: { kind: 'sheet', index: third.index } }), 'activate');
assert.equal(shown.wait.result.status, 'settled');

// Measure: 1000 source pixels are 2.5 m; a path of 400 then 300 pixels reads
// 1 m and 0.75 m.
const occurrence = third.index;
ok(await call('measure', { session, occurrence, action: { kind: 'calibrate', from: [100, 100], to: [1100, 100], metres: 2.5 } }), 'calibrate');
ok(await call('measure', { session, occurrence, action: { kind: 'add', points: [[200, 200], [600, 200], [600, 500]], finish: true, close: false } }), 'measure');
const measured = ok(await call('run_operation', { operation: 'measurements', arguments: { session, occurrence } }), 'measurements').result;
assert.equal(measured.measurements.length, 1);
const [first, second] = measured.measurements[0].segments_m;
assert.ok(Math.abs(first - 1.0) < 1e-3 && Math.abs(second - 0.75) < 1e-3, JSON.stringify(measured.measurements[0]));

// What get_view returns, set_view takes as it is.
const view = ok(await call('get_view', {}), 'get_view').result;
assert.ok(view.viewpoint && 'published_home' in view, JSON.stringify(view));
ok(await call('set_view', { viewpoint: view }), 'set_view with the get_view result');
ok(await call('set_view', view), 'set_view with the get_view result spread');

// Export sheets 2 and 3 to a new PDF, hearing how far it has come.
const target = path.join(out, 'sheets-2-3.pdf');
fs.rmSync(target, { force: true });
const heard = [];
const pages = entries.filter((e) => e.title === '2' || e.title === '3').map((e) => e.index);
let exported = ok(await call('export_sheets', { session, sheets: pages, format: 'pdf', path: target }, {
  onprogress: (p) => heard.push(p),
}), 'export_sheets');
for (let k = 0; exported.result.status === 'loading' && k < 20; ++k)
  exported = ok(await call('export_sheets', { session, sheets: pages, format: 'pdf', path: target }), 'export again');
assert.equal(exported.result.status, 'ready', JSON.stringify(exported));
assert.equal(exported.result.path, target);
const info = execFileSync('pdfinfo', [target]).toString();
assert.match(info, /^Pages:\s+2$/m);
assert.ok(heard.length >= 1, 'no progress was reported');
assert.ok(heard.every((p) => p.total === 2), JSON.stringify(heard));
for (let k = 1; k < heard.length; ++k) assert.ok(heard[k].progress > heard[k - 1].progress, JSON.stringify(heard));
// The same path again is refused: nothing is ever overwritten.
const again = await call('export_sheets', { session, sheets: [pages[0]], format: 'pdf', path: target });
assert.equal(again.isError, true);
assert.match(again.structuredContent.error.detail, /already exists; Kestrin never overwrites files/);
// An entry that is not there says which there are.
const beyond = await call('export_sheets', { session, sheets: [entries.length + 3], format: 'pdf', path: target + '.x.pdf' });
assert.equal(beyond.structuredContent.error.detail,
  `export.nothing: entry ${entries.length + 3} does not exist: the project's entries are 0 to ${entries.length - 1} (list_entries); export_sheets names sheet entries`);

// A zoom beyond single precision is refused as such, and nothing is sent.
const huge = await call('run_operation', { operation: 'navigate', arguments: { action: { action: 'zoom', value: 1e308 } } });
assert.equal(huge.isError, true);
assert.equal(huge.structuredContent.error.code, 'invalid_arguments');
assert.match(huge.structuredContent.error.detail, /beyond single precision/);
const far = await call('run_operation', { operation: 'navigate', arguments: { action: { action: 'pan', value: [10, 5] } } });
assert.equal(far.structuredContent.error.detail,
  'Nonfinite/out-of-range navigation: pan [10, 5]: each component must be finite and within -2..2 (fractions of the viewport height)');

// Arguments that nest too deep, or hold a lone surrogate, still get their
// answer; the lone surrogate reads as U+FFFD.
let deep = null;
for (let k = 0; k < 200; ++k) deep = [deep];
const tooDeep = await call('get_state', { x: deep });
assert.equal(tooDeep.isError, true);
assert.match(tooDeep.structuredContent.error.detail, /^arguments could not be read: the message nests deeper than the 127 levels/);
const lone = await call('open_file', { path: path.join(out, 'no\ud800such.pdf') });
assert.equal(lone.isError, true);
assert.ok(!/hex escape/.test(JSON.stringify(lone.structuredContent)), JSON.stringify(lone.structuredContent));

// Home closes the project: its session is null again, and said to be.
ok(await call('run_operation', { operation: 'home' }), 'home');
const after = await call('list_entries', { session: null });
assert.match(after.structuredContent.error.detail, /^session is null: no project is open/);

await client.close();
console.log('mcp tasks ok');
