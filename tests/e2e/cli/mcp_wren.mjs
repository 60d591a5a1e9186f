// Drives `kestrin-cli --headless --viewer KESTRIN mcp` on a real PDF with the
// official MCP client library: opens it, lists its sheets and checks them
// against the page count and labels given on the command line.
// Usage: node mcp_wren.mjs SDK_DIR KESTRIN_CLI KESTRIN PDF PAGES LABELS_JSON
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [sdk, cli, viewer, pdf, pages, labelsJson] = process.argv.slice(2);
const { Client } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/stdio.js')).href);

const transport = new StdioClientTransport({
  command: cli,
  args: ['--headless', '--viewer', viewer, 'mcp'],
  env: process.env,
  stderr: 'inherit',
});
const client = new Client({ name: 'mcp-wren', title: 'Kestrin wren agent', version: '1.0.0' });
await client.connect(transport);
// The client checks every structured result against the output schema a
// tool declares; listing the tools first makes it know them all.
const { tools } = await client.listTools();
assert.ok(tools.some((t) => t.outputSchema));

const open = await client.callTool({ name: 'open_file', arguments: { path: pdf, target: null } });
assert.equal(open.isError, false, JSON.stringify(open));
assert.equal(open.structuredContent.wait.result.status, 'settled', JSON.stringify(open.structuredContent));

const state = await client.callTool({ name: 'get_state', arguments: {} });
assert.equal(state.isError, false, JSON.stringify(state));
const session = state.structuredContent.result.session;
assert.equal(typeof session, 'number');

let list;
for (let i = 0; i < 200; i++) {
  list = await client.callTool({ name: 'list_entries', arguments: { session, offset: 0, limit: 100 } });
  if (list.structuredContent?.result?.status !== 'loading') break;
  await new Promise((r) => setTimeout(r, 50));
}
assert.equal(list.isError, false, JSON.stringify(list));
const entries = list.structuredContent.result.entries;
const sheets = entries.filter((e) => e.kind === 'sheet');
assert.equal(sheets.length, Number(pages));
assert.deepEqual(sheets.map((e) => e.page), sheets.map((_, i) => [i + 1, Number(pages)]));
assert.deepEqual(sheets.map((e) => e.title), JSON.parse(labelsJson));

const view = await client.callTool({ name: 'activate_entry', arguments: { session, target: { kind: 'sheet', index: 2 } } });
assert.equal(view.isError, false, JSON.stringify(view));
assert.equal(view.structuredContent.wait.result.status, 'settled');

// Reads that answer "loading" are repeated until they are ready.
async function ready(name, args) {
  let reply;
  for (let i = 0; i < 1200; i++) {
    reply = await client.callTool({ name, arguments: args });
    if (reply.structuredContent?.result?.status !== 'loading') return reply;
    await new Promise((r) => setTimeout(r, 50));
  }
  return reply;
}

// A viewpoint read and restored.
const got = await ready('get_view', { home: false });
assert.equal(got.isError, false, JSON.stringify(got));
const viewpoint = got.structuredContent.result.viewpoint;
assert.deepEqual(viewpoint.entry, { kind: 'sheet', index: 2 });
const set = await client.callTool({ name: 'set_view', arguments: { viewpoint } });
assert.equal(set.isError, false, JSON.stringify(set));

// Calibrate from a known length, then measure: 400 of 1000 pixels at 2.5 m is 1 m.
const occurrence = 2;
for (const action of [
  { kind: 'calibrate', from: [100, 200], to: [1100, 200], metres: 2.5 },
  { kind: 'add', points: [[100, 300], [500, 300]], finish: true },
]) {
  const m = await client.callTool({ name: 'measure', arguments: { session, occurrence, action } });
  assert.equal(m.isError, false, JSON.stringify(m));
}
const bad = await client.callTool({ name: 'measure', arguments: { session, occurrence, action: { kind: 'add', points: [] } } });
assert.equal(bad.isError, true);
assert.equal(bad.structuredContent.error.detail, 'Add 1..1024 points: the request gives 0');

// A cut-out with the measurement drawn in.
const cut = await ready('cutout', { session, occurrence, rect: [0, 0, 1000, 1000], measurements: true });
assert.equal(cut.isError, false, JSON.stringify(cut).slice(0, 400));
assert.deepEqual(cut.structuredContent.result.size, [1092, 1092]);
assert.equal(cut.structuredContent.result.measurements_drawn, 1);

// One page exported as a PDF to a new file in the test's own folder.
const target = path.join(process.env.TMPDIR ?? '/tmp', `mcp-wren-${process.pid}.pdf`);
const exported = await ready('export_sheets', { session, sheets: [0], format: 'pdf', path: target, measurements: false });
assert.equal(exported.isError, false, JSON.stringify(exported));
assert.equal(exported.structuredContent.result.status, 'ready');
assert.equal(exported.structuredContent.result.path, target);
assert.equal(exported.structuredContent.result.pages, 1);

const capture = await client.callTool({ name: 'capture', arguments: {} });
assert.equal(capture.isError, true);
assert.equal(capture.structuredContent.error.code, 'unavailable');

await client.close();
console.log('mcp wren ok');
